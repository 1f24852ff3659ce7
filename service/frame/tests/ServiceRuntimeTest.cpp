/*
 * Exercises the service runtime against a temporary installation root: the fixture writes quota,
 * message and environment tables plus passwd and group files, and each test starts a runtime whose
 * pass factory counts full checks. Servers stay off unless a test needs a socket, and ticks are
 * driven by calling RunTick directly rather than waiting for the timer. Results are read back from
 * the context's tables, from the files on disk (cells, inodes, modes) and from the day's log file.
 * m_pass points at passes the runtime owns, so it is set only once Start has built them and is
 * valid only while that runtime lives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "EucText.h"
#include "TempRoot.h"
#include "check/CheckCycle.h"
#include "core/LicenseSettings.h"
#include "core/Peer.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "frame/ServiceRuntime.h"
#include "protocol/AdminClient.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using testing::Euc;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

// A pass that marks the first quota row as measured, so the tick changes
// the quota table the way a real check does.
class MeasuringPasses : public TickPasses {
public:
    // Counts runs through a counter the fixture owns, so the count survives the runtime that
    // destroys these passes.
    explicit MeasuringPasses(ServiceContext& ctx, int* runs) : m_ctx(ctx), m_runs(runs) {}
    Status SendRepeatNotices(const MailSettings&) override { return {}; }
    // Each call increments the counter, even when nothing is written. A non-empty m_value is
    // written as dir_now of the first quota row, which makes the table differ from its file.
    Status FullCheck(const MailSettings&) override {
        ++*m_runs;
        if (!m_value.empty()) {
            m_ctx.quota.First();
            m_ctx.quota.SetValue("dir_now", m_value);
        }
        return {};
    }
    Status LightCheck(const MailSettings&) override { return {}; }
    Status SendReport(const MailSettings&) override { return {}; }
    // Public so a test can change what the next full check writes; the first tick writes "7".
    std::string m_value = "7";

private:
    ServiceContext& m_ctx;
    int* m_runs;
};

// Builds a protected table with the given fields, appends each row and fills its cells by
// position, then saves. A failing ASSERT here ends only this helper, not the calling test.
void WriteTable(const std::string& path, const std::vector<std::vector<std::string>>& rows,
                const std::vector<std::string>& fields) {
    RecordTable table;
    SetUpProtectedTable(table);
    for (const auto& f : fields) table.AddField(f);
    for (const auto& row : rows) {
        table.AppendRow();
        // Columns are numbered from 1, so row[0] lands in column 1.
        for (std::size_t i = 0; i < row.size(); ++i) table.SetValueAt(static_cast<int>(i + 1), row[i]);
    }
    ASSERT_TRUE(table.SaveToFile(path));
}

// Copies any field list into the vector that WriteTable takes.
std::vector<std::string> Fields(auto list) { return {list.begin(), list.end()}; }

// Gives 0 when stat fails. Tests treat an unchanged inode as a sign that the file was not
// rewritten.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ServiceRuntimeTest : public ::testing::Test {
protected:
    // The message rows are written out of order (2, 0, 1) so that the sort at start can be seen.
    // passwd names root and alice (uid 1500), and group names staff (gid 50) with alice as a
    // member.
    ServiceRuntimeTest() {
        WriteTable(m_root.Path("data/quota.csv"),
                   {{"alice", "Alice", "/srv/alice", "10", "5", "0", "1", "", "0", "0", "0", "0", "0"}},
                   Fields(QuotaFields));
        WriteTable(m_root.Path("data/msg.csv"), {{"2", "two"}, {"0", "zero"}, {"1", "one"}},
                   Fields(MsgFields));
        WriteTable(m_root.Path("data/env.csv"),
                   {{"", "25", "0", "", "110", "", "", "", "0", "", "0", "", "", "", "0", "", "", "", "0"}},
                   Fields(EnvFields));
        WriteFile(m_root.Path("passwd"),
                  "root:x:0:0:root:/root:/bin/bash\nalice:x:1500:1500::/home/alice:/bin/sh\n");
        WriteFile(m_root.Path("group"), "root:x:0:\nstaff:x:50:alice\n");
    }

    // Points the program path into the temp root, reads accounts from the temp files and sends
    // start errors to m_out.
    ServiceRuntimeOptions Options() {
        ServiceRuntimeOptions options;
        options.programPath = m_root.Path("bin/ZentravService");
        options.startServers = false;
        options.passwdFile = m_root.Path("passwd");
        options.groupFile = m_root.Path("group");
        options.out = &m_out;
        // Ownership of the passes goes to the runtime; the fixture keeps only a raw pointer to
        // them.
        options.passes = [this](ServiceContext& ctx) {
            auto passes = std::make_unique<MeasuringPasses>(ctx, &m_runs);
            m_pass = passes.get();
            return passes;
        };
        return options;
    }

    // The log file is named after today's local date, so this reads the entry file for the current
    // day.
    std::string Log() {
        return ReadFile(m_root.Path("./log/") + FormatDay(ToLocal(std::chrono::system_clock::now())) +
                        ".log");
    }

    // Loads the file anew so the result shows what is on disk, not what is in memory. Gives "<no
    // file>" when the load fails; row defaults to the first row.
    static std::string Cell(const std::string& path, const std::string& field, int row = 1) {
        RecordTable table;
        SetUpProtectedTable(table);
        if (!table.LoadFromFile(path)) return "<no file>";
        return table.GetCell(table.FieldNumber(field), row);
    }

    TempRoot m_root;
    std::ostringstream m_out;
    int m_runs = 0;
    MeasuringPasses* m_pass = nullptr;
};

// A successful start prints nothing to out, and it leaves the timer enabled for the first tick.
TEST_F(ServiceRuntimeTest, StartLoadsTablesSortsMessagesAndLogsTheStart) {
    ServiceRuntime module(Options());
    ASSERT_TRUE(module.Start()) << m_out.str();
    ServiceContext& ctx = module.Context();
    EXPECT_TRUE(ctx.tablesComplete);
    EXPECT_EQ(ctx.root, m_root.Root());
    EXPECT_EQ(ctx.port, std::to_string(m_root.Port()));
    EXPECT_EQ(ctx.quota.GetCell(ctx.quota.FieldNumber("user_name"), 1), "alice");
    // Rows written as 2, 0, 1 come back as 0 in row 1 and 2 in row 3.
    EXPECT_EQ(ctx.msg.GetCell(1, 1), "0");
    EXPECT_EQ(ctx.msg.GetCell(1, 3), "2");
    EXPECT_TRUE(module.TimerEnabled());
    EXPECT_THAT(Log(), HasSubstr(Euc("サービスを開始しました。\nZentrav Service Start.\n\n\n")));
    EXPECT_EQ(m_out.str(), "");
}

// Whole-number settings take blanks around the digits and nothing else; a
// value outside its range or not a number is logged and the default used.
TEST_F(ServiceRuntimeTest, NumberSettingsOutsideTheirRangeAreLoggedAndDefaulted) {
    // text is the raw setting, expected is the resulting hour count and logged is whether a
    // complaint is expected in the log.
    struct Case {
        const char* text;
        int expected;
        bool logged;
    };
    // 1 and 8760 are accepted while 0 and 8761 are not, which marks the ends of the range. A sign,
    // a blank between digits, letters or a value beyond int each give the default 24.
    const Case cases[] = {{" 12 ", 12, false}, {"8760", 8760, false},
                          {"1", 1, false},     {"0", 24, true},
                          {"8761", 24, true},  {"+5", 24, true},
                          {"-1", 24, true},    {"1 2", 24, true},
                          {"abc", 24, true},   {"99999999999999999999", 24, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clearing the log directory leaves only this case's start entries to search.
        std::filesystem::remove_all(m_root.Path("log"));
        std::filesystem::create_directories(m_root.Path("log"));
        m_root.WriteLicense(std::string("FullWalkHours=") + c.text + "\n");
        ServiceRuntime module(Options());
        ASSERT_TRUE(module.Start()) << m_out.str();
        EXPECT_EQ(module.Context().fullWalkHours, c.expected);
        EXPECT_EQ(Log().find("FullWalkHours=") != std::string::npos, c.logged) << Log();
    }
}

TEST_F(ServiceRuntimeTest, AccountsIncludeTheFirstLineAndFallBackToTheSystem) {
    ServiceRuntime module(Options());
    ASSERT_TRUE(module.Start());
    const measure::OwnerLookup lookup = ServiceOwnerLookup(module.Context());
    // Reduces a lookup result to its kind and id so the result can be compared with an optional
    // pair.
    auto id = [&](std::string_view name) -> std::optional<std::pair<measure::OwnerKind, std::uint32_t>> {
        auto found = lookup(name);
        if (!found) return std::nullopt;
        return std::pair{found->kind, found->id};
    };
    EXPECT_EQ(id("root"), std::pair(measure::OwnerKind::User, 0u));
    EXPECT_EQ(id("alice"), std::pair(measure::OwnerKind::User, 1500u));
    EXPECT_EQ(id("staff"), std::pair(measure::OwnerKind::Group, 50u));
    // Not in the loaded files, known to the system (Debian's fixed ids).
    EXPECT_EQ(id("daemon"), std::pair(measure::OwnerKind::User, 1u));
    // Names are matched case-sensitively, so "Root" does not find root.
    EXPECT_EQ(id("Root"), std::nullopt);
    EXPECT_EQ(id("no-such-user-zentrav"), std::nullopt);
}

TEST_F(ServiceRuntimeTest, TickSavesOnlyChangedTablesAndSkipsWhileARewriteRuns) {
    ServiceRuntime module(Options());
    ASSERT_TRUE(module.Start());
    const std::string quota = m_root.Path("data/quota.csv");
    const std::string msg = m_root.Path("data/msg.csv");
    // Taken before any tick, to show that a tick leaves the untouched message file in place.
    const ino_t msgBefore = Inode(msg);

    module.RunTick();
    EXPECT_EQ(m_runs, 1);
    EXPECT_EQ(Cell(quota, "dir_now"), "7");
    EXPECT_EQ(Inode(msg), msgBefore) << "unchanged table rewritten";

    const ino_t quotaAfterFirst = Inode(quota);
    module.RunTick();  // same value again: nothing to write
    EXPECT_EQ(Inode(quota), quotaAfterFirst);

    {
        // Stands in for a client rewrite in progress. With tablesComplete cleared under the table
        // lock, saveTables reports failure.
        std::lock_guard lock(module.Context().tableLock);
        module.Context().tablesComplete = false;
        EXPECT_FALSE(module.Context().saveTables().ok());
    }
    // A tick that ran the passes now would write 9.
    m_pass->m_value = "9";
    module.RunTick();
    // Three ticks were requested. A count of 2 shows that the third ran no pass, and dir_now on
    // disk still holds 7.
    EXPECT_EQ(m_runs, 2) << "tick worked on tables during a client rewrite";
    EXPECT_EQ(Cell(quota, "dir_now"), "7");
    // The skipped tick leaves the timer enabled, so later ticks still run.
    EXPECT_TRUE(module.TimerEnabled());
}

// A console that crashed in the middle of a save (or any peer that sends a
// start marker and goes away) must not stop the checks.
TEST_F(ServiceRuntimeTest, ADroppedClientWriteDoesNotStopTheChecks) {
    // This test needs the listening server, so servers are switched on.
    ServiceRuntimeOptions options = Options();
    options.startServers = true;
    ServiceRuntime module(options);
    ASSERT_TRUE(module.Start()) << m_out.str();
    ServiceContext& ctx = module.Context();
    // The server's threads change the flag, so it is read under the table lock.
    auto complete = [&] {
        std::lock_guard lock(ctx.tableLock);
        return ctx.tablesComplete;
    };
    // Polls every 5 ms until pred holds or the limit passes. It returns pred's final value, so a
    // success at the deadline still counts.
    auto eventually = [](auto pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return pred();
    };
    {
        // A raw socket is used instead of the admin client so the write can be abandoned after its
        // start marker.
        UniqueFd conn(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = protocol::net::MakeAddress(0x7f000001, m_root.Port());
        ASSERT_EQ(::connect(conn.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // Sends a start marker and one data row, with no end marker.
        const std::string lines = protocol::ProtectLine("c|write user|write user start") +
                                  protocol::ProtectLine("c|write user|x,y");
        ASSERT_EQ(::send(conn.get(), lines.data(), lines.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(lines.size()));
        // Waits until the server has begun the rewrite before the connection closes at the end of
        // the block.
        ASSERT_TRUE(eventually([&] { return !complete(); }, 3s));
    }  // the client goes away in the middle of its write
    // Once the peer is gone, the server sets the tables complete again.
    ASSERT_TRUE(eventually(complete, 3s)) << "the cut-off write keeps every tick from checking";

    // This tick finds the tables complete, so it runs the passes.
    module.RunTick();
    EXPECT_EQ(m_runs, 1) << "the next tick measures the entries";
    // Reading the table back over the admin protocol shows that the cut-off row "x,y" was not
    // kept.
    protocol::ClientOptions client;
    client.server = "127.0.0.1";
    client.port = m_root.Port();
    client.ownHostName = "console";
    RecordTable read;
    SetUpProtectedTable(read);
    DefineFields(read, QuotaFields);
    ASSERT_TRUE(protocol::AdminClient(client).ReadTable(protocol::TableKind::User, read).Complete());
    ASSERT_EQ(read.RowCount(), 1) << "the table read back is the file's";
    EXPECT_EQ(read.GetCell(1, 1), "alice");
    // The 7 is the value the tick's pass wrote, not the fixture's original cell.
    EXPECT_EQ(read.GetCell(6, 1), "7");
    EXPECT_THAT(Log(), HasSubstr("write transfer from 127.0.0.1 cut off"));
}

// Leaving each block destroys the runtime, which saves the tables. In the first block the change
// to dir_max reaches the file; in the second, the cleared flag keeps the file as it was.
TEST_F(ServiceRuntimeTest, StopSavesCompleteTablesOnly) {
    {
        ServiceRuntime module(Options());
        ASSERT_TRUE(module.Start());
        std::lock_guard lock(module.Context().tableLock);
        module.Context().quota.First();
        module.Context().quota.SetValue("dir_max", "99");
    }
    EXPECT_EQ(Cell(m_root.Path("data/quota.csv"), "dir_max"), "99");
    // The message file is now written in sorted order.
    EXPECT_EQ(Cell(m_root.Path("data/msg.csv"), "msg_no", 1), "0") << "msg saved sorted";
    EXPECT_THAT(Log(), HasSubstr(Euc("サービスを停止しました。\nZentrav Service Stop.\n\n\n")));

    {
        ServiceRuntime module(Options());
        ASSERT_TRUE(module.Start());
        std::lock_guard lock(module.Context().tableLock);
        module.Context().quota.First();
        module.Context().quota.SetValue("dir_max", "1");
        // With the flag cleared, the value 1 never reaches the file.
        module.Context().tablesComplete = false;  // a client's rewrite was cut off
    }
    EXPECT_EQ(Cell(m_root.Path("data/quota.csv"), "dir_max"), "99");
}

TEST_F(ServiceRuntimeTest, NewTablesAndSettingsFileAreOwnerOnlyExistingOnesKeepTheirMode) {
    // With umask 022 an ordinary create would give 0644, so 0600 shows that new files are created
    // owner-only on purpose.
    const mode_t oldMask = ::umask(022);
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    std::filesystem::remove(m_root.Path("data/license"));  // written anew with RootDir
    std::filesystem::remove(m_root.Path("data/env.csv"));
    std::filesystem::remove(m_root.Path("data/msg.csv"));
    // The quota file exists with mode 0644 before start, so start must keep that mode.
    ASSERT_EQ(::chmod(m_root.Path("data/quota.csv").c_str(), 0644), 0);
    {
        ServiceRuntime module(Options());
        ASSERT_TRUE(module.Start()) << m_out.str();
    }
    ::umask(oldMask);
    EXPECT_EQ(mode(m_root.Path("data/license")), 0600u);
    EXPECT_EQ(mode(m_root.Path("data/env.csv")), 0600u) << "the mail password is not for every user";
    EXPECT_EQ(mode(m_root.Path("data/msg.csv")), 0600u);
    EXPECT_EQ(mode(m_root.Path("data/quota.csv")), 0644u) << "an existing file keeps its mode";
}

TEST_F(ServiceRuntimeTest, ReloadDiscardsInMemoryChanges) {
    ServiceRuntime module(Options());
    ASSERT_TRUE(module.Start());
    ServiceContext& ctx = module.Context();
    std::lock_guard lock(ctx.tableLock);
    ctx.quota.ClearRows();
    // The reload replaces the in-memory rows with the file's, so the one row on disk comes back.
    ctx.reloadTables();
    EXPECT_EQ(ctx.quota.RowCount(), 1);

    // A client wrote rows while the file is gone: the reload leaves the table empty.
    std::filesystem::remove(m_root.Path("data/msg.csv"));
    ctx.msg.AppendRow();
    ctx.reloadTables();
    EXPECT_EQ(ctx.msg.RowCount(), 0);
    // When the file is missing, the reload drops the rows but keeps the field definitions.
    EXPECT_EQ(ctx.msg.FieldCount(), 23);
}

// breakIt damages a fresh root. detail is the path expected in the printed error, and it must
// still be a directory afterwards.
struct StartFailureCase {
    const char* name;
    std::function<void(const TempRoot&)> breakIt;
    std::string detail;
};

// Each case uses its own root, so a broken file never affects the fixture's root or another case.
TEST_F(ServiceRuntimeTest, StartFailuresArePrintedLoggedAndStopTheTimer) {
    const std::vector<StartFailureCase> cases = {
        {"quota file is a directory",
         [](const TempRoot& root) {
             std::filesystem::remove(root.Path("data/quota.csv"));
             std::filesystem::create_directory(root.Path("data/quota.csv"));
         },
         "data/quota.csv"},
        {"message file is a directory",
         [](const TempRoot& root) {
             std::filesystem::remove(root.Path("data/msg.csv"));
             std::filesystem::create_directory(root.Path("data/msg.csv"));
         },
         "data/msg.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        c.breakIt(root);
        std::ostringstream out;
        ServiceRuntimeOptions options = Options();
        // The runtime finds its root from the program path, so pointing the path into the new root
        // makes it load that root's files.
        options.programPath = root.Path("bin/ZentravService");
        options.out = &out;
        {
            ServiceRuntime module(options);
            EXPECT_FALSE(module.Start());
            EXPECT_FALSE(module.TimerEnabled());
            EXPECT_FALSE(module.Context().tablesComplete);
            EXPECT_THAT(out.str(), ::testing::StartsWith("Error QuotaServiceCreate.\n"));
            EXPECT_THAT(out.str(), HasSubstr(c.detail));
        }
        std::string log =
            ReadFile(root.Path("./log/") + FormatDay(ToLocal(std::chrono::system_clock::now())) + ".log");
        EXPECT_THAT(log, HasSubstr(Euc("レジストリにRootDirが存在しません。\nQuotaServiceCreate.\n")));
        // Start leaves the directory where it is instead of replacing it with a table file.
        EXPECT_TRUE(std::filesystem::is_directory(root.Path(c.detail))) << "broken file replaced";
    }
}

// Replies carry the own host name by the peers' rule (at most 15 bytes,
// never blank); a system that tells the name gives no "SetPCName." entry.
TEST_F(ServiceRuntimeTest, StartTakesTheOwnHostName) {
    ServiceRuntime module(Options());
    ASSERT_TRUE(module.Start()) << m_out.str();
    const std::string& name = module.Context().hostName;
    // OwnHostName applies the same naming rule, so it gives the expected name.
    EXPECT_EQ(name, OwnHostName("localhost"));
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), HostNameMaxBytes);
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("SetPCName.")));
}

// The mail's TLS and AUTH settings come from ./data/license and reach every
// pass with the environment table's mail settings; one that cannot be read
// is logged at start and kept as unusable, never replaced by plain SMTP.
TEST_F(ServiceRuntimeTest, MailSecuritySettingsReachThePasses) {
    // Keeps a copy of the security settings handed to the full check.
    struct RecordingPasses : TickPasses {
        Status SendRepeatNotices(const MailSettings&) override { return {}; }
        Status FullCheck(const MailSettings& mail) override {
            seen = mail.security;
            return {};
        }
        Status LightCheck(const MailSettings&) override { return {}; }
        Status SendReport(const MailSettings&) override { return {}; }
        SmtpSecuritySettings seen;
    };
    struct Case {
        const char* name;
        std::string security;
        std::string auth;
        SmtpSecurity expected;
        bool invalid;
    };
    // Two valid spellings map to their modes. The misspelt value is kept as invalid, with security
    // None.
    const Case cases[] = {
        {"submission with starttls", "starttls", "on", SmtpSecurity::StartTls, false},
        {"implicit tls", "tls", "off", SmtpSecurity::Tls, false},
        {"misspelt", "startls", "on", SmtpSecurity::None, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const std::string license = root.Path(paths::License);
        ASSERT_TRUE(WriteLicenseValue(license, "SmtpSecurity", c.security).ok());
        ASSERT_TRUE(WriteLicenseValue(license, "SmtpAuth", c.auth).ok());
        ASSERT_TRUE(WriteLicenseValue(license, "SmtpCaFile", std::string("/etc/ssl/site-ca.pem")).ok());
        // The fixture's tables are copied so that start succeeds in the new root.
        for (const char* table : {"data/quota.csv", "data/msg.csv", "data/env.csv"})
            std::filesystem::copy_file(m_root.Path(table), root.Path(table),
                                       std::filesystem::copy_options::overwrite_existing);
        RecordingPasses* passes = nullptr;
        ServiceRuntimeOptions options = Options();
        options.programPath = root.Path("bin/ZentravService");
        // passes is captured by reference and is set when Start calls the factory.
        options.passes = [&passes](ServiceContext&) {
            auto made = std::make_unique<RecordingPasses>();
            passes = made.get();
            return made;
        };
        ServiceRuntime module(options);
        ASSERT_TRUE(module.Start()) << m_out.str();
        // One tick is enough, because the first tick runs a full check.
        module.RunTick();
        ASSERT_NE(passes, nullptr);
        // invalid carries text exactly when the setting could not be read.
        EXPECT_EQ(passes->seen.invalid.empty(), !c.invalid);
        const std::string log =
            ReadFile(root.Path("./log/") + FormatDay(ToLocal(std::chrono::system_clock::now())) + ".log");
        if (c.invalid) {
            EXPECT_THAT(log, HasSubstr("DataModuleCreate.\nSmtpSecurity=startls in ./data/license"));
            // For an unusable setting, the case ends after the log check.
            continue;
        }
        EXPECT_EQ(passes->seen.security, c.expected);
        EXPECT_EQ(passes->seen.authenticate, c.auth == "on");
        EXPECT_EQ(passes->seen.caFile, "/etc/ssl/site-ca.pem");
        EXPECT_THAT(log, ::testing::Not(HasSubstr("DataModuleCreate.")));
    }
}

}  // namespace
}  // namespace zentrav::service
