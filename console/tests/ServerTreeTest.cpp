// The server tree of the main window against scripted services on loopback
// addresses (127.0.0.x at the console's port) and broadcast replies sent to
// the console's UDP port: the search, the marks, reading and saving a remote
// server's tables, and removing an added server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <memory>

#include "ConsoleFakes.h"
#include "ScriptedPeer.h"
#include "TempRoot.h"
#include "WindowFixture.h"
#include "console/AddServerDialog.h"
#include "console/DiscoveryListener.h"
#include "console/MainWindow.h"
#include "console/UserGridModel.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/records.h"
#include "protocol/CommaText.h"
#include "protocol/DiscoveryDatagram.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::FakeLocalService;
using testing::ScriptedPeer;
using testing::ScriptedPrompter;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;
using Replies = std::optional<std::vector<std::string>>;

// A service with the given version and users, answering every request; a
// write is answered with the number of records it carried.
ScriptedPeer::Answer TableService(const std::string& name, const std::string& version,
                                  const std::vector<std::string>& users) {
    // Shared by every copy of the returned answer, so the record count survives from one call to
    // the next. A start marker resets it and the end marker reports it.
    auto written = std::make_shared<int>(0);
    // Every reply line starts with the service name and the request, joined and followed by |, so
    // each answer names the service and the request it belongs to.
    return [=](const protocol::Line& line) -> Replies {
        const std::string head = name + "|" + line.request + "|";
        if (line.request == "read ver")
            return std::vector<std::string>{head + "\"" + version + "\"", head + "read ver end"};
        if (line.request == "read user") {
            // The start line carries the user count. Two users give start|2, then two user rows,
            // then the end line.
            std::vector<std::string> out{head + "read user start|" + std::to_string(users.size())};
            for (const std::string& user : users)
                out.push_back(head + protocol::EncodeCommaText({user, "alias"}));
            out.push_back(head + "read user end");
            return out;
        }
        // A start line with a count of 0 and the end line, so the service reports no message rows.
        if (line.request == "read msg")
            return std::vector<std::string>{head + "read msg start|0", head + "read msg end"};
        if (line.request == "read env") {
            // A full environment row as a service keeps it: the page refuses
            // to save ports outside 1-65535.
            std::vector<std::string> env(EnvFields.size());
            // Puts a value at its field's position in EnvFields, so the row keeps the service's
            // field order. Fields that are never set stay empty.
            const auto set = [&](std::string_view field, std::string value) {
                for (std::size_t i = 0; i < EnvFields.size(); ++i)
                    if (EnvFields[i] == field) env[i] = std::move(value);
            };
            set(fields::env::SmtpServer, "smtp." + name);
            set(fields::env::SmtpPort, "25");
            set(fields::env::PopPort, "110");
            // One environment row, then the end line.
            return std::vector<std::string>{head + protocol::EncodeCommaText(env), head + "read env end"};
        }
        // Any write opens with its start marker. Resetting here makes a second save count only its
        // own records.
        if (line.payload == protocol::StartMarker(line.request)) {
            *written = 0;
            return std::nullopt;
        }
        // For example, a start marker, two user rows and the end marker get one reply: the end
        // marker followed by |2. A write env is closed with a fixed end line that has no count.
        if (line.payload == protocol::EndMarker(line.request)) {
            if (line.request == "write env") return std::vector<std::string>{head + "write env end"};
            return std::vector<std::string>{head + line.payload + "|" + std::to_string(*written)};
        }
        // Every line of a write that is not a marker counts as one record.
        ++*written;
        return std::nullopt;
    };
}

// Sends a discovery reply from address to the console's port.
void SendReply(const char* from, int port, const std::string& name, const std::string& version) {
    const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string reply = protocol::BuildDiscoveryReply(name, version);
    // In this void helper, a failed ASSERT only returns from the helper. The caller keeps running.
    ASSERT_GT(sendto(fd.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              0);
}

class ServerTree : public testing::WindowFixture {
protected:
    // Starts the window; during collect the test may send replies.
    void Start(std::chrono::milliseconds collect = 300ms) { StartWindow(collect); }

    // Finds the server tree by its object name on each call.
    QTreeWidget* Tree() { return window->findChild<QTreeWidget*>(QStringLiteral("TreQuota")); }
    QTreeWidgetItem* Node(int i) { return Tree()->topLevelItem(i); }
    // The mark is the int stored in UserRole of column 0. These tests expect 8 for a listed server
    // whose tables are unread and 9 once they have been read.
    int Mark(int i) { return Node(i)->data(0, Qt::UserRole).toInt(); }
    // Field 1, row 1 of the quota table in a server's slot. Rows count from 1, so this is the
    // first user.
    std::string User(int slot) { return state->Slot(slot).quota.GetCell(1, 1); }
    // Reads data/server.csv back from disk, so the checks see what was saved and not the window's
    // in-memory list.
    RecordTable ServerFile() {
        RecordTable servers;
        SetUpPlainCsvTable(servers);
        EXPECT_TRUE(servers.LoadFromFile(root.Path("data/server.csv")));
        return servers;
    }
};

// The version text the tests treat as current. Services built with this version are listed and
// saved to.
const std::string Current(protocol::VersionText);

TEST_F(ServerTree, SearchListsRepliesInsideTheWindowAndProbedRowsAndDropsTheUnreachableOnes) {
    ScriptedPeer live(TableService("fs-live", Current, {"taro"}), "127.0.0.2", root.Port());
    ScriptedPeer old(TableService("fs-old", "Zentrav Advanced Server 2.10", {}), "127.0.0.4", root.Port());
    WriteServers({{"fs-live", "127.0.0.2"}, {"fs-down", "127.0.0.3"}, {"fs-old", "127.0.0.4"}});
    // A 1.5 s collect window. The replies timed at 150 ms and 200 ms arrive inside it.
    Start(1500ms);
    QTimer::singleShot(150ms, [&] { SendReply("127.0.0.5", root.Port(), "fs-bcast", Current); });
    QTimer::singleShot(
        200ms, [&] { SendReply("127.0.0.6", root.Port(), "fs-2.10", "Zentrav Advanced Server 2.10"); });
    ASSERT_TRUE(Started());

    // Three nodes: the own host at 0, the broadcast fs-bcast and the probed fs-live. fs-down is
    // unreachable, and fs-old and fs-2.10 report the older version, so none of these three is
    // listed.
    ASSERT_EQ(Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(Node(1)->text(0), QStringLiteral("fs-bcast"));
    EXPECT_EQ(Node(2)->text(0), QStringLiteral("fs-live"));
    EXPECT_EQ(Mark(0), 5);
    EXPECT_EQ(Mark(1), 6);
    EXPECT_EQ(Mark(2), 8);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Node(i)->childCount(), 5);
    // The one message names fs-down but not fs-old. A row with the older version is left out of
    // the tree without any message.
    ASSERT_EQ(prompter.told.size(), 1u) << "one message for the unreachable rows";
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("fs-down")));
    EXPECT_FALSE(prompter.told[0].contains(QStringLiteral("fs-old")));
    // server.csv keeps two rows, fs-live and then fs-old. Only the unreachable fs-down is removed
    // from the file.
    const RecordTable servers = ServerFile();
    ASSERT_EQ(servers.RowCount(), 2);
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::ServerName), 2), "fs-old");

    // A reply after the collect window is not listed.
    bool arrived = false;
    // Waiting for the listener's signal shows the late datagram did arrive. The unchanged counts
    // that follow therefore mean it was ignored, not lost.
    QObject::connect(&window->Listener(), &DiscoveryListener::datagramReceived, [&] { arrived = true; });
    SendReply("127.0.0.7", root.Port(), "fs-late", Current);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived; }, 5000));
    EXPECT_EQ(Tree()->topLevelItemCount(), 3);
    // The found-services table also stays at three rows.
    EXPECT_EQ(state->FoundServices().RowCount(), 3);

    // An unread server's node on page 0 shows its facts; the selection stays.
    Tree()->setCurrentItem(Node(2));
    auto* grid = window->findChild<QTableWidget*>(QStringLiteral("GrdQuotaServer"));
    ASSERT_NE(grid, nullptr);
    // Header and cells carry a leading ideographic space or plain space, and the checks match it
    // exactly.
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("\u3000項目"));
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral(" サーバ名称"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral(" fs-live"));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral(" 127.0.0.2"));
    EXPECT_EQ(grid->item(2, 1)->text(), QStringLiteral(" ") + QString::fromStdString(Current));
    // Showing an unread server's facts reads nothing. The pages stay on service 0, and the mark
    // stays 8.
    EXPECT_EQ(state->SelectedService(), 0);
    EXPECT_EQ(Mark(2), 8);

    // Index 1 of the name type relabels the nodes by address. Order and marks do not change.
    window->findChild<QComboBox*>(QStringLiteral("CmbNameType"))->setCurrentIndex(1);
    EXPECT_EQ(Node(1)->text(0), QStringLiteral("127.0.0.5"));
    EXPECT_EQ(Node(2)->text(0), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(Mark(2), 8);
}

TEST_F(ServerTree, ARemoteServersPageReadsItsTablesAndSavingSendsThemBack) {
    ScriptedPeer live(TableService("fs-live", Current, {"taro", "jiro"}), "127.0.0.2", root.Port());
    WriteServers({{"fs-live", "127.0.0.2"}});
    Start();
    ASSERT_TRUE(Started());
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);

    // Selecting a child node of fs-live starts the read of its tables, which the checks below
    // depend on.
    Tree()->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    // After the read, the mark is 9, the service sits in slot 1, and page 1 of PagQuota is shown.
    EXPECT_EQ(Mark(1), 9);
    EXPECT_EQ(state->SelectedService(), 1);
    EXPECT_EQ(window->findChild<QTabWidget*>(QStringLiteral("PagQuota"))->currentIndex(), 1);
    ASSERT_EQ(state->Slot(1).quota.RowCount(), 2);
    EXPECT_EQ(User(1), "taro");
    EXPECT_TRUE(prompter.told.empty());

    // An edit in the user grid; the save takes the grid's entries.
    ASSERT_EQ(window->UserGrid().Entries().size(), 2u);
    // A copy of the second entry is edited and written back through SetEntry, so the sent data
    // shows whether the save takes the grid or the slot's table.
    zentrav::QuotaEntry second = window->UserGrid().Entries()[1];
    second.userAlias = "changed";
    window->UserGrid().SetEntry(1, second);
    std::optional<bool> saved;
    window->SaveSelectedService([&](bool ok) { saved = ok; });
    // Waits up to 30 s for the save callback.
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, 30000));
    EXPECT_TRUE(*saved);
    EXPECT_TRUE(prompter.told.empty());
    int records = 0;
    bool changedSent = false;
    // Counts the rows sent under write user. Lines whose payload begins with the request name are
    // the start and end markers and are skipped. Two users give 2 records, and one of them must
    // carry the changed alias.
    for (const protocol::Line& line : live.Received()) {
        if (line.request != "write user" || line.payload.starts_with("write user")) continue;
        ++records;
        changedSent = changedSent || line.payload.find("changed") != std::string::npos;
    }
    EXPECT_EQ(records, 2);
    EXPECT_TRUE(changedSent);
}

TEST_F(ServerTree, MessageSetEditsAcrossTheThreeListsReachARemoteService) {
    ScriptedPeer live(TableService("fs-msg", Current, {"taro"}), "127.0.0.2", root.Port());
    WriteServers({{"fs-msg", "127.0.0.2"}});
    Start();
    ASSERT_TRUE(Started());
    // Selects fs-msg's second child node, which reads its tables like the first child does.
    Tree()->setCurrentItem(Node(1)->child(1));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 1);

    // Set 1 on the warning page, set 3 through the popup list, set 9 through
    // the release list (items are sets 1 to 9): each list switch writes the
    // shown set back first.
    window->findChild<QLineEdit*>(QStringLiteral("EdtKeikokuSubject"))->setText(QStringLiteral("警告 一"));
    // Index 2 is set 3, because the list's items start at set 1. The switch writes set 1's edited
    // subject back before set 3 is shown.
    window->findChild<QComboBox*>(QStringLiteral("CmbMsgNoPopUp"))->setCurrentIndex(2);
    window->findChild<QLineEdit*>(QStringLiteral("EdtKeikokuSubject"))->setText(QStringLiteral("warn three"));
    // Index 8 is set 9. The edit to set 3 is written back before set 9 is shown.
    window->findChild<QComboBox*>(QStringLiteral("CmbMsgNoRelease"))->setCurrentIndex(8);
    window->findChild<QLineEdit*>(QStringLiteral("EdtOverSubject"))->setText(QStringLiteral("over nine"));
    std::optional<bool> saved;
    window->SaveSelectedService([&](bool ok) { saved = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.has_value(); }, 30000));
    ASSERT_TRUE(*saved) << (prompter.told.empty() ? "" : qPrintable(prompter.told.front()));

    // Position of a field name in MsgFields. A name that is not there gives MsgFields.size().
    const auto index = [](std::string_view field) {
        return static_cast<std::size_t>(std::find(MsgFields.begin(), MsgFields.end(), field) -
                                        MsgFields.begin());
    };
    // The message rows the service received, by message set.
    std::map<std::string, std::vector<std::string>> sent;
    for (const protocol::Line& line : live.Received()) {
        if (line.request != "write msg" || line.payload.starts_with("write msg")) continue;
        // Rows are keyed by their MessageSet value, so a set sent twice would collapse into one
        // map entry.
        std::vector<std::string> row = protocol::ParseCommaText(line.payload);
        ASSERT_EQ(row.size(), MsgFields.size());
        sent[row[index(fields::msg::MessageSet)]] = std::move(row);
    }
    // The service reported no message rows, yet the save sends all ten sets.
    ASSERT_EQ(sent.size(), 10u) << "sets 0 to 9, each once";
    const std::size_t warning = index(fields::msg::WarningSubject);
    const std::size_t over = index(fields::msg::OverSubject);
    // The set 1 subject is sent converted from UTF-8.
    EXPECT_EQ(sent["1"][warning], Utf8ToEuc("警告 一")) << "the service takes EUC-JP";
    EXPECT_EQ(sent["3"][warning], "warn three");
    EXPECT_EQ(sent["9"][over], "over nine");
    // Set 3's over subject differs from set 9's, so the set 9 edit stayed in set 9.
    EXPECT_NE(sent["3"][over], "over nine");
}

TEST_F(ServerTree, AReadThatGoesSilentMidwayLeavesTheNodeUnloadedAndThePagesAsTheyWere) {
    // Users arrive, then the service says nothing more about its messages.
    ScriptedPeer::Answer full = TableService("fs-slow", Current, {"taro", "jiro"});
    ScriptedPeer slow(
        [full](const protocol::Line& line) -> Replies {
            if (line.request == "read msg") return std::vector<std::string>{};
            return full(line);
        },
        "127.0.0.2", root.Port());
    WriteServers({{"fs-slow", "127.0.0.2"}});
    Start();
    ASSERT_TRUE(Started());
    // A 700 ms exchange limit makes the silent message read give up.
    window->SetExchangeLimit(700ms);
    auto* serverName = window->findChild<QLabel*>(QStringLiteral("PnlServerName"));
    ASSERT_NE(serverName, nullptr);
    const QString shownName = serverName->text();

    Tree()->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    // The read failed partway. Of the checks below, only the users already received survive it.
    EXPECT_EQ(Mark(1), 8) << "still not loaded: the next use reads again";
    EXPECT_EQ(state->SelectedService(), 0) << "the pages keep showing the own host";
    EXPECT_EQ(window->findChild<QTabWidget*>(QStringLiteral("PagQuota"))->currentIndex(), 0);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(state->Slot(1).quota.RowCount(), 2) << "the users that arrived stay in the slot";
    EXPECT_FALSE(slow.Received().empty());
    // No read env request was sent. The read stops at the silent message step and asks for nothing
    // after it.
    bool envAsked = false;
    for (const protocol::Line& line : slow.Received()) envAsked = envAsked || line.request == "read env";
    EXPECT_FALSE(envAsked);
    // The server name label keeps the text it had before the read.
    EXPECT_EQ(serverName->text(), shownName);
}

TEST_F(ServerTree, AnOlderServiceIsNeverSavedTo) {
    Start();
    ASSERT_TRUE(Started());
    // A found row of an older service, its slot read: the save stops at once.
    AppendFoundRow(state->FoundServices(), {"fs-old", "127.0.0.9", "Zentrav Advanced Server 2.10"});
    state->Select(1, QStringLiteral("fs-old"));
    std::optional<bool> saved;
    window->SaveSelectedService([&](bool ok) { saved = ok; });
    // The callback has already run when SaveSelectedService returns, so the refusal involves no
    // network exchange.
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(*saved);
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0],
              QStringLiteral("保存先のリモートサーバは下位バージョンとなっており保存できません。"));
}

TEST_F(ServerTree, RemovingAnAddedServerBetweenTwoLoadedOnesKeepsEachServersTables) {
    ScriptedPeer a(TableService("fs-a", Current, {"user-a"}), "127.0.0.2", root.Port());
    ScriptedPeer b(TableService("fs-b", Current, {"user-b"}), "127.0.0.3", root.Port());
    ScriptedPeer c(TableService("fs-c", Current, {"user-c"}), "127.0.0.4", root.Port());
    WriteServers({{"fs-a", "127.0.0.2"}, {"fs-b", "127.0.0.3"}, {"fs-c", "127.0.0.4"}});
    Start();
    ASSERT_TRUE(Started());
    ASSERT_EQ(Tree()->topLevelItemCount(), 4);
    // Reads fs-a and fs-c and leaves fs-b, at node 2, unread.
    Tree()->setCurrentItem(Node(1)->child(0));
    ASSERT_TRUE(Settled());
    Tree()->setCurrentItem(Node(3)->child(0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(state->SelectedService(), 3);
    ASSERT_EQ(User(3), "user-c");

    auto* remove = window->findChild<QToolButton*>(QStringLiteral("BtnServerDel"));
    Tree()->setCurrentItem(Node(0));
    EXPECT_FALSE(remove->isEnabled()) << "the own host cannot be removed";
    Tree()->setCurrentItem(Node(2));
    ASSERT_TRUE(remove->isEnabled());
    // The queued Yes answers the removal prompt.
    prompter.answers.push_back(Answer::Yes);
    remove->click();

    // Removing node 2 moves fs-c from slot 3 to slot 2, together with its mark 9 and its users.
    // Slot 1 still holds fs-a.
    ASSERT_EQ(Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(Node(2)->text(0), QStringLiteral("fs-c"));
    EXPECT_EQ(Mark(2), 9);
    EXPECT_EQ(User(1), "user-a");
    EXPECT_EQ(User(2), "user-c") << "fs-c's tables moved down with it";
    EXPECT_EQ(state->SelectedService(), 1) << "the loaded server before the removed one is shown";
    const RecordTable servers = ServerFile();
    ASSERT_EQ(servers.RowCount(), 2);
    // Row 2 of server.csv now holds fs-c's address.
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::Address), 2), "127.0.0.4");

    // fs-c's pages open without reading again and show fs-c.
    const int connections = c.Connections();
    Tree()->setCurrentItem(Node(2)->child(0));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(state->SelectedService(), 2);
    EXPECT_EQ(c.Connections(), connections);
}

TEST_F(ServerTree, SaveCommandWhileTheLocalServiceRunsAsksFirst) {
    Start();
    ASSERT_TRUE(Started());
    // Started outside the console after it came up.
    service.state = LocalServiceState{4242};
    // No runs first. If Yes ran first, quota.csv would already exist when the No answer is
    // checked.
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "yes" : "no");
        prompter.asked.clear();
        prompter.answers = {answer};
        window->findChild<QToolButton*>(QStringLiteral("BtnSave"))->click();
        ASSERT_TRUE(Settled());
        ASSERT_EQ(prompter.asked.size(), 1u);
        // The prompt's default answer is No.
        EXPECT_EQ(prompter.asked[0].defaultAnswer, Answer::No);
        EXPECT_EQ(std::filesystem::exists(root.Path("data/quota.csv")), answer == Answer::Yes);
    }
}

class AddDialog : public ServerTree {
protected:
    // Clicks the add button and finds the dialog as a child of the window. It returns null after a
    // failed expectation.
    AddServerDialog* Open() {
        window->findChild<QToolButton*>(QStringLiteral("BtnAddServer"))->click();
        auto* dialog = window->findChild<AddServerDialog*>();
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) return nullptr;
        return dialog;
    }
    static QLineEdit* Field(AddServerDialog* dialog, int i) {
        // The four address fields are named MskIp1 to MskIp4.
        return dialog->findChild<QLineEdit*>(QStringLiteral("MskIp%1").arg(i));
    }
    // Types the four parts and presses OK; waits for the probe to end.
    void Enter(AddServerDialog* dialog, const QStringList& parts) {
        for (int i = 0; i < 4; ++i) Field(dialog, i + 1)->setText(parts[i]);
        // A QPointer because OK may accept and destroy the dialog. The wait ends when the dialog
        // is gone or no longer busy.
        QPointer<AddServerDialog> alive(dialog);
        dialog->findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull() || !alive->IsBusy(); }, 30000));
    }
};

TEST_F(AddDialog, FieldsMoveOnByThemselves) {
    Start();
    ASSERT_TRUE(Started());
    AddServerDialog* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->focusWidget(), Field(dialog, 1));
    QTest::keyClicks(Field(dialog, 1), QStringLiteral("192"));
    EXPECT_EQ(dialog->focusWidget(), Field(dialog, 2)) << "three digits move on";
    QTest::keyClicks(Field(dialog, 2), QStringLiteral("1."));
    EXPECT_EQ(dialog->focusWidget(), Field(dialog, 3)) << "a point moves on";
    EXPECT_EQ(Field(dialog, 2)->text(), QStringLiteral("1"));
    // The x is dropped, and the point moves focus on to field 4.
    QTest::keyClicks(Field(dialog, 3), QStringLiteral("x0."));
    EXPECT_EQ(Field(dialog, 3)->text(), QStringLiteral("0")) << "digits only";
    QTest::keyClicks(Field(dialog, 4), QStringLiteral("254"));
    // Three digits in the last field move focus to OK.
    EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QPushButton*>(QStringLiteral("BtnOk")));
    dialog->reject();
}

TEST_F(AddDialog, AddressesTypedWithTheirPointsFillOneFieldPerPart) {
    // The point people type after three digits closes the part the automatic
    // move already closed; it must not skip the next field.
    const std::pair<const char*, QStringList> cases[] = {
        {"10.233.7.3", {"10", "233", "7", "3"}},           {"192.168.10.5", {"192", "168", "10", "5"}},
        {"255.255.255.255", {"255", "255", "255", "255"}}, {"1.2.3.4", {"1", "2", "3", "4"}},
        {"172.16.254.1", {"172", "16", "254", "1"}},
    };
    Start();
    ASSERT_TRUE(Started());
    for (const auto& [typed, parts] : cases) {
        AddServerDialog* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        for (const QChar key : QString::fromLatin1(typed))
            QTest::keyClick(dialog->focusWidget(), key.toLatin1());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Field(dialog, i + 1)->text().toStdString(), parts[i].toStdString())
                << typed << " part " << i + 1;
        dialog->close();
        // Deleted at once, so the next Open's findChild returns the new dialog and not this one.
        delete dialog;
    }
}

TEST_F(AddDialog, AnAcceptedServiceIsListedAndSavedOnceAndOthersKeepTheDialogOpen) {
    ScriptedPeer live(TableService("fs-live", Current, {"taro"}), "127.0.0.2", root.Port());
    ScriptedPeer old(TableService("fs-old", "Zentrav Advanced Server 2.10", {}), "127.0.0.3", root.Port());
    Start();
    ASSERT_TRUE(Started());
    struct Case {
        const char* name;
        QStringList parts;
        QString told;  // empty: accepted
    };
    const Case cases[] = {
        {"empty field", {"127", "", "0", "2"}, QStringLiteral("不正なIPアドレスです。")},
        {"part over 255", {"127", "0", "0", "300"}, QStringLiteral("不正なIPアドレスです。")},
        {"nobody there", {"127", "0", "0", "4"}, QStringLiteral("リモートサーバと通信できませんでした。")},
        {"older service",
         {"127", "0", "0", "3"},
         QStringLiteral("リモートサーバは下位互換性のため追加できない可能性があります。")},
        {"accepted", {"127", "0", " 0", "002"}, {}},
        {"already listed",
         {"127", "0", "0", "2"},
         QStringLiteral("このIPアドレスのサーバはすでに登録されています。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.told.clear();
        QPointer<AddServerDialog> dialog(Open());
        ASSERT_FALSE(dialog.isNull());
        Enter(dialog, c.parts);
        // An accepted address closes the dialog. Every other case tells exactly one message and
        // keeps the dialog open.
        if (c.told.isEmpty()) {
            EXPECT_TRUE(prompter.told.empty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000)) << "closes with OK";
        } else {
            ASSERT_EQ(prompter.told.size(), 1u);
            EXPECT_EQ(prompter.told[0], c.told);
            ASSERT_FALSE(dialog.isNull()) << "stays open";
            dialog->reject();
            ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
        }
    }
    // Only fs-live was added: the own host plus one node marked 8 as unread, and one row in
    // server.csv with the normalized address and the current version.
    ASSERT_EQ(Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(Node(1)->text(0), QStringLiteral("fs-live"));
    EXPECT_EQ(Mark(1), 8);
    const RecordTable servers = ServerFile();
    ASSERT_EQ(servers.RowCount(), 1);
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::Address), 1), "127.0.0.2");
    EXPECT_EQ(servers.GetCell(servers.FieldNumber(fields::server::Version), 1), Current);
}

}  // namespace
}  // namespace zentrav::console
