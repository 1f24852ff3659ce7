// The user page's row commands inside the main window on the local server:
// the editor opened for the current row (by the tool button, the menu, a
// double click and Enter) writes its row back, the last empty row adds an
// entry, deleting moves the rows below up, and the reload measures every
// row's path on this host again; the release button keeps a setgid bit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/HistoryChartDialog.h"
#include "console/MainWindow.h"
#include "console/UserEditDialog.h"
#include "console/UserGridModel.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/records.h"

using namespace zentrav;
using namespace zentrav::console;
namespace fs = std::filesystem;

namespace {

constexpr int kUserPage = 1;

// Builds an entry whose fields are fixed texts (maximum 100, warning 80, current size 1, unit
// "2"), with the alias as the user name plus " alias". The chart test expects that alias in its
// label, for example "bob alias (<dir>)". Unit "2" reads back in KByte and "1" in MByte, and a
// restrict of "1" shows as "Yes".
QuotaEntry Entry(const std::string& user, const std::string& path, const std::string& restrict = "0") {
    QuotaEntry entry;
    entry.userName = user;
    entry.userAlias = user + " alias";
    entry.path = path;
    entry.maximum = {"100"};
    entry.warningSize = {"80"};
    entry.currentSize = {"1"};
    entry.unit = {"2"};
    entry.restrictWrites = {restrict};
    entry.warned = {"0"};
    entry.over = {"0"};
    entry.ownerBased = {"0"};
    entry.messageSet = {"0"};
    return entry;
}

// Sets the file's length with ftruncate, so no data is written. Parent directories are created
// first, so a path inside a new directory works. The reload test expects these lengths back: 5 <<
// 20 bytes as 5120 KByte.
void SparseFile(const std::string& path, off_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, bytes), 0);
    close(fd);
}

// Each test gets its own temporary root, a fake local service and a scripted prompter, so answers
// and questions can be queued and checked per test.
class WindowUsers : public ::testing::Test {
protected:
    // Starts the window on the local server's user page with entries as
    // the local quota table.
    void StartWith(const std::vector<QuotaEntry>& entries) {
        // The console state is given these two files in place of the host's account files, so it
        // sees only root.
        zentrav::testing::WriteFile(root.Path("accounts/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        zentrav::testing::WriteFile(root.Path("accounts/group"), "root:x:0:\n");
        // The fields must be defined before rows are appended, and the table saved as
        // data/quota.csv before the state and window are built.
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        for (const QuotaEntry& entry : entries) AppendQuotaRow(quota, entry);
        ASSERT_TRUE(quota.SaveToFile(root.Path("data/quota.csv")));
        state = std::make_unique<ConsoleState>(
            root.Root(), SystemAccountFiles{root.Path("accounts/passwd"), root.Path("accounts/group")});
        // The window talks to the fake service and asks its questions through the scripted
        // prompter.
        window = std::make_unique<MainWindow>(*state, service, prompter);
        window->SetDiscovery("127.0.0.1", std::chrono::milliseconds(200));  // the start's search, on loopback
        window->show();
        window->Start();
        // Waits up to 10 s for the start, including its discovery on loopback, to finish and leave
        // the window idle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->IsStarted() && !window->IsBusy(); }, 10000));
        // The action switches to the user page. BtnUser turning enabled is taken as the sign that
        // the page has loaded the table.
        Child<QAction>("ActOptionUser")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Child<QToolButton>("BtnUser")->isEnabled(); }, 5000));
        // Entries counts only real rows; the grid shows one more, empty row after them.
        ASSERT_EQ(window->UserGrid().Entries().size(), entries.size());
    }
    template <typename T>
    T* Child(const char* name) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // A missing child is reported and a null pointer is returned.
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QTableView* Grid() { return Child<QTableView>("GrdQuota"); }
    void SelectRow(int row) {
        // The current index and the row selection are both set. The commands act on the current
        // row, and selectRow replaces any earlier selection with this row.
        Grid()->setCurrentIndex(window->UserGrid().index(row, UserGridModel::UserColumn));
        Grid()->selectRow(row);
    }
    // Runs open (which shows the modal editor) and, once the editor shows,
    // act on it; false when no editor came up.
    bool WithEditor(const std::function<void()>& open, const std::function<void(UserEditDialog&)>& act) {
        bool shown = false;
        // Queued with a zero delay, because open() blocks in the modal editor's own event loop.
        // The timer then fires inside that loop and waits up to 5 s for the editor to become the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor(
                [] { return qobject_cast<UserEditDialog*>(QApplication::activeModalWidget()); }, 5000);
            if (auto* editor = qobject_cast<UserEditDialog*>(QApplication::activeModalWidget())) {
                shown = true;
                act(*editor);
                // OK and Cancel already close the editor. Otherwise it is rejected here so the
                // modal loop ends and open() returns.
                if (editor->isVisible()) editor->reject();
            }
        });
        open();
        return shown;
    }

    zentrav::testing::TempRoot root;
    zentrav::console::testing::FakeLocalService service;
    zentrav::console::testing::ScriptedPrompter prompter;
    std::unique_ptr<ConsoleState> state;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowUsers, EveryWayOpensTheEditorForTheCurrentRow) {
    const std::string dir = root.Path("data/home");
    fs::create_directories(dir);
    StartWith({Entry("alice", dir), Entry("bob", dir)});
    struct Way {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"tool button", [&] { Child<QToolButton>("BtnUser")->click(); }},
        {"menu entry", [&] { Child<QAction>("ActEditUser")->trigger(); }},
        {"double click",
         [&] {
             // Targets row 1's user cell, the row SelectRow(1) made current.
             const QRect cell = Grid()->visualRect(window->UserGrid().index(1, UserGridModel::UserColumn));
             // A double click is a press, a release and the second press.
             QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
             QTest::mouseDClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
         }},
        {"Enter", [&] { QTest::keyClick(Grid(), Qt::Key_Return); }},
    };
    // SCOPED_TRACE labels any failure with the way that was being tried. Row 1 is selected again
    // before each way.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SelectRow(1);
        QString user;
        EXPECT_TRUE(WithEditor(way.open, [&](UserEditDialog& editor) {
            user = editor.findChild<QLineEdit*>(QStringLiteral("EdtUser"))->text();
        }));
        EXPECT_EQ(user, QStringLiteral("bob"));
    }
}

TEST_F(WindowUsers, OkWritesTheRowAndTheEmptyRowAdds) {
    const std::string dir = root.Path("data/home");
    fs::create_directories(dir);
    StartWith({Entry("alice", dir)});
    SelectRow(0);
    EXPECT_TRUE(WithEditor(
        [&] { Child<QToolButton>("BtnUser")->click(); },
        [&](UserEditDialog& editor) {
            editor.findChild<QLineEdit*>(QStringLiteral("EdtAlias"))->setText(QStringLiteral("アリス"));
            // A maximum of 300 must come back as the text "300" in the entry.
            editor.findChild<QSpinBox*>(QStringLiteral("SpnMaxSize"))->setValue(300);
            editor.findChild<QPushButton*>(QStringLiteral("BitOk"))->click();
        }));
    ASSERT_EQ(window->UserGrid().Entries().size(), 1u);
    EXPECT_EQ(window->UserGrid().Entries()[0].userAlias, Utf8ToEuc("アリス")) << "the table holds EUC-JP";
    EXPECT_EQ(window->UserGrid().Entries()[0].maximum.text, "300");

    // With one entry, row 1 is the empty row that follows it.
    SelectRow(1);  // the empty row
    EXPECT_TRUE(WithEditor(
        [&] { Child<QToolButton>("BtnUser")->click(); },
        [&](UserEditDialog& editor) {
            // An editor opened on the empty row starts with a maximum of 10.
            EXPECT_EQ(editor.findChild<QSpinBox*>(QStringLiteral("SpnMaxSize"))->value(), 10);
            editor.findChild<QLineEdit*>(QStringLiteral("EdtUser"))->setText(QStringLiteral("carol"));
            editor.findChild<QLineEdit*>(QStringLiteral("EdtDirectry"))
                ->setText(QString::fromStdString(dir + "/"));
            editor.findChild<QPushButton*>(QStringLiteral("BitOk"))->click();
        }));
    ASSERT_EQ(window->UserGrid().Entries().size(), 2u);
    EXPECT_EQ(window->UserGrid().Entries()[1].userName, "carol");
    EXPECT_EQ(window->UserGrid().Entries()[1].path, dir);
    // Two entries plus the empty row that follows them make 3 rows.
    EXPECT_EQ(window->UserGrid().rowCount(), 3) << "a new empty row follows";

    // Cancel leaves the grid as it was.
    SelectRow(0);
    EXPECT_TRUE(WithEditor(
        [&] { Child<QToolButton>("BtnUser")->click(); },
        [&](UserEditDialog& editor) {
            editor.findChild<QLineEdit*>(QStringLiteral("EdtUser"))->setText(QStringLiteral("zed"));
            // The user name is changed and the editor closed with BitBtn2. Row 0 must still read
            // alice afterwards.
            editor.findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
        }));
    EXPECT_EQ(window->UserGrid().Entries()[0].userName, "alice");
    // None of the three edits may ask the user anything.
    EXPECT_TRUE(prompter.asked.empty()) << "no question anywhere";
}

// Rows 2 and 3 of 5 selected: 4 and 5 (with their restriction "Yes") move
// up, the rows after them are empty; nothing is asked.
TEST_F(WindowUsers, DeletingRowsTwoAndThreeOfFive) {
    const std::string dir = root.Path("data/home");
    fs::create_directories(dir);
    StartWith(
        {Entry("u1", dir), Entry("u2", dir), Entry("u3", dir), Entry("u4", dir, "1"), Entry("u5", dir, "1")});
    Grid()->setCurrentIndex(window->UserGrid().index(1, UserGridModel::UserColumn));
    // Selects the zero-based rows 1 and 2 across all columns as whole rows, replacing any earlier
    // selection.
    Grid()->selectionModel()->select(
        QItemSelection(window->UserGrid().index(1, 0),
                       window->UserGrid().index(2, UserGridModel::ColumnCount - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Child<QToolButton>("BtnDel")->click();
    EXPECT_TRUE(prompter.asked.empty());
    const std::vector<QuotaEntry>& entries = window->UserGrid().Entries();
    // Five entries minus two deleted leave three: u1, u4 and u5.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].userName, "u1");
    EXPECT_EQ(entries[1].userName, "u4");
    EXPECT_EQ(entries[2].userName, "u5");
    const auto restrictText = [&](int row) {
        return window->UserGrid().index(row, UserGridModel::RestrictColumn).data().toString();
    };
    EXPECT_EQ(restrictText(1), QStringLiteral("Yes"));
    EXPECT_EQ(restrictText(2), QStringLiteral("Yes"));
    // Row 3 is now the empty row, so the grid has 3 entries plus 1 row, which is 4 rows.
    EXPECT_EQ(window->UserGrid().index(3, UserGridModel::UserColumn).data().toString(), QString());
    EXPECT_EQ(window->UserGrid().rowCount(), 4);

    // The menu entry does the same; the empty row alone deletes nothing.
    SelectRow(3);
    // Only the empty row is selected, so the entry count stays at 3.
    Child<QAction>("ActEditDel")->trigger();
    EXPECT_EQ(window->UserGrid().Entries().size(), 3u);
}

TEST_F(WindowUsers, ReloadMeasuresEveryRowOnThisHost) {
    const std::string dir = root.Path("data/home");
    const std::string file = root.Path("data/big.bin");
    // 3 << 20 is 3,145,728 bytes inside the directory. With unit "1" this reads back as "3".
    SparseFile(dir + "/a", 3 << 20);
    // 5 << 20 is 5,242,880 bytes; divided by 1024 that gives 5120 for the default KByte unit. A
    // path to a single file is measured too.
    SparseFile(file, 5 << 20);
    QuotaEntry inMBytes = Entry("u1", dir);
    inMBytes.unit = {"1"};
    // An entry with no path keeps its stored size of "1".
    QuotaEntry noPath = Entry("u3", "");
    // A path that does not exist is expected to measure "0".
    StartWith({inMBytes, Entry("u2", file), noPath, Entry("u4", root.Path("data/gone"))});
    Child<QToolButton>("BtnReload")->click();
    // The reload runs in the background, so the test waits up to 10 s for the window to leave its
    // busy state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsBusy(); }, 10000));
    const std::vector<QuotaEntry>& entries = window->UserGrid().Entries();
    EXPECT_EQ(entries[0].currentSize.text, "3");
    EXPECT_EQ(entries[1].currentSize.text, "5120");  // KByte
    EXPECT_EQ(entries[2].currentSize.text, "1") << "no path: not measured";
    EXPECT_EQ(entries[3].currentSize.text, "0");
    // The current-size column shows the number with the unit letter attached.
    EXPECT_EQ(window->UserGrid().data(window->UserGrid().index(1, UserGridModel::CurrentColumn)).toString(),
              QStringLiteral("5120K"));
    // PercentRole is the usage bar's value. After the reload the size of 5120 exceeds the maximum
    // text of 100, and the test expects 100.
    EXPECT_EQ(window->UserGrid()
                  .data(window->UserGrid().index(1, UserGridModel::UsageColumn), UserGridModel::PercentRole)
                  .toInt(),
              100)
        << "the bar follows the new size";
}

// The release button on a shared directory (setgid, 2775 when writable):
// after it the user may write again and the setgid bit is still there.
TEST_F(WindowUsers, ReleaseKeepsTheSetgidBit) {
    // Giving the directory to uid 1 needs root, so the test is skipped for other users.
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the directory belongs to another account";
    const std::string dir = root.Path("data/shared");
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir.c_str(), 1, 1), 0);   // daemon:daemon
    // 02555 is setgid plus read and search for everyone, with every write bit off. This is the
    // restricted state the entry's "1" describes.
    ASSERT_EQ(chmod(dir.c_str(), 02555), 0);  // restricted: write bits withdrawn
    StartWith({Entry("daemon", dir, "1")});
    // The button is shown only for a restricted row whose directory has its write bits withdrawn.
    ASSERT_TRUE(window->UserGrid().ShowsReleaseButton(0));
    // The release asks for confirmation, and the queued Yes answers it.
    prompter.answers.push_back(Answer::Yes);
    // The button's name carries a suffix of 1 for row 0.
    auto* release = window->findChild<QAbstractButton*>(QStringLiteral("BtnRelease_1"));
    ASSERT_NE(release, nullptr);
    release->click();
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The 07777 mask keeps the special bits. 02775 means owner and group may write again and
    // setgid is still set.
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    EXPECT_FALSE(window->UserGrid().ShowsReleaseButton(0));
    // The release must not show any message afterwards.
    EXPECT_TRUE(prompter.told.empty());
}

TEST_F(WindowUsers, TheUsageChartOpensFromTheGridsMenuAndTheEditor) {
    const std::string dir = root.Path("data/home");
    fs::create_directories(dir);
    StartWith({Entry("alice", dir), Entry("bob", dir)});
    // Limits each exchange to 500 ms.
    window->SetExchangeLimit(std::chrono::milliseconds(500));
    auto* history = Child<QAction>("ActUserHistory");
    // The grid owns its context menu, so findChild on the grid finds it.
    auto* menu = Grid()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // Finds the chart among the parent's children, waits up to 10 s for it to finish loading and
    // checks that its summary is filled. Returns null when no chart opened, so the caller's ASSERT
    // reports it.
    const auto chartOf = [](QObject& parent) {
        HistoryChartDialog* chart = parent.findChild<HistoryChartDialog*>();
        if (chart != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !chart->IsBusy(); }, 10000));
            EXPECT_FALSE(chart->findChild<QLabel*>(QStringLiteral("LblSummary"))->text().isEmpty());
        }
        return chart;
    };
    const QString bob = QStringLiteral("bob alias (%1)").arg(QString::fromStdString(dir));

    // Shift+F10 on the empty row after the entries: the menu, its action off.
    SelectRow(2);
    Grid()->setFocus();
    // Shift+F10 opens the context menu from the keyboard for the current row.
    QTest::keyClick(Grid(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    // On the empty row the history action is disabled.
    EXPECT_FALSE(history->isEnabled());
    menu->close();
    // The mouse on bob's row makes it current; the action opens its chart.
    SelectRow(0);
    const QPoint cell = Grid()->visualRect(window->UserGrid().index(1, UserGridModel::UserColumn)).center();
    // A mouse context event on row 1 while row 0 is current. The check below expects the click to
    // move the current row to 1.
    QContextMenuEvent click(QContextMenuEvent::Mouse, cell, Grid()->viewport()->mapToGlobal(cell));
    QApplication::sendEvent(Grid()->viewport(), &click);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_TRUE(history->isEnabled());
    EXPECT_EQ(Grid()->currentIndex().row(), 1);
    menu->close();
    // Triggered after the menu is closed; the chart opens as a child of the window.
    history->trigger();
    HistoryChartDialog* chart = chartOf(*window);
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->findChild<QLabel*>(QStringLiteral("LblEntry"))->text(), bob);
    // Deleting the chart removes it from the window's children.
    delete chart;

    // The editor's button, for the entry it was opened on.
    EXPECT_TRUE(WithEditor([&] { Child<QToolButton>("BtnUser")->click(); },
                           [&](UserEditDialog& editor) {
                               auto* button = editor.findChild<QPushButton*>(QStringLiteral("BtnHistory"));
                               // An ASSERT here only returns from this lambda; WithEditor then
                               // rejects the editor.
                               ASSERT_TRUE(button->isEnabled());
                               button->click();
                               HistoryChartDialog* shown = chartOf(editor);
                               ASSERT_NE(shown, nullptr);
                               EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("LblEntry"))->text(), bob);
                               delete shown;
                           }));
    // A new entry has no history yet.
    SelectRow(2);
    // Row 2 is the empty row, so the editor opens for a new entry.
    EXPECT_TRUE(WithEditor([&] { Child<QToolButton>("BtnUser")->click(); },
                           [&](UserEditDialog& editor) {
                               EXPECT_FALSE(
                                   editor.findChild<QPushButton*>(QStringLiteral("BtnHistory"))->isEnabled());
                           }));
}

}  // namespace
