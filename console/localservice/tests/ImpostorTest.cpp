// A local user's process that calls itself ZentravService (run as nobody,
// surviving SIGTERM) beside the real service of a throw-away installation:
// the console, the init script and the package's prerm find the real one
// only, stop only it, and never signal the impostor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "Impostor.h"
#include "ServiceStandIns.h"
#include "TempRoot.h"
#include "console/LocalService.h"
#include "console/LocalServiceHost.h"
#include "console/ServiceFiles.h"
#include "core/RunningService.h"

// Declared for posix_spawn in RealService, which hands the test's own environment to the service
// it starts.
extern char** environ;

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::ReadText;
using testing::RecordingCommands;
using zentrav::testing::Impostor;
using zentrav::testing::TempRoot;
namespace fs = std::filesystem;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Polls the condition every 20 ms until it holds or the limit has passed, then checks it once
// more, so a condition that turns true during the last sleep still counts; a limit of 10 s gives
// about 500 polls, and a zero limit a single check.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    return condition();
}

// Reads the machine's real /proc rather than the test's ProcView, so it sees the process whether
// or not the view shows it.
bool Alive(pid_t pid) { return ReadProcessFacts("/proc", pid).alive; }

// The built service program in the root, started by the test.
class RealService {
public:
    // Spawns the copied program with stdin from /dev/null and stdout truncated into service.out,
    // which the test prints when the service never comes up; stderr stays the test's own.
    explicit RealService(const TempRoot& root) : m_root(root) {
        const std::string program = root.Path("bin/ZentravService");
        const std::string out = root.Path("service.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // posix_spawn reports failure by its return value, not by the pid; -1 then keeps WaitUp
        // false and stops the destructor from signalling.
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps only a process that WaitEnded has not already collected, since a reaped pid
    // may by now belong to another process.
    ~RealService() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Up once its pid file names it.
    [[nodiscard]] bool WaitUp() const {
        // An empty or non-numeric first line parses to 0, which never equals a positive pid, so
        // the wait lasts until the service has written its own pid.
        return m_pid > 0 &&
               WaitFor([this] { return ReadText(Q(m_root.PidFile())).split('\n').value(0).toInt() == m_pid; },
                       10s);
    }
    // True once it has ended by itself with status 0.
    [[nodiscard]] bool WaitEnded(std::chrono::milliseconds limit) {
        int status = -1;
        // WNOHANG keeps each poll from blocking; m_reaped records that the child is collected even
        // when it ended by a signal or a non-zero status, and in those cases the result is false.
        m_reaped = WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        return m_reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    // Held by reference: the TempRoot must outlive this object, as the fixture's member does.
    const TempRoot& m_root;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// status stays -1 when the script timed out or did not exit normally.
struct ScriptRun {
    int status = -1;
    QString output;
};

// A shell script with its arguments, bounded in time.
ScriptRun RunScript(const QString& script, const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The file is run through /bin/sh, so it needs no execute bits; stdout and stderr are merged
    // so the exact-text checks see both.
    process.start(QStringLiteral("/bin/sh"), QStringList{script} + args);
    ScriptRun run;
    // After 60 s the shell is killed and given 5 s to end; status stays -1 and the output names
    // the timeout.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = QStringLiteral("(did not finish within 60 s)");
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Trimmed so that a trailing newline does not spoil the exact comparisons.
    run.output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return run;
}

class ImpostorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipped rather than failed: without root the impostor cannot switch to nobody, and
        // without the built program there is no real service to run.
        if (::geteuid() != 0) GTEST_SKIP() << "the impostor runs as nobody, which takes root";
        const std::string built = zentrav::testing::BinDir() + "/ZentravService";
        if (!fs::exists(built))
            GTEST_SKIP() << "ZentravService is not built in " << zentrav::testing::BinDir();
        fs::copy_file(built, root.Path("bin/ZentravService"));
        // The impostor reaches the pid file, as it can in /run.
        for (const char* directory : {"", "run"}) fs::permissions(root.Path(directory), fs::perms(0755));
        etc = work.path() + QStringLiteral("/etc");
        ASSERT_TRUE(QDir().mkpath(etc + QStringLiteral("/rc.d/init.d")));
        // Only chkconfig is recorded: Host points systemdMarker at a path that is never created,
        // so the console takes the System V way.
        commands.Add(QStringLiteral("chkconfig"));
        for (const char* name : {kSuSETemplate, kRedHatTemplate}) {
            const QString file = QString::fromUtf8(name).mid(7);  // after "./data/"
            ASSERT_TRUE(QFile::copy(
                Q(zentrav::testing::SourceDir()) + QStringLiteral("/console/localservice/data/") + file,
                Q(root.Path("data/")) + file));
        }
    }

    LocalServiceHost Host() const {
        LocalServiceHost host;
        host.installationRoot = Q(root.Root());
        // The console sees only the pids shown in view, so the test's own service and impostor are
        // its only candidates.
        host.procRoot = view.Path();
        host.etcRoot = etc;
        host.systemdMarker = work.path() + QStringLiteral("/no-systemd");
        host.unitDirectory = work.path();
        host.searchPath = commands.SearchPath();
        host.stopLimit = 20s;  // the service saves its tables before it ends
        host.pollInterval = 50ms;
        return host;
    }

    TempRoot root;
    QTemporaryDir work;
    QString etc;
    RecordingCommands commands;
    // Only this test's processes: others on the machine may be services too.
    testing::ProcView view;
};

// The impostor's pid below and above the service's: the console used to take
// the first process in pid order whose name held "ZentravService".
class ConsoleImpostorTest : public ImpostorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConsoleImpostorTest, TheConsoleStopsOnlyTheRealService) {
    const bool impostorFirst = GetParam();
    std::optional<Impostor> earlier;
    // Constructing the impostor before or after the real service makes its pid lower or higher,
    // unless pids wrap between the two.
    if (impostorFirst) earlier.emplace();
    RealService real(root);
    ASSERT_TRUE(real.WaitUp()) << ReadText(Q(root.Path("service.out"))).toStdString();
    std::optional<Impostor> later;
    if (!impostorFirst) later.emplace();
    // Refers into whichever optional was filled; the other stays empty for the whole test.
    const Impostor& impostor = impostorFirst ? *earlier : *later;
    if (!impostor.Started()) GTEST_SKIP() << "no impostor: " << impostor.Problem();
    // Pids in the wrong order would make this case test the other order again, so it is skipped.
    if ((impostor.Pid() < real.Pid()) != impostorFirst) GTEST_SKIP() << "pids wrapped round";
    view.Show(real.Pid());
    view.Show(impostor.Pid());

    auto service = MakeLocalService(Host());
    // With both processes shown, the console must pick the real service by more than its name.
    EXPECT_EQ(service->QueryState().value, real.Pid());
    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    service->Stop();
    ASSERT_TRUE(stopped.wait(30000));
    // The first argument of stopFinished is the stop's success.
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    // The service must have ended by itself with status 0 within 5 s of the stop.
    EXPECT_TRUE(real.WaitEnded(5s));
    EXPECT_FALSE(service->QueryState().IsRunning());
    EXPECT_EQ(impostor.TermsReceived(), 0);
    EXPECT_TRUE(impostor.Alive());
}

// Names the two cases after where the impostor's pid falls.
INSTANTIATE_TEST_SUITE_P(Pids, ConsoleImpostorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ImpostorBelowTheService"
                                                           : "ImpostorAboveTheService");
                         });

// The installed init script and the package's prerm: a pid file left by a
// killed service whose pid the impostor now has, the impostor even holding
// its lock; then the real service started by the script.
TEST_F(ImpostorTest, InitScriptAndPrermIgnoreTheImpostor) {
    auto service = MakeLocalService(Host());
    QSignalSpy installed(service.get(), &LocalService::installFinished);
    // Install writes the init script under etc/rc.d/init.d and registers it with the recorded
    // chkconfig.
    service->Install();
    ASSERT_TRUE(installed.wait(30000));
    ASSERT_TRUE(installed.at(0).at(0).toBool()) << installed.at(0).at(1).toString().toStdString();
    const QString script = etc + QStringLiteral("/rc.d/init.d/ZentravService");

    // prerm of the package, for this root; it stops through systemd where
    // systemd runs.
    const bool systemd = QFileInfo::exists(QStringLiteral("/run/systemd/system"));
    const QString prerm = work.path() + QStringLiteral("/prerm");
    QByteArray prermText =
        ReadText(Q(zentrav::testing::SourceDir()) + QStringLiteral("/packaging/debian/prerm.in"));
    ASSERT_FALSE(prermText.isEmpty());
    // root.Root() ends in a slash, which chopped(1) drops: a root of /tmp/r/ gives /tmp/r in the
    // script.
    prermText.replace("@package_root@", QByteArray::fromStdString(root.Root()).chopped(1));
    testing::WriteText(prerm, prermText);

    // The pid file must exist before the impostor is made with its path; the impostor's pid and
    // the service's name are written over it only afterwards, as a stale file would read.
    zentrav::testing::WriteFile(root.PidFile(), "");
    Impostor impostor(root.PidFile());
    if (!impostor.Started()) GTEST_SKIP() << "no impostor: " << impostor.Problem();
    zentrav::testing::WriteFile(root.PidFile(), std::to_string(impostor.Pid()) +
                                                    "\nZentravService\nStart Time 2026/01/01 00:00:00\n");

    ScriptRun status = RunScript(script, {QStringLiteral("status")});
    // Exit status 3 is the LSB status code for a program that is not running.
    EXPECT_EQ(status.status, 3) << status.output.toStdString();
    EXPECT_EQ(status.output.toStdString(), "ZentravService is not running");
    // Stopping with the stale file succeeds and reports that there is nothing to stop.
    ScriptRun stop = RunScript(script, {QStringLiteral("stop")});
    EXPECT_EQ(stop.status, 0) << stop.output.toStdString();
    EXPECT_EQ(stop.output.toStdString(), "ZentravService is not running");
    // On a systemd host prerm is not run here; the final stop further down goes through the init
    // script instead.
    if (!systemd) {
        ScriptRun removed = RunScript(prerm, {QStringLiteral("remove")});
        EXPECT_EQ(removed.status, 0) << removed.output.toStdString();
    }
    EXPECT_EQ(impostor.TermsReceived(), 0);

    ScriptRun start = RunScript(script, {QStringLiteral("start")});
    ASSERT_EQ(start.status, 0) << start.output.toStdString();
    // The script's start has rewritten the pid file with the new service's pid, which must differ
    // from the impostor's.
    const pid_t pid = ReadText(Q(root.PidFile())).split('\n').value(0).toInt();
    ASSERT_NE(pid, impostor.Pid());
    EXPECT_EQ(start.output.toStdString(), "ZentravService started (pid " + std::to_string(pid) + ")");
    // /proc must show the root's own program for that pid, not just its name.
    EXPECT_EQ(ReadProcessFacts("/proc", pid).program, root.Path("bin/ZentravService"));
    status = RunScript(script, {QStringLiteral("status")});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.output.toStdString(), "ZentravService is running (pid " + std::to_string(pid) + ")");

    if (systemd) {
        stop = RunScript(script, {QStringLiteral("stop")});
        EXPECT_EQ(stop.status, 0) << stop.output.toStdString();
    } else {
        ScriptRun removed = RunScript(prerm, {QStringLiteral("remove")});
        EXPECT_EQ(removed.status, 0) << removed.output.toStdString();
    }
    // Alive reads the real /proc, so the wait covers the service's whole exit, up to 30 s.
    EXPECT_TRUE(WaitFor([&] { return !Alive(pid); }, 30s));
    // The pid file is gone once the service has ended, and the impostor has still received no
    // SIGTERM.
    EXPECT_FALSE(fs::exists(root.PidFile()));
    EXPECT_EQ(impostor.TermsReceived(), 0);
    EXPECT_TRUE(impostor.Alive());
}

}  // namespace
}  // namespace zentrav::console
