// The real zentravctl against the real ZentravService on loopback, both
// copied into a throw-away installation root's bin/ (so zentravctl finds
// the root's data/license: port and key). Changes are checked in the
// service's saved quota.csv (the service saves after every completed write),
// JSON output against the checked-in schema with python3-jsonschema.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/records.h"
#include "zentravctl/EntryJson.h"

// Runs the built zentravctl as a child process, with stdin, stdout and stderr bound to files under
// the fixture's root, and checks its exit status, its output and what the service saved. Spawn and
// Wait wrap posix_spawn and waitpid. Ctl, SavedRows and ExpectSchema all run their programs
// through them, the last two running Python helpers. A test must call PrepareTables before
// StartService, because the service reads its tables when it starts. The destructor stops the
// service whatever the test's outcome. environ is declared here so that each child inherits the
// test's environment.
extern char** environ;

namespace zentrav::ctl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// status stays -1 when the spawn failed or the child did not exit normally.
struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Opens the three files in the child as descriptors 0, 1 and 2, truncating the outputs so a reused
// path holds only the latest run. posix_spawn does no PATH search, so program must be a full path.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& inPath,
            const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, which is not 0, so any such value
    // becomes pid -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Returns -1 for a failed spawn, a failed waitpid or a child ended by a signal, and otherwise the
// exit code. Wait(Spawn(...)) therefore folds every failure into -1.
int Wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Table cells are stored converted by Utf8ToEuc, so the test's UTF-8 text passes through this
// before it is saved.
std::string E(std::string_view utf8) { return Utf8ToEuc(utf8); }

class ZentravctlProgramTest : public ::testing::Test {
protected:
    // Copies only programs that exist, so a missing build lets SetUp skip the test instead of
    // failing the copy.
    ZentravctlProgramTest() {
        for (const char* program : {"zentravctl", "ZentravService"}) {
            const std::string from = testing::BinDir() + "/" + program;
            if (fs::exists(from)) fs::copy_file(from, m_root.Path(std::string("bin/") + program));
        }
    }
    ~ZentravctlProgramTest() override { (void)testing::StopProcess(m_servicePid); }

    void SetUp() override {
        if (!fs::exists(m_root.Path("bin/zentravctl"))) GTEST_SKIP() << "zentravctl is not built";
        if (!fs::exists(m_root.Path("bin/ZentravService"))) GTEST_SKIP() << "ZentravService is not built";
    }

    // slot chooses the file names. Runs with the same slot overwrite each other's files, so the
    // result must be read before the next call. An empty input gives the child an empty stdin.
    CtlRun Ctl(const std::vector<std::string>& args, const std::string& input = {}, int slot = 0) {
        const std::string base = m_root.Path("ctl" + std::to_string(slot));
        testing::WriteFile(base + ".in", input);
        CtlRun run;
        run.status =
            Wait(Spawn(m_root.Path("bin/zentravctl"), args, base + ".in", base + ".out", base + ".err"));
        run.out = testing::ReadFile(base + ".out");
        run.err = testing::ReadFile(base + ".err");
        return run;
    }

    // quota.csv rows (UTF-8 cells, converted) as the service finds them at start.
    void PrepareTables(const std::vector<std::vector<std::string>>& rows) {
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        for (const auto& row : rows) {
            quota.AppendRow();
            // Cells go in by column position, from 1, so each row must follow the QuotaFields
            // order listed above Rows.
            for (std::size_t i = 0; i < row.size(); ++i) quota.SetValueAt(static_cast<int>(i) + 1, E(row[i]));
        }
        ASSERT_TRUE(quota.SaveToFile(m_root.Path("data/quota.csv")));
        RecordTable msg;
        SetUpProtectedTable(msg);
        DefineFields(msg, MsgFields);
        ASSERT_TRUE(msg.SaveToFile(m_root.Path("data/msg.csv")));
        RecordTable env;
        SetUpProtectedTable(env);
        DefineFields(env, EnvFields);
        env.AppendRow();
        // These two values reappear in the status and env tests' expected output.
        env.SetValue(fields::env::SmtpServer, "mail.example.com");
        env.SetValue(fields::env::CheckDueTime, "2030/01/02 03:04:00");
        ASSERT_TRUE(env.SaveToFile(m_root.Path("data/env.csv")));
    }

    void StartService() {
        const std::string program = m_root.Path("bin/ZentravService");
        m_servicePid =
            Spawn(program, {}, "/dev/null", m_root.Path("service.out"), m_root.Path("service.err"));
        ASSERT_GT(m_servicePid, 0);
        // Polls the port every 10 ms for up to 10 s. The ASSERT only leaves this function, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!testing::PortAccepts(m_root.Port())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "service did not listen: " << testing::ReadFile(m_root.Path("service.out"));
            std::this_thread::sleep_for(10ms);
        }
    }

    // The saved quota table's rows, read from the file by read_table.py,
    // a reader independent of our table store and cipher.
    Json SavedRows() {
        const std::string script = testing::SourceDir() + "/zentravctl/tests/read_table.py";
        const std::string base = m_root.Path("saved");
        const int status = Wait(Spawn("/usr/bin/python3", {script, m_root.Path("data/quota.csv")},
                                      "/dev/null", base + ".out", base + ".err"));
        // The script's exit status 77 is reported as the missing module. The check below also
        // fails then.
        if (status == 77) ADD_FAILURE() << "python3-cryptography is missing";
        EXPECT_EQ(status, 0) << testing::ReadFile(base + ".err");
        return Json::parse(testing::ReadFile(base + ".out"), nullptr, false);
    }
    // Returns "<no entry>" when no row has that dir_name, which is what the remove case expects,
    // and "<no field>" when the row lacks the field. Each call runs the reader again on the
    // current file.
    std::string SavedCell(const std::string& pathUtf8, std::string_view field) {
        for (const auto& row : SavedRows())
            if (row.value("dir_name", "") == pathUtf8) return row.value(std::string(field), "<no field>");
        return "<no entry>";
    }

    // Runs the schema check; false (with a message) when the document does not fit.
    void ExpectSchema(const std::string& definition, const std::string& documents) {
        // The documents reach the script on stdin, and definition names the part of the schema to
        // check them against.
        const std::string script = testing::SourceDir() + "/zentravctl/tests/validate_json.py";
        const std::string schema = testing::SourceDir() + "/zentravctl/zentravctl.schema.json";
        testing::WriteFile(m_root.Path("doc.json"), documents);
        const std::string base = m_root.Path("schema");
        const int status = Wait(Spawn("/usr/bin/python3", {script, schema, definition},
                                      m_root.Path("doc.json"), base + ".out", base + ".err"));
        if (status == 77) {
            ADD_FAILURE() << "python3-jsonschema is not installed (scripts/install-deps)";
            // Returns early, so a missing module is counted as one failure and not two.
            return;
        }
        EXPECT_EQ(status, 0) << definition << ": " << testing::ReadFile(base + ".err") << "\n" << documents;
    }

    testing::TempRoot m_root;
    pid_t m_servicePid = -1;
};

// user_name, user_alias, dir_name, dir_max, dir_keikoku, dir_now, tani,
// mail_addr, security_flg, keikoku_flg, over_flg, owner_flg, msg_no
std::vector<std::vector<std::string>> Rows() {
    // The expected sizes show tani 1 counting MByte (100 gives 104857600 bytes) and 2 counting
    // KByte (950 gives 972800 bytes). taro is over (120 > 100), jiro is past its warning (950 ≥
    // 900) and hanako is neither.
    return {
        {"taro", "山田 太郎", "/home/taro", "100", "80", "120", "1", "taro@example.com", "1", "1", "1", "0",
         "1"},
        {"jiro", "", "/home/jiro", "1000", "900", "950", "2", "", "0", "1", "0", "1", "0"},
        {"hanako", "", "/srv/hanako", "2", "1", "0", "0", "", "0", "0", "0", "0", "0"},
    };
}

TEST_F(ZentravctlProgramTest, ReadCommandsPrintTablesAndSchemaValidJson) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());

    CtlRun run = Ctl({"status", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // 3 entries, taro the one over its maximum and jiro the one past its warning.
    EXPECT_NE(run.out.find("\"entries\":3,\"over\":1,\"warning\":1,\"next_check\":\"2030/01/02 03:04:00\""),
              std::string::npos)
        << run.out;
    ExpectSchema("status", run.out);

    run = Ctl({"list", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSchema("list", run.out);
    // Sizes in bytes and in the unit; the alias back in UTF-8.
    EXPECT_NE(run.out.find("\"maximum\":{\"bytes\":104857600,\"units\":100}"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"user_alias\":\"山田 太郎\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"state\":\"over\",\"restricted\":true"), std::string::npos) << run.out;

    run = Ctl({"list", "--jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSchema("entry", run.out);
    // --jsonl prints one line per entry, three here.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> paths;
    } filters[] = {
        {"over", {"list", "--jsonl", "--over"}, {"/home/taro"}},
        {"warning", {"list", "--jsonl", "--warning"}, {"/home/jiro"}},
        {"user", {"list", "--jsonl", "--user", "hanako"}, {"/srv/hanako"}},
        {"path prefix", {"list", "--jsonl", "--path", "/home/"}, {"/home/taro", "/home/jiro"}},
    };
    for (const auto& filter : filters) {
        SCOPED_TRACE(filter.name);
        run = Ctl(filter.args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected;
        std::size_t lines = 0;
        for (const auto& path : filter.paths) {
            EXPECT_NE(run.out.find("\"path\":\"" + path + "\""), std::string::npos) << run.out;
            ++lines;
        }
        // The line count equals the expected paths, so no other entry slipped through the filter.
        EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), lines);
    }

    run = Ctl({"list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The text table starts with a header whose first column is PATH.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')).substr(0, 4), "PATH");
    EXPECT_NE(run.out.find("100 MByte"), std::string::npos) << run.out;

    run = Ctl({"show", "/home/jiro", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSchema("entry", run.out);
    // jiro's 950 units of 1024 bytes are 972800 bytes.
    EXPECT_NE(run.out.find("\"current\":{\"bytes\":972800,\"units\":950}"), std::string::npos) << run.out;

    run = Ctl({"show", "/nowhere"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zentravctl: no entry for /nowhere\n");

    run = Ctl({"env", "get", "smtp_svr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"smtp_svr\":\"mail.example.com\"}\n");
    ExpectSchema("env", run.out);
}

TEST_F(ZentravctlProgramTest, ChangesLandInTheSavedTablesAsTheConsoleStoresThem) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());
    namespace q = fields::quota;

    CtlRun run = Ctl({"add", "/srv/新しい", "--user", "saburo", "--max", "500M", "--warn", "400M", "--alias",
                      "三郎", "--restrict", "--message-set", "2", "--mail", "s@example.com"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Ctl({"set", "/srv/新しい", "--max", "500M", "--json"});  // as stored already: nothing written
    ASSERT_EQ(run.status, 0) << run.err;
    // The stored maximum is already 500 MByte, so the change reports changed false after one
    // attempt.
    EXPECT_EQ(run.out, "{\"changed\":false,\"attempts\":1}\n");
    ExpectSchema("change", run.out);
    const Json saved = SavedRows();
    ASSERT_EQ(saved.size(), 4u);
    // Listed in QuotaFields order: 500M is stored as 500 with unit 1, --restrict as security_flg 1
    // and --message-set 2 as msg_no 2.
    const std::vector<std::string> added = {"saburo",        "三郎", "/srv/新しい", "500", "400", "0", "1",
                                            "s@example.com", "1",    "0",           "0",   "0",   "2"};
    for (std::size_t f = 0; f < QuotaFields.size(); ++f) {
        const std::string field(QuotaFields[f]);
        EXPECT_EQ(saved.back().value(field, "<no field>"), added[f]) << field;
    }

    // The cases run in order against one service, so each sees the cells the earlier ones left. On
    // /home/taro: --max 2G gives 2048 MByte, and 104857600 bytes give 100. 750K is no whole MByte
    // and 3G exceeds 2048M, so both are refused. Unit G alone is refused because 100 MByte is no
    // whole GByte. With --warn 1G the maximum becomes 2.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string_view field;
        std::string expected;  // the saved cell afterwards
    } cases[] = {
        {"maximum in the entry's unit", {"set", "/home/taro", "--max", "2G"}, 0, q::Maximum, "2048"},
        {"warning as bytes", {"set", "/home/taro", "--warn", "104857600"}, 0, q::WarningSize, "100"},
        {"a size that is no whole unit is refused",
         {"set", "/home/taro", "--warn", "750K"},
         1,
         q::WarningSize,
         "100"},
        {"warning above maximum is refused", {"set", "/home/taro", "--warn", "3G"}, 1, q::WarningSize, "100"},
        {"a unit change that leaves no whole size is refused",
         {"set", "/home/taro", "--unit", "G"},
         1,
         q::Maximum,
         "2048"},
        {"a unit change converts the sizes",
         {"set", "/home/taro", "--unit", "G", "--warn", "1G"},
         0,
         q::Maximum,
         "2"},
        {"flags", {"set", "/home/jiro", "--no-owner-only", "--restrict"}, 0, q::OwnerBased, "0"},
        {"a new entry takes a unit that holds both sizes",
         {"add", "/srv/mixed", "--user", "m", "--max", "2G", "--warn", "1536M"},
         0,
         q::Maximum,
         "2048"},
        {"an entry that exists is not added twice",
         {"add", "/home/jiro", "--user", "x", "--max", "1M", "--warn", "1M"},
         1,
         q::UserName,
         "jiro"},
        {"remove", {"remove", "/srv/hanako"}, 0, q::UserName, "<no entry>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = Ctl(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 1) {
            // rfind at position 0 tests only for the prefix.
            EXPECT_EQ(run.err.rfind("zentravctl: ", 0), 0u) << run.err;
        }
        // args[1] is the path in every case.
        EXPECT_EQ(SavedCell(c.args[1], c.field), c.expected);
    }
    EXPECT_EQ(SavedCell("/home/taro", q::Unit), "0");
    EXPECT_EQ(SavedCell("/home/taro", q::WarningSize), "1");
    EXPECT_EQ(SavedCell("/home/taro", q::CurrentSize), "0");  // 120 MByte in GByte, truncated
    EXPECT_EQ(SavedCell("/home/jiro", q::RestrictWrites), "1");
    // 1536M is no whole GByte, so the new entry keeps MByte, unit 1.
    EXPECT_EQ(SavedCell("/srv/mixed", q::Unit), "1");
    EXPECT_EQ(SavedCell("/srv/mixed", q::WarningSize), "1536");
}

TEST_F(ZentravctlProgramTest, TextEucJpCannotHoldIsRefusedNamingTheField) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());
    // The whole file is compared afterwards, so a refused change must leave it byte for byte as it
    // was.
    const std::string before = testing::ReadFile(m_root.Path("data/quota.csv"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string field;
    } cases[] = {
        {"emoji in the alias", {"set", "/home/taro", "--alias", "Taro \xF0\x9F\x98\x80"}, "--alias"},
        {"a Hangul user name", {"set", "/home/taro", "--user", "\xED\x95\x9C"}, "--user"},
        {"invalid UTF-8 in the path",
         {"add", "/srv/\xFF", "--user", "a", "--max", "1M", "--warn", "1M"},
         "PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CtlRun run = Ctl(c.args);
        EXPECT_EQ(run.status, 1);
        // The message starts with the offending option, or PATH for the positional path.
        EXPECT_EQ(run.err.rfind("zentravctl: " + c.field + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("EUC-JP cannot hold"), std::string::npos) << run.err;
    }
    EXPECT_EQ(testing::ReadFile(m_root.Path("data/quota.csv")), before);
}

TEST_F(ZentravctlProgramTest, ConcurrentSetsOnDifferentEntriesBothLand) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Both clients are started before either is waited for, so their table rewrites can overlap.
    // Each round sets new values, so a result left over from an earlier round fails the checks.
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::string size = std::to_string(200 + round) + "M";
        const std::string kbytes = std::to_string(2000 + round) + "K";
        const std::string base = m_root.Path("concurrent");
        const pid_t a = Spawn(m_root.Path("bin/zentravctl"), {"set", "/home/taro", "--max", size},
                              "/dev/null", base + "a.out", base + "a.err");
        // jiro's unit is KByte, so 2001K is stored as 2001.
        const pid_t b = Spawn(m_root.Path("bin/zentravctl"), {"set", "/home/jiro", "--max", kbytes},
                              "/dev/null", base + "b.out", base + "b.err");
        EXPECT_EQ(Wait(a), 0) << testing::ReadFile(base + "a.err");
        EXPECT_EQ(Wait(b), 0) << testing::ReadFile(base + "b.err");
        EXPECT_EQ(SavedCell("/home/taro", fields::quota::Maximum), std::to_string(200 + round));
        EXPECT_EQ(SavedCell("/home/jiro", fields::quota::Maximum), std::to_string(2000 + round));
    }
}

TEST_F(ZentravctlProgramTest, UsageErrorsEndWithStatusTwoAndAnUnreachableServiceWithOne) {
    // Each argument list is a usage error, from no arguments to --server given without a value,
    // and must exit with 2 and print the hint.
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"frobnicate"},
                                                                  {"list", "--bogus"},
                                                                  {"show"},
                                                                  {"add", "/x", "--max", "1M"},
                                                                  {"list", "--server"}}) {
        const CtlRun run = Ctl(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("Try 'zentravctl --help'."), std::string::npos);
    }
    EXPECT_EQ(Ctl({"--help"}).status, 0);

    // Nothing listens on the root's port; 192.0.2.1 (TEST-NET-1) never answers.
    for (const auto& server : {std::string("127.0.0.1"), std::string("192.0.2.1:4006")}) {
        SCOPED_TRACE(server);
        const auto started = std::chrono::steady_clock::now();
        const CtlRun run = Ctl({"--server", server, "list"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("zentravctl: ", 0), 0u) << run.err;
    }
}

TEST_F(ZentravctlProgramTest, LogShowsTheServiceLogInUtf8NewestFirst) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());
    // The change gives the log an entry that comes after the service's start.
    ASSERT_EQ(Ctl({"set", "/home/jiro", "--max", "1200K"}).status, 0);
    const CtlRun run = Ctl({"log", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSchema("log", run.out);
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(doc.contains("log")) << run.out;
    std::vector<int> codes;
    for (const auto& entry : doc["log"]) codes.push_back(entry["code"]);
    // The table change came after the start: newest first.
    const auto changed = std::find(codes.begin(), codes.end(), 71);
    const auto started = std::find(codes.begin(), codes.end(), 50);
    ASSERT_NE(started, codes.end()) << run.out;
    ASSERT_NE(changed, codes.end()) << run.out;
    // An earlier position in the array means a newer entry.
    EXPECT_LT(changed, started);
    EXPECT_NE(run.out.find("設定テーブルが変更されました。"), std::string::npos);

    const CtlRun starts = Ctl({"log", "--jsonl", "--code", "50", "--since", "2000-01-01"});
    ASSERT_EQ(starts.status, 0) << starts.err;
    EXPECT_EQ(starts.out.find("\"code\":71"), std::string::npos) << starts.out;
    EXPECT_NE(starts.out.find("\"code\":50"), std::string::npos) << starts.out;
    // A code that is not a number is a usage error.
    EXPECT_EQ(Ctl({"log", "--code", "x"}).status, 2);
}

TEST_F(ZentravctlProgramTest, AuditListsWhatEachWriteChangedAndWhoRanIt) {
    PrepareTables(Rows());
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_EQ(Ctl({"set", "/home/jiro", "--max", "1200K"}).status, 0);
    // The second, identical set must leave no audit record, which the single occurrence of
    // /home/jiro below checks.
    ASSERT_EQ(Ctl({"set", "/home/jiro", "--max", "1200K"}).status, 0);  // changes nothing, records nothing
    // The password comes on stdin. The audit may say only that it changed, and the text itself
    // must not appear.
    ASSERT_EQ(Ctl({"env", "set", "pop_passwd"}, "secret\n").status, 0);
    const CtlRun run = Ctl({"audit", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectSchema("audit", run.out);
    // The audit's user must be the account that runs this test.
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string user = account->pw_name;
    EXPECT_NE(run.out.find("\"table\":\"quota\",\"peer\":\"127.0.0.1\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"user\":\"" + user +
                           "\",\"changes\":[{\"action\":\"changed\",\"row\":\"/home/jiro\","
                           "\"field\":\"dir_max\",\"old\":\"1000\",\"new\":\"1200\"}]}"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(
                  "{\"action\":\"changed\",\"row\":\"1\",\"field\":\"pop_passwd\",\"password\":\"changed\"}"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("secret"), std::string::npos);
    EXPECT_EQ(run.out.find("/home/jiro"), run.out.rfind("/home/jiro"));  // one record of the limit
    const CtlRun later = Ctl({"audit", "--json", "--since", "2999-01-01"});
    EXPECT_EQ(later.out, "{\"audit\":[]}\n");
}

TEST_F(ZentravctlProgramTest, ReleaseGivesWritePermissionBackOnThisHostOnly) {
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string dir = m_root.Path("over");
    fs::create_directory(dir);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);  // the owner's write bit withdrawn, as the service does
    // current 5 exceeds maximum 1, so the entry is over its limit.
    PrepareTables({{account->pw_name, "", dir, "1", "1", "5", "3", "", "1", "1", "1", "0", "0"}});
    ASSERT_NO_FATAL_FAILURE(StartService());

    CtlRun run = Ctl({"--server", "192.0.2.1", "release", dir});
    EXPECT_EQ(run.status, 1);
    // Release is refused whenever --server is given, with this exact message.
    EXPECT_EQ(run.err, "zentravctl: release works on this host's service only (no --server)\n");
    run = Ctl({"release", dir, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"changed\":true}\n");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);  // (and the group's when the user names the group too)
    // The mask ignores the owner's and group's write bits and checks that every other bit is still
    // as 0555 left it.
    EXPECT_EQ(st.st_mode & 0557, 0555u);
    run = Ctl({"release", dir, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // A second release finds write permission already given back and reports no change.
    EXPECT_EQ(run.out, "{\"changed\":false}\n");
}

TEST(ZentravctlDocumentTest, TheReadmeShowsTheCheckedInSchema) {
    const std::string schema = testing::ReadFile(testing::SourceDir() + "/zentravctl/zentravctl.schema.json");
    // Guards against a missing schema file, whose empty text would match any empty json fence.
    ASSERT_FALSE(schema.empty());
    EXPECT_NE(testing::ReadFile(testing::SourceDir() + "/README.md").find("```json\n" + schema + "```"),
              std::string::npos)
        << "README.md's Command line section must carry zentravctl.schema.json unchanged";
}

}  // namespace
}  // namespace zentrav::ctl
