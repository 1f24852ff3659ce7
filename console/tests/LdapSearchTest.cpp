// The directory search: its pure parts on tables of cases, and the dialog
// against a real slapd, a port that refuses and a listener that never
// answers (all on loopback).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "ConsoleFakes.h"
#include "SlapdServer.h"
#include "console/LdapSearch.h"
#include "console/LdapSearchDialog.h"

namespace zentrav::console {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(LdapSearchTest, ServerUrlTakesAHostOrHostAndPortAndNothingElse) {
    struct Case {
        const char* name;
        const char* server;
        // nullopt here means the server text must be refused.
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"host name", "ldap.example.jp", "ldap://ldap.example.jp:389"},
        {"address and port", "127.0.0.1:3890", "ldap://127.0.0.1:3890"},
        {"bracketed IPv6", "[::1]", "ldap://[::1]:389"},
        {"bracketed IPv6 and port", "[::1]:636", "ldap://[::1]:636"},
        {"empty", "", std::nullopt},
        {"bare IPv6", "::1", std::nullopt},
        {"a path", "ldap.example.jp/dc=x??sub", std::nullopt},
        {"another scheme", "ldaps://ldap.example.jp", std::nullopt},
        {"a blank", "ldap example", std::nullopt},
        {"port 0", "host:0", std::nullopt},
        {"port above 65535", "host:65536", std::nullopt},
        {"signed port", "host:+389", std::nullopt},
        {"empty port", "host:", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LdapServerUrl(c.server), c.url) << c.name;
}

// Commas and blanks both separate names. Leading, trailing and doubled separators yield no empty
// names, so " , ," gives an empty list, the same as "".
TEST(LdapSearchTest, AttributeNamesSplitAtCommasAndBlanks) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"default field", "uid, displayName", {"uid", "displayName"}},
        {"blanks only", "uid cn  mail", {"uid", "cn", "mail"}},
        {"doubled and trailing separators", ",,uid,,cn , ", {"uid", "cn"}},
        {"empty", "", {}},
        {"separators only", " , ,", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAttributeNames(c.text), c.names) << c.name;
}

// LayOutResultRows starts each row with the DN and then gives one column per requested name, in
// the requested order. Names are matched to attributes without regard to case. A multi-valued
// attribute spreads over rows: row k holds the k-th value of each name, or "" where a name has
// fewer values. So bob and robert give two rows, with displayName blank in the second. An entry
// holding none of the names gives no row, unless no names are asked, when every entry gives a row
// with its DN alone.
TEST(LdapSearchTest, RowsPlaceEachValueUnderItsRequestedName) {
    const LdapEntry reversed{"uid=a,dc=x", {{"displayName", {"Ann A"}}, {"uid", {"ann"}}}};
    const LdapEntry multi{"uid=b,dc=x", {{"uid", {"bob", "robert"}}, {"displayName", {"Bob B"}}}};
    const LdapEntry neither{"ou=people,dc=x", {{"ou", {"people"}}}};
    const LdapEntry onlySecond{"uid=c,dc=x", {{"displayName", {"Carl"}}}};
    const LdapEntry otherCase{"uid=d,dc=x", {{"UID", {"dora"}}, {"displayname", {"Dora D"}}}};
    struct Case {
        const char* name;
        std::vector<LdapEntry> entries;
        std::vector<std::string> names;
        Rows rows;
    };
    // In "three names" the reversed entry has no cn, so the column after the DN is blank while uid
    // and displayName keep their places.
    const Case cases[] = {
        {"returned in another order", {reversed}, {"uid", "displayName"}, {{"uid=a,dc=x", "ann", "Ann A"}}},
        {"asked in the other order", {reversed}, {"displayName", "uid"}, {{"uid=a,dc=x", "Ann A", "ann"}}},
        {"several values, one row each",
         {multi},
         {"uid", "displayName"},
         {{"uid=b,dc=x", "bob", "Bob B"}, {"uid=b,dc=x", "robert", ""}}},
        {"an entry with none of the names gives no row",
         {neither, reversed},
         {"uid", "displayName"},
         {{"uid=a,dc=x", "ann", "Ann A"}}},
        {"a missing first attribute leaves its column empty",
         {onlySecond},
         {"uid", "displayName"},
         {{"uid=c,dc=x", "", "Carl"}}},
        {"names compared without case",
         {otherCase},
         {"uid", "displayName"},
         {{"uid=d,dc=x", "dora", "Dora D"}}},
        {"three names", {reversed}, {"cn", "uid", "displayName"}, {{"uid=a,dc=x", "", "ann", "Ann A"}}},
        {"no names: the DNs", {neither, reversed}, {}, {{"ou=people,dc=x"}, {"uid=a,dc=x"}}},
    };
    // The case name goes into the failure message, so a failing case is identified.
    for (const Case& c : cases) EXPECT_EQ(LayOutResultRows(c.entries, c.names), c.rows) << c.name;
}

// The dialog on the offscreen platform, with the test answering its messages.
class LdapDialogTest : public ::testing::Test {
protected:
    // When the slapd program is missing, the whole fixture is skipped before the dialog is made,
    // including cases that never start a server. processEvents lets the show take effect before
    // fields are filled.
    void SetUp() override {
        if (!std::filesystem::exists(testing::kSlapdProgram))
            GTEST_SKIP() << "slapd is not installed (scripts/install-deps installs it)";
        dialog = std::make_unique<LdapSearchDialog>(prompter);
        dialog->show();
        QApplication::processEvents();
    }

    // An EXPECT rather than an ASSERT, because gtest ASSERTs only work in functions returning
    // void. A missing child is reported by name and null is handed back.
    template <typename T>
    T* Find(const char* name) {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // The default filter matches every entry that has a uid. All four fields are overwritten on
    // each call, so one dialog can be reused across cases.
    void Fill(const std::string& server, const QString& base, const QString& attributes,
              const QString& filter = QStringLiteral("(uid=*)")) {
        Find<QLineEdit>("EdtLdapServer")->setText(QString::fromStdString(server));
        Find<QLineEdit>("EdtSearchDN")->setText(base);
        Find<QLineEdit>("EdtFilter")->setText(filter);
        Find<QLineEdit>("EdtAttributes")->setText(attributes);
    }

    // Enter in a search field, then waits (bounded) for the outcome.
    bool SearchWithEnter(const char* field = "EdtFilter", int limitMs = 15000) {
        // The handler is connected before the key press, so a searchFinished emitted during
        // keyClick itself is still caught. The loop below returns false once limitMs passes
        // without it.
        bool finished = false;
        const QMetaObject::Connection connection =
            QObject::connect(dialog.get(), &LdapSearchDialog::searchFinished, [&] { finished = true; });
        QTest::keyClick(Find<QLineEdit>(field), Qt::Key_Return);
        const QDeadlineTimer deadline(limitMs);
        while (!finished && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
        // The lambda captures the local finished by reference, so it must not outlive this call. A
        // signal after the return would otherwise write to a dead stack slot.
        QObject::disconnect(connection);
        return finished;
    }

    // Row 0 holds the header texts and the model's rows follow. A result with one data row
    // therefore has size 2, and the failure grids compare against the header plus one blank row.
    [[nodiscard]] Rows Grid() {
        const QAbstractItemModel* model = Find<QTableView>("GrdResult")->model();
        Rows rows;
        std::vector<std::string> header;
        for (int c = 0; c < model->columnCount(); ++c)
            header.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
        rows.push_back(header);
        for (int r = 0; r < model->rowCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < model->columnCount(); ++c)
                row.push_back(model->index(r, c).data().toString().toStdString());
            rows.push_back(row);
        }
        return rows;
    }

    // Makes the given row current by its first column.
    void SelectRow(int row) {
        auto* grid = Find<QTableView>("GrdResult");
        grid->setCurrentIndex(grid->model()->index(row, 0));
    }

    // told collects every message the dialog shows. Cases that expect silence check that it stays
    // empty.
    testing::ScriptedPrompter prompter;
    std::unique_ptr<LdapSearchDialog> dialog;
};

const QString kBase = QStringLiteral("dc=example,dc=jp");

// The direct SearchDirectory call bypasses the dialog. It shows that the server returns
// displayName first even though uid was asked first, which is the order the grid must not follow.
TEST_F(LdapDialogTest, FindsEntriesAndPlacesValuesByRequestedName) {
    const testing::SlapdServer server;
    // The server keeps displayName before uid: the direct search shows the
    // order the dialog must not rely on.
    const LdapSearchResult direct =
        SearchDirectory({server.HostAndPort(), "dc=example,dc=jp", "(uid=yamada)", {"uid", "displayName"}});
    ASSERT_EQ(direct.outcome, LdapSearchResult::Outcome::Found) << direct.detail;
    ASSERT_EQ(direct.entries.size(), 1u);
    ASSERT_EQ(direct.entries[0].attributes.size(), 2u);
    EXPECT_EQ(direct.entries[0].attributes[0].name, "displayName");

    // The filter leaves out the entry with uid=emoji, which holds a value the next case shows is
    // refused on OK.
    Fill(server.HostAndPort(), kBase, QStringLiteral("uid, displayName"),
         QStringLiteral("(&(objectClass=inetOrgPerson)(!(uid=emoji)))"));
    ASSERT_TRUE(SearchWithEnter("EdtFilter"));
    EXPECT_EQ(Grid(), (Rows{{"DN", "uid", "displayName"},
                            {"uid=yamada,ou=people,dc=example,dc=jp", "yamada", "山田 太郎"},
                            {"uid=suzuki,ou=people,dc=example,dc=jp", "suzuki", "Hanako Suzuki"}}));
    EXPECT_TRUE(prompter.told.empty());

    // Enter in the grid takes the selected row.
    SelectRow(0);
    // Enter in the grid accepts the dialog with row 0, and the selected row's uid and displayName
    // come back as the user and the alias.
    QTest::keyClick(Find<QTableView>("GrdResult"), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->SelectedUser(), QStringLiteral("yamada"));
    EXPECT_EQ(dialog->SelectedAlias(), QStringLiteral("山田 太郎"));
}

// The search itself succeeds and shows the row. The refusal comes only on OK: one message naming
// EUC-JP, the dialog stays visible, and no user is set.
TEST_F(LdapDialogTest, RefusesAValueEucJpCannotHold) {
    const testing::SlapdServer server;
    Fill(server.HostAndPort(), kBase, QStringLiteral("uid displayName"), QStringLiteral("(uid=emoji)"));
    ASSERT_TRUE(SearchWithEnter("EdtAttributes"));
    ASSERT_EQ(Grid().size(), 2u);
    SelectRow(0);
    Find<QPushButton>("BtnOk")->click();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("EUC-JP")));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->SelectedUser().isEmpty());
}

// With no attribute names the grid has only the DN column. OK then shows one message instead of
// accepting, and the dialog stays open.
TEST_F(LdapDialogTest, WithoutAttributeNamesListsDnsAndOkHasNothingToSet) {
    const testing::SlapdServer server;
    Fill(server.HostAndPort(), kBase, QString(), QStringLiteral("(|(uid=yamada)(uid=suzuki))"));
    ASSERT_TRUE(SearchWithEnter("EdtSearchDN"));
    EXPECT_EQ(
        Grid(),
        (Rows{{"DN"}, {"uid=yamada,ou=people,dc=example,dc=jp"}, {"uid=suzuki,ou=people,dc=example,dc=jp"}}));
    Find<QPushButton>("BtnOk")->click();
    EXPECT_EQ(prompter.told, std::vector<QString>{QStringLiteral("設定する属性項目がありません。")});
    EXPECT_TRUE(dialog->isVisible());
}

// A malformed filter and an unknown base both finish the search with the header over one blank row
// and no message. The unreachable-server cases below instead show the login failure message.
TEST_F(LdapDialogTest, AFailedSearchLeavesOneEmptyRowWithoutALoginMessage) {
    const testing::SlapdServer server;
    struct Case {
        const char* name;
        QString base;
        QString filter;
    };
    const Case cases[] = {
        {"filter not closed", kBase, QStringLiteral("(uid=yamada")},
        {"base not in the directory", QStringLiteral("dc=nowhere"), QStringLiteral("(uid=*)")},
    };
    for (const Case& c : cases) {
        Fill(server.HostAndPort(), c.base, QStringLiteral("uid, displayName"), c.filter);
        ASSERT_TRUE(SearchWithEnter()) << c.name;
        EXPECT_EQ(Grid(), (Rows{{"DN", "uid", "displayName"}, {"", "", ""}})) << c.name;
        EXPECT_TRUE(prompter.told.empty()) << c.name;
    }
}

// A server that cannot be reached fails with the login message within the
// limit, and the dialog keeps running its event loop meanwhile.
TEST_F(LdapDialogTest, UnreachableServerFailsWithinTheLimitWhileTheDialogStaysResponsive) {
    // RefusingPort and SilentListener each hold a loopback port: one refuses connections, the
    // other accepts them and never answers.
    const testing::RefusingPort refusing;
    const testing::SilentListener silent;
    struct Case {
        const char* name;
        std::string server;
    };
    // LdapServerUrl refuses "bad/host" as a path, yet the dialog ends it with the same login
    // message and blank row as the two unreachable servers.
    const Case cases[] = {
        {"port refusing connections", "127.0.0.1:" + std::to_string(refusing.Port())},
        {"server that never answers", "127.0.0.1:" + std::to_string(silent.Port())},
        {"not a host name", "bad/host"},
    };
    for (const Case& c : cases) {
        prompter.told.clear();
        Fill(c.server, kBase, QStringLiteral("uid, displayName"));
        // A 20 ms timer on the window thread counts ticks while the search waits. If the wait
        // blocked that thread, it would gather at most one late tick.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer elapsed;
        elapsed.start();
        // 5 s for the bind's answer plus room for a loaded machine.
        ASSERT_TRUE(SearchWithEnter("EdtLdapServer", 9000)) << c.name;
        const qint64 took = elapsed.elapsed();
        // The check below asks for a quarter of the ticks a free thread would get. For example, a
        // 6000 ms wait allows 300 ticks, and at least 75 are required.
        ticker.stop();
        EXPECT_EQ(prompter.told, std::vector<QString>{QStringLiteral("LDAPサーバのログインに失敗しました。")})
            << c.name;
        EXPECT_EQ(Grid(), (Rows{{"DN", "uid", "displayName"}, {"", "", ""}})) << c.name;
        // The dialog is enabled again after the failure, so the user can retry.
        EXPECT_TRUE(dialog->isEnabled()) << c.name;
        // The window thread ran its timer through the whole wait (a blocked
        // thread would show one late tick).
        EXPECT_GE(ticks, took / 20 / 4) << c.name << ": " << ticks << " ticks in " << took << " ms";
    }
}

// With an empty server no search starts. searchFinished does not fire within 300 ms, IsSearching
// stays false and no message is shown.
TEST_F(LdapDialogTest, SearchesNothingWithoutAServer) {
    Fill("", kBase, QStringLiteral("uid"));
    EXPECT_FALSE(SearchWithEnter("EdtFilter", 300));
    EXPECT_FALSE(dialog->IsSearching());
    EXPECT_TRUE(prompter.told.empty());
}

}  // namespace
}  // namespace zentrav::console
