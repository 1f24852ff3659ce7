// The main window under the control of ConsoleAccessibilityTest: on a
// throw-away installation root with a few entries, with one scripted service
// "fs-osaka" on 127.0.0.2 that answers both the discovery broadcast and, from
// ./data/server.csv, the version request (so it is listed twice: found and
// added). It reads one command a line from standard input, prepares the
// window and answers "done COMMAND"; the test then reads and drives the
// window through the accessibility bus, as a screen reader and a keyboard
// user would. Not a test by itself.
//
//   focus NAME   the page that holds control NAME, and the focus on it
//   search       "サーバ更新(&R)", answered when the search has ended
//   save         "設定保存(&S)", answered when the save has ended
//   schedule     "指定時間" of the mail interval: the schedule dialog opens,
//                its start set to tomorrow (answered while it is open)
//   quit
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimeEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "ConsoleFakes.h"
#include "ScriptedPeer.h"
#include "TempRoot.h"
#include "console/EnvironmentPage.h"
#include "console/MainWindow.h"
#include "core/QuotaEntry.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Protocol.h"

using namespace zentrav;
using namespace zentrav::console;
using namespace std::chrono_literals;

namespace {

using Replies = std::optional<std::vector<std::string>>;

// Enough of a service for the search: its version.
console::testing::ScriptedPeer::Answer VersionOnly(const std::string& name) {
    return [name](const protocol::Line& line) -> Replies {
        const std::string head = name + "|" + line.request + "|";
        if (line.request == "read ver")
            return std::vector<std::string>{head + "\"" + std::string(protocol::VersionText) + "\"",
                                            head + "read ver end"};
        return std::vector<std::string>{};
    };
}

// A discovery reply from address to the console's port on loopback.
void SendReply(const char* from, int port, const std::string& name) {
    const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string reply = protocol::BuildDiscoveryReply(name, std::string(protocol::VersionText));
    (void)sendto(fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void Reply(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    zentrav::testing::TempRoot root;
    zentrav::testing::WriteFile(root.Path("accounts/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
    zentrav::testing::WriteFile(root.Path("accounts/group"), "root:x:0:\n");
    zentrav::testing::WriteFile(root.Path("data/license"), "[System]\nRootDir=" + root.Root() +
                                                               "\nPort=" + std::to_string(root.Port()) +
                                                               "\nDiscoveryAddress=127.255.255.255\n");
    {
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        for (const char* user : {"tanaka", "suzuki", "sato"}) {
            QuotaEntry entry;
            entry.userName = user;
            entry.path = root.Path(std::string("home/") + user);
            entry.maximum.text = "500";
            entry.warningSize.text = "400";
            entry.currentSize.text = "10";
            entry.unit.text = "1";
            AppendQuotaRow(quota, entry);
        }
        zentrav::testing::WriteFile(root.Path("data/quota.csv"), quota.SaveToText());
        RecordTable servers;
        SetUpPlainCsvTable(servers);
        DefineFields(servers, ServerFields);
        servers.AppendRow();
        servers.SetValue(fields::server::ServerName, "fs-osaka");
        servers.SetValue(fields::server::Address, "127.0.0.2");
        zentrav::testing::WriteFile(root.Path("data/server.csv"), servers.SaveToText());
    }
    console::testing::ScriptedPeer osaka(VersionOnly("fs-osaka"), "127.0.0.2", root.Port());

    ConsoleState state(root.Root(),
                       SystemAccountFiles{root.Path("accounts/passwd"), root.Path("accounts/group")});
    console::testing::FakeLocalService service;
    console::testing::ScriptedPrompter prompter;
    MainWindow window(state, service, prompter);
    window.SetDiscovery("127.255.255.255", 1000ms);

    // fs-osaka answers every search's broadcast (sent on loopback, where no
    // service listens, so the answer comes from here).
    auto answerBroadcast = [&] {
        QTimer::singleShot(300ms, [&] { SendReply("127.0.0.2", root.Port(), "fs-osaka"); });
    };
    QByteArray pending;
    QObject::connect(&window, &MainWindow::searchFinished, &window, [&] {
        QTimer::singleShot(0, [&] {
            Reply(pending.isEmpty() ? QByteArray("ready") : "done " + pending);
            pending.clear();
        });
    });

    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PagQuota"));
    auto run = [&](const QByteArray& command) {
        const QList<QByteArray> words = command.split(' ');
        if (words[0] == "focus" && words.size() == 2) {
            auto* control = window.findChild<QWidget*>(QString::fromLatin1(words[1]));
            if (control == nullptr) {
                Reply("no " + words[1]);
                return;
            }
            for (int page = 0; page < pages->count(); ++page)
                if (pages->widget(page)->isAncestorOf(control)) pages->setCurrentIndex(page);
            control->setFocus(Qt::OtherFocusReason);
            QTimer::singleShot(100, [&, command] { Reply("done " + command); });
        } else if (command == "search") {
            pending = command;
            window.findChild<QAction*>(QStringLiteral("ActServerReload"))->trigger();
            answerBroadcast();
        } else if (command == "save") {
            window.findChild<QAction*>(QStringLiteral("ActFileSave"))->trigger();
            (void)QTest::qWaitFor([&] { return !window.IsBusy(); }, 30000);
            QTimer::singleShot(100, [&, command] { Reply("done " + command); });
        } else if (command == "schedule") {
            pages->setCurrentIndex(5);
            // The dialog runs its own loop: set it up from within that loop.
            QTimer::singleShot(200, [&, command] {
                auto* dialog = QApplication::activeModalWidget();
                if (dialog == nullptr) {
                    Reply("no dialog");
                    return;
                }
                dialog->findChild<QDateEdit*>(QStringLiteral("CalDate"))
                    ->setDate(QDate::currentDate().addDays(1));
                dialog->findChild<QTimeEdit*>(QStringLiteral("DtpTime"))->setTime(QTime(10, 30));
                Reply("done " + command);
            });
            QTimer::singleShot(
                0, [&] { window.findChild<QAbstractButton*>(QStringLiteral("RdoMailSitei"))->click(); });
        } else {
            Reply("unknown " + command);
        }
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        for (const QByteArray& line : QByteArray(buffer, static_cast<int>(n)).split('\n')) {
            const QByteArray command = line.trimmed();
            if (command.isEmpty()) continue;
            if (command == "quit") {
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                QApplication::quit();
                return;
            }
            run(command);
        }
    });

    window.show();
    window.activateWindow();
    window.Start();
    answerBroadcast();
    const int code = QApplication::exec();
    (void)QTest::qWaitFor([&] { return !window.IsBusy(); }, 30000);
    QThreadPool::globalInstance()->waitForDone(30000);
    return code;
}
