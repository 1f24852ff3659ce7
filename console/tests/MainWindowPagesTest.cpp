// The settings pages inside the main window: what a save of the local
// service writes into its message and environment files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/MainWindow.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/records.h"

using namespace zentrav::console;
using zentrav::RecordTable;
using zentrav::testing::TempRoot;
namespace fs = std::filesystem;
namespace msg = zentrav::fields::msg;
namespace env = zentrav::fields::env;

namespace {

// SetUp writes the account files and a license at the fixture's port, builds ConsoleState on them,
// then shows and starts the window. It waits up to 10 s for IsStarted, so each case begins on a
// started window.
class WindowPages : public ::testing::Test {
protected:
    void SetUp() override {
        // ConsoleState reads these files as its SystemAccountFiles, not the host's accounts.
        zentrav::testing::WriteFile(root.Path("accounts/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        zentrav::testing::WriteFile(root.Path("accounts/group"), "root:x:0:\n");
        zentrav::testing::WriteFile(root.Path("data/license"),
                                    "[System]\nPort=" + std::to_string(root.Port()) + "\n");
        // MainWindow is built on *state, and window is declared after state, so it is destroyed
        // first and never sees a dead state.
        state = std::make_unique<ConsoleState>(
            root.Root(), SystemAccountFiles{root.Path("accounts/passwd"), root.Path("accounts/group")});
        window = std::make_unique<MainWindow>(*state, service, prompter);
        window->show();
        window->Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->IsStarted(); }, 10000));
    }
    template <typename T>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // The save runs in the background. Returns false if the window is still busy after 10 s; a
    // refused save also ends here, with its message in prompter.told.
    bool Save() {
        Child<QToolButton>("BtnSave")->click();
        return QTest::qWaitFor([&] { return !window->IsBusy(); }, 10000);
    }
    // SetUpProtectedTable runs before loading. A file that fails to load is reported with its
    // relative path.
    RecordTable Load(const char* relative) {
        RecordTable table;
        zentrav::SetUpProtectedTable(table);
        EXPECT_TRUE(table.LoadFromFile(root.Path(relative))) << relative;
        return table;
    }

    TempRoot root;
    zentrav::console::testing::FakeLocalService service;
    zentrav::console::testing::ScriptedPrompter prompter;
    std::unique_ptr<ConsoleState> state;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowPages, EditsOfEverySetAndTheEnvironmentReachTheFiles) {
    Child<QLineEdit>("EdtKeikokuSubject")->setText(QStringLiteral("警告 1"));
    // Combo index i picks message set i+1. Index 2 sends the pop-up text to set 3, and index 8
    // below sends EdtOverSubject to set 9, as the cell checks show. The warning subject, edited
    // before any combo change, lands in set 1.
    Child<QComboBox>("CmbMsgNoPopUp")->setCurrentIndex(2);
    // The \r\n typed here is stored as \n, as the check of set 3 shows.
    Child<QPlainTextEdit>("MemMsgPop")->setPlainText(QStringLiteral("ポップ 3\r\n二行目"));
    Child<QComboBox>("CmbMsgNoRelease")->setCurrentIndex(8);
    Child<QLineEdit>("EdtOverSubject")->setText(QStringLiteral("over 9"));
    Child<QLineEdit>("EdtSmtpServer")->setText(QStringLiteral("127.0.0.1"));
    Child<QLineEdit>("EdtSmtpPort")->setText(QStringLiteral("2525"));
    Child<QLineEdit>("EdtAdminMail")->setText(QStringLiteral("admin@example.jp"));
    ASSERT_TRUE(Save());
    EXPECT_EQ(prompter.told.size(), 0u) << (prompter.told.empty() ? "" : qPrintable(prompter.told.front()));

    const RecordTable messages = Load("data/msg.csv");
    ASSERT_EQ(messages.RowCount(), 10);
    // Rows are counted from 1, as the one-row environment table read at row 1 shows. So set n sits
    // in row n+1, and the ten rows hold sets 0 to 9; cell(9, MessageSet) reads "9".
    auto cell = [&](int set, std::string_view field) {
        return messages.GetCell(messages.FieldNumber(field), set + 1);
    };
    // The tables hold EUC-JP, as the service reads them.
    EXPECT_EQ(cell(1, msg::WarningSubject), zentrav::Utf8ToEuc("警告 1"));
    EXPECT_EQ(cell(3, msg::OverPopUpText), zentrav::Utf8ToEuc("ポップ 3\n二行目"));
    // ASCII text is the same in EUC-JP, so it compares as written.
    EXPECT_EQ(cell(9, msg::OverSubject), "over 9");
    EXPECT_EQ(cell(9, msg::MessageSet), "9");

    const RecordTable environment = Load("data/env.csv");
    ASSERT_EQ(environment.RowCount(), 1);
    auto value = [&](std::string_view field) {
        return environment.GetCell(environment.FieldNumber(field), 1);
    };
    EXPECT_EQ(value(env::SmtpServer), "127.0.0.1");
    EXPECT_EQ(value(env::SmtpPort), "2525");
    EXPECT_EQ(value(env::AdminMailAddress), "admin@example.jp");
    // Fields left untouched are still written, with "0" for the schedule and an empty due time.
    EXPECT_EQ(value(env::MailSchedule), "0");
    EXPECT_EQ(value(env::MailDueTime), "");
}

// Each refused save adds exactly one message and writes no file, so told grows by one per Save.
// The field is corrected before the next try, so each message belongs to the one new fault.
TEST_F(WindowPages, ABadPortABarOrTextEucJpCannotHoldSavesNothing) {
    // 70000 is above the 65535 limit, and the message names that limit.
    Child<QLineEdit>("EdtPopPort")->setText(QStringLiteral("70000"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("65535")));
    EXPECT_FALSE(fs::exists(root.Path("data/env.csv")));

    Child<QLineEdit>("EdtPopPort")->setText(QStringLiteral("110"));
    // A bar in a message field is refused, and the message names the field release_subject.
    Child<QLineEdit>("EdtReleaseSubject")->setText(QStringLiteral("a|b"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(prompter.told.size(), 2u);
    EXPECT_TRUE(prompter.told[1].contains(QStringLiteral("release_subject")));
    EXPECT_FALSE(fs::exists(root.Path("data/msg.csv")));

    // The emoji has no EUC-JP form, so the same field is refused again.
    Child<QLineEdit>("EdtReleaseSubject")->setText(QStringLiteral("解除 😀"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(prompter.told.size(), 3u);
    EXPECT_TRUE(prompter.told[2].contains(QStringLiteral("release_subject")));
    EXPECT_FALSE(fs::exists(root.Path("data/msg.csv")));

    Child<QLineEdit>("EdtReleaseSubject")->setText(QStringLiteral("解除"));
    // The same EUC-JP check applies to the environment page: the administrator address is refused
    // and env.csv stays absent.
    Child<QLineEdit>("EdtAdminMail")->setText(QStringLiteral("管理者😀@example.jp"));
    ASSERT_TRUE(Save());
    ASSERT_EQ(prompter.told.size(), 4u);
    EXPECT_TRUE(prompter.told[3].contains(QStringLiteral("EUC-JP")));
    EXPECT_FALSE(fs::exists(root.Path("data/env.csv")));
}

}  // namespace
