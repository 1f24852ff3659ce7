// The user page's bulk commands in the main window: CSV export and import on
// the local server and on a real service (its quota table read back), the
// registered-user import from a test passwd file, the security-list import.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ConsoleFakes.h"
#include "RealService.h"
#include "TempRoot.h"
#include "WindowFixture.h"
#include "console/AddServerDialog.h"
#include "console/MainWindow.h"
#include "console/SystemAccounts.h"
#include "console/UserGridModel.h"
#include "core/QuotaEntry.h"
#include "core/TableFields.h"
#include "core/jcode.h"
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

// The opening of the summary an import shows once its entries are saved. Tests match it with
// startsWith because the counts follow it on later lines.
const QString Finished = QStringLiteral("インポート処理が、終了しました。");

// What an export and import carry (no size, no state).
struct Carried {
    // Every member is the stored text of a column, so a comparison sees values exactly as written,
    // leading zeros and flag spellings included.
    std::string user, alias, path, maximum, warning, unit, mail, security, owner, set;
    friend bool operator==(const Carried&, const Carried&) = default;
    // gtest calls this to print a row when two Carried vectors differ.
    friend void PrintTo(const Carried& c, std::ostream* out) {
        *out << c.user << "|" << c.path << "|" << c.maximum << "|" << c.warning << "|" << c.unit << "|"
             << c.mail << "|" << c.security << "|" << c.owner << "|" << c.set;
    }
};

// RecordTable rows are numbered from 1, so the loop runs from 1 to RowCount inclusive. Each row is
// decoded by QuotaEntryFromRow, so a table built in the test and one read back from a file or a
// service are compared through the same decoding.
std::vector<Carried> CarriedOf(const RecordTable& quota) {
    std::vector<Carried> rows;
    for (int row = 1; row <= quota.RowCount(); ++row) {
        const QuotaEntry e = QuotaEntryFromRow(quota, row);
        rows.push_back({e.userName, e.userAlias, e.path, e.maximum.text, e.warningSize.text, e.unit.text,
                        e.mailAddress, e.restrictWrites.text, e.ownerBased.text, e.messageSet.text});
    }
    return rows;
}

// Limits are fixed at 900 and 800 and the current size at 0. The alias and mail address are made
// from the user name, so only the path, unit, two flags and message set differ between callers.
QuotaEntry Entry(const std::string& user, const std::string& path, const std::string& unit, bool restrict,
                 bool owner, int set) {
    QuotaEntry e;
    e.userName = user;
    // The alias is stored in EUC-JP, so the UTF-8 literal is converted before it is joined to the
    // name.
    e.userAlias = Utf8ToEuc("利用者 ") + user;
    e.path = path;
    e.maximum = {"900"};
    e.warningSize = {"800"};
    e.currentSize = {"0"};
    e.unit = {unit};
    e.mailAddress = user + "@example.jp";
    e.restrictWrites = StoredFlag::Of(restrict);
    e.warned = StoredFlag::Of(false);
    e.over = StoredFlag::Of(false);
    e.ownerBased = StoredFlag::Of(owner);
    e.messageSet = StoredNumber::Of(set);
    return e;
}

// A service's environment row as a save accepts it (ports 1-65535).
RecordTable EnvTable() {
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    // A save on a service is refused without these ports; ARefusedSaveIsNotReportedAsFinished
    // leaves this table out on purpose to get that refusal.
    env.SetValue(fields::env::SmtpPort, "25");
    env.SetValue(fields::env::PopPort, "110");
    return env;
}

// The saved text is what Start writes to data/quota.csv and what RealService::WriteTable stores
// under paths::Quota.
RecordTable QuotaTable(const std::vector<QuotaEntry>& entries) {
    RecordTable quota;
    SetUpProtectedTable(quota);
    DefineFields(quota, QuotaFields);
    for (const QuotaEntry& entry : entries) AppendQuotaRow(quota, entry);
    return quota;
}

// The user CSV file of entries, as dalvek writes it.
std::string QuotaEntryCsv(const std::vector<QuotaEntry>& entries) {
    // Unlike QuotaTable, this is a plain CSV table with the user CSV columns, which is the form
    // the import reads.
    RecordTable csv;
    SetUpPlainCsvTable(csv);
    DefineFields(csv, UserCsvColumns);
    for (const QuotaEntry& entry : entries) AppendUserCsvRow(csv, entry);
    return csv.SaveToText();
}

// The fixture drives the main window through its buttons. The prompter records every message in
// told and every question in asked, and answers questions from answers.
class BulkCommands : public testing::WindowFixture {
protected:
    // The registered-user command reads its accounts from this file inside root.
    void WritePasswd(const std::string& text) { WriteFile(root.Path("accounts/passwd"), text); }

    // Starts the window on the local server; local entries come from data/quota.csv.
    void Start(const std::vector<QuotaEntry>& localEntries = {}) {
        if (!localEntries.empty())
            WriteFile(root.Path("data/quota.csv"), QuotaTable(localEntries).SaveToText());
        StartWindow(200ms);
        ASSERT_TRUE(Started());
        // The commands are offered on the user page.
        Child<QTabWidget>("PagQuota")->setCurrentIndex(1);
        ASSERT_TRUE(Settled());
        // Clearing here makes told.back() and told.size() refer only to the test's own commands;
        // ARefusedSaveIsNotReportedAsFinished expects exactly two messages.
        prompter.told.clear();
    }

    // Adds the real service as a remote server (127.0.0.1) and shows its
    // user page. The service listens on its own port; the console, started
    // on another one (a service and a console cannot share a UDP port on one
    // host), is then pointed at that port.
    void SelectRemote(const RealService& remote) {
        // The port is set before the server is added, so the console addresses the service's port
        // and not its own.
        state->SetPort(static_cast<quint16>(remote.Root().Port()));
        Child<QToolButton>("BtnAddServer")->click();
        QPointer<AddServerDialog> dialog(window->findChild<AddServerDialog*>());
        ASSERT_FALSE(dialog.isNull());
        // Each of the four fields MskIp1 to MskIp4 gets one octet of 127.0.0.1.
        const char* parts[] = {"127", "0", "0", "1"};
        for (int i = 0; i < 4; ++i)
            dialog->findChild<QLineEdit*>(QStringLiteral("MskIp%1").arg(i + 1))
                ->setText(QString::fromLatin1(parts[i]));
        dialog->findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
        // The QPointer turns null if the dialog is deleted, so the wait ends whether OK deletes
        // the dialog or only hides it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 30000));
        ASSERT_TRUE(Settled());
        auto* tree = Child<QTreeWidget>("TreQuota");
        // One top-level item is the local server and the other is the added one. On failure, the
        // last message told is printed to explain why the server is missing.
        ASSERT_EQ(tree->topLevelItemCount(), 2)
            << (prompter.told.empty() ? "" : prompter.told.back().toStdString());
        // The service is the first child of the remote item; selecting it must make it service 1
        // and switch the grid away from the local server.
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        ASSERT_TRUE(Settled());
        ASSERT_EQ(state->SelectedService(), 1);
        ASSERT_FALSE(window->UserGrid().IsLocalServer());
        prompter.told.clear();
    }

    // Clicks button; the file dialog it opens gets path and OK. A dialog
    // that does not take the name (and any box it shows) is closed after 5 s
    // so that the test fails instead of hanging.
    void ClickWithFile(const char* button, const char* dialogName, const std::string& path) {
        // The timer polls every 20 ms, so 250 ticks with the dialog shown make the 5 s limit.
        QTimer filler;
        filler.setInterval(20);
        int ticksShown = 0;
        bool refused = false;
        QObject::connect(&filler, &QTimer::timeout, [&] {
            auto* dialog = window->findChild<QFileDialog*>(QString::fromLatin1(dialogName));
            if (dialog == nullptr || !dialog->isVisible()) return;
            // Only ticks while the dialog is visible are counted. The first one fills in the name,
            // and later ones count toward the limit.
            if (ticksShown++ == 0) {
                // selectFile leaves a focused name field alone: the name is typed in.
                dialog->selectFile(QString::fromStdString(path));
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                    ->setText(QString::fromStdString(fs::path(path).filename().string()));
                // QFileDialog::accept (it checks the name and may ask) runs on its own.
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
            } else if (ticksShown > 250) {
                // This is set before anything is closed, so the assert after the click reports the
                // dialog and path instead of a timeout.
                refused = true;
                // A box raised over the dialog, such as a question about the name, is closed
                // first, and then the dialog itself is rejected.
                if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != dialog)
                    box->close();
                dialog->reject();
            }
        });
        // The timer is started before the click so it is already ticking when the dialog opens.
        filler.start();
        // The count is taken before the click because told may still hold an earlier command's
        // message, and the wait below needs a new one.
        const std::size_t told = prompter.told.size();
        Child<QToolButton>(button)->click();
        ASSERT_FALSE(refused) << dialogName << " did not take " << path;
        // A command ends by telling a message. Requiring the window not busy as well makes sure
        // any work after that message has finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompter.told.size() > told && !window->IsBusy(); }, 30000))
            << button;
    }
    void Export(const std::string& path) { ClickWithFile("BtnExport", "DlgQuotaSave", path); }
    void Import(const std::string& path) {
        // The import asks a question before it goes on; this Yes answers it.
        prompter.answers.push_back(Answer::Yes);
        ClickWithFile("BtnImport", "DlgQuotaLoad", path);
    }

    // EXPECT rather than ASSERT: a failed load is reported, but the table is still returned as
    // loaded.
    RecordTable LocalQuotaFile() {
        RecordTable quota;
        SetUpProtectedTable(quota);
        EXPECT_TRUE(quota.LoadFromFile(root.Path("data/quota.csv")));
        return quota;
    }
};

// ann's directory holds a 3000-byte file that the import measures again; bob's directory is empty.
TEST_F(BulkCommands, LocalExportThenImportReproducesTheDirectoryEntries) {
    fs::create_directories(root.Path("home/ann"));
    fs::create_directories(root.Path("home/bob"));
    WriteFile(root.Path("home/ann/a"), std::string(3000, 'a'));
    const std::vector<QuotaEntry> entries = {Entry("ann", root.Path("home/ann"), "2", true, false, 3),
                                             Entry("bob", root.Path("home/bob"), "1", false, true, 0)};
    Start(entries);
    ASSERT_EQ(window->UserGrid().Entries().size(), 2u);

    Export(root.Path("out.csv"));
    EXPECT_EQ(prompter.told.back(), QStringLiteral("エクスポートが、終了しました。\r\nエクスポート件数\t2"));
    // Something else is saved meanwhile; the import puts the file's entries back.
    WriteFile(root.Path("data/quota.csv"),
              QuotaTable({Entry("eve", "/", "1", false, false, 0)}).SaveToText());

    Import(root.Path("out.csv"));
    EXPECT_TRUE(prompter.told.back().startsWith(Finished)) << prompter.told.back().toStdString();
    EXPECT_TRUE(
        prompter.told.back().endsWith(QStringLiteral("インポート件数\t\t2\r\nエラー件数\t\t0\t0\t0")));
    // Only ann and bob remain, so the import replaced eve instead of adding to her.
    const RecordTable saved = LocalQuotaFile();
    EXPECT_EQ(CarriedOf(saved), CarriedOf(QuotaTable(entries)));
    // Measured on this host: 3000 bytes are 2 KByte.
    EXPECT_EQ(QuotaEntryFromRow(saved, 1).currentSize.text, "2");
}

TEST_F(BulkCommands, AFileWithoutAValidRowChangesNothingLocally) {
    Start({Entry("ann", "/", "1", false, false, 0)});
    const std::string before = zentrav::testing::ReadFile(root.Path("data/quota.csv"));
    // The one row names a path that does not exist on this host, so the local path check refuses
    // it: 1 error, last error row 1, code -3.
    WriteFile(
        root.Path("bad.csv"),
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
        "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n"
        "\"x\",\"\",\"/no/such/path\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"\n");
    // The text has no user CSV header, so it is refused before any row is read, and the message
    // names the header row.
    WriteFile(root.Path("notes.csv"), "[System]\nPort=4006\n");
    const struct {
        const char* name;
        std::string file;
        QString says;
    } cases[] = {
        {"no valid row", root.Path("bad.csv"), QStringLiteral("エラー件数\t\t1\t1\t-3")},
        {"not a user CSV", root.Path("notes.csv"), QStringLiteral("見出し行")},
    };
    // Both cases run on the same window one after the other. Each must leave the file and the grid
    // as they were, or the next case would start from another state.
    for (const auto& c : cases) {
        Import(c.file);
        EXPECT_TRUE(prompter.told.back().contains(QStringLiteral("変更されていません"))) << c.name;
        EXPECT_TRUE(prompter.told.back().contains(c.says))
            << c.name << ": " << prompter.told.back().toStdString();
        // A refusal must never use the finished wording.
        EXPECT_FALSE(prompter.told.back().contains(QStringLiteral("終了しました"))) << c.name;
        EXPECT_EQ(zentrav::testing::ReadFile(root.Path("data/quota.csv")), before) << c.name;
        ASSERT_EQ(window->UserGrid().Entries().size(), 1u) << c.name;
        EXPECT_EQ(window->UserGrid().Entries()[0].userName, "ann") << c.name;
    }
}

// None of these paths exist on this host; a remote import does not look at them.
TEST_F(BulkCommands, RemoteExportThenImportReproducesTheServicesEntries) {
    RealService remote;
    const std::vector<QuotaEntry> entries = {Entry("taro", "/srv/share/taro", "1", true, false, 2),
                                             Entry("hanako", "/srv/share/hanako.txt", "3", false, true, 9),
                                             Entry("jiro", "/home/jiro", "0", false, false, 0)};
    // Both tables are written before Start, so the service runs with them from the beginning.
    remote.WriteTable(paths::Quota, QuotaTable(entries));
    remote.WriteTable(paths::Env, EnvTable());
    ASSERT_TRUE(remote.Start());
    Start();
    SelectRemote(remote);
    ASSERT_EQ(window->UserGrid().Entries().size(), 3u);

    Export(root.Path("remote.csv"));
    EXPECT_TRUE(prompter.told.back().endsWith(QStringLiteral("エクスポート件数\t3")));
    // The service is given other entries meanwhile.
    ServiceSlot other = ReadAllTables(remote.Target()).tables;
    other.quota = QuotaTable({Entry("eve", "/tmp", "1", false, false, 0)});
    ASSERT_TRUE(WriteAllTables(remote.Target(), other).Saved());

    Import(root.Path("remote.csv"));
    EXPECT_TRUE(prompter.told.back().startsWith(Finished)) << prompter.told.back().toStdString();
    const ReadAllResult back = ReadAllTables(remote.Target());
    ASSERT_TRUE(back.loaded);
    EXPECT_EQ(CarriedOf(back.tables.quota), CarriedOf(QuotaTable(entries)));
    // Current sizes are checked apart from Carried, which leaves them out.
    for (int row = 1; row <= back.tables.quota.RowCount(); ++row)
        EXPECT_EQ(QuotaEntryFromRow(back.tables.quota, row).currentSize.text, "0");
}

TEST_F(BulkCommands, RemoteImportWithABadUnitAndOneWithoutAValidRow) {
    RealService remote;
    const std::vector<QuotaEntry> entries = {Entry("taro", "/srv/taro", "1", false, false, 0)};
    remote.WriteTable(paths::Quota, QuotaTable(entries));
    remote.WriteTable(paths::Env, EnvTable());
    ASSERT_TRUE(remote.Start());
    Start();
    SelectRemote(remote);

    const std::string header =
        "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\",\"Mail_Address\","
        "\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n";
    // User, limits and flags are valid and the path is never looked at remotely, so the unit is
    // the only column here that can fail.
    auto row = [](int i, const char* unit) {
        return "\"u" + std::to_string(i) + "\",\"\",\"/no/such/" + std::to_string(i) + "\",\"10\",\"5\",\"" +
               unit + "\",\"\",\"0\",\"0\",\"0\"\n";
    };
    // Both units, "7" and "x", are refused, so no row is valid and the service keeps taro.
    WriteFile(root.Path("none.csv"), header + row(1, "7") + row(2, "x"));
    Import(root.Path("none.csv"));
    EXPECT_TRUE(prompter.told.back().contains(QStringLiteral("変更されていません")));
    ReadAllResult back = ReadAllTables(remote.Target());
    ASSERT_TRUE(back.loaded);
    EXPECT_EQ(CarriedOf(back.tables.quota), CarriedOf(QuotaTable(entries)));

    // Only row 2, with unit "7", is refused. That gives total 5, imported 4, 1 error, last error
    // row 2 and code -6.
    WriteFile(root.Path("five.csv"),
              header + row(1, "1") + row(2, "7") + row(3, "1") + row(4, "1") + row(5, "1"));
    Import(root.Path("five.csv"));
    EXPECT_EQ(prompter.told.back(),
              QStringLiteral("インポート処理が、終了しました。\r\n全レコード件数\t\t5\r\n"
                             "インポート件数\t\t4\r\nエラー件数\t\t1\t2\t-6"));
    back = ReadAllTables(remote.Target());
    ASSERT_TRUE(back.loaded);
    std::vector<std::string> users;
    for (const Carried& c : CarriedOf(back.tables.quota)) users.push_back(c.user);
    // The refused row is simply dropped, the other rows keep their file order, and taro is
    // replaced.
    EXPECT_EQ(users, (std::vector<std::string>{"u1", "u3", "u4", "u5"}));
}

TEST_F(BulkCommands, ARefusedSaveIsNotReportedAsFinished) {
    RealService remote;
    const std::vector<QuotaEntry> entries = {Entry("taro", "/srv/taro", "1", false, false, 0)};
    // No environment row: its empty ports make the save refuse.
    remote.WriteTable(paths::Quota, QuotaTable(entries));
    ASSERT_TRUE(remote.Start());
    Start();
    SelectRemote(remote);
    WriteFile(root.Path("one.csv"), QuotaEntryCsv({Entry("jiro", "/srv/jiro", "1", false, false, 0)}));
    Import(root.Path("one.csv"));
    // The first message is the save's refusal, which mentions the 65535 port limit. The second is
    // the summary, which says the entries were not saved.
    ASSERT_EQ(prompter.told.size(), 2u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("65535")));
    EXPECT_EQ(prompter.told[1],
              QStringLiteral("インポートしたユーザ設定は保存されていません。\r\n全レコード件数\t\t1\r\n"
                             "インポート件数\t\t1\r\nエラー件数\t\t0\t0\t0"));
    const ReadAllResult back = ReadAllTables(remote.Target());
    ASSERT_TRUE(back.loaded);
    // The service still has only taro, because nothing was written.
    EXPECT_EQ(CarriedOf(back.tables.quota), CarriedOf(QuotaTable(entries)));
}

TEST_F(BulkCommands, RegisteredUsersAreTheRegularAccountsWithLimitsAboveTheirSize) {
    // The passwd lines are built around this range: svc one id below it, ann at its first id and
    // zoe five above it.
    const RegularIdRange range = UserIdRange();
    fs::create_directories(root.Path("home/ann"));
    fs::create_directories(root.Path("home/zoe"));
    {
        std::ofstream big(root.Path("home/ann/big"), std::ios::binary);
        // 3 MiB plus 10 bytes measures as 3 in unit 1. That gives a maximum of 3 + 20 = 23 and a
        // warning of 3 + 10 = 13.
        big << std::string(3 * 1024 * 1024 + 10, 'x');
    }
    WritePasswd(
        "root:x:0:0:root:/root:/bin/bash\n"
        "svc:x:" +
        std::to_string(range.first - 1) +
        ":100:Service:/var/svc:/bin/false\n"
        "ann:x:" +
        std::to_string(range.first) + ":100:Ann Example:" + root.Path("home/ann") +
        ":/bin/sh\n"
        "zoe:x:" +
        std::to_string(range.first + 5) + ":100::" + root.Path("home/zoe") + ":/bin/sh\n");
    // The old entry lets the test see it replaced on the grid while it stays in the saved file.
    Start({Entry("old", "/", "1", false, false, 0)});
    prompter.answers.push_back(Answer::Yes);
    Child<QToolButton>("BtnUserImport")->click();
    // Two entries means old is gone and only ann and zoe came from passwd, so root and svc were
    // skipped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->UserGrid().Entries().size() == 2 && !window->IsBusy(); },
                                30000));
    EXPECT_EQ(prompter.asked.back().defaultAnswer, Answer::Yes);
    const std::vector<QuotaEntry>& rows = window->UserGrid().Entries();
    EXPECT_EQ(rows[0].userName, "ann");
    EXPECT_EQ(rows[0].userAlias, "Ann Example");
    EXPECT_EQ(rows[0].path, root.Path("home/ann"));
    EXPECT_EQ(rows[0].currentSize.text, "3");
    EXPECT_EQ(rows[0].maximum.text, "23");
    EXPECT_EQ(rows[0].warningSize.text, "13");
    EXPECT_EQ(rows[0].unit.text, "1");
    EXPECT_EQ(rows[1].userName, "zoe");
    EXPECT_EQ(rows[1].maximum.text, "20");
    // Success shows only on the grid; the command tells no message.
    EXPECT_TRUE(prompter.told.empty());
    // Nothing is saved by this command.
    EXPECT_EQ(CarriedOf(LocalQuotaFile()).front().user, "old");
}

TEST_F(BulkCommands, SecurityListGivesRootEntriesAndAMissingListChangesNothing) {
    fs::create_directories(root.Path("watched"));
    WriteFile(root.Path("watched/f"), std::string(5000, 'f'));
    WriteFile(root.Path("single"), std::string(1234, 's'));
    Start({Entry("old", "/", "1", false, false, 0)});

    prompter.answers.push_back(Answer::Yes);
    Child<QToolButton>("BtnSecurityImport")->click();
    // There is no data/QuotaSecurity.txt yet, so the command tells a message that names the file
    // and leaves the grid on old.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter.told.empty() && !window->IsBusy(); }, 30000));
    EXPECT_TRUE(prompter.told.back().contains(QStringLiteral("QuotaSecurity.txt")));
    ASSERT_EQ(window->UserGrid().Entries().size(), 1u);
    EXPECT_EQ(window->UserGrid().Entries()[0].userName, "old");

    // The list has a comment line, a CRLF line ending and an empty line; only the two paths become
    // entries.
    WriteFile(root.Path("data/QuotaSecurity.txt"),
              "# system files\n" + root.Path("watched") + "\r\n\n" + root.Path("single") + "\n");
    prompter.answers.push_back(Answer::Yes);
    Child<QToolButton>("BtnSecurityImport")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->UserGrid().Entries().size() == 2 && !window->IsBusy(); },
                                30000));
    const std::vector<QuotaEntry>& rows = window->UserGrid().Entries();
    EXPECT_EQ(rows[0].path, root.Path("watched"));
    EXPECT_EQ(rows[0].unit.text, "2");
    // watched is a directory, so it starts at unit 2. 5000 / 1024 truncates to 4, and the maximum
    // and warning equal the size.
    EXPECT_EQ(rows[0].currentSize.text, "4");
    EXPECT_EQ(rows[0].maximum.text, "4");
    EXPECT_EQ(rows[0].warningSize.text, "4");
    EXPECT_EQ(rows[1].path, root.Path("single"));
    // A 1234-byte file fits in unit 3, which counts plain bytes.
    EXPECT_EQ(rows[1].unit.text, "3");
    EXPECT_EQ(rows[1].currentSize.text, "1234");
    EXPECT_EQ(rows[1].maximum.text, "1234");
    EXPECT_EQ(rows[0].userName, "root");
    EXPECT_EQ(EucToUtf8(rows[1].userAlias), "管理者");
    // The second run tells nothing, so the message from the first run is still the only one.
    EXPECT_EQ(prompter.told.size(), 1u);
}

}  // namespace
}  // namespace zentrav::console
