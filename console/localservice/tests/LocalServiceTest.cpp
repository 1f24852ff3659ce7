// The local service manager and its panel against real stand-in processes,
// recording chkconfig/systemctl stand-ins first on the search path, and (for
// the init script template) the real service program under a temp root.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "ServiceStandIns.h"
#include "TempRoot.h"
#include "console/LocalService.h"
#include "console/LocalServiceHost.h"
#include "console/LocalServicePanel.h"
#include "console/ServiceFiles.h"

// Declared for posix_spawn in StopWaitsUntilTheServiceProcessHasEnded, which passes the test's
// environment to the shell it starts.
extern char** environ;

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::ProcView;
using testing::ReadText;
using testing::RecordingCommands;
using testing::StandInProcess;
using testing::WriteText;
using zentrav::testing::SourceDir;
using zentrav::testing::TempRoot;

QString Q(const std::string& text) { return QString::fromStdString(text); }

class LocalServiceTest : public ::testing::Test {
protected:
    // Creates both script directories and a programs directory outside the root for processes that
    // share the service's name; the templates go into the root's data directory, and chkconfig and
    // systemctl are recorded so each test can compare their exact calls.
    void SetUp() override {
        etc = work.path() + QStringLiteral("/etc");
        ASSERT_TRUE(QDir().mkpath(etc + QStringLiteral("/rc.d/init.d")));
        ASSERT_TRUE(QDir().mkpath(etc + QStringLiteral("/systemd/system")));
        ASSERT_TRUE(QDir().mkpath(work.path() + QStringLiteral("/programs")));
        for (const char* name : {kSuSETemplate, kRedHatTemplate}) {
            const QString file = QString::fromUtf8(name).mid(7);  // after "./data/"
            ASSERT_TRUE(QFile::copy(Q(SourceDir()) + QStringLiteral("/console/localservice/data/") + file,
                                    Q(root.Path("data/")) + file));
        }
        commands.Add(QStringLiteral("chkconfig"));
        commands.Add(QStringLiteral("systemctl"));
    }

    LocalServiceHost Host() const {
        LocalServiceHost host;
        host.installationRoot = Q(root.Root());
        host.procRoot = view.Path();
        host.etcRoot = etc;
        // The marker is absent until UseSystemd creates it, so every test takes the System V way
        // unless it asks otherwise.
        host.systemdMarker = work.path() + QStringLiteral("/run-systemd-system");
        host.unitDirectory = etc + QStringLiteral("/systemd/system");
        host.searchPath = commands.SearchPath();
        // A 3 s limit keeps the failing-stop test short; that test waits the whole limit, and its
        // detail text says 3 s.
        host.stopLimit = 3s;
        host.pollInterval = 50ms;
        return host;
    }

    void UseSystemd() const {
        // An ASSERT here ends only this function, not the calling test.
        ASSERT_TRUE(QDir().mkpath(work.path() + QStringLiteral("/run-systemd-system")));
    }
    QString RedHatScript() const { return etc + QStringLiteral("/rc.d/init.d/ZentravService"); }
    QString UnitFile() const { return etc + QStringLiteral("/systemd/system/ZentravService.service"); }
    QString Programs() const { return work.path() + QStringLiteral("/programs"); }
    // A stand-in of the root's running service: it holds the root's pid file.
    std::unique_ptr<StandInProcess> RunningService(
        StandInProcess::OnTerm onTerm = StandInProcess::OnTerm::End) {
        // The process runs from the root's bin directory, so its program path matches the
        // installation's, and it is shown in view so that QueryState can find it.
        auto process = std::make_unique<StandInProcess>(Q(root.Path("bin")), QStringLiteral("ZentravService"),
                                                        onTerm, Q(root.PidFile()));
        view.Show(process->Pid());
        return process;
    }

    TempRoot root;
    QTemporaryDir work;
    QString etc;
    ProcView view;
    RecordingCommands commands;
};

// The panel's controls and the message boxes it opened.
struct PanelView {
    // Each control is found by its object name under the panel.
    explicit PanelView(LocalServicePanel& panel)
        : panel(panel),
          status(panel.findChild<QLineEdit*>(QStringLiteral("EdtServiceStatus"))),
          start(panel.findChild<QPushButton*>(QStringLiteral("BtnServiceStart"))),
          stop(panel.findChild<QPushButton*>(QStringLiteral("BtnServiceStop"))),
          create(panel.findChild<QPushButton*>(QStringLiteral("BtnServiceCre"))),
          remove(panel.findChild<QPushButton*>(QStringLiteral("BtnServiceDel"))) {}

    // "text colour start stop create delete", e.g. " Service Stop. red 1001".
    std::string Shown() const {
        // Only the three state colours are named; any other base colour shows as "other".
        const QColor base = status->palette().color(QPalette::Base);
        const char* colour = base == QColor(Qt::yellow)    ? "yellow"
                             : base == QColor(Qt::red)     ? "red"
                             : base == QColor(0, 255, 255) ? "aqua"
                                                           : "other";
        std::string flags;
        // Flags follow the order start, stop, create, delete, with '1' for enabled: 0101 means
        // only stop and delete can be pressed.
        for (QPushButton* button : {start, stop, create, remove}) flags += button->isEnabled() ? '1' : '0';
        return status->text().toStdString() + " " + colour + " " + flags;
    }

    // Texts of the open message boxes (closed on the way).
    std::vector<std::string> TakeMessages() const {
        std::vector<std::string> texts;
        // Deleting each box takes it out of the panel's children, so a later call sees only boxes
        // opened since; each title must be the application's display name.
        for (QMessageBox* box : panel.findChildren<QMessageBox*>(QStringLiteral("MsgBox"))) {
            EXPECT_EQ(box->windowTitle(), QApplication::applicationDisplayName());
            texts.push_back(box->text().toStdString());
            delete box;
        }
        return texts;
    }

    // Informative text of the first open box, or empty when none is open; call it before
    // TakeMessages, which deletes the boxes.
    std::string Detail() const {
        const auto boxes = panel.findChildren<QMessageBox*>(QStringLiteral("MsgBox"));
        return boxes.isEmpty() ? std::string() : boxes.front()->informativeText().toStdString();
    }

    LocalServicePanel& panel;
    QLineEdit* status;
    QPushButton *start, *stop, *create, *remove;
};

// Waits (processing events) until the service is no longer busy.
bool WaitIdle(const LocalService& service, int milliseconds = 30000) {
    QElapsedTimer timer;
    timer.start();
    // Events are processed in slices of up to 50 ms so queued results reach the service; the final
    // pass delivers what the last slice left, such as the panel re-enabling itself and opening its
    // message box.
    while (service.IsBusy() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    return !service.IsBusy();
}

// Wrapping the braced list in a call keeps its commas from splitting EXPECT_EQ's macro arguments
// and gives a vector to compare with commands.Calls().
std::vector<QStringList> Calls(std::initializer_list<QStringList> calls) { return calls; }

TEST_F(LocalServiceTest, StatesShowTheirTextColourAndButtons) {
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    // Without a script the state is kNotInstalled, and only create is enabled.
    EXPECT_EQ(service->QueryState().value, LocalServiceState::kNotInstalled);
    EXPECT_EQ(ui.Shown(), " Service Not Install. yellow 0010");

    // A script file, even one that does nothing, counts as installed: the state becomes kStopped
    // with start and delete enabled.
    WriteText(RedHatScript(), "#!/bin/sh\n");
    panel.ShowLocalState();
    EXPECT_EQ(service->QueryState().value, LocalServiceState::kStopped);
    EXPECT_EQ(ui.Shown(), " Service Stop. red 1001");

    const auto running = RunningService();
    panel.ShowLocalState();
    // While a service runs, the state's value is its pid.
    EXPECT_EQ(service->QueryState().value, running->Pid());
    EXPECT_EQ(ui.Shown(), " Service Running. aqua 0101");

    // Showing the remote server disables all four buttons but keeps the local status text and
    // colour.
    panel.ShowRemoteServer();
    EXPECT_EQ(ui.Shown(), " Service Running. aqua 0000");

    // Running without an init script (started by hand) still counts.
    ASSERT_TRUE(QFile::remove(RedHatScript()));
    panel.ShowLocalState();
    EXPECT_EQ(ui.Shown(), " Service Running. aqua 0101");

    EXPECT_EQ(ui.status->accessibleName(), QStringLiteral("サービスの状態"));
    EXPECT_TRUE(ui.status->isReadOnly());
    EXPECT_EQ(ui.start->accessibleName(), QStringLiteral("サービスの起動"));
    EXPECT_EQ(ui.stop->text(), QStringLiteral("サービスの停止"));
    EXPECT_EQ(ui.create->text(), QStringLiteral("サービスの作成"));
    EXPECT_EQ(ui.remove->accessibleName(), QStringLiteral("サービスの削除"));
}

// Any user may call a process anything: a name is no service, nor is a
// process holding the pid file's lock that runs some other program.
TEST_F(LocalServiceTest, ANameOrALockAloneIsNoService) {
    auto service = MakeLocalService(Host());
    // Neither process runs the root's program, so despite their names the state stays
    // kNotInstalled.
    StandInProcess named(Programs(), QStringLiteral("ZentravService"));
    StandInProcess containing(Programs(), QStringLiteral("xZentravService"));
    view.Show(named.Pid());
    view.Show(containing.Pid());
    EXPECT_EQ(service->QueryState().value, LocalServiceState::kNotInstalled);

    const QString elsewhere = work.path() + QStringLiteral("/elsewhere/bin");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // This one holds the root's pid file and writes its pid and name into it, but runs from a
    // directory outside the root.
    StandInProcess locking(elsewhere, QStringLiteral("ZentravService"), StandInProcess::OnTerm::End,
                           Q(root.PidFile()));
    view.Show(locking.Pid());
    EXPECT_EQ(ReadText(Q(root.PidFile())), QByteArray::number(locking.Pid()) + "\nZentravService\n");
    EXPECT_EQ(service->QueryState().value, LocalServiceState::kNotInstalled);
    // The lookup's detail names the pid, the program and the uid it runs as, and the program that
    // was expected.
    EXPECT_EQ(LookUpService(Host()).detail, "pid " + std::to_string(locking.Pid()) + " runs " +
                                                elsewhere.toStdString() + "/ZentravService as uid " +
                                                std::to_string(::getuid()) + ", not " +
                                                root.Path("bin/ZentravService"));
}

TEST_F(LocalServiceTest, StartButtonOnlyAsksTheWindow) {
    WriteText(RedHatScript(), "#!/bin/sh\n");
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    QSignalSpy requested(&panel, &LocalServicePanel::startServiceRequested);
    // Clicking start only emits startServiceRequested; no registration command runs.
    PanelView(panel).start->click();
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(commands.Calls().empty());
}

// Screen readers hear each button under its caption; Tab walks the buttons
// row by row and passes the status field by.
TEST_F(LocalServiceTest, ControlsAreHeardByTheirCaptionsAndTabbedRowByRow) {
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    // NoFocus keeps the status field out of the Tab chain.
    EXPECT_EQ(ui.status->focusPolicy(), Qt::NoFocus);
    std::vector<std::string> captions;
    for (const QPushButton* button : {ui.start, ui.stop, ui.create, ui.remove}) {
        EXPECT_EQ(button->accessibleName().toStdString(), button->text().toStdString())
            << button->objectName().toStdString();
        captions.push_back(button->text().toStdString());
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"サービスの起動", "サービスの停止", "サービスの作成",
                                                  "サービスの削除"}));

    std::vector<std::string> tabOrder;
    QWidget* widget = ui.start;
    // The focus chain is circular, so the walk stops after 20 steps or four tab-focusable widgets,
    // whichever comes first.
    for (int step = 0; step < 20 && tabOrder.size() < 4; ++step, widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus) tabOrder.push_back(widget->objectName().toStdString());
    EXPECT_EQ(tabOrder, (std::vector<std::string>{"BtnServiceStart", "BtnServiceStop", "BtnServiceCre",
                                                  "BtnServiceDel"}));
}

TEST_F(LocalServiceTest, CreateWritesTheScriptAndRegistersIt) {
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    ui.create->click();
    // The panel is disabled while the work runs and enabled again once the service is idle.
    EXPECT_FALSE(panel.isEnabled());
    ASSERT_TRUE(WaitIdle(*service));
    EXPECT_TRUE(panel.isEnabled());

    // Registration is --add and then switching the service on for runlevels 3, 4 and 5.
    EXPECT_EQ(commands.Calls(), Calls({{"chkconfig", "--add", "ZentravService"},
                                       {"chkconfig", "--level", "345", "ZentravService", "on"}}));
    const QByteArray script = ReadText(RedHatScript());
    // The delivered template gets the root without its trailing slash, and no InstallPath
    // placeholder remains.
    EXPECT_TRUE(script.contains("ROOT='" + QByteArray::fromStdString(root.Root()).chopped(1) + "'\n"));
    EXPECT_FALSE(script.contains("InstallPath"));
    EXPECT_TRUE(script.contains("# chkconfig: 345"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(RedHatScript()).constData(), &info), 0);
    // 0111 checks the execute bit for owner, group and others at once.
    EXPECT_EQ(info.st_mode & 0111, 0111u);
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスを作成いたしました。"});
    EXPECT_EQ(ui.Shown(), " Service Stop. red 1001");
}

TEST_F(LocalServiceTest, CreateOnSuSEUsesItsTemplateScriptPathAndChkconfigSet) {
    // This os-release selects the SuSE template, the script path etc/rc.d/ZentravService and
    // chkconfig --set instead of --level.
    WriteText(etc + QStringLiteral("/os-release"), "ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n");
    WriteText(Q(root.Path("data/ZentravService.rc.suse")),
              "#!/bin/sh\n# suse\nexec InstallPath/bin/ZentravService\n");
    auto service = MakeLocalService(Host());
    QSignalSpy finished(service.get(), &LocalService::installFinished);
    service->Install();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.at(0).at(0).toBool()) << finished.at(0).at(1).toString().toStdString();
    EXPECT_EQ(commands.Calls(), Calls({{"chkconfig", "--add", "ZentravService"},
                                       {"chkconfig", "--set", "ZentravService", "345"}}));
    // InstallPath is replaced by the root without its trailing slash: a root of /tmp/r/ turns
    // InstallPath/bin into /tmp/r/bin.
    const QString expected =
        QStringLiteral("#!/bin/sh\n# suse\nexec ") + Q(root.Root()) + QStringLiteral("bin/ZentravService\n");
    EXPECT_EQ(QString::fromUtf8(ReadText(etc + QStringLiteral("/rc.d/ZentravService"))), expected);
    EXPECT_FALSE(QFile::exists(RedHatScript()));
}

TEST_F(LocalServiceTest, EmptyTemplateGivesAnEmptyRegisteredScript) {
    // An empty template still yields a script file that is executable and registered with both
    // chkconfig calls.
    WriteText(Q(root.Path("data/ZentravService.rc.red")), "");
    auto service = MakeLocalService(Host());
    QSignalSpy finished(service.get(), &LocalService::installFinished);
    service->Install();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(QFile::exists(RedHatScript()));
    EXPECT_TRUE(ReadText(RedHatScript()).isEmpty());
    EXPECT_TRUE(QFileInfo(RedHatScript()).isExecutable());
    EXPECT_EQ(commands.Calls().size(), 2u);
}

TEST_F(LocalServiceTest, FailingRegistrationReportsFailureAndLeavesNothingInstalled) {
    // Each case fails one chkconfig step: when --add fails nothing is registered, so nothing is
    // undone; when --level fails, the service is deleted again with --del.
    const struct {
        const char* name;
        const char* failingStep;
        std::vector<QStringList> calls;
    } cases[] = {
        {"--add fails", "--add", {{"chkconfig", "--add", "ZentravService"}}},
        {"--level fails",
         "--level",
         {{"chkconfig", "--add", "ZentravService"},
          {"chkconfig", "--level", "345", "ZentravService", "on"},
          {"chkconfig", "--del", "ZentravService"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh RecordingCommands and host for each case keep one case's calls out of the next;
        // the fixture's commands stay unused here.
        RecordingCommands failing;
        failing.Add(QStringLiteral("chkconfig"));
        failing.Answer(QStringLiteral("chkconfig"), QString::fromUtf8(c.failingStep), 1,
                       QStringLiteral("error reading information on service"));
        LocalServiceHost host = Host();
        host.searchPath = failing.SearchPath();
        auto service = MakeLocalService(host);
        LocalServicePanel panel(*service);
        PanelView ui(panel);
        ui.create->click();
        ASSERT_TRUE(WaitIdle(*service));
        EXPECT_EQ(failing.Calls(), c.calls);
        // The detail carries the failing command's output.
        EXPECT_NE(ui.Detail().find("error reading information on service"), std::string::npos) << ui.Detail();
        EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスの作成に失敗しました。"});
        EXPECT_FALSE(QFile::exists(RedHatScript()));
        // The script is removed again, so the state returns to not installed.
        EXPECT_EQ(ui.Shown(), " Service Not Install. yellow 0010");
    }
}

TEST_F(LocalServiceTest, MissingChkconfigIsAFailure) {
    LocalServiceHost host = Host();
    // A search path made of a directory that does not exist leaves chkconfig unfound; the failure
    // message must name it.
    host.searchPath = work.path() + QStringLiteral("/nothing-here");
    auto service = MakeLocalService(host);
    QSignalSpy finished(service.get(), &LocalService::installFinished);
    service->Install();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_NE(finished.at(0).at(1).toString().indexOf(QStringLiteral("chkconfig")), -1);
    EXPECT_FALSE(QFile::exists(RedHatScript()));
}

TEST_F(LocalServiceTest, UnsafeInstallationRootIsRefusedBeforeAnythingIsWritten) {
    for (bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "systemd" : "System V");
        if (systemd) UseSystemd();
        LocalServiceHost host = Host();
        // The root carries a shell command substitution; it is refused for containing "$" before
        // any command runs or any file is written.
        host.installationRoot = Q(root.Root()) + QStringLiteral("$(touch x)/");
        auto service = MakeLocalService(host);
        LocalServicePanel panel(*service);
        PanelView ui(panel);
        ui.create->click();
        ASSERT_TRUE(WaitIdle(*service));
        EXPECT_NE(ui.Detail().find("\"$\""), std::string::npos) << ui.Detail();
        EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスの作成に失敗しました。"});
        // Both iterations share the fixture's commands, so an empty list shows that neither of
        // them ran a command.
        EXPECT_TRUE(commands.Calls().empty());
        EXPECT_FALSE(QFile::exists(RedHatScript()));
        EXPECT_FALSE(QFile::exists(UnitFile()));
    }
}

TEST_F(LocalServiceTest, DeleteUnregistersAndRemovesTheScript) {
    WriteText(RedHatScript(), "#!/bin/sh\n");
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    ui.remove->click();
    ASSERT_TRUE(WaitIdle(*service));
    // Removal unregisters with chkconfig --del and deletes the script.
    EXPECT_EQ(commands.Calls(), Calls({{"chkconfig", "--del", "ZentravService"}}));
    EXPECT_FALSE(QFile::exists(RedHatScript()));
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスを削除いたしました。"});
    EXPECT_EQ(ui.Shown(), " Service Not Install. yellow 0010");
}

TEST_F(LocalServiceTest, FailingChkconfigDelKeepsTheScript) {
    // chkconfig --del exits 1, so the script is kept and the service still shows as installed and
    // stopped.
    commands.Answer(QStringLiteral("chkconfig"), QStringLiteral("--del"), 1);
    WriteText(RedHatScript(), "#!/bin/sh\n");
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    ui.remove->click();
    ASSERT_TRUE(WaitIdle(*service));
    EXPECT_TRUE(QFile::exists(RedHatScript()));
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスの削除に失敗しました。"});
    EXPECT_EQ(ui.Shown(), " Service Stop. red 1001");
}

// The delivered template, installed, stops a running service before it is
// removed: its stop sends SIGTERM to the pid of the service's pid file.
TEST_F(LocalServiceTest, DeletingARunningServiceStopsItFirst) {
    // Install copies the delivered RedHat template, so the delete runs that template's own stop.
    auto service = MakeLocalService(Host());
    QSignalSpy installed(service.get(), &LocalService::installFinished);
    service->Install();
    ASSERT_TRUE(installed.wait(30000));
    ASSERT_TRUE(installed.at(0).at(0).toBool()) << installed.at(0).at(1).toString().toStdString();

    const auto running = RunningService();
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    ASSERT_EQ(ui.Shown(), " Service Running. aqua 0101");
    ui.remove->click();
    ASSERT_TRUE(WaitIdle(*service));
    // Within 1 s after the delete has finished, the running process must have ended from the
    // template's SIGTERM.
    EXPECT_TRUE(running->WaitEnded(1000));
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスを削除いたしました。"});
    EXPECT_FALSE(QFile::exists(RedHatScript()));
    // The last recorded call is the unregistration.
    EXPECT_EQ(commands.Calls().back(), QStringList({"chkconfig", "--del", "ZentravService"}));
}

TEST_F(LocalServiceTest, StopButtonEndsAServiceStartedByHand) {
    // No script exists, yet stop still ends the running process; on success no message box opens,
    // and afterwards the state is not installed.
    const auto running = RunningService();
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    ui.stop->click();
    ASSERT_TRUE(stopped.wait(10000));
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_TRUE(ui.TakeMessages().empty());
    EXPECT_EQ(ui.Shown(), " Service Not Install. yellow 0010");
}

// The service gives up its pid file first and then saves its tables: the
// stop is over only once its process has ended.
TEST_F(LocalServiceTest, StopWaitsUntilTheServiceProcessHasEnded) {
    const QByteArray program = QFile::encodeName(Q(root.Path("bin/ZentravService")));
    // A copy of /bin/sh as the root's program makes /proc report the installation's path for this
    // process.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), QString::fromUtf8(program)));
    const QByteArray pidFile = QFile::encodeName(Q(root.PidFile()));
    // With -c, $0 is the pid file path passed after the script. The shell takes a non-blocking
    // flock on fd 9 and writes its pid and name; on SIGTERM it removes the pid file, drops the
    // lock, sleeps 1 s and exits 0. Sleeping in the background and waiting lets the trap run at
    // once, since a shell runs traps only after a foreground command ends.
    const QByteArray script =
        "exec 9>>\"$0\" && flock -n 9 && printf '%s\\nZentravService\\n' $$ >\"$0\" || exit 1\n"
        "trap 'rm -f \"$0\"; exec 9>&-; sleep 1; exit 0' TERM\n"
        "while :; do sleep 0.1 & wait $!; done\n";
    char* argv[] = {const_cast<char*>("ZentravService"), const_cast<char*>("-c"),
                    const_cast<char*>(script.constData()), const_cast<char*>(pidFile.constData()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ), 0);
    // Kills and reaps the shell on every way out of the test, failed assertions included.
    const auto reap = qScopeGuard([pid] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    });
    view.Show(pid);
    auto service = MakeLocalService(Host());
    QElapsedTimer timer;
    timer.start();
    while (service->QueryState().value != pid && timer.elapsed() < 5000) QThread::msleep(10);
    ASSERT_EQ(service->QueryState().value, pid);

    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    service->Stop();
    ASSERT_TRUE(stopped.wait(10000));
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    int status = 0;
    // WNOHANG returns the pid only if the shell has already exited, so the stop must have waited
    // out the 1 s after the pid file went away.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), pid) << "the stop was over before the service had ended";
}

// A service that ignores SIGTERM: the stop gives up at the limit, says so,
// keeps showing it as running, and a delete refuses to remove it.
TEST_F(LocalServiceTest, StopThatDoesNotTakeEffectWithinTheLimit) {
    // The process ignores SIGTERM, and the script only sends it SIGTERM and exits 0, so the
    // service outlives the stop.
    const auto stubborn = RunningService(StandInProcess::OnTerm::Ignore);
    WriteText(RedHatScript(), "#!/bin/sh\nkill -TERM " + QByteArray::number(stubborn->Pid()) + "\nexit 0\n");
    // Owner-only permissions that include execute, so the service can run the script.
    ASSERT_TRUE(
        QFile::setPermissions(RedHatScript(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);

    QElapsedTimer timer;
    timer.start();
    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    ui.stop->click();
    // The panel stays disabled while the stop waits out its limit.
    EXPECT_FALSE(panel.isEnabled());
    ASSERT_TRUE(stopped.wait(20000));
    EXPECT_FALSE(stopped.at(0).at(0).toBool());
    EXPECT_GE(timer.elapsed(), 3000);  // the whole limit
    // The detail names the pid, the program and the limit in seconds.
    EXPECT_EQ(ui.Detail(), "the service (pid " + std::to_string(stubborn->Pid()) + ", " +
                               root.Path("bin/ZentravService") + ") still runs after 3 s");
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスを停止することができませんでした。"});
    // The state still shows the service as running, and the panel can be used again.
    EXPECT_EQ(ui.Shown(), " Service Running. aqua 0101");
    EXPECT_TRUE(panel.isEnabled());

    // Delete refuses while the service still runs: no chkconfig call is made and the script stays.
    ui.remove->click();
    ASSERT_TRUE(WaitIdle(*service));
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスの削除に失敗しました。"});
    EXPECT_TRUE(QFile::exists(RedHatScript()));
    EXPECT_TRUE(commands.Calls().empty());
}

TEST_F(LocalServiceTest, ByDefaultTheStopWaitsTwentySeconds) { EXPECT_EQ(LocalServiceHost{}.stopLimit, 20s); }

TEST_F(LocalServiceTest, StopWhileNothingRunsSucceedsAtOnce) {
    auto service = MakeLocalService(Host());
    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    service->Stop();
    ASSERT_TRUE(stopped.wait(5000));
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_FALSE(service->IsBusy());
}

TEST_F(LocalServiceTest, StartRunsTheScriptAndReportsItsFailure) {
    auto service = MakeLocalService(Host());
    QString error;
    // Start runs synchronously and returns its error through the pointer; with no script it fails.
    EXPECT_FALSE(service->Start(&error));  // not installed
    EXPECT_FALSE(error.isEmpty());

    const QString record = work.path() + QStringLiteral("/started");
    // The script writes its arguments to a file, so the check shows it was called with start
    // alone.
    WriteText(RedHatScript(), "#!/bin/sh\necho \"$@\" >" + QFile::encodeName(record) + "\nexit 0\n");
    ASSERT_TRUE(
        QFile::setPermissions(RedHatScript(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_TRUE(service->Start(&error)) << error.toStdString();
    EXPECT_EQ(ReadText(record), "start\n");

    // A script that exits 1 fails the start, and its stderr appears in the error.
    WriteText(RedHatScript(), "#!/bin/sh\necho cannot start >&2\nexit 1\n");
    EXPECT_FALSE(service->Start(&error));
    EXPECT_NE(error.indexOf(QStringLiteral("cannot start")), -1) << error.toStdString();
}

TEST_F(LocalServiceTest, SystemdCreateWritesTheUnitAndEnablesIt) {
    UseSystemd();
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    EXPECT_EQ(ui.Shown(), " Service Not Install. yellow 0010");
    ui.create->click();
    ASSERT_TRUE(WaitIdle(*service));
    // With the marker present, create reloads systemd and then enables the unit; no init script is
    // written.
    EXPECT_EQ(commands.Calls(),
              Calls({{"systemctl", "daemon-reload"}, {"systemctl", "enable", "ZentravService.service"}}));
    const QString unit = QString::fromUtf8(ReadText(UnitFile()));
    EXPECT_NE(
        unit.indexOf(QStringLiteral("ExecStart=") + Q(root.Root()) + QStringLiteral("bin/ZentravService\n")),
        -1);
    // The unit names the root's program as ExecStart and its pid file as PIDFile.
    EXPECT_NE(unit.indexOf(QStringLiteral("PIDFile=") + Q(root.PidFile()) + QLatin1Char('\n')), -1);
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスを作成いたしました。"});
    EXPECT_EQ(ui.Shown(), " Service Stop. red 1001");
    EXPECT_FALSE(QFile::exists(RedHatScript()));
}

TEST_F(LocalServiceTest, SystemdFailingEnableRemovesTheUnitAgain) {
    UseSystemd();
    commands.Answer(QStringLiteral("systemctl"), QStringLiteral("enable"), 1,
                    QStringLiteral("Failed to enable unit"));
    auto service = MakeLocalService(Host());
    LocalServicePanel panel(*service);
    PanelView ui(panel);
    ui.create->click();
    ASSERT_TRUE(WaitIdle(*service));
    // After enable fails, the unit file is removed and systemd is reloaded again.
    EXPECT_EQ(commands.Calls(), Calls({{"systemctl", "daemon-reload"},
                                       {"systemctl", "enable", "ZentravService.service"},
                                       {"systemctl", "daemon-reload"}}));
    EXPECT_NE(ui.Detail().find("Failed to enable unit"), std::string::npos);
    EXPECT_EQ(ui.TakeMessages(), std::vector<std::string>{"サービスの作成に失敗しました。"});
    EXPECT_FALSE(QFile::exists(UnitFile()));
}

TEST_F(LocalServiceTest, SystemdStopsItsOwnServiceThroughSystemctl) {
    UseSystemd();
    const auto running = RunningService();
    WriteText(UnitFile(), "[Service]\n");
    // A MainPID equal to the running pid tells the service that systemd started it, so it stops it
    // through systemctl; the answer to stop carries a command that sends SIGTERM to that pid.
    commands.Answer(QStringLiteral("systemctl"), QStringLiteral("show"), 0,
                    QStringLiteral("MainPID=%1\n").arg(running->Pid()));
    commands.Answer(QStringLiteral("systemctl"), QStringLiteral("stop"), 0, {},
                    QStringLiteral("kill -TERM %1\n").arg(running->Pid()));
    auto service = MakeLocalService(Host());
    QSignalSpy removed(service.get(), &LocalService::removeFinished);
    service->Remove();
    ASSERT_TRUE(removed.wait(20000));
    EXPECT_TRUE(removed.at(0).at(0).toBool()) << removed.at(0).at(1).toString().toStdString();
    // Removal queries MainPID, stops, disables and reloads, in this order.
    EXPECT_EQ(commands.Calls(), Calls({{"systemctl", "show", "-p", "MainPID", "ZentravService.service"},
                                       {"systemctl", "stop", "ZentravService.service"},
                                       {"systemctl", "disable", "ZentravService.service"},
                                       {"systemctl", "daemon-reload"}}));
    EXPECT_FALSE(QFile::exists(UnitFile()));
    EXPECT_TRUE(running->WaitEnded(1000));
}

TEST_F(LocalServiceTest, SystemdLeavesAServiceItDidNotStartToSigterm) {
    UseSystemd();
    const auto running = RunningService();
    WriteText(UnitFile(), "[Service]\n");
    // MainPID=0 means systemd did not start the process: the only systemctl call is the query, and
    // the stop still succeeds.
    commands.Answer(QStringLiteral("systemctl"), QStringLiteral("show"), 0, QStringLiteral("MainPID=0\n"));
    auto service = MakeLocalService(Host());
    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    service->Stop();
    ASSERT_TRUE(stopped.wait(10000));
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_EQ(commands.Calls(), Calls({{"systemctl", "show", "-p", "MainPID", "ZentravService.service"}}));
}

TEST_F(LocalServiceTest, SystemdStartStartsTheUnitAndChecksItIsActive) {
    UseSystemd();
    WriteText(UnitFile(), "[Service]\n");
    auto service = MakeLocalService(Host());
    QString error;
    EXPECT_TRUE(service->Start(&error)) << error.toStdString();
    // Start is systemctl start followed by is-active; an is-active exit of 3 with the output
    // failed makes the start fail with that output in the error.
    EXPECT_EQ(commands.Calls(), Calls({{"systemctl", "start", "ZentravService.service"},
                                       {"systemctl", "is-active", "ZentravService.service"}}));
    commands.Answer(QStringLiteral("systemctl"), QStringLiteral("is-active"), 3, QStringLiteral("failed"));
    EXPECT_FALSE(service->Start(&error));
    EXPECT_NE(error.indexOf(QStringLiteral("failed")), -1) << error.toStdString();
}

// The delivered templates under a temp root start the real service program
// in the background and stop it with SIGTERM, waiting until it has ended.
class InitScriptTemplateTest : public LocalServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InitScriptTemplateTest, StartsAndStopsTheServiceUnderItsRoot) {
    // The parameter picks the SuSE template when true and the RedHat one otherwise.
    const bool suse = GetParam();
    const QString built = Q(zentrav::testing::BinDir()) + QStringLiteral("/ZentravService");
    if (!QFile::exists(built))
        GTEST_SKIP() << "ZentravService is not built in " << zentrav::testing::BinDir();
    ASSERT_TRUE(QFile::copy(built, Q(root.Path("bin/ZentravService"))));
    // This os-release selects the SuSE template; without it the RedHat one is used.
    if (suse) WriteText(etc + QStringLiteral("/os-release"), "ID=\"sles\"\nID_LIKE=\"suse\"\n");
    LocalServiceHost host = Host();
    host.stopLimit = 20s;  // the service saves its tables before it ends
    auto service = MakeLocalService(host);
    QSignalSpy installed(service.get(), &LocalService::installFinished);
    service->Install();
    ASSERT_TRUE(installed.wait(30000));
    ASSERT_TRUE(installed.at(0).at(0).toBool()) << installed.at(0).at(1).toString().toStdString();
    const QString script = suse ? etc + QStringLiteral("/rc.d/ZentravService") : RedHatScript();
    ASSERT_TRUE(QFileInfo(script).isExecutable());

    QString error;
    ASSERT_TRUE(service->Start(&error)) << error.toStdString();
    // The first line of the pid file is the started service's pid; 0 means the line was missing or
    // not a number.
    const int pid = ReadText(Q(root.PidFile())).split('\n').value(0).toInt();
    ASSERT_GT(pid, 0) << "no pid file at " << root.PidFile();
    // /proc/<pid>/exe must point at the root's copy of the program.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(),
              Q(root.Path("bin/ZentravService")));
    view.Show(pid);
    EXPECT_EQ(service->QueryState().value, pid);
    // A second start leaves the running service alone.
    ASSERT_TRUE(service->Start(&error)) << error.toStdString();
    EXPECT_EQ(ReadText(Q(root.PidFile())).split('\n').value(0).toInt(), pid);

    QSignalSpy stopped(service.get(), &LocalService::stopFinished);
    service->Stop();
    ASSERT_TRUE(stopped.wait(30000));
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    // The script is still installed, so the ended service shows as kStopped.
    EXPECT_EQ(service->QueryState().value, LocalServiceState::kStopped);
    // Removed by the service itself on its orderly way out.
    EXPECT_FALSE(QFile::exists(Q(root.PidFile())));
}

// Names the cases after the template each one uses.
INSTANTIATE_TEST_SUITE_P(Templates, InitScriptTemplateTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SuSE" : "RedHat");
                         });

}  // namespace
}  // namespace zentrav::console
