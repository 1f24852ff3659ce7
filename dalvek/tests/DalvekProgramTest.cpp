// The real dalvek against the real ZentravService on loopback. Both programs
// are copied into a throw-away installation root's bin/, so dalvek's root
// (its program directory without "bin/") is that root: it reads the Port of
// <root>/data/license and logs to <root>/log/. The service runs in the
// background and is stopped with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "AsUser.h"
#include "ChildProcess.h"
#include "TempRoot.h"
#include "core/UniqueFd.h"
#include "core/jcode.h"
#include "core/records.h"
#include "dalvek/Arguments.h"

// Passed to posix_spawn so the spawned programs inherit this test's environment.
extern char** environ;

namespace zentrav::utility {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProgramRun {
    // Also stays -1 when the pipe or the spawn fails, with out left empty.
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // standard output
};

// Runs path with stdin from /dev/null and stdout into a pipe. It collects all output until end of
// file, then waits for the exit status.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The child closes both original pipe descriptors after the dup, so its only write end is
    // standard output, and end of file arrives once that closes.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Until the parent drops its own write end, read would never return 0 and the loop below would
    // block forever.
    writeEnd.reset();  // the child holds the only write end now
    ProgramRun run;
    if (spawned != 0) return run;
    char buffer[4096];
    // Reading everything before waitpid keeps a child that prints more than the pipe holds from
    // blocking on a full pipe.
    for (ssize_t n; (n = read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    readEnd.reset();
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal leaves status at -1.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

using testing::PortAccepts;

// Uses the real local date, since the real program names its daily log after the day it runs.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

std::string E(std::string_view utf8) { return Utf8ToEuc(utf8); }

const std::string GeneralFailure = "接続先のWin/ZentravServiceが起動していません。\n";

// Replaces the summary's "yyyy/mm/dd hh:mm:ss" line by "<time>".
std::string MaskTime(const std::string& text) {
    // Matches a timestamp line at the start of the text or after a newline. $1 puts that newline
    // back, so only the digits become <time>.
    static const std::regex stamp(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\n)");
    return std::regex_replace(text, stamp, "$1<time>\n");
}

class DalvekProgramTest : public ::testing::Test {
protected:
    // Copies whichever programs are built into the root's bin/. A missing dalvek skips every test
    // in SetUp; a missing service skips only the tests that start it.
    DalvekProgramTest() {
        for (const char* program : {"dalvek", "ZentravService"}) {
            const std::string from = testing::BinDir() + "/" + program;
            if (fs::exists(from)) fs::copy_file(from, m_root.Path(std::string("bin/") + program));
        }
    }
    // Stops the service even when a test ends early through a failed assertion or a skip.
    ~DalvekProgramTest() override { StopService(); }

    void SetUp() override {
        if (!fs::exists(m_root.Path("bin/dalvek"))) GTEST_SKIP() << "dalvek is not built";
    }

    ProgramRun Dalvek(const std::vector<std::string>& args) {
        return RunProgram(m_root.Path("bin/dalvek"), args);
    }

    // quota.csv as the service finds it at start; msg and env with their fields.
    void PrepareTables(const std::vector<std::vector<std::string>>& rows) {
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        for (const auto& row : rows) {
            quota.AppendRow();
            for (std::size_t i = 0; i < row.size(); ++i) quota.SetValueAt(static_cast<int>(i) + 1, row[i]);
        }
        ASSERT_TRUE(quota.SaveToFile(m_root.Path("data/quota.csv")));
        RecordTable msg;
        SetUpProtectedTable(msg);
        DefineFields(msg, MsgFields);
        ASSERT_TRUE(msg.SaveToFile(m_root.Path("data/msg.csv")));
        RecordTable env;
        SetUpProtectedTable(env);
        DefineFields(env, EnvFields);
        // env.csv gets one row with all fields empty; msg.csv gets none.
        env.AppendRow();
        ASSERT_TRUE(env.SaveToFile(m_root.Path("data/env.csv")));
    }

    // The service's standard output goes to service.out, which is shown if it does not listen
    // within 10 s. The port is polled every 10 ms. A skip or assertion here only leaves this
    // method, so callers check IsSkipped and wrap the call in ASSERT_NO_FATAL_FAILURE.
    void StartService() {
        const std::string program = m_root.Path("bin/ZentravService");
        if (!fs::exists(program)) GTEST_SKIP() << "ZentravService is not built";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string outPath = m_root.Path("service.out");
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&m_servicePid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!PortAccepts(m_root.Port())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "service did not listen: " << testing::ReadFile(outPath);
            std::this_thread::sleep_for(10ms);
        }
    }

    void StopService() { (void)testing::StopProcess(m_servicePid); }

    std::string LogPath() const { return m_root.Path("log/dalvek" + Today() + ".log"); }

    testing::TempRoot m_root;
    // Stays -1 in tests that never start the service.
    pid_t m_servicePid = -1;
};

// user_name, user_alias, dir_name, dir_max, dir_keikoku, dir_now, tani,
// mail_addr, security_flg, keikoku_flg, over_flg, owner_flg, msg_no
std::vector<std::vector<std::string>> PreparedRows() {
    // The rows exercise a Japanese alias for the encoding round trip, a quote and a comma for CSV
    // quoting, and an empty alias. Their tani values 1, 2 and 0 give MByte, KByte and GByte.
    return {
        {"taro", "山田 太郎", "/home/taro", "100", "80", "0", "1", "taro@example.com", "1", "0", "0", "0",
         "1"},
        {"jiro", "Ji\"ro, Jr.", "/home/jiro", "1000", "900", "455", "2", "", "0", "1", "0", "1", "2"},
        {"hanako", "", "/home/hanako", "100", "90", "250", "0", "h@example.com", "1", "1", "1", "0", "0"},
    };
}

// Converts every cell, so quota.csv holds the same encoding dalvek prints and writes.
std::vector<std::vector<std::string>> EucRows(std::vector<std::vector<std::string>> rows) {
    for (auto& row : rows)
        for (auto& cell : row) cell = E(cell);
    return rows;
}

// Same expectations as the in-process test, plus the process exit status 1.
TEST_F(DalvekProgramTest, BadCommandLinePrintsUsageAndEndsWithStatusOne) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"no arguments", {}},
        {"one argument", {"-e"}},
        {"four arguments", {"127.0.0.1", "-e", "out.csv", "extra"}},
        {"unknown option", {"-x", m_root.Path("data/out.csv")}},
    };
    for (const auto& [name, args] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(m_root.Path("log"));
        const ProgramRun run = Dalvek(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, E(UsageText() + GeneralFailure + "\n"));
        EXPECT_TRUE(fs::is_directory(m_root.Path("log")));
        EXPECT_TRUE(fs::exists(LogPath()));
        EXPECT_EQ(testing::ReadFile(LogPath()), "");
    }
}

// Nothing listens on the port, so the version probe fails. The run exits with status 1, creates no
// output file and leaves the log empty.
TEST_F(DalvekProgramTest, NoServiceRunningFailsTheProbe) {
    const ProgramRun run = Dalvek({"-e", m_root.Path("data/out.csv")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, E(GeneralFailure + "サーバとの接続に失敗しました。\n"));
    EXPECT_FALSE(fs::exists(m_root.Path("data/out.csv")));
    EXPECT_EQ(testing::ReadFile(LogPath()), "");
}

// saburo's unit 2 is KByte. A remote report uses the service's dir_now of 999 (999/3, capped at
// 100.00). A local report measures 1024 + 512 = 1536 bytes and shows 1 KByte, so the fraction is
// dropped; usage is then 1/3, that is 33.33.
TEST_F(DalvekProgramTest, ExportAndReportReadTheServiceTable) {
    // Local-mode report measures this tree: 1536 bytes = 1 KByte.
    testing::WriteFile(m_root.Path("measured/a.bin"), std::string(1024, 'a'));
    testing::WriteFile(m_root.Path("measured/sub/b.bin"), std::string(512, 'b'));
    auto rows = EucRows(PreparedRows());
    rows.push_back(
        {"saburo", "", m_root.Path("measured"), "3", "2", "999", "2", "", "0", "0", "0", "0", "0"});
    PrepareTables(rows);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // StartService may have skipped the test, and that only returned from the helper.
    if (IsSkipped()) return;

    const std::string exported = m_root.Path("data/users.csv");
    ProgramRun run = Dalvek({"127.0.0.1", "-e", exported});
    EXPECT_EQ(run.status, 0);
    const std::string exportSummary = "<time>\nExport処理が、終了しました。\n全レコード件数\t\t4\n\n";
    EXPECT_EQ(MaskTime(run.out), E("\n処理中.\n\n" + exportSummary + "\n"));
    EXPECT_EQ(
        testing::ReadFile(exported),
        E("\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
          "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n"
          "\"taro\",\"山田 "
          "太郎\",\"/home/taro\",\"100\",\"80\",\"1\",\"taro@example.com\",\"1\",\"0\",\"1\"\n"
          "\"jiro\",\"Ji\"\"ro, Jr.\",\"/home/jiro\",\"1000\",\"900\",\"2\",\"\",\"0\",\"1\",\"2\"\n"
          "\"hanako\",\"\",\"/home/hanako\",\"100\",\"90\",\"0\",\"h@example.com\",\"1\",\"0\",\"0\"\n"
          "\"saburo\",\"\",\"" +
          m_root.Path("measured") + "\",\"3\",\"2\",\"2\",\"\",\"0\",\"0\",\"0\"\n"));

    const std::string report = m_root.Path("data/report.csv");
    run = Dalvek({"127.0.0.1", "--report", report});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(MaskTime(run.out),
              E("\n処理中.\n\n<time>\nReport処理が、終了しました。\n全レコード件数\t\t4\n\n\n"));
    const std::string header =
        "\"ユーザ名\",\"別名\",\"設定フォルダ\",\"現在容量\",\"最大容量\",\"警告容量\",\"使用率(%)\"\n";
    EXPECT_EQ(
        testing::ReadFile(report),
        E(header +
          "\"taro\",\"山田 太郎\",\"/home/taro\",\"0MByte\",\"100MByte\",\"80MByte\",\"0.00\"\n"
          "\"jiro\",\"Ji\"\"ro, Jr.\",\"/home/jiro\",\"455KByte\",\"1000KByte\",\"900KByte\",\"45.50\"\n"
          "\"hanako\",\"\",\"/home/hanako\",\"250GByte\",\"100GByte\",\"90GByte\",\"100.00\"\n"
          "\"saburo\",\"\",\"" +
          m_root.Path("measured") + "\",\"999KByte\",\"3KByte\",\"2KByte\",\"100.00\"\n"));

    // Local mode measures on this host instead of trusting dir_now; the
    // missing home directories measure 0.
    run = Dalvek({"-r", report});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::ReadFile(report),
              E(header +
                "\"taro\",\"山田 太郎\",\"/home/taro\",\"0MByte\",\"100MByte\",\"80MByte\",\"0.00\"\n"
                "\"jiro\",\"Ji\"\"ro, Jr.\",\"/home/jiro\",\"0KByte\",\"1000KByte\",\"900KByte\",\"0.00\"\n"
                "\"hanako\",\"\",\"/home/hanako\",\"0GByte\",\"100GByte\",\"90GByte\",\"0.00\"\n"
                "\"saburo\",\"\",\"" +
                m_root.Path("measured") + "\",\"1KByte\",\"3KByte\",\"2KByte\",\"33.33\"\n"));
    const std::string reportSummary = "<time>\nReport処理が、終了しました。\n全レコード件数\t\t4\n\n";
    // The log holds one export summary and two report summaries in run order, with their times
    // masked.
    EXPECT_EQ(MaskTime(testing::ReadFile(LogPath())), E(exportSummary + reportSummary + reportSummary));
    EXPECT_TRUE(fs::exists(m_root.Path("data/passwd")));
}

// Rows 2 and 4 of the input are accepted. Row 2 is refused with -6 and row 3 with -8, so the last
// refused row is 3 with code -8. The export afterwards shows that the import replaced every
// earlier entry.
TEST_F(DalvekProgramTest, ImportReplacesTheEntriesAndRefusedRowsChangeNothing) {
    PrepareTables(EucRows(PreparedRows()));
    ASSERT_NO_FATAL_FAILURE(StartService());
    if (IsSkipped()) return;

    const std::string input = m_root.Path("data/in.csv");
    testing::WriteFile(input,
                       "User_Name,User_Alias,Dir_Name,Dir_Max,Dir_Keikoku,Tani,Mail_Address,Flg_Security,"
                       "Flg_User,Msg_No\n"
                       "shiro,Shiro,/srv/shiro,500,400,1,s@example.com,1,0,3\n"
                       ",Nobody,/srv/x,5,4,5,,0,0,1\n"       // no user, unit 5: -6
                       "goro,Goro,/srv/goro,5,4,1,,0,2,1\n"  // owner flag 2: -8
                       "rokuro,Rokuro,/srv/rokuro,7,6,3,,1,1,9\n");
    ProgramRun run = Dalvek({"127.0.0.1", "-i", input});
    EXPECT_EQ(run.status, 0);
    const std::string summary =
        "<time>"
        "\nインポート処理が、終了しました。\n全レコード件数\t\t4\nインポート件数\t\t2\nエラー件数\t\t2\n"
        "エラーレコードNo\t3\nエラーコード\t\t-8\n\n";
    EXPECT_EQ(MaskTime(run.out), E("\n処理中.\n\n" + summary + "\n"));

    const std::string expectedCsv =
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
        "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n"
        "\"shiro\",\"Shiro\",\"/srv/shiro\",\"500\",\"400\",\"1\",\"s@example.com\",\"1\",\"0\",\"3\"\n"
        "\"rokuro\",\"Rokuro\",\"/srv/rokuro\",\"7\",\"6\",\"3\",\"\",\"1\",\"1\",\"9\"\n";
    const std::string exported = m_root.Path("data/users.csv");
    ASSERT_EQ(Dalvek({"127.0.0.1", "-e", exported}).status, 0);
    EXPECT_EQ(testing::ReadFile(exported), expectedCsv);
    // A remote import sets no measured size.
    ASSERT_EQ(Dalvek({"127.0.0.1", "-r", m_root.Path("data/report.csv")}).status, 0);
    EXPECT_NE(testing::ReadFile(m_root.Path("data/report.csv")).find("\"0MByte\",\"500MByte\""),
              std::string::npos);

    // Every row refused: the summary says so and the service keeps its entries.
    testing::WriteFile(input, "User_Name,Dir_Max\n,1\nx,abc\n");
    run = Dalvek({"127.0.0.1", "-i", input});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        MaskTime(run.out),
        E("\n処理中\n\n<time>\nインポート処理が、終了しました。\n全レコード件数\t\t2\nインポート件数\t\t0\n"
          "エラー件数\t\t2\nエラーレコードNo\t2\nエラーコード\t\t-9\n\n\n"));
    ASSERT_EQ(Dalvek({"127.0.0.1", "-e", exported}).status, 0);
    EXPECT_EQ(testing::ReadFile(exported), expectedCsv);

    // The same file in local mode: the paths do not exist on this host.
    testing::WriteFile(input,
                       "User_Name,Dir_Name,Dir_Max,Dir_Keikoku,Tani,Flg_Security,Flg_User,Msg_No\n"
                       "a," +
                           m_root.Path("data") +
                           ",1,1,1,1,0,1\n"
                           "b,/no/such/dir,1,1,1,1,0,1\n");
    // The long --import option with no host runs a local import, which checks paths on this host:
    // /no/such/dir at row 2 gives -3.
    run = Dalvek({"--import", input});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(E("エラーレコードNo\t2\nエラーコード\t\t-3\n")), std::string::npos);
}

// A missing import file is reported with its path and exit status 1.
TEST_F(DalvekProgramTest, MissingImportFileIsNamed) {
    const std::string missing = m_root.Path("data/none.csv");
    const ProgramRun run = Dalvek({"127.0.0.1", "-i", missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, E(GeneralFailure) + missing + E(" 指定されたファイルが存在しません。\n"));
}

// Root exports to a shared sticky directory where a local user has made the
// file first, world-writable: dalvek ends with status 1 naming it, and the
// user's file is left as it was, not filled with the limits.
TEST_F(DalvekProgramTest, OutputFileOfAnotherUserIsRefusedWithStatusOne) {
    // The service must run so the failure happens at save time after a real read. Each option gets
    // its own planted name, because the first pass's file stays in place.
    if (!testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    PrepareTables(EucRows(PreparedRows()));
    ASSERT_NO_FATAL_FAILURE(StartService());
    if (IsSkipped()) return;
    ASSERT_EQ(::chmod(m_root.Root().c_str(), 0755), 0);
    const std::string shared = m_root.Path("pub");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* option : {"-e", "-r"}) {
        SCOPED_TRACE(option);
        const std::string planted = shared + "/export" + option + ".csv";
        ASSERT_TRUE(testing::AsUser([&] {
            testing::WriteFile(planted, "planted\n");
            return ::chmod(planted.c_str(), 0666) == 0;
        }));
        const ProgramRun run = Dalvek({"127.0.0.1", option, planted});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, E("\n処理中." + GeneralFailure) + planted +
                               ": a file of another user; not written over it\n");
        EXPECT_EQ(testing::ReadFile(planted), "planted\n");
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, testing::ThrowAwayUid);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }
    // After both refusals the daily log is still empty.
    EXPECT_EQ(testing::ReadFile(LogPath()), "");
}

}  // namespace
}  // namespace zentrav::utility
