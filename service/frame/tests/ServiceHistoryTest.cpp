// The service's checks write the usage history: a real check cycle on a
// temporary installation, ticked by hand a second apart, read back by the
// sqlite3 program as a second process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TempRoot.h"
#include "check/CheckCycle.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/records.h"
#include "frame/ServiceRuntime.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

// Each row fills fields from number 1 upward, so row[0] lands in the first added field. The fatal
// ASSERT only returns from this helper, so a failed save does not stop the caller's constructor.
void WriteTable(const std::string& path, const std::vector<std::vector<std::string>>& rows, auto fields) {
    RecordTable table;
    SetUpProtectedTable(table);
    for (const auto& f : fields) table.AddField(std::string(f));
    for (const auto& row : rows) {
        table.AppendRow();
        for (std::size_t i = 0; i < row.size(); ++i) table.SetValueAt(static_cast<int>(i + 1), row[i]);
    }
    ASSERT_TRUE(table.SaveToFile(path));
}

// Runs sqlite3 as a separate read-only process and returns its standard output. A spawn failure
// returns a marker text, so the comparing EXPECT shows it instead of an empty string.
std::string Sqlite3(const std::string& file, const std::string& sql) {
    zentrav::testing::PipedChild child =
        zentrav::testing::SpawnPiped({"sqlite3", "-readonly", file, sql}, true);
    if (child.pid < 0) return "(sqlite3 not started)";
    std::string out = zentrav::testing::ReadUntilClosed(child.out, 10s);
    zentrav::testing::FinishChild(child, 5s);
    return out;
}

class ServiceHistoryTest : public ::testing::Test {
protected:
    ServiceHistoryTest() {
        // The entry directory must exist before the quota row names it and the ticks write files
        // into it.
        std::filesystem::create_directories(m_entry.Path());
        // Bytes as the unit: the sizes are exact. Check schedule off: every
        // tick is a full check.
        WriteTable(
            m_root.Path("data/quota.csv"),
            {{"alice", "Alice", m_entry.Path(), "100000", "50000", "0", "3", "", "0", "0", "0", "0", "0"}},
            QuotaFields);
        WriteTable(m_root.Path("data/msg.csv"), {{"0", "zero"}}, MsgFields);
        WriteTable(m_root.Path("data/env.csv"),
                   {{"", "25", "0", "", "110", "", "", "", "0", "", "0", "", "", "", "0", "", "", "", "0"}},
                   EnvFields);
        // The quota row's user, alice, is listed in the passwd file that Options hands to the
        // runtime.
        WriteFile(m_root.Path("passwd"),
                  "root:x:0:0:root:/root:/bin/bash\nalice:x:1500:1500::/home/alice:/bin/sh\n");
        WriteFile(m_root.Path("group"), "root:x:0:\n");
    }

    // startServers is off, so no port is bound. Start's output goes to m_out, so a failed ASSERT
    // can print it. Each context gets a CheckCycle as its pass.
    ServiceRuntimeOptions Options() {
        ServiceRuntimeOptions options;
        options.programPath = m_root.Path("bin/ZentravService");
        options.startServers = false;
        options.passwdFile = m_root.Path("passwd");
        options.groupFile = m_root.Path("group");
        options.out = &m_out;
        options.passes = [](ServiceContext& ctx) { return std::make_unique<CheckCycle>(ctx); };
        return options;
    }

    // Ticks a second apart (samples are kept per second), the entry growing
    // by 1000 bytes before each.
    void Ticks(ServiceRuntime& service, int count) {
        // m_files keeps counting across calls, so each tick adds a new 1000-byte file rather than
        // overwriting an old one.
        for (int i = 0; i < count; ++i) {
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before RunTick measures the entry.
            std::ofstream(m_entry.Path("file" + std::to_string(m_files++))) << std::string(1000, 'x');
            service.RunTick();
            // 1050 ms rather than exactly one second, so consecutive samples fall in distinct
            // seconds.
            std::this_thread::sleep_for(1050ms);
        }
    }

    // Directory iteration order is unspecified; callers only search the joined text.
    std::string Log() {
        std::string all;
        for (const auto& file : std::filesystem::directory_iterator(m_root.Path("log/")))
            all += ReadFile(file.path().string());
        return all;
    }

    TempRoot m_root;
    zentrav::testing::TempDir m_entry;
    std::ostringstream m_out;
    int m_files = 0;
};

TEST_F(ServiceHistoryTest, EachCheckAddsASampleThatAnotherProcessReads) {
    if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 program is not installed";
    ServiceRuntime service(Options());
    ASSERT_TRUE(service.Start()) << m_out.str();
    Ticks(service, 3);
    const std::string db = m_root.Path("data/history.db");
    // Subtracting the smallest size removes the directory's own starting size. Three ticks then
    // give 0, 1000 and 2000, and the unit, warning and maximum come from the quota row.
    EXPECT_EQ(
        Sqlite3(db,
                "SELECT e.path, e.user, e.unit, s.bytes - min(s.bytes) OVER (), s.warning, s.maximum, s.state"
                " FROM samples s JOIN entries e ON e.id = s.entry ORDER BY s.time;"),
        m_entry.Path() + "|alice|3|0|50000|100000|0\n" + m_entry.Path() + "|alice|3|1000|50000|100000|0\n" +
            m_entry.Path() + "|alice|3|2000|50000|100000|0\n");
    EXPECT_THAT(Log(), ::testing::Not(HasSubstr("History.")));
}

TEST_F(ServiceHistoryTest, ADamagedHistoryIsMadeAnewAndTheCheckGoesOn) {
    // 4096 bytes of 'x' do not form a database file, so the first check finds the history
    // unreadable.
    WriteFile(m_root.Path("data/history.db"), std::string(4096, 'x'));
    ServiceRuntime service(Options());
    ASSERT_TRUE(service.Start()) << m_out.str();
    Ticks(service, 2);
    // The check measured the entry and stored its size.
    RecordTable quota;
    SetUpProtectedTable(quota);
    ASSERT_TRUE(quota.LoadFromFile(m_root.Path("data/quota.csv")));
    // A nonzero dir_now shows the check still measured the entry after the history failed.
    EXPECT_NE(quota.GetCell(quota.FieldNumber("dir_now"), 1), "0");
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("history.db is damaged"));
    // find and rfind agree only when the text occurs exactly once, although two ticks ran.
    EXPECT_EQ(log.find("history.db is damaged"), log.rfind("history.db is damaged")) << "logged once";
    // The skip comes after the log checks, so those still run on hosts without sqlite3.
    if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 program is not installed";
    // Two samples, one per tick: nothing from the damaged file survives.
    EXPECT_EQ(Sqlite3(m_root.Path("data/history.db"), "SELECT count(*) FROM samples;"), "2\n");
}

}  // namespace
}  // namespace zentrav::service
