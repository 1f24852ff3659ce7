// "zentravctl history": the --since forms as a table, and the command
// against the built ZentravService reading a history written beside it, and
// against a silent peer standing for a service without the request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "history/HistoryStore.h"
#include "zentravctl/HistoryCommand.h"

namespace zentrav::ctl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// now is fixed, so ages are exact: 24h is 86400 s earlier, 30d is 2592000 s, 90m is 5400 s. Plain
// digits are Unix seconds taken as they are. Words, negative ages and a date without its day are
// refused.
TEST(HistorySinceTest, AgesDatesAndUnixSeconds) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::int64_t> expected;  // none: refused
    };
    const std::int64_t now = 1'800'000'000;
    const Case cases[] = {
        {"hours", "24h", now - 86400},
        {"days", "30d", now - 30 * 86400},
        {"minutes", "90m", now - 5400},
        {"unix seconds", "1700000000", 1'700'000'000},
        {"not a number", "soon", std::nullopt},
        {"negative age", "-3d", std::nullopt},
        {"a date without its day", "2026-12", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::int64_t> since = HistorySince(c.text, now);
        // For a refused text the message shows the function's own error.
        ASSERT_EQ(since.ok(), c.expected.has_value()) << (since.ok() ? "" : since.error());
        if (c.expected) {
            EXPECT_EQ(since.value(), *c.expected);
        }
    }
    // A local date: whatever the zone, a day later is a day later.
    const Result<std::int64_t> day = HistorySince("2026-12-01", now);
    // Both the date-only form and the THH:MM form must be accepted. Only their difference is
    // checked, because the absolute values depend on the machine's time zone.
    const Result<std::int64_t> next = HistorySince("2026-12-02T00:00", now);
    ASSERT_TRUE(day.ok() && next.ok());
    EXPECT_EQ(next.value() - day.value(), 86400);
}

// Builds a scratch installation under a temporary root: a copy of the built service and the quota,
// msg and env tables. The quota table has one entry, taro at /home/taro, maximum 100 and warning
// 80 in unit 1.
class HistoryCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string from = testing::BinDir() + "/ZentravService";
        // A tree where the service was not built skips these tests rather than failing them.
        if (!fs::exists(from)) GTEST_SKIP() << "ZentravService is not built";
        fs::copy_file(from, m_root.Path("bin/ZentravService"));
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        quota.AppendRow();
        for (const auto& [field, value] :
             std::vector<std::pair<std::string_view, std::string>>{{fields::quota::UserName, "taro"},
                                                                   {fields::quota::Path, "/home/taro"},
                                                                   {fields::quota::Maximum, "100"},
                                                                   {fields::quota::WarningSize, "80"},
                                                                   {fields::quota::Unit, "1"}})
            quota.SetValue(field, value);
        ASSERT_TRUE(quota.SaveToFile(m_root.Path("data/quota.csv")));
        // msg.csv gets only its fields; env.csv also gets one row with a check due time.
        for (auto [file, fieldsOf] : {std::pair{"data/msg.csv", 0}, std::pair{"data/env.csv", 1}}) {
            RecordTable table;
            SetUpProtectedTable(table);
            if (fieldsOf == 0)
                DefineFields(table, MsgFields);
            else {
                DefineFields(table, EnvFields);
                table.AppendRow();
                table.SetValue(fields::env::CheckDueTime, "2030/01/02 03:04:00");
            }
            ASSERT_TRUE(table.SaveToFile(m_root.Path(file)));
        }
    }
    void TearDown() override { (void)testing::StopProcess(m_service.pid); }

    // Polls the root's port every 10 ms until the service accepts connections, and fails the test
    // after 10 seconds.
    void StartService() {
        m_service = testing::SpawnPiped({m_root.Path("bin/ZentravService")}, true);
        ASSERT_GT(m_service.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!testing::PortAccepts(m_root.Port())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service did not listen";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Loopback client settings; the 2-second limit bounds any exchange that hangs.
    protocol::ClientOptions Options(int port) const {
        protocol::ClientOptions options;
        options.server = "127.0.0.1";
        options.port = port;
        options.timeLimit = 2s;
        return options;
    }

    testing::TempRoot m_root;
    testing::PipedChild m_service;
};

TEST_F(HistoryCommandTest, PrintsTheEntrysSamplesAsJson) {
    {
        // The store lives only inside this block, so it is destroyed before the service is started
        // to read data/history.db; the lambda discards its error reports.
        history::HistoryStore store(m_root.Path("data/history.db"), [](const std::string&) {});
        for (std::int64_t minute = 0; minute < 3; ++minute) {
            // Three samples one minute apart: 90, 91 and 92 MiB against an 80 MiB warning and a
            // 100 MiB maximum, each in warning state.
            std::vector<history::CheckedEntry> pass{{{"/home/taro", "taro"},
                                                     1,
                                                     {1'700'000'000 + minute * 60, (90 + minute) << 20,
                                                      80 << 20, 100 << 20, history::EntryState::Warning}}};
            ASSERT_TRUE(store.Record(pass, 1'700'000'000 + minute * 60).ok());
        }
    }
    StartService();
    std::ostringstream out, err;
    const std::string since = "1700000090";  // from the sample before it on
    ASSERT_EQ(RunHistory("/home/taro", &since, true, Options(m_root.Port()), out, err), 0) << err.str();
    // 1700000060 is 2023-11-14T22:14:20Z. 95420416 is 91 × 1048576, 83886080 is 80 MiB and
    // 104857600 is 100 MiB. Unit code 1 prints as MByte.
    EXPECT_EQ(out.str(),
              "{\"path\":\"/home/taro\",\"user\":\"taro\",\"unit\":\"MByte\",\"samples\":["
              "{\"time\":\"2023-11-14T22:14:20Z\",\"unix\":1700000060,\"bytes\":95420416,\"warning_bytes\":"
              "83886080,"
              "\"maximum_bytes\":104857600,\"state\":\"warning\"},"
              "{\"time\":\"2023-11-14T22:15:20Z\",\"unix\":1700000120,\"bytes\":96468992,\"warning_bytes\":"
              "83886080,"
              "\"maximum_bytes\":104857600,\"state\":\"warning\"}]}\n");
    // The document fits the published schema (independent of our writer).
    testing::PipedChild check =
        testing::SpawnPiped({"/usr/bin/python3", testing::SourceDir() + "/zentravctl/tests/validate_json.py",
                             testing::SourceDir() + "/zentravctl/zentravctl.schema.json", "history"},
                            true);
    ASSERT_NE(check.pid, -1);
    const std::string document = out.str();
    // The document goes to the validator's stdin; closing it ends the validator's input.
    ASSERT_EQ(::write(check.in, document.data(), document.size()), static_cast<ssize_t>(document.size()));
    ::close(check.in);
    check.in = -1;
    // Whatever the validator prints is collected until it closes its output, and shown if it exits
    // non-zero.
    const std::string reason = testing::ReadUntilClosed(check.out, 30s);
    EXPECT_EQ(testing::FinishChild(check, 30s), 0) << reason;

    std::ostringstream noEntryOut, noEntryErr;
    // A path with no quota entry exits 1 (Refused) and names the path on the error stream.
    EXPECT_EQ(RunHistory("/home/nobody", nullptr, true, Options(m_root.Port()), noEntryOut, noEntryErr), 1);
    EXPECT_NE(noEntryErr.str().find("no entry for /home/nobody"), std::string::npos);
}

// A service before the request answers the table but never "read history".
TEST(HistoryCommandSilentPeerTest, AServiceThatDoesNotAnswerKeepsNoHistory) {
    // The zeroed address asks for an ephemeral loopback port. The listener never accepts or
    // answers, so the client's exchange can only run out its 500 ms limit.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    socklen_t length = sizeof address;
    // getsockname reads back the port the kernel chose.
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    protocol::ClientOptions options;
    options.server = "127.0.0.1";
    options.port = ntohs(address.sin_port);
    options.timeLimit = 500ms;
    protocol::AdminClient client(options);
    // Called through AdminClient directly, so the test checks the exchange's own status rather
    // than the command's wording.
    const protocol::HistoryResult read = client.ReadHistory("/home/taro", "taro", 0);
    EXPECT_EQ(read.status, protocol::ExchangeStatus::TimedOut);
}

}  // namespace
}  // namespace zentrav::ctl
