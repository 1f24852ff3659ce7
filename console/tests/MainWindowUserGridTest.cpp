// The user page inside the main window: grid edits surviving page switches,
// two real services whose pages never mix however the console switches and
// saves between them, and the release button on the own host's files.
//
// The console reaches every service at its one port, on the service's
// address; two real services on one machine need two ports. Each gets a
// relay on its own loopback address (127.0.0.2, 127.0.0.3) at the console's
// port that passes the connection on to the service's own port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "ConsoleFakes.h"
#include "RealService.h"
#include "TempRoot.h"
#include "UserGridRows.h"
#include "WindowFixture.h"
#include "console/LocalPaths.h"
#include "console/MainWindow.h"
#include "console/UserGridModel.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::FakeLocalService;
using testing::RealService;
using testing::ScriptedPrompter;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;
namespace fs = std::filesystem;

// Passes every connection accepted at address:port on to 127.0.0.1:target,
// both ways, until both sides have closed. Stops (and joins) when destroyed.
class Relay {
public:
    // Binds a listening socket at the given loopback address on the console's port. The acceptor
    // thread starts only when both bind and listen succeed. When Listening() is false, no thread
    // runs and m_pumps stays empty, so the destructor has nothing to join.
    Relay(const char* address, int port, int target) : m_target(target) {
        m_listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        // SO_REUSEADDR lets a later test bind the same address and port even while connections
        // from an earlier relay still linger in TIME_WAIT.
        setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &addr.sin_addr);
        m_ok = bind(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               listen(m_listener.get(), 16) == 0;
        if (m_ok) m_acceptor = std::thread([this] { Accept(); });
    }
    // m_stop is set first, so Accept and every Pump leave their loops within one 50 ms poll. The
    // acceptor is joined before the pumps because only it appends to m_pumps; after that join the
    // vector no longer changes while it is walked.
    ~Relay() {
        m_stop = true;
        if (m_acceptor.joinable()) m_acceptor.join();
        for (std::thread& pump : m_pumps) pump.join();
    }
    [[nodiscard]] bool Listening() const { return m_ok; }

private:
    void Accept() {
        while (!m_stop) {
            pollfd ready{m_listener.get(), POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            UniqueFd client(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client.valid()) continue;
            UniqueFd service(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(m_target));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(service.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
            // Both descriptors are moved into the mutable lambda, so the pump thread owns them.
            // They stay open as long as the thread's callable lives, which covers the whole of
            // Pump.
            m_pumps.emplace_back(
                [this, a = std::move(client), b = std::move(service)]() mutable { Pump(a.get(), b.get()); });
        }
    }
    // Copies each direction on its own: open[0] is a to b, open[1] is b to a. When a read returns
    // 0 or fails, or a send fails, only that direction closes. The destination's write half is
    // then shut down, so its peer sees end of stream while the reverse direction keeps flowing.
    // The loop ends when both directions are closed, when the relay stops, or after 60 s.
    void Pump(int a, int b) {
        bool open[2] = {true, true};  // a -> b, b -> a
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((open[0] || open[1]) && !m_stop && std::chrono::steady_clock::now() < deadline) {
            // A closed direction asks for no events. poll can still report POLLHUP or POLLERR on
            // it, which the open[] check below filters out.
            pollfd fds[2] = {{a, static_cast<short>(open[0] ? POLLIN : 0), 0},
                             {b, static_cast<short>(open[1] ? POLLIN : 0), 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            for (int side = 0; side < 2; ++side) {
                // POLLHUP and POLLERR are handled like readable data. The read then returns 0 or
                // -1 and the direction closes, instead of being polled again forever.
                if (!open[side] || (fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const int from = side == 0 ? a : b;
                const int to = side == 0 ? b : a;
                char buffer[16384];
                // At most one 16 KiB read per ready side per round. A larger message arrives over
                // several rounds, in order.
                const ssize_t got = read(from, buffer, sizeof buffer);
                if (got <= 0 || !SendAll(to, buffer, static_cast<std::size_t>(got))) {
                    open[side] = false;
                    shutdown(to, SHUT_WR);
                }
            }
        }
    }
    // Repeats send until every byte has gone, because a stream send may take only part of the
    // buffer. MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
    // SIGPIPE, which would end the test process.
    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    UniqueFd m_listener;
    int m_target;
    bool m_ok = false;
    // Atomic because the destructor writes it on the test thread while the acceptor and pump
    // threads read it.
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;  // touched by the acceptor only, joined after it
};

// Builds a quota row with fixed sizes: maximum 100, warning 80, current 10, unit 1. The alias is
// the user name plus "-alias", so "b2" becomes "b2-alias", as the save checks expect. restrict "1"
// marks the row write-restricted; the default is "0".
QuotaEntry Entry(const std::string& user, const std::string& path, const std::string& restrict = "0") {
    QuotaEntry entry;
    entry.userName = user;
    entry.userAlias = user + "-alias";
    entry.path = path;
    entry.maximum.text = "100";
    entry.warningSize.text = "80";
    entry.currentSize.text = "10";
    entry.unit.text = "1";
    entry.restrictWrites.text = restrict;
    entry.warned.text = "0";
    entry.over.text = "0";
    entry.ownerBased.text = "0";
    entry.messageSet.text = "0";
    return entry;
}

// Rows are appended in the order of the entries, so the first entry becomes table row 1.
RecordTable QuotaTable(const std::vector<QuotaEntry>& entries) {
    RecordTable quota;
    SetUpProtectedTable(quota);
    DefineFields(quota, QuotaFields);
    for (const QuotaEntry& entry : entries) AppendQuotaRow(quota, entry);
    return quota;
}

// One environment row. The POP password is derived from the server name: "smtp.a.example" gives
// "secret-of-smtp.a.example". This lets a test tell which service's row a page is showing.
RecordTable EnvTable(const std::string& smtpServer) {
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    env.SetValue(fields::env::SmtpServer, smtpServer);
    env.SetValue(fields::env::SmtpPort, "25");
    env.SetValue(fields::env::PopPort, "110");
    env.SetValue(fields::env::PopPassword, "secret-of-" + smtpServer);
    return env;
}

// Walks rows 1 through RowCount and renders each as "name/alias", for example "taro/edited", so a
// whole table compares as one vector.
std::vector<std::string> Users(const RecordTable& quota) {
    std::vector<std::string> users;
    for (int row = 1; row <= quota.RowCount(); ++row)
        users.push_back(QuotaEntryFromRow(quota, row).userName + "/" +
                        QuotaEntryFromRow(quota, row).userAlias);
    return users;
}

class UserPage : public testing::WindowFixture {
protected:
    void Start() {
        StartWindow(200ms);
        ASSERT_TRUE(Started());
    }
    // SaveSelectedService reports its result through the callback. qWaitFor keeps the event loop
    // turning for up to 30 s until that callback has run. The result is true only if it ran and
    // reported success. On failure, the last message shown to the user is attached to the test
    // failure.
    bool Save() {
        std::optional<bool> saved;
        window->SaveSelectedService([&](bool ok) { saved = ok; });
        const bool ok = QTest::qWaitFor([&] { return saved.has_value(); }, 30000) && *saved;
        if (!ok && !prompter.told.empty()) ADD_FAILURE() << prompter.told.back().toStdString();
        return ok;
    }
    // Index 0 is the own host. The servers follow in the order WriteServers lists them, so with
    // two servers Node(1) is fs-a and Node(2) is fs-b.
    QTreeWidgetItem* Node(int i) { return Child<QTreeWidget>("TreQuota")->topLevelItem(i); }
    QTabWidget* Pages() { return Child<QTabWidget>("PagQuota"); }
    UserGridModel& Grid() { return window->UserGrid(); }
    // Release buttons are found by their object-name prefix, so the count is how many rows
    // currently show one.
    QList<QAbstractButton*> ReleaseButtons() {
        QList<QAbstractButton*> found;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->objectName().startsWith(QStringLiteral("BtnRelease_"))) found << button;
        return found;
    }
    // Copies the row's entry, changes only its alias and writes it back. at() throws for a row
    // outside the grid.
    void EditAlias(int row, const std::string& alias) {
        QuotaEntry entry = Grid().Entries().at(static_cast<std::size_t>(row));
        entry.userAlias = alias;
        Grid().SetEntry(row, entry);
    }
};

TEST_F(UserPage, AtTheDefaultSizeNumbersAreWholeAndTheRestrictionColumnIsInView) {
    const testing::GridTree tree = testing::MakeGridTree(root.Path("tree"));
    Start();
    Grid().SetEntries(testing::RealisticEntries(100, tree), true);
    // Tab 1 is the user page that holds the grid.
    Pages()->setCurrentIndex(1);
    QApplication::processEvents();
    auto* view = Child<QTableView>("GrdQuota");
    ASSERT_NE(view, nullptr);
    const int viewWidth = view->viewport()->width();

    // What the grid's own delegate needs to draw a cell uncut: the number and its marker.
    QStyleOptionViewItem option;
    // The option is built from the view itself, so the delegate's sizeHint matches what it
    // actually paints. All 100 rows are checked for each number column.
    option.initFrom(view);
    option.widget = view;
    option.decorationSize = view->iconSize();
    for (int row = 0; row < Grid().rowCount(); ++row)
        for (const int column :
             {UserGridModel::MaximumColumn, UserGridModel::WarningColumn, UserGridModel::CurrentColumn}) {
            const QModelIndex cell = Grid().index(row, column);
            const int needed = view->itemDelegate()->sizeHint(option, cell).width();
            EXPECT_GE(view->columnWidth(column), needed)
                << "row " << row + 1 << " column " << column << " " << cell.data().toString().toStdString();
        }
    // The restriction column's right edge, in viewport coordinates, must lie within the viewport.
    // A horizontal scroll maximum of 0 confirms that nothing needs scrolling.
    const int restrictEnd = view->columnViewportPosition(UserGridModel::RestrictColumn) +
                            view->columnWidth(UserGridModel::RestrictColumn);
    QString widths;
    for (int column = 0; column < UserGridModel::ColumnCount; ++column)
        widths += QString::number(view->columnWidth(column)) + QLatin1Char(' ');
    EXPECT_LE(restrictEnd, viewWidth)
        << "書込制限 needs horizontal scrolling; widths " << widths.toStdString();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    ASSERT_FALSE(ReleaseButtons().isEmpty());
    // Each release button's right edge, mapped into the viewport, must also fit inside it.
    for (const QAbstractButton* button : ReleaseButtons())
        EXPECT_LE(button->mapTo(view->viewport(), QPoint(button->width(), 0)).x(), viewWidth)
            << button->objectName().toStdString();

    // Paths keep both ends; the whole path is in the tooltip.
    EXPECT_EQ(view->textElideMode(), Qt::ElideMiddle);
    const QModelIndex path = Grid().index(0, UserGridModel::PathColumn);
    EXPECT_EQ(path.data(Qt::ToolTipRole).toString(), QString::fromStdString(Grid().Entries()[0].path));
    EXPECT_GE(view->columnWidth(UserGridModel::PathColumn), 80);
}

TEST_F(UserPage, GridEditsSurviveSwitchingToAnotherPageAndBack) {
    WriteFile(root.Path("data/quota.csv"), QuotaTable({Entry("taro", "/nonexistent/taro")}).SaveToText());
    Start();
    Pages()->setCurrentIndex(1);
    // Switching the tab moves the tree to the matching node: tab 1 is child 0 of the own host.
    EXPECT_EQ(Child<QTreeWidget>("TreQuota")->currentItem(), Node(0)->child(0)) << "the tab selects its node";
    EXPECT_TRUE(Child<QToolButton>("BtnUser")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("BtnReload")->isEnabled()) << "the own host's user page";
    ASSERT_EQ(Grid().Entries().size(), 1u);
    EditAlias(0, "edited");
    // Setting row 1 while the grid holds one row appends a second row, as the size check of 2
    // below shows.
    Grid().SetEntry(1, Entry("jiro", "/nonexistent/jiro"));

    // Tab 3 selects child 2. There the user, import, edit and reload controls are off, while the
    // log and updater stay on for the own host. The own host cannot be deleted.
    Pages()->setCurrentIndex(3);
    EXPECT_EQ(Child<QTreeWidget>("TreQuota")->currentItem(), Node(0)->child(2));
    EXPECT_FALSE(Child<QToolButton>("BtnUser")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("BtnImport")->isEnabled());
    EXPECT_FALSE(Child<QMenu>("MnuEdit")->menuAction()->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("BtnReload")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("BtnLog")->isEnabled()) << "the own host's log";
    EXPECT_TRUE(Child<QToolButton>("BtnPelnor")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("BtnServerDel")->isEnabled());
    Pages()->setCurrentIndex(1);
    ASSERT_EQ(Grid().Entries().size(), 2u) << "the same server is not filled again";
    EXPECT_EQ(Grid().Entries()[0].userAlias, "edited");
    EXPECT_EQ(Grid().Entries()[1].userName, "jiro");

    // The save writes the grid's entries, their state cells as read.
    ASSERT_TRUE(Save());
    RecordTable saved;
    SetUpProtectedTable(saved);
    ASSERT_TRUE(saved.LoadFromFile(root.Path("data/quota.csv")));
    EXPECT_EQ(Users(saved), (std::vector<std::string>{"taro/edited", "jiro/jiro-alias"}));
    EXPECT_EQ(QuotaEntryFromRow(saved, 1).currentSize.text, "10");
}

TEST_F(UserPage, TwoRealServicesNeverMixTheirPagesAcrossSwitchesAndSaves) {
    RealService a, b;
    a.WriteTable(paths::Quota, QuotaTable({Entry("a1", "/srv/a1"), Entry("a2", "/srv/a2")}));
    a.WriteTable(paths::Env, EnvTable("smtp.a.example"));
    b.WriteTable(paths::Quota, QuotaTable({Entry("b1", "/srv/b1")}));
    // b has no environment row at all: its page must not show a's.
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    const Relay toA("127.0.0.2", root.Port(), a.Root().Port());
    const Relay toB("127.0.0.3", root.Port(), b.Root().Port());
    ASSERT_TRUE(toA.Listening() && toB.Listening());
    WriteServers({{"fs-a", "127.0.0.2"}, {"fs-b", "127.0.0.3"}});
    Start();
    ASSERT_EQ(Child<QTreeWidget>("TreQuota")->topLevelItemCount(), 3);
    auto* tree = Child<QTreeWidget>("TreQuota");
    auto* smtp = Child<QLineEdit>("EdtSmtpServer");

    // Selecting a remote node loads that service. Settled waits for the load before the checks.
    tree->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 1);
    EXPECT_FALSE(Grid().IsLocalServer());
    EXPECT_FALSE(Child<QToolButton>("BtnReload")->isEnabled()) << "no measuring of a remote server's paths";
    // An added server: removable, no updater, no log.
    EXPECT_FALSE(Child<QToolButton>("BtnLog")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("BtnPelnor")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("BtnServerDel")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("BtnUser")->isEnabled()) << "its user page";
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.a.example"));
    EditAlias(0, "a1-edited");
    ASSERT_TRUE(Save());

    tree->setCurrentItem(Node(2)->child(0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 2);
    ASSERT_EQ(Grid().Entries().size(), 1u);
    EXPECT_EQ(Grid().Entries()[0].userName, "b1");
    EXPECT_EQ(smtp->text(), QString()) << "b has no environment row: the page starts afresh";
    // Appends b2, giving b two rows in the grid.
    Grid().SetEntry(1, Entry("b2", "/srv/b2"));
    smtp->setText(QStringLiteral("smtp.b.example"));
    // Its empty row's ports are shown empty; a save asks for real ones.
    Child<QLineEdit>("EdtSmtpPort")->setText(QStringLiteral("25"));
    Child<QLineEdit>("EdtPopPort")->setText(QStringLiteral("110"));
    ASSERT_TRUE(Save());

    // Back to a: read before, so shown from its slot (with the saved edit).
    tree->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 1);
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.a.example"));
    ASSERT_EQ(Grid().Entries().size(), 2u);
    EXPECT_EQ(Grid().Entries()[0].userAlias, "a1-edited");
    EditAlias(1, "a2-edited");
    ASSERT_TRUE(Save());
    // The server information page of b leaves a selected: its save still goes to a.
    tree->setCurrentItem(Node(2));
    EXPECT_EQ(state->SelectedService(), 2) << "b is loaded: its page 0 shows it";
    tree->setCurrentItem(Node(1)->child(0));
    ASSERT_EQ(state->SelectedService(), 1);
    ASSERT_TRUE(Save());
    EXPECT_TRUE(prompter.told.empty()) << (prompter.told.empty() ? "" : prompter.told[0].toStdString());
    // a's derived password confirms that the environment page shows a's row again.
    EXPECT_EQ(Child<QLineEdit>("EdtPopPasswd")->text(), QStringLiteral("secret-of-smtp.a.example"));

    // The own host has no environment file: its page starts from the
    // initial values, not from a's password and server.
    tree->setCurrentItem(Node(0)->child(4));
    ASSERT_EQ(state->SelectedService(), 0);
    EXPECT_EQ(smtp->text(), QString());
    EXPECT_EQ(Child<QLineEdit>("EdtPopPasswd")->text(), QString());
    EXPECT_EQ(Child<QLineEdit>("EdtFromMail")->text(), QStringLiteral("zentrav@localhost"));

    // Both services are read directly, bypassing the window, to confirm that each received only
    // its own edits.
    const ReadAllResult readA = ReadAllTables(a.Target());
    const ReadAllResult readB = ReadAllTables(b.Target());
    ASSERT_TRUE(readA.loaded && readB.loaded);
    EXPECT_EQ(Users(readA.tables.quota), (std::vector<std::string>{"a1/a1-edited", "a2/a2-edited"}));
    EXPECT_EQ(Users(readB.tables.quota), (std::vector<std::string>{"b1/b1-alias", "b2/b2-alias"}));
    // Reads the SMTP server cell of table row 1.
    auto smtpOf = [](const RecordTable& env) {
        return env.GetCell(env.FieldNumber(fields::env::SmtpServer), 1);
    };
    EXPECT_EQ(smtpOf(readA.tables.env), "smtp.a.example");
    EXPECT_EQ(smtpOf(readB.tables.env), "smtp.b.example");
}

TEST_F(UserPage, RemoteTablesWithBadSizesAreNotShownAndStayUnread) {
    RealService a;
    QuotaEntry bad = Entry("a1", "/srv/a1");
    // A current size that is not a number makes the remote table unusable.
    bad.currentSize.text = "12abc";
    a.WriteTable(paths::Quota, QuotaTable({bad}));
    ASSERT_TRUE(a.Start());
    const Relay toA("127.0.0.2", root.Port(), a.Root().Port());
    ASSERT_TRUE(toA.Listening());
    WriteServers({{"fs-a", "127.0.0.2"}});
    WriteFile(root.Path("data/quota.csv"), QuotaTable({Entry("local", "/nonexistent/l")}).SaveToText());
    Start();
    Child<QTreeWidget>("TreQuota")->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    // Exactly one message, naming the dir_now field, is shown. The own host stays selected, the
    // node keeps its Added mark, the grid keeps the local entry, and the tab returns to page 0.
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("dir_now"))) << prompter.told[0].toStdString();
    EXPECT_EQ(state->SelectedService(), 0) << "the own host stays selected";
    EXPECT_EQ(Node(1)->data(0, Qt::UserRole).toInt(), static_cast<int>(ServerMark::Added));
    ASSERT_EQ(Grid().Entries().size(), 1u);
    EXPECT_EQ(Grid().Entries()[0].userName, "local");
    EXPECT_EQ(Pages()->currentIndex(), 0);
}

TEST_F(UserPage, LocalBadSizesAreShownAsZeroWithAMessage) {
    QuotaEntry bad = Entry("taro", "/nonexistent/taro");
    // A maximum that is not a number is shown as "0M" after one message naming dir_max, and the
    // window keeps running.
    bad.maximum.text = "ten";
    WriteFile(root.Path("data/quota.csv"), QuotaTable({bad}).SaveToText());
    Start();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("dir_max")));
    EXPECT_EQ(Grid().index(0, UserGridModel::MaximumColumn).data().toString(), QStringLiteral("0M"));
    EXPECT_TRUE(window->isVisible()) << "the console goes on";
}

TEST_F(UserPage, ReleaseButtonGivesTheOwnersWriteBitBackOnTheOwnHostOnly) {
    // Handing a directory to uid 1 with chown needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: gives a directory to the account daemon";
    // A root-owned tree with one directory of daemon's (uid 1), restricted.
    const std::string tree = root.Path("tree");
    fs::create_directories(tree);
    ASSERT_EQ(chmod(tree.c_str(), 0755), 0);
    const std::string home = tree + "/daemon-home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), 1, 0), 0);
    ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    // Masks the permission bits plus setuid, setgid and sticky, so the value compares directly
    // with octal modes such as 0555.
    auto modeOf = [&] {
        struct stat st {};
        EXPECT_EQ(stat(home.c_str(), &st), 0);
        return st.st_mode & 07777;
    };

    RealService remote;
    // The remote service holds the same restricted row, to show that remote rows never get a
    // button.
    remote.WriteTable(paths::Quota, QuotaTable({Entry("daemon", home, "1")}));
    ASSERT_TRUE(remote.Start());
    const Relay toRemote("127.0.0.2", root.Port(), remote.Root().Port());
    ASSERT_TRUE(toRemote.Listening());
    WriteServers({{"fs-remote", "127.0.0.2"}});
    // Row 1, root's tree with restrict "0", gets no button. Row 2, daemon's home with restrict
    // "1", does. Its name BtnRelease_2 uses the 1-based row number.
    WriteFile(root.Path("data/quota.csv"),
              QuotaTable({Entry("root", tree), Entry("daemon", home, "1")}).SaveToText());
    Start();
    Pages()->setCurrentIndex(1);
    ASSERT_EQ(ReleaseButtons().size(), 1);
    QAbstractButton* release = ReleaseButtons()[0];
    EXPECT_EQ(release->objectName(), QStringLiteral("BtnRelease_2"));
    EXPECT_EQ(release->text(), QStringLiteral("解除"));
    EXPECT_EQ(release->size(), QSize(28, 16));
    EXPECT_EQ(Grid().index(1, UserGridModel::RestrictColumn).data().toString(), QStringLiteral("Yes"));

    // No: nothing changes.
    release->click();
    // The question names the home path and the daemon user, with CRLF line breaks, and offers Yes
    // as the default. The mode stays 0555.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text,
              QStringLiteral("この操作は書込制限されている現在の状態を解除します。\r\n(") +
                  QString::fromStdString(home) +
                  QStringLiteral(" ディレクトリに対するdaemon ユーザの書込権限を付与します。)\r\n"
                                 "書込制限を解除してよろしいですか？"));
    EXPECT_EQ(prompter.asked[0].defaultAnswer, Answer::Yes);
    EXPECT_EQ(modeOf(), 0555u);
    ASSERT_EQ(ReleaseButtons().size(), 1);

    // The same row on a remote server: this host's directory is not its business.
    Child<QTreeWidget>("TreQuota")->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 1);
    ASSERT_EQ(Grid().Entries().size(), 1u);
    EXPECT_TRUE(ReleaseButtons().isEmpty());
    EXPECT_FALSE(Grid().ShowsReleaseButton(0));

    // Returning to the own host's user page brings the button back.
    Child<QTreeWidget>("TreQuota")->setCurrentItem(Node(0)->child(0));
    ASSERT_EQ(state->SelectedService(), 0);
    ASSERT_EQ(ReleaseButtons().size(), 1);
    // With Yes queued, the click gives the owner's write bit back: 0555 becomes 0755. The button
    // then disappears and the probe no longer reports the directory as restricted. The row's
    // restriction setting stays "Yes" because it is stored separately from the directory's mode.
    prompter.answers.push_back(Answer::Yes);
    ReleaseButtons()[0]->click();
    EXPECT_EQ(modeOf(), 0755u);
    EXPECT_TRUE(ReleaseButtons().isEmpty());
    EXPECT_FALSE(HostPathProbe().IsWriteRestricted("daemon", home));
    EXPECT_EQ(Grid().index(1, UserGridModel::RestrictColumn).data().toString(), QStringLiteral("Yes"))
        << "the restriction setting itself stays";
    EXPECT_TRUE(prompter.told.empty());
}

}  // namespace
}  // namespace zentrav::console
