// The main window on the offscreen platform against real files, real UDP
// sockets and real processes: start-up with the local service running, a
// second console on the same port, the port field, the close questions, the
// updater start, and the window's layout as automation sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUdpSocket>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/BusyIndicator.h"
#include "console/DiscoveryListener.h"
#include "console/MainWindow.h"
#include "console/ProductWindows.h"
#include "core/records.h"

using namespace zentrav::console;
using namespace zentrav::console::testing;
using namespace std::chrono_literals;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;
namespace fs = std::filesystem;

namespace {

// The exact text a console shows when another console already holds its port, compared with its
// \r\n.
const QString kSecondConsole =
    QStringLiteral("すでに設定プログラムを起動しています。\r\nプログラムを終了します。");

// Every file under a directory with its size, modification time and bytes.
using FileTree = std::map<std::string, std::string>;
// Maps each path under dir to its mode, size and modification time to the nanosecond, plus the
// bytes of regular files. lstat records links as themselves, and entries gone between listing and
// lstat are skipped. Comparing two snapshots therefore reveals any write, even one that rewrites
// the same bytes.
FileTree Snapshot(const std::string& dir) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        std::string facts = std::to_string(st.st_mode) + "/" + std::to_string(st.st_size) + "/" +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (entry.is_regular_file()) facts += "/" + ReadFile(entry.path().string());
        tree[entry.path().string()] = facts;
    }
    return tree;
}

// True while some socket holds UDP port on 0.0.0.0 (from /proc/net/udp,
// so that the check itself never takes the port).
bool UdpPortHeld(int port) {
    const std::string table = ReadFile("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof local, "00000000:%04X", port);
    return table.find(local) != std::string::npos;
}

class ConsoleWindow : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(root.Path("accounts/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        WriteFile(root.Path("accounts/group"), "root:x:0:\n");
        // A RootDir that differs from the root, so a refresh would show.
        WriteLicense(root, root.Port());
    }

    // RootDir names a directory other than the root, so a start that rewrites the license shows;
    // one case expects the real root there afterwards. The discovery address stays on loopback.
    static void WriteLicense(const TempRoot& where, int port) {
        WriteFile(where.Path("data/license"),
                  "; kept by hand\n[System]\nRootDir=/elsewhere/\nPort=" + std::to_string(port) +
                      "\nDiscoveryAddress=127.255.255.255\n");
    }

    // The real program in an installation of its own (at the fixture's
    // port), console set to run it on the offscreen platform; returns the
    // program's path.
    std::string InstallProgram(const TempRoot& where, QProcess& console) const {
        // The license gets the fixture's port, not a port of where's own, so the spawned console
        // competes with this fixture's window for the same UDP port.
        WriteLicense(where, root.Port());
        const std::string program = where.Path("bin/ZentravAS");
        fs::copy_file(zentrav::testing::BinDir() + "/ZentravAS", program,
                      fs::copy_options::overwrite_existing);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        console.setProcessEnvironment(environment);
        return program;
    }

    // Builds the window without starting it, so start-up cases can call Start and look at the
    // outcome. endCode keeps the code of the last endRequested.
    void Make() {
        state = std::make_unique<ConsoleState>(
            root.Root(), SystemAccountFiles{root.Path("accounts/passwd"), root.Path("accounts/group")});
        window = std::make_unique<MainWindow>(*state, service, prompter);
        // Searches stay on loopback (the license names 127.255.255.255) and short.
        window->SetDiscovery("127.255.255.255", 300ms);
        // Records the code the window asks to end with, so a case can tell an end from a start.
        QObject::connect(window.get(), &MainWindow::endRequested, [this](int code) { endCode = code; });
        window->show();
    }

    // Waits for either a finished start or an end request, so an ending start returns at once
    // instead of after 10 s.
    void StartAndWait() {
        window->Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->IsStarted() || endCode.has_value(); }, 10000));
    }

    // asked is cleared so later counts hold only the questions the case itself causes.
    void MakeStarted() {
        Make();
        StartAndWait();
        ASSERT_TRUE(window->IsStarted());
        prompter.asked.clear();
    }

    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Something in slot 0 to save, so a save shows in the local files.
    void EditLocalTables() {
        zentrav::RecordTable& quota = state->Slot(0).quota;
        // Fields are defined only on an empty table, so a second call does not define them again.
        if (quota.FieldCount() == 0) zentrav::DefineFields(quota, zentrav::QuotaFields);
        quota.AppendRow();
        quota.SetValue(zentrav::fields::quota::UserName, "alice");
    }

    // Waits until a background save has ended and its answer was carried out.
    [[nodiscard]] bool SettleDown() {
        return QTest::qWaitFor([&] { return !window->IsBusy(); }, 10000);
    }

    // quota.csv exists only after a save, because EditLocalTables gave slot 0's quota a row.
    [[nodiscard]] bool Saved() const { return fs::exists(root.Path("data/quota.csv")); }

    TempRoot root;
    FakeLocalService service;
    ScriptedPrompter prompter;
    std::unique_ptr<ConsoleState> state;
    std::unique_ptr<MainWindow> window;
    std::optional<int> endCode;
};

// ---- start-up ----

TEST_F(ConsoleWindow, RunningServiceAnsweredNoEndsWithoutTouchingAnyFile) {
    // 4242 is neither kNotInstalled nor kStopped. The window takes such a state as a running
    // service.
    service.state = LocalServiceState{4242};
    prompter.answers = {Answer::No};
    // The snapshot is taken before the window is built, so construction is checked too.
    const FileTree before = Snapshot(root.Root());
    Make();
    window->Start();
    // endCode is set as soon as Start returns, without waiting: a No ends the program inside Start
    // itself.
    ASSERT_EQ(endCode, 0);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_TRUE(prompter.asked[0].text.startsWith(
        QStringLiteral("設定プログラムを起動するにはサービスプログラムを停止")));
    EXPECT_FALSE(prompter.asked[0].withCancel);
    EXPECT_EQ(prompter.asked[0].defaultAnswer, Answer::Yes);
    EXPECT_EQ(service.stopCalls, 0);
    EXPECT_FALSE(window->Listener().IsBound());
    EXPECT_EQ(Snapshot(root.Root()), before);
}

TEST_F(ConsoleWindow, RunningServiceAnsweredYesIsStoppedInTheBackgroundFirst) {
    service.state = LocalServiceState{4242};
    prompter.answers = {Answer::Yes};
    Make();
    window->Start();
    // The stop runs without blocking: the window is busy and refuses to close.
    EXPECT_EQ(service.stopCalls, 1);
    EXPECT_TRUE(window->IsBusy());
    EXPECT_FALSE(window->isEnabled());
    // A close while busy is ignored: the window stays visible and no close question is asked.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(prompter.asked.size(), 1u) << "no close question while busy";
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->IsStarted(); }, 10000));
    EXPECT_FALSE(endCode.has_value());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(window->Listener().IsBound());
    EXPECT_EQ(window->Listener().Port(), root.Port());
    // After the start, the license's RootDir is rewritten from /elsewhere/ to the real root.
    EXPECT_NE(ReadFile(root.Path("data/license")).find("RootDir=" + root.Root() + "\n"), std::string::npos);
    // data/passwd gets a header line followed by the accounts file's entries.
    EXPECT_EQ(ReadFile(root.Path("data/passwd")),
              "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh\nroot:x:0:0:root:/root:/bin/bash\n");
}

// With stopWorks false, the background stop fails and the program ends with code 1. Its one
// message carries the fake's stopFailure text.
TEST_F(ConsoleWindow, StopThatFailsAtStartEndsTheProgram) {
    service.state = LocalServiceState{4242};
    service.stopWorks = false;
    prompter.answers = {Answer::Yes};
    Make();
    window->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return endCode.has_value(); }, 10000));
    EXPECT_EQ(endCode, 1);
    ASSERT_EQ(prompter.told.size(), 1u);
    // The message names the process that would not stop.
    EXPECT_EQ(prompter.told[0],
              QStringLiteral("サービスを停止することができませんでした。\r\n") + service.stopFailure);
    EXPECT_FALSE(window->IsStarted());
}

TEST_F(ConsoleWindow, SecondConsoleOnTheSamePortIsRefusedAndWritesNothing) {
    // The first console: the real program in an installation of its own.
    const TempRoot first;
    QProcess console;
    const std::string program = InstallProgram(first, console);
    // In a process namespace of its own the first console sees no quota
    // service of this host (other tests run some), so it never stops to ask
    // about one and takes the port at once; --kill-child ends it with
    // unshare.
    const QStringList isolated = {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                  QStringLiteral("--mount-proc"), QStringLiteral("--kill-child")};
    // Without root, --map-root-user gives unshare the user namespace it needs to make the pid
    // namespace; as root, it is left out.
    QStringList arguments =
        geteuid() == 0 ? isolated : QStringList{QStringLiteral("--map-root-user")} + isolated;
    arguments << QString::fromStdString(program);
    console.start(QStringLiteral("unshare"), arguments);
    ASSERT_TRUE(console.waitForStarted(10000));
    // The first console may take a while to start, so the wait allows up to 20 s for its port to
    // show. Otherwise the process is killed and its stderr reported.
    const bool held = QTest::qWaitFor([&] { return UdpPortHeld(root.Port()); }, 20000);
    if (!held) {
        console.kill();
        console.waitForFinished(5000);
        FAIL() << "the first console did not take the port: " << console.readAllStandardError().toStdString();
    }

    // Taken while the first console runs; it writes only under its own root, so any change here
    // comes from the second window.
    const FileTree before = Snapshot(root.Root());
    Make();
    window->Start();
    // The refusal is final inside Start: end code 1, the one message, and an unchanged tree.
    EXPECT_EQ(endCode, 1);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], kSecondConsole);
    EXPECT_EQ(Snapshot(root.Root()), before);
    EXPECT_EQ(console.state(), QProcess::Running) << "the first console keeps running";
    // terminate first, then kill if the process is still running after 5 s, so no console outlives
    // the case.
    console.terminate();
    if (!console.waitForFinished(5000)) {
        console.kill();
        console.waitForFinished(5000);
    }
}

// A broken connection (an LDAP server that goes away mid-search) raises
// SIGPIPE in the writing thread: the console ignores it and lives on.
TEST_F(ConsoleWindow, TheProgramIgnoresABrokenPipe) {
    const TempRoot own;
    QProcess console;
    console.start(QString::fromStdString(InstallProgram(own, console)), {});
    ASSERT_TRUE(console.waitForStarted(10000));
    // The Linux status file of the spawned console, whose SigIgn line lists the signals it
    // ignores.
    const std::string status = "/proc/" + std::to_string(console.processId()) + "/status";
    const auto ignoresPipe = [&] {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line)) {
            // SigIgn is a hex mask in which bit n-1 stands for signal n; SIGPIPE, 13 on Linux, is
            // bit 12 (0x1000). substr(7) drops the "SigIgn:" label, and stoull skips the blank
            // that follows.
            if (line.rfind("SigIgn:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
        }
        return false;
    };
    // Waiting until the ignore is in place means the signal sent next cannot hit the default
    // action during start-up.
    EXPECT_TRUE(QTest::qWaitFor(ignoresPipe, 10000)) << "SIGPIPE is not ignored";
    ::kill(static_cast<pid_t>(console.processId()), SIGPIPE);
    // Still running a second after the signal means it was ignored.
    EXPECT_FALSE(console.waitForFinished(1000)) << "the console ended on SIGPIPE";
    console.kill();
    console.waitForFinished(5000);
}

// 99999 is above the port range. The start ends with code 1, and a message quotes the stored
// number before anything is written.
TEST_F(ConsoleWindow, StoredPortThatIsNotAPortEndsTheStartWithoutWriting) {
    WriteFile(root.Path("data/license"), "[System]\nRootDir=/elsewhere/\nPort=99999\n");
    const FileTree before = Snapshot(root.Root());
    Make();
    window->Start();
    EXPECT_EQ(endCode, 1);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("99999")));
    EXPECT_EQ(Snapshot(root.Root()), before);
}

// ---- port field ----

TEST_F(ConsoleWindow, PortFieldRefusesWhatIsNotAPortAndKeepsTheBinding) {
    MakeStarted();
    auto* port = Child<QLineEdit>("Port");
    const QString current = QString::number(root.Port());
    // Letters and '-' are rejected as typed, so the text stays the current port.
    QTest::keyClicks(port, QStringLiteral("ab-"));
    EXPECT_EQ(port->text(), current) << "only digits can be typed";
    for (const char* text : {"0", "65536", ""}) {
        prompter.told.clear();
        port->setText(QString::fromLatin1(text));
        // setText does not emit editingFinished, so it is emitted by hand. Each bad text then
        // gives one message, and the field, the listener and the state keep the old port.
        emit port->editingFinished();
        EXPECT_EQ(prompter.told.size(), 1u) << "text: '" << text << "'";
        EXPECT_EQ(port->text(), current) << text;
        EXPECT_EQ(window->Listener().Port(), root.Port()) << text;
    }
}

// A valid new port is bound at once. The new port is held and the old one released, and
// ConsoleState follows, but the license file is left byte for byte as it was.
TEST_F(ConsoleWindow, PortFieldRebindsAtOnceWithoutWritingTheSettings) {
    MakeStarted();
    const std::string license = ReadFile(root.Path("data/license"));
    auto* port = Child<QLineEdit>("Port");
    const int next = zentrav::testing::FreePort();
    port->setText(QString::number(next));
    emit port->editingFinished();
    EXPECT_TRUE(prompter.told.empty());
    EXPECT_EQ(window->Listener().Port(), next);
    EXPECT_EQ(state->Port(), next);
    EXPECT_TRUE(UdpPortHeld(next));
    EXPECT_FALSE(UdpPortHeld(root.Port())) << "the old port is released";
    EXPECT_EQ(ReadFile(root.Path("data/license")), license);
}

TEST_F(ConsoleWindow, PortFieldKeepsTheOldBindingWhenTheNewPortIsTaken) {
    MakeStarted();
    QUdpSocket other;
    const quint16 taken = static_cast<quint16>(zentrav::testing::FreePort());
    // DontShareAddress makes the window's later bind of the same port fail. The message names the
    // port, and the field, listener and state all keep the old one.
    ASSERT_TRUE(other.bind(QHostAddress::AnyIPv4, taken, QAbstractSocket::DontShareAddress));
    auto* port = Child<QLineEdit>("Port");
    port->setText(QString::number(taken));
    emit port->editingFinished();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QString::number(taken)));
    EXPECT_EQ(port->text(), QString::number(root.Port()));
    EXPECT_EQ(window->Listener().Port(), root.Port());
    EXPECT_EQ(state->Port(), root.Port());
}

// ---- closing ----

enum class CloseBy { Button, StartServiceButton, CloseBox };

// closed means the window ended hidden, saved means quota.csv exists, and serviceStarted means
// StartService ran once. question is the question expected for the trigger and the service state.
struct CloseCase {
    const char* name;
    CloseBy by;
    int serviceState;
    Answer answer;
    CloseQuestion question;
    bool closed;
    bool saved;
    bool serviceStarted;
};

// Test lists name the case, not its bytes.
void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseQuestions : public ConsoleWindow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseQuestions, AskAndCarryOut) {
    const CloseCase& c = GetParam();
    MakeStarted();
    // The state when the close is asked (a service may have been started
    // by hand meanwhile).
    service.state = LocalServiceState{c.serviceState};
    // A row in slot 0 makes a save visible as quota.csv.
    EditLocalTables();
    prompter.answers = {c.answer};
    switch (c.by) {
        case CloseBy::Button:
            Child<QToolButton>("BtnClose")->click();
            break;
        case CloseBy::StartServiceButton:
            window->RequestStartService();
            break;
        case CloseBy::CloseBox:
            window->close();
            break;
    }
    // A Yes saves in the background, so the outcome is read only after the window stops being
    // busy.
    ASSERT_TRUE(SettleDown());
    ASSERT_EQ(prompter.asked.size(), 1u);
    // TextOf gives each question's text, whether it offers Cancel, and its default answer, all
    // compared as a whole.
    const CloseQuestionText expected = TextOf(c.question);
    EXPECT_EQ(prompter.asked[0].text, expected.text);
    EXPECT_EQ(prompter.asked[0].withCancel, expected.withCancel);
    EXPECT_EQ(prompter.asked[0].defaultAnswer, expected.defaultAnswer);
    EXPECT_EQ(!window->isVisible(), c.closed);
    EXPECT_EQ(Saved(), c.saved);
    EXPECT_EQ(service.startCalls, c.serviceStarted ? 1 : 0);
    // The port stays bound exactly as long as the window stays open.
    EXPECT_EQ(window->Listener().IsBound(), !c.closed);
}

constexpr int kNotInstalled = LocalServiceState::kNotInstalled;
constexpr int kStopped = LocalServiceState::kStopped;

// Not installed or running elsewhere asks SaveAndExit; stopped asks SaveAndStartService, and a Yes
// then saves and starts the service. Cancel keeps the window, while No on a close question leaves
// without saving. The start-service button asks StartService instead, and there No keeps the
// window open.
INSTANTIATE_TEST_SUITE_P(
    ConsoleWindow, CloseQuestions,
    ::testing::Values(CloseCase{"NotInstalledYesSaves", CloseBy::Button, kNotInstalled, Answer::Yes,
                                CloseQuestion::SaveAndExit, true, true, false},
                      CloseCase{"NotInstalledNoLeaves", CloseBy::Button, kNotInstalled, Answer::No,
                                CloseQuestion::SaveAndExit, true, false, false},
                      CloseCase{"NotInstalledCancelStays", CloseBy::Button, kNotInstalled, Answer::Cancel,
                                CloseQuestion::SaveAndExit, false, false, false},
                      CloseCase{"RunningElsewhereYesSaves", CloseBy::Button, 4242, Answer::Yes,
                                CloseQuestion::SaveAndExit, true, true, false},
                      CloseCase{"StoppedYesSavesAndStarts", CloseBy::Button, kStopped, Answer::Yes,
                                CloseQuestion::SaveAndStartService, true, true, true},
                      CloseCase{"StoppedNoLeavesWithoutStarting", CloseBy::Button, kStopped, Answer::No,
                                CloseQuestion::SaveAndStartService, true, false, false},
                      CloseCase{"StoppedCancelStays", CloseBy::Button, kStopped, Answer::Cancel,
                                CloseQuestion::SaveAndStartService, false, false, false},
                      CloseCase{"CloseBoxFirstAsksAsPlain", CloseBy::CloseBox, kStopped, Answer::Yes,
                                CloseQuestion::SaveAndStartService, true, true, true},
                      CloseCase{"StartButtonYes", CloseBy::StartServiceButton, kStopped, Answer::Yes,
                                CloseQuestion::StartService, true, true, true},
                      CloseCase{"StartButtonNoStays", CloseBy::StartServiceButton, kStopped, Answer::No,
                                CloseQuestion::StartService, false, false, false}),
    [](const auto& info) { return info.param.name; });

// After a No to the start-service question the window stays. The close box then repeats the
// StartService question, not the plain SaveAndStartService one. LastCloseReason keeps
// StartService, and the Yes starts the service.
TEST_F(ConsoleWindow, CancelledStartServiceCloseIsAskedAgainByTheCloseBox) {
    service.state = LocalServiceState{kStopped};
    MakeStarted();
    prompter.answers = {Answer::No, Answer::Yes};
    window->RequestStartService();
    ASSERT_TRUE(window->isVisible());
    window->close();
    ASSERT_TRUE(SettleDown());
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[1].text, TextOf(CloseQuestion::StartService).text);
    EXPECT_EQ(window->LastCloseReason(), CloseReason::StartService);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(service.startCalls, 1);
}

TEST_F(ConsoleWindow, FailedSaveKeepsTheWindowOpen) {
    MakeStarted();
    EditLocalTables();
    // A directory where the table file belongs: the rename fails, root or not.
    fs::create_directory(root.Path("data/quota.csv"));
    prompter.answers = {Answer::Yes};
    Child<QToolButton>("BtnClose")->click();
    // Busy right after the click. The close box pressed during the save is ignored and asks
    // nothing.
    EXPECT_TRUE(window->IsBusy()) << "the save runs in the background";
    window->close();
    ASSERT_TRUE(SettleDown());
    EXPECT_EQ(prompter.asked.size(), 1u) << "no second question while the save runs";
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].startsWith(QStringLiteral("設定情報を保存できませんでした。")));
    EXPECT_TRUE(window->Listener().IsBound());
}

// When the service does not start, the window stays, shows one message and keeps its port.
TEST_F(ConsoleWindow, ServiceThatDoesNotStartKeepsTheConsoleAndItsPort) {
    service.state = LocalServiceState{kStopped};
    service.startWorks = false;
    MakeStarted();
    prompter.answers = {Answer::Yes};
    window->RequestStartService();
    ASSERT_TRUE(SettleDown());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].startsWith(QStringLiteral("サービスを起動することができませんでした。")));
    EXPECT_EQ(window->Listener().Port(), root.Port());
}

// ---- updater ----

TEST_F(ConsoleWindow, PelnorAnsweredNoChangesNothing) {
    MakeStarted();
    prompter.answers = {Answer::No};
    Child<QToolButton>("BtnPelnor")->click();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text,
              QStringLiteral("設定プログラムを終了してPelnorを起動します。\r\nよろしいですか？"));
    EXPECT_EQ(prompter.asked[0].defaultAnswer, Answer::Yes);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Listener().IsBound());
}

// No bin/Pelnor exists, so the start fails. The message names its path, the port is bound again at
// the same number, and nothing is saved despite the edit.
TEST_F(ConsoleWindow, PelnorThatCannotStartKeepsTheConsole) {
    MakeStarted();
    EditLocalTables();
    prompter.answers = {Answer::Yes};
    Child<QToolButton>("BtnPelnor")->click();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QString::fromStdString(root.Path("bin/Pelnor"))));
    EXPECT_TRUE(window->Listener().IsBound()) << "the port is taken back";
    EXPECT_EQ(window->Listener().Port(), root.Port());
    EXPECT_FALSE(Saved());
}

// A script that touches a marker stands in as Pelnor; owner_all makes it executable. Launched from
// the menu with pending edits and a stopped service, the console asks only the Pelnor question,
// then closes and releases its port without saving or starting the service. The marker shows the
// script ran.
TEST_F(ConsoleWindow, PelnorStartsAndTheConsoleClosesWithoutQuestions) {
    const std::string marker = root.Path("pelnor-ran");
    WriteFile(root.Path("bin/Pelnor"), "#!/bin/sh\ntouch '" + marker + "'\n");
    fs::permissions(root.Path("bin/Pelnor"), fs::perms::owner_all);
    service.state = LocalServiceState{kStopped};
    MakeStarted();
    EditLocalTables();
    prompter.answers = {Answer::Yes};
    Child<QAction>("ActOptionPelnor")->trigger();
    EXPECT_EQ(prompter.asked.size(), 1u) << "no close question";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Listener().IsBound());
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, 10000));
    EXPECT_FALSE(Saved());
    EXPECT_EQ(service.startCalls, 0);
}

// ---- layout as automation sees it ----

QStringList ObjectNamesIn(QWidget* panel) {
    QStringList names;
    for (int i = 0; i < panel->layout()->count(); ++i)
        if (QWidget* widget = panel->layout()->itemAt(i)->widget()) names << widget->objectName();
    return names;
}

// The toolbar must hold exactly these 13 buttons in this order, each with its tooltip and an icon.
// The page captions are compared as written, including the trailing blank of the last.
TEST_F(ConsoleWindow, ToolbarsPagesAndMenusAsListed) {
    MakeStarted();
    EXPECT_EQ(window->objectName(), QStringLiteral("TFrmQuota"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zentrav Advanced Server 3.02"));
    EXPECT_EQ(ObjectNamesIn(Child<QWidget>("PnlServerTools")),
              (QStringList{"BtnServerReload", "BtnAddServer", "BtnServerDel"}));
    const std::pair<const char*, const char*> tools[] = {{"BtnUser", "ユーザ情報設定"},
                                                         {"BtnDel", "削除"},
                                                         {"BtnReload", "最新の状態に更新"},
                                                         {"BtnUserImport", "登録ユーザインポート"},
                                                         {"BtnSecurityImport", "セキュリティ情報インポート"},
                                                         {"BtnImport", "インポート"},
                                                         {"BtnExport", "エクスポート"},
                                                         {"BtnSave", "保存"},
                                                         {"BtnLog", "ログ参照"},
                                                         {"BtnPelnor", "Pelnor"},
                                                         {"BtnHelp", "マニュアルページ"},
                                                         {"BtnVersion", "バージョン情報"},
                                                         {"BtnClose", "終了"}};
    const QStringList order = ObjectNamesIn(Child<QWidget>("PnlToolbar"));
    ASSERT_EQ(order.size(), static_cast<qsizetype>(std::size(tools)));
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        EXPECT_EQ(order[static_cast<qsizetype>(i)], QString::fromLatin1(tools[i].first));
        auto* button = Child<QToolButton>(tools[i].first);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(tools[i].second));
        EXPECT_FALSE(button->icon().isNull()) << tools[i].first;
    }

    auto* pages = Child<QTabWidget>("PagQuota");
    const QStringList captions{"サーバ情報",     "ユーザ設定",          "メール設定",
                               "解除メール設定", "PopUpメッセージ設定", "環境設定 "};
    const QStringList names{"TabServerInfo", "TabUser", "TabMail1", "TabMail2", "TabPopUp", "TabEnv"};
    ASSERT_EQ(pages->count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pages->tabText(i), captions[i]);
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
    }

    QStringList menus;
    for (QAction* action : window->menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"ファイル(&F)", "サーバ(&S)", "編集(&E)", "オプション(&O)", "ヘルプ(&H)"}));
    QStringList file;
    for (QAction* action : Child<QMenu>("MnuFile")->actions())
        file << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(file, (QStringList{"設定保存(&S)", "エクスポート(&E)", "インポート(&I)", "-", "閉じる(&C)"}));
    EXPECT_EQ(Child<QAction>("ActHelpManual")->shortcut(), QKeySequence(Qt::Key_F1));

    auto* names2 = Child<QComboBox>("CmbNameType");
    EXPECT_EQ(names2->currentText(), QStringLiteral("Server Name"));
    EXPECT_FALSE(names2->isEditable());
    EXPECT_EQ(Child<QGroupBox>("GrpService")->title(), QStringLiteral("サービス設定"));
    EXPECT_EQ(Child<QGroupBox>("GrpService")->parentWidget()->objectName(), QStringLiteral("TabEnv"));
}

// Only named buttons, edits, combos, trees, tab widgets and group boxes must carry an accessible
// name; names starting with qt_ are Qt's own. Every named action that is not a separator must
// carry text.
TEST_F(ConsoleWindow, EveryControlAndActionHasAnAccessibleName) {
    MakeStarted();
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QTreeWidget*>(widget) ||
                             qobject_cast<QTabWidget*>(widget) || qobject_cast<QGroupBox*>(widget);
        // Qt's own helpers (the tab bar's scroll buttons, the combo's view) are named by Qt.
        if (!control || widget->objectName().isEmpty() ||
            widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << widget->objectName().toStdString();
    }
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->isSeparator() || action->objectName().isEmpty()) continue;
        EXPECT_FALSE(action->text().isEmpty()) << action->objectName().toStdString();
    }
}

// Five child items lead to six pages, so items do not map to pages by index: child 4 opens page 5,
// and the host item opens page 0. Index 1 of the name-type combo switches the host item's text to
// the address.
TEST_F(ConsoleWindow, TreeShowsTheOwnHostAndSwitchesPages) {
    MakeStarted();
    auto* tree = Child<QTreeWidget>("TreQuota");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* host = tree->topLevelItem(0);
    EXPECT_EQ(host->text(0), state->OwnHostName());
    ASSERT_EQ(host->childCount(), 5);
    EXPECT_EQ(host->child(3)->text(0), QStringLiteral("PopUp設定"));
    auto* pages = Child<QTabWidget>("PagQuota");
    EXPECT_EQ(pages->currentIndex(), 0);
    tree->setCurrentItem(host->child(4));
    EXPECT_EQ(pages->currentIndex(), 5);
    tree->setCurrentItem(host);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(Child<QLabel>("PnlServerName")->text(), state->OwnHostName());
    Child<QComboBox>("CmbNameType")->setCurrentIndex(1);
    EXPECT_EQ(host->text(0), state->OwnAddress());
}

// The panel is made without a parent. Insertion reparents it into GrpService, which then owns it.
TEST_F(ConsoleWindow, ServicePanelGoesIntoItsGroup) {
    MakeStarted();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("ServicePanel"));
    window->InsertServicePanel(panel);
    EXPECT_EQ(panel->parentWidget(), Child<QGroupBox>("GrpService"));
}

// The \r\n in the text is shown as \n, and the box carries the program's title and the object name
// MsgBox.
TEST(ConsoleWidgets, MessageBoxesCarryTheTitleAndName) {
    std::unique_ptr<QMessageBox> box(MakeMessageBox(nullptr, QStringLiteral("一行目\r\n二行目"), true));
    EXPECT_EQ(box->objectName(), QStringLiteral("MsgBox"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Zentrav Advanced Server 3.02"));
    EXPECT_EQ(box->text(), QStringLiteral("一行目\n二行目"));
}

// The version window is a 480×270 frameless dialog. A click on its image accepts it and hides it.
TEST(ConsoleWidgets, VersionWindowClosesOnAClick) {
    VersionWindow version;
    version.show();
    EXPECT_EQ(version.size(), QSize(480, 270));
    EXPECT_TRUE(version.windowFlags().testFlag(Qt::FramelessWindowHint));
    QTest::mouseClick(version.findChild<QLabel*>(QStringLiteral("ImgVersion")), Qt::LeftButton);
    EXPECT_FALSE(version.isVisible());
    EXPECT_EQ(version.result(), QDialog::Accepted);
}

// Run disables the window and computes 6*7 off the caller. The window is enabled again only once
// the result callback has received 42.
TEST(ConsoleWidgets, BackgroundJobKeepsTheWindowDisabledUntilItsResultArrives) {
    QWidget window;
    BusyIndicator busy(window);
    std::optional<int> result;
    busy.Run([] { return 6 * 7; }, [&](int value) { result = value; });
    EXPECT_TRUE(busy.IsBusy());
    EXPECT_FALSE(window.isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(busy.IsBusy());
    EXPECT_TRUE(window.isEnabled());
}

}  // namespace
