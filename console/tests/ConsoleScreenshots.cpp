// Renders the console's windows into PNG files, to look at fonts and layout
// on a real X server (scripts/screenshot-console runs it under Xvfb).
// Usage: ConsoleScreenshots OUTDIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>

#include "ConsoleFakes.h"
#include "EditorScreenshots.h"
#include "PickerScreenshots.h"
#include "RealService.h"
#include "TempRoot.h"
#include "UserGridRows.h"
#include "console/AddServerDialog.h"
#include "console/AddressDialog.h"
#include "console/HistoryChartDialog.h"
#include "console/LocalServicePanel.h"
#include "console/MainWindow.h"
#include "console/ProductWindows.h"
#include "console/ScheduleDialog.h"
#include "console/UserGridModel.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "history/HistoryStore.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Protocol.h"

using namespace zentrav::console;

namespace {

// Turns the event loop for up to 5 s until the condition holds, then once more so that pending
// paints land. It returns the condition's final value, not why the loop stopped.
bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return condition();
}

// A discovery reply from a loopback address to the console's port.
void SendReply(const char* from, int port, const std::string& name) {
    // The socket is bound to the given loopback address so the reply comes from it; if binding
    // fails, no reply is sent and the caller is not told.
    const zentrav::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string reply =
        zentrav::protocol::BuildDiscoveryReply(name, std::string(zentrav::protocol::VersionText));
    (void)sendto(fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// grab() renders the widget as it stands, so it must already be shown and have processed its
// events. The result is printed and returned for the ok tally.
bool Save(QWidget& window, const QString& path) {
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// The usage chart of an entry that grew for a month, read from a real
// service (build/bin/ZentravService) whose history file was written first.
bool SaveHistoryChart(QWidget& window, const QString& out) {
    // A real service runs on its own temporary root. Its history file is written before Start, so
    // the chart shows a month of data.
    zentrav::console::testing::RealService service;
    const std::int64_t now = std::time(nullptr);
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    {
        // The store lives in its own block, so it is destroyed before the service starts and reads
        // the file.
        std::filesystem::create_directories(service.Root().Path("data"));
        zentrav::history::HistoryStore store(service.Root().Path("data/history.db"),
                                             [](const std::string&) {});
        // Samples every 2 hours, from 720 hours ago down to now: 720 / 2 + 1 = 361 records.
        for (std::int64_t hours = 30 * 24; hours >= 0; hours -= 2) {
            // days runs from 0 at the oldest sample to 30 at now.
            const double days = static_cast<double>(30 * 24 - hours) / 24;
            // Size in GiB: 5, plus 0.09 per day, a wobble of ±0.15, and a step of 0.6 after day
            // 18. At day 30 that is 5 + 2.7 + 0.6 = 8.3, plus or minus 0.15.
            const auto bytes = static_cast<std::int64_t>(
                (5.0 + 0.09 * days + 0.15 * std::sin(days * 2.1) + (days > 18 ? 0.6 : 0.0)) * gib);
            // The warning rises from 8 to 9 GiB after day 25, against a maximum of 10 GiB. A
            // sample is marked Warning only when its size exceeds the warning in force at that
            // moment.
            const std::int64_t warning = days > 25 ? 9 * gib : 8 * gib;
            const zentrav::history::CheckedEntry entry{
                {"/srv/share/kikaku", "kikaku"},
                0,
                {now - hours * 3600, bytes, warning, 10 * gib,
                 bytes > warning ? zentrav::history::EntryState::Warning
                                 : zentrav::history::EntryState::Normal}};
            // Each sample is recorded at its own time; a failed write abandons the chart and
            // counts as a failed screenshot.
            if (!store.Record({&entry, 1}, now - hours * 3600).ok()) return false;
        }
    }
    if (!service.Start()) return false;
    HistoryChartDialog chart(&window);
    bool shown = false;
    // Connected before ShowEntry so the signal cannot be missed.
    QObject::connect(&chart, &HistoryChartDialog::historyShown, [&] { shown = true; });
    chart.show();
    chart.findChild<QComboBox*>(QStringLiteral("CmbRange"))->setCurrentIndex(1);  // 30 days
    chart.ShowEntry(service.Target(), "/srv/share/kikaku", "kikaku",
                    QStringLiteral("企画部 (/srv/share/kikaku)"));
    if (!WaitFor([&] { return shown; })) return false;
    QApplication::processEvents();
    return Save(chart, out + QStringLiteral("/history-chart.png"));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Any argument count other than one output directory ends with exit code 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: ConsoleScreenshots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;

    // The temporary root holds the tree, the quota table and the data the state reads, and lives
    // until main returns.
    const zentrav::testing::TempRoot root;
    // The own host's entries: a hundred realistic rows over a real tree.
    const zentrav::console::testing::GridTree tree =
        zentrav::console::testing::MakeGridTree(root.Path("tree"));
    {
        zentrav::RecordTable quota;
        zentrav::SetUpProtectedTable(quota);
        zentrav::DefineFields(quota, zentrav::QuotaFields);
        // A hundred generated entries over the real tree become the quota table the window loads
        // at Start.
        for (const zentrav::QuotaEntry& entry : zentrav::console::testing::RealisticEntries(100, tree))
            zentrav::AppendQuotaRow(quota, entry);
        zentrav::testing::WriteFile(root.Path("data/quota.csv"), quota.SaveToText());
    }
    ConsoleState state(root.Root());
    zentrav::console::testing::FakeLocalService service;
    zentrav::console::testing::ScriptedPrompter prompter;
    MainWindow window(state, service, prompter);
    // The screenshots never call the network: the search stays on loopback.
    window.SetDiscovery("127.255.255.255", std::chrono::milliseconds(300));
    // The panel is made with new and handed to the window.
    window.InsertServicePanel(new LocalServicePanel(service));
    window.show();
    window.Start();
    // The first picture is taken only after Start has finished, or after 5 s, which counts as a
    // failure.
    ok &= WaitFor([&] { return window.IsStarted(); });
    ok &= Save(window, out + QStringLiteral("/main-window.png"));

    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PagQuota"));
    // Tab indices paired with the names used in the file names. Tabs 0 and 1 are captured further
    // down, each with its own setup.
    const std::pair<int, const char*> shownPages[] = {{2, "mail1"}, {3, "mail2"}, {4, "popup"}, {5, "env"}};
    for (const auto& [index, name] : shownPages) {
        pages->setCurrentIndex(index);
        QApplication::processEvents();
        ok &= Save(window, out + QStringLiteral("/main-window-") + QString::fromLatin1(name) +
                               QStringLiteral(".png"));
    }

    // The user page at 100 rows, then at 10,000 (scrolled to its end).
    pages->setCurrentIndex(1);
    QApplication::processEvents();
    ok &= Save(window, out + QStringLiteral("/main-window-user.png"));
    auto* grid = window.findChild<QTableView*>(QStringLiteral("GrdQuota"));
    // Scrolls the grid to its right edge for a second picture, then back to 0 before the 10,000
    // rows are loaded.
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    ok &= Save(window, out + QStringLiteral("/main-window-user-release.png"));
    grid->horizontalScrollBar()->setValue(0);
    window.UserGrid().SetEntries(zentrav::console::testing::RealisticEntries(10000, tree), true);
    grid->scrollToBottom();
    QApplication::processEvents();
    ok &= Save(window, out + QStringLiteral("/main-window-user-10000.png"));

    // A fixed clock, so the dialog shows the same dates on every run.
    ScheduleDialog schedule(
        prompter, [] { return QDateTime(QDate(2026, 12, 14), QTime(10, 30)); }, &window);
    schedule.Prepare(
        QStringLiteral("最大容量超ユーザのメール送信間隔設定"),
        {true, QStringLiteral("2026/12/15 08:00:00"), QStringLiteral("2"), QStringLiteral("時間毎")});
    schedule.show();
    // Clicked before the capture, so the picture shows what the button does.
    schedule.findChild<QPushButton*>(QStringLiteral("BtnDtSet"))->click();
    QApplication::processEvents();
    ok &= Save(schedule, out + QStringLiteral("/schedule-dialog.png"));
    schedule.hide();

    AddressDialog addresses(prompter, &window);
    addresses.Fill(QStringLiteral("admin@example.jp, backup@example.jp"));
    addresses.show();
    QApplication::processEvents();
    ok &= Save(addresses, out + QStringLiteral("/address-dialog.png"));
    addresses.hide();

    for (const char* name : {"MnuFile", "MnuEdit", "MnuOption", "MnuHelp"}) {
        auto* menu = window.findChild<QMenu*>(QString::fromLatin1(name));
        // Each menu is popped up near the window's top-left corner and hidden again after its
        // picture.
        menu->popup(window.mapToGlobal(QPoint(10, 30)));
        QApplication::processEvents();
        ok &=
            Save(*menu, out + QStringLiteral("/menu-") + QString::fromLatin1(name) + QStringLiteral(".png"));
        menu->hide();
    }

    // The server list: three services answer a search (on loopback).
    window.SetDiscovery("127.255.255.255", std::chrono::milliseconds(1000));
    bool searched = false;
    // Connected before the click so the end of the search cannot be missed.
    QObject::connect(&window, &MainWindow::searchFinished, [&] { searched = true; });
    pages->setCurrentIndex(0);
    window.findChild<QToolButton*>(QStringLiteral("BtnServerReload"))->click();
    // Three distinct loopback sources; each reply lists one service.
    const char* const servers[][2] = {
        {"127.0.0.2", "fs-tokyo"}, {"127.0.0.3", "fs-osaka"}, {"127.0.0.4", "fs-nagoya"}};
    for (const auto& [from, name] : servers) SendReply(from, root.Port(), name);
    ok &= WaitFor([&] { return searched; });
    ok &= Save(window, out + QStringLiteral("/server-list.png"));

    AddServerDialog add(state, prompter, &window);
    add.show();
    // The four octets go into the fields named MskIp1 to MskIp4.
    const char* const parts[] = {"192", "168", "10", "21"};
    for (int i = 0; i < 4; ++i)
        add.findChild<QLineEdit*>(QStringLiteral("MskIp%1").arg(i + 1))
            ->setText(QString::fromLatin1(parts[i]));
    QApplication::processEvents();
    ok &= Save(add, out + QStringLiteral("/add-server.png"));
    // reject() closes the dialog without adding the server.
    add.reject();

    VersionWindow version(&window);
    version.show();
    QApplication::processEvents();
    ok &= Save(version, out + QStringLiteral("/version-window.png"));

    ok &= zentrav::console::testing::SavePickerScreenshots(window, out);
    ok &= zentrav::console::testing::SaveEditorScreenshots(window, state, prompter, out);
    ok &= SaveHistoryChart(window, out);

    SplashWindow splash;
    splash.show();
    QApplication::processEvents();
    ok &= Save(splash, out + QStringLiteral("/splash-window.png"));
    // Every step runs even after a failure, so one run prints all the files it could not write;
    // the exit code is 1 if any capture or wait failed.
    return ok ? 0 : 1;
}
