// Black-box tests of the ZentravService program: started from a copy in a
// temporary installation root, stopped with signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "EucText.h"
#include "Impostor.h"
#include "PrivateJournal.h"
#include "PrivateNetwork.h"
#include "TempRoot.h"
#include "core/records.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using testing::BinDir;
using ::testing::EndsWith;
using testing::Euc;
using ::testing::HasSubstr;
using testing::OutputOf;
using testing::PrivateJournalRun;
using testing::ReadFile;
using testing::RunBesidePrivateJournald;
using ::testing::StartsWith;
using testing::TempRoot;
using testing::WriteFile;
namespace fs = std::filesystem;

// Every log file of the root, oldest first (a run may cross midnight).
std::string AllLogs(const TempRoot& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root.Path("log"))) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += ReadFile(f.string());
    return text;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// A TCP socket on 127.0.0.1:port, listening when listen is set; -1 on failure.
int LoopbackSocket(int port, bool listen) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = listen
                  ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0
                  : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Accepts(int port) {
    int fd = LoopbackSocket(port, false);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// True once the process has taken signal `number` without its default
// action: the signal is caught by a handler or ignored (SigCgt, SigIgn) and
// no longer pending (ShdPnd, SigPnd), so the handler has run. A process the
// signal had ended shows neither mask.
bool SignalTaken(pid_t pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::uint64_t bit = std::uint64_t{1} << (number - 1);
    bool taken = false;
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (key != "SigCgt" && key != "SigIgn" && key != "ShdPnd" && key != "SigPnd") continue;
        const bool set = (std::stoull(line.substr(colon + 1), nullptr, 16) & bit) != 0;
        if (key == "SigCgt" || key == "SigIgn")
            taken = taken || set;
        else
            pending = pending || set;
    }
    return taken && !pending;
}

class ServiceProcess {
public:
    // Copies the program into <root>/bin/ (once) and starts it with its
    // standard output in <root>/<outName>.
    ServiceProcess(const TempRoot& root, const std::string& outName) : m_outPath(root.Path(outName)) {
        const std::string program = root.Path("bin/ZentravService");
        if (!fs::exists(program)) fs::copy_file(BinDir() + "/ZentravService", program);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ServiceProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    [[nodiscard]] std::string Output() const { return ReadFile(m_outPath); }
    void Signal(int signal) const { ::kill(m_pid, signal); }

    // Exit status once the process has ended within timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
        WaitFor(
            [this] {
                if (m_status) return true;
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
                return m_status.has_value();
            },
            timeout);
        if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    [[nodiscard]] bool Running() { return !WaitExit(0ms).has_value() && !m_status; }

private:
    std::string m_outPath;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

void WriteProtected(const std::string& path, const std::vector<std::string>& fields,
                    const std::vector<std::vector<std::string>>& rows) {
    RecordTable table;
    SetUpProtectedTable(table);
    for (const auto& f : fields) table.AddField(f);
    for (const auto& row : rows) {
        table.AppendRow();
        for (std::size_t i = 0; i < row.size(); ++i) table.SetValueAt(static_cast<int>(i + 1), row[i]);
    }
    ASSERT_TRUE(table.SaveToFile(path));
}

std::vector<std::vector<std::string>> ReadProtected(const std::string& path) {
    RecordTable table;
    SetUpProtectedTable(table);
    if (!table.LoadFromFile(path)) return {};
    std::vector<std::vector<std::string>> rows;
    for (int row = 1; row <= table.RowCount(); ++row) {
        rows.emplace_back();
        for (int field = 1; field <= table.FieldCount(); ++field)
            rows.back().push_back(table.GetCell(field, row));
    }
    return rows;
}

const std::string StartEntry = Euc("サービスを開始しました。\nZentrav Service Start.\n\n\n");
const std::string StopEntry = Euc("サービスを停止しました。\nZentrav Service Stop.\n\n\n");

bool Started(const TempRoot& root) { return AllLogs(root).find(StartEntry) != std::string::npos; }

TEST(ServiceProcessTest, RunsOnceAnswersSignalsAndSavesItsTablesOnStop) {
    TempRoot root;
    const std::vector<std::string> quotaRow = {"alice",         "Alice", "/srv/alice", "10", "5", "3", "1",
                                               "alice@example", "1",     "0",          "0",  "0", "1"};
    WriteProtected(root.Path("data/quota.csv"), {QuotaFields.begin(), QuotaFields.end()}, {quotaRow});
    WriteProtected(root.Path("data/msg.csv"), {MsgFields.begin(), MsgFields.end()},
                   {{"1", "one"}, {"0", "zero"}});

    ServiceProcess first(root, "first.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << first.Output();
    const std::string pidText = ReadFile(root.PidFile());
    EXPECT_TRUE(std::regex_match(
        pidText, std::regex(std::to_string(first.Pid()) +
                            "\nZentravService\nStart Time \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n")))
        << pidText;
    EXPECT_TRUE(Accepts(root.Port()));

    ServiceProcess second(root, "second.out");
    EXPECT_EQ(second.WaitExit(3s), 0);
    EXPECT_EQ(second.Output(), "ZentravService is already running\n");
    EXPECT_EQ(ReadFile(root.PidFile()), pidText);

    first.Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return SignalTaken(first.Pid(), SIGHUP); }, 5s))
        << "SIGHUP was neither caught nor ignored";
    EXPECT_TRUE(first.Running()) << "SIGHUP stopped the service";

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(3s), 0) << "not stopped within 3 s";
    EXPECT_FALSE(fs::exists(root.PidFile()));
    EXPECT_THAT(AllLogs(root), EndsWith(StopEntry));
    EXPECT_EQ(ReadProtected(root.Path("data/quota.csv")), std::vector<std::vector<std::string>>{quotaRow});
    auto messages = ReadProtected(root.Path("data/msg.csv"));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0][0], "0") << "message table not saved sorted";
    EXPECT_EQ(first.Output(), "");
}

TEST(ServiceProcessTest, WritesAnAbsentRootDirAndLeavesPortAlone) {
    // Without a Port the service takes the default one, which another program
    // of this host (an installed service, say) may hold.
    const testing::PrivateNetwork network;
    if (!network.ok())
        GTEST_SKIP() << "the default port 4006 needs a network namespace: " << network.failure();
    TempRoot root;
    WriteFile(root.Path("data/license"), "[System]\nPidFile=" + root.PidFile() + "\n");
    ServiceProcess service(root, "service.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << service.Output();
    const std::string license = ReadFile(root.Path("data/license"));
    EXPECT_EQ(ReadLicense(root.Path("data/license")).rootDir, root.Root()) << license;
    EXPECT_THAT(license, ::testing::Not(HasSubstr("Port")));
    EXPECT_TRUE(Accepts(4006));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(3s), 0);
}

TEST(ServiceProcessTest, StartFailureIsLoggedAndTheProcessEndsByItself) {
    TempRoot root;
    fs::create_directory(root.Path("data/quota.csv"));
    ServiceProcess service(root, "service.out");
    auto status = service.WaitExit(3s);
    ASSERT_TRUE(status.has_value()) << "still running after a start failure";
    EXPECT_NE(*status, 0);
    EXPECT_THAT(service.Output(), StartsWith("Error QuotaServiceCreate.\n"));
    EXPECT_THAT(AllLogs(root), HasSubstr(Euc("レジストリにRootDirが存在しません。\nQuotaServiceCreate.\n")));
    EXPECT_FALSE(fs::exists(root.PidFile()));
    EXPECT_TRUE(fs::is_directory(root.Path("data/quota.csv")));
}

TEST(ServiceProcessTest, PortInUseIsAStartError) {
    TempRoot root;
    int blocker = LoopbackSocket(root.Port(), true);
    ASSERT_GE(blocker, 0);
    ServiceProcess service(root, "service.out");
    auto status = service.WaitExit(3s);
    ::close(blocker);
    ASSERT_TRUE(status.has_value()) << "still running without its port";
    EXPECT_THAT(service.Output(), StartsWith("Error QuotaServiceCreate.\n"));
    EXPECT_THAT(AllLogs(root), HasSubstr(Euc("レジストリにRootDirが存在しません。\nQuotaServiceCreate.\n")));
    EXPECT_THAT(AllLogs(root), EndsWith(StopEntry)) << "tables were complete: the stop runs normally";
}

// A pid file left by a service that was killed (SIGKILL, as a crash or the
// OOM killer would) must not keep the service down: the next start removes
// it, says so in the log, and finds the tables as they were saved.
TEST(ServiceProcessTest, StartsAgainOnThePidFileOfAKilledService) {
    TempRoot root;
    const std::vector<std::string> quotaRow = {"bob", "Bob", "/srv/bob", "20", "10", "0", "1",
                                               "",    "0",   "0",        "0",  "0",  "0"};
    WriteProtected(root.Path("data/quota.csv"), {QuotaFields.begin(), QuotaFields.end()}, {quotaRow});
    const std::string quotaBytes = ReadFile(root.Path("data/quota.csv"));

    ServiceProcess first(root, "first.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << first.Output();
    first.Signal(SIGKILL);
    first.WaitExit(3s);
    ASSERT_FALSE(first.Running());
    ASSERT_TRUE(fs::exists(root.PidFile())) << "the killed service removed its pid file";

    ServiceProcess second(root, "second.out");
    ASSERT_TRUE(
        WaitFor([&] { return AllLogs(root).find(StartEntry) != AllLogs(root).rfind(StartEntry); }, 5s))
        << "no second start: " << second.Output();
    EXPECT_TRUE(second.Running());
    EXPECT_THAT(AllLogs(root), HasSubstr("Stale pid file removed.\n" + root.PidFile() + " (pid " +
                                         std::to_string(first.Pid()) + ", lock not held)"));
    EXPECT_THAT(ReadFile(root.PidFile()), StartsWith(std::to_string(second.Pid()) + "\nZentravService\n"));
    EXPECT_EQ(ReadFile(root.Path("data/quota.csv")), quotaBytes);

    // The restarted service still refuses a second instance.
    ServiceProcess third(root, "third.out");
    EXPECT_EQ(third.WaitExit(3s), 0);
    EXPECT_EQ(third.Output(), "ZentravService is already running\n");
    EXPECT_TRUE(second.Running());

    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitExit(3s), 0);
    EXPECT_EQ(ReadProtected(root.Path("data/quota.csv")), std::vector<std::vector<std::string>>{quotaRow});
}

// An upgrade replaces the program while the service runs (its exe then reads
// "<program> (deleted)"): the new program's start still finds it running.
TEST(ServiceProcessTest, AServiceWhoseProgramWasReplacedStillRuns) {
    TempRoot root;
    ServiceProcess first(root, "first.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << first.Output();
    const std::string program = root.Path("bin/ZentravService");
    fs::remove(program);
    fs::copy_file(BinDir() + "/ZentravService", program);
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(first.Pid()) + "/exe"), program + " (deleted)");

    ServiceProcess second(root, "second.out");
    EXPECT_EQ(second.WaitExit(3s), 0);
    EXPECT_EQ(second.Output(), "ZentravService is already running\n");
    EXPECT_THAT(ReadFile(root.PidFile()), StartsWith(std::to_string(first.Pid()) + "\n"));
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(3s), 0);
}

struct PidFileCase {
    const char* name;
    std::function<std::string()> content;  // the pid file found at start
    bool starts;                           // removed as stale, then the service runs
    const char* logged;                    // part of the log entry when it starts
};

void PrintTo(const PidFileCase& c, std::ostream* os) { *os << c.name; }

class LeftPidFileTest : public ::testing::TestWithParam<PidFileCase> {};

TEST_P(LeftPidFileTest, OnlyAStalePidFileIsRemoved) {
    const PidFileCase& c = GetParam();
    TempRoot root;
    const std::string content = c.content();
    WriteFile(root.PidFile(), content);
    ServiceProcess service(root, "service.out");
    if (c.starts) {
        ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << service.Output();
        EXPECT_THAT(AllLogs(root), HasSubstr("Stale pid file removed.\n" + root.PidFile() + " ("));
        EXPECT_THAT(AllLogs(root), HasSubstr(c.logged));
        service.Signal(SIGTERM);
        EXPECT_EQ(service.WaitExit(3s), 0);
    } else {
        EXPECT_TRUE(service.WaitExit(3s).has_value()) << "started on a pid file it must not remove";
        EXPECT_FALSE(Started(root));
        EXPECT_EQ(ReadFile(root.PidFile()), content) << "the file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftPidFileTest,
    ::testing::Values(
        // A live process that is not the service: its pid was reused.
        PidFileCase{
            "PidOfAnotherProgram",
            [] { return std::to_string(::getpid()) + "\nZentravService\nStart Time 2020/01/01 00:00:00\n"; },
            true, "lock not held)"},
        PidFileCase{"EmptyFileOfAnInterruptedStart", [] { return std::string(); }, true,
                    "no pid written, lock not held)"},
        // Not written by the service: a PidFile setting naming some other
        // file must never get it deleted.
        PidFileCase{"SomeOtherFile", [] { return std::string("important data\n"); }, false, ""}),
    [](const ::testing::TestParamInfo<PidFileCase>& info) { return std::string(info.param.name); });

// After a kill -9 the pid file names a dead pid. A local user who cycles
// pids until one of them gets it, and calls that process ZentravService,
// must not keep the service down: nobody holds the file's lock, so the file
// is stale, and the next start rewrites it. Holding the lock (anyone who can
// read the file can take it) does not help that user either: the process
// the file names does not run the service's program as root.
class ImpostorPidFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(ImpostorPidFileTest, StartsOverAPidFileNamingAnotherUsersProcess) {
    const bool impostorHoldsTheLock = GetParam();
    TempRoot root;
    // The impostor must reach the pid file, as it can in /run.
    for (const char* directory : {"", "run"}) fs::permissions(root.Path(directory), fs::perms(0755));
    WriteFile(root.PidFile(), "");
    testing::Impostor impostor(impostorHoldsTheLock ? root.PidFile() : std::string());
    if (!impostor.Started()) GTEST_SKIP() << "no impostor: " << impostor.Problem();
    const std::string stale =
        std::to_string(impostor.Pid()) + "\nZentravService\nStart Time 2026/01/01 00:00:00\n";
    WriteFile(root.PidFile(), stale);  // in place: the impostor's lock stays on it

    ServiceProcess service(root, "service.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s)) << service.Output();
    EXPECT_TRUE(service.Running());
    EXPECT_EQ(service.Output(), "");
    EXPECT_THAT(ReadFile(root.PidFile()), StartsWith(std::to_string(service.Pid()) + "\nZentravService\n"));
    const std::string because = impostorHoldsTheLock ? " runs " + impostor.Program() + " as uid 65534, not " +
                                                           root.Path("bin/ZentravService") + ")"
                                                     : ", lock not held)";
    EXPECT_THAT(AllLogs(root), HasSubstr("Stale pid file removed.\n" + root.PidFile() + " (pid " +
                                         std::to_string(impostor.Pid()) + because));
    EXPECT_EQ(impostor.TermsReceived(), 0);
    EXPECT_TRUE(impostor.Alive());

    // The one it started is the service now: a second start is refused.
    ServiceProcess second(root, "second.out");
    EXPECT_EQ(second.WaitExit(3s), 0);
    EXPECT_EQ(second.Output(), "ZentravService is already running\n");

    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(3s), 0);
}

INSTANTIATE_TEST_SUITE_P(Impostor, ImpostorPidFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "HoldingTheLock" : "WithoutTheLock");
                         });

// The settings file names the commands the service runs as root; a start
// with a settings file that group or others may write is refused.
TEST(ServiceProcessTest, RefusesASettingsFileWritableByGroupOrOthers) {
    for (const fs::perms extra : {fs::perms::group_write, fs::perms::others_write}) {
        TempRoot root;
        fs::permissions(root.Path("data/license"), fs::perms::owner_read | fs::perms::owner_write | extra);
        ServiceProcess service(root, "service.out");
        const auto status = service.WaitExit(3s);
        ASSERT_TRUE(status.has_value()) << "started with a writable settings file";
        EXPECT_EQ(*status, 1);
        EXPECT_THAT(service.Output(),
                    HasSubstr(root.Path("./data/license") + " is writable by group or others"));
        EXPECT_THAT(service.Output(), HasSubstr("chmod go-w"));
        EXPECT_THAT(AllLogs(root), HasSubstr("is writable by group or others"));
        EXPECT_FALSE(fs::exists(root.PidFile()));
        EXPECT_FALSE(Accepts(root.Port()));
    }
    TempRoot root;
    fs::permissions(root.Path("data/license"), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    ServiceProcess service(root, "service.out");
    ASSERT_TRUE(WaitFor([&] { return Started(root); }, 5s))
        << "a readable settings file is fine: " << service.Output();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(3s), 0);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Starts the service three times, each until its start entry is in the
// file log: plainly, with --journal, and as systemd starts it
// (JOURNAL_STREAM). 0 when every run started.
int RunServiceThreeWays(const TempRoot& root) {
    std::error_code error;
    const std::string program = root.Path("bin/ZentravService");
    fs::copy_file(BinDir() + "/ZentravService", program, fs::copy_options::overwrite_existing, error);
    std::vector<std::string> plainEnvironment;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 15) != "JOURNAL_STREAM=") plainEnvironment.emplace_back(*e);
    std::vector<std::string> systemdEnvironment = plainEnvironment;
    systemdEnvironment.emplace_back("JOURNAL_STREAM=8:12345");
    struct Run {
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    const Run runs[] = {{{program}, plainEnvironment},
                        {{program, "--journal"}, plainEnvironment},
                        {{program}, systemdEnvironment}};
    int status = 0;
    for (const Run& run : runs) {
        const size_t startedBefore = Count(AllLogs(root), StartEntry);
        std::vector<char*> argv, envp;
        for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        for (const std::string& variable : run.environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        pid_t service = -1;
        if (posix_spawn(&service, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return 2;
        if (!WaitFor([&] { return Count(AllLogs(root), StartEntry) > startedBefore; }, 10s)) status = 3;
        ::kill(service, SIGTERM);
        ::waitpid(service, nullptr, 0);
    }
    return status;
}

TEST(ServiceProcessTest, UnderSystemdTheLogAlsoGoesToTheJournalInUtf8WithItsCodeAndPriority) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private /run and a journald of the test's own";
    if (!fs::exists("/lib/systemd/systemd-journald"))
        GTEST_SKIP() << "no systemd-journald to write a journal";
    TempRoot root;
    const PrivateJournalRun run =
        RunBesidePrivateJournald(root.Path("journal"), [&root] { return RunServiceThreeWays(root); });
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.status, 0) << "a service did not start (2: not spawned, 3: no start entry)";

    // The file log has the three starts, EUC-JP as ever.
    EXPECT_EQ(Count(AllLogs(root), StartEntry), 3u);

    ASSERT_FALSE(run.machineDirectory.empty()) << "journald wrote no journal";
    const std::vector<std::string> query = {"journalctl", "--directory=" + run.machineDirectory, "--no-pager",
                                            "SYSLOG_IDENTIFIER=ZentravService"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = query;
        args.insert(args.end(), extra.begin(), extra.end());
        return OutputOf(args);
    };
    // Only the runs asked to (--journal, JOURNAL_STREAM) write to it: two
    // starts and two stops, in UTF-8, each with its code and priority.
    EXPECT_EQ(with({"ZENTRAV_CODE=50", "PRIORITY=6", "--output=cat"}),
              "サービスを開始しました。\nZentrav Service Start.\n"
              "サービスを開始しました。\nZentrav Service Start.\n");
    EXPECT_EQ(Count(with({"ZENTRAV_CODE=51", "PRIORITY=6", "--output=cat"}), "サービスを停止しました。\n"),
              2u);
    EXPECT_EQ(with({"--output=cat", "ZENTRAV_CODE=50", "PRIORITY=3"}), "");
}

}  // namespace
}  // namespace zentrav::service
