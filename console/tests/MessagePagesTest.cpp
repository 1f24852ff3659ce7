// The message pages on the offscreen platform: what a click does to the
// controls and to the working copy of the message table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "console/MessagePages.h"
#include "core/TableFields.h"
#include "core/records.h"

using namespace zentrav;
using namespace zentrav::console;
namespace f = zentrav::fields::msg;

namespace {

// Builds a ten-set message table and one MessagePages over it; the tests drive the pages only
// through their named child controls and read the table back cell by cell.
class MessagePagesTest : public ::testing::Test {
protected:
    // The callable captures this and returns local on each call, so a test can flip local after
    // construction and the pages see the new value; the picker test relies on this.
    MessagePagesTest() : pages([this] { return local; }) {
        SetUpProtectedTable(msg);
        DefineFields(msg, MsgFields);
        // Sets 0 through 9 land on rows 1 through 10, each with details values 0 and 1 and a
        // subject naming its set, so a test can tell which set a control is showing.
        for (int set = 0; set <= 9; ++set) {
            msg.AppendRow();
            msg.SetValue(f::MessageSet, std::to_string(set));
            msg.SetValue(f::WarningWithoutDetails, "0");
            msg.SetValue(f::OverWithoutDetails, "1");
            msg.SetValue(f::WarningSubject, "subject " + std::to_string(set));
        }
        // The three pages are created without a parent here, so owned deletes them; being declared
        // last, owned is destroyed before pages.
        for (QWidget* page : {pages.Mail1Page(), pages.Mail2Page(), pages.PopUpPage()})
            owned.emplace_back(page);
    }

    // Searches the three pages in turn for a child of type T with that object name; a miss records
    // a non-fatal failure and yields nullptr.
    template <typename T>
    T* Find(const char* name) {
        for (QWidget* page : {pages.Mail1Page(), pages.Mail2Page(), pages.PopUpPage()})
            if (T* control = page->findChild<T*>(QString::fromLatin1(name))) return control;
        ADD_FAILURE() << "no control " << name;
        return nullptr;
    }
    // Set s sits on row s + 1, so Get(1, ...) reads row 2.
    std::string Get(int set, std::string_view field) const {
        return msg.GetCell(msg.FieldNumber(field), set + 1);
    }

    // Consulted by the pages before a command file is browsed for; see the picker test.
    bool local = true;
    RecordTable msg;
    MessagePages pages;
    std::vector<std::unique_ptr<QWidget>> owned;
};

// Checks that each listed object name exists with an accessible name, then that every focusable
// widget on the pages has one too.
TEST_F(MessagePagesTest, EveryControlHasItsNameAndAnAccessibleName) {
    const char* names[] = {
        "CmbMsgNo",        "EdtKeikokuSubject", "MemKeikokuBody",  "RdoKeikokuSyosai", "BtnDefaultKeikoku",
        "BtnClearKeikoku", "EdtKeikokuCmd",     "BtnKeikokuCmd",   "ChkKeikokuCmd",    "EdtOverSubject",
        "MemOverBody",     "RdoOverSyosai",     "BtnDefaultOver",  "BtnClearOver",     "EdtOverCmd",
        "BtnOverCmd",      "ChkOverCmd",        "CmbMsgNoRelease", "ChkRelease",       "EdtReleaseSubject",
        "MemReleaseBody",  "BtnDefaultRelease", "BtnClearRelease", "EdtReleaseCmd",    "BtnReleaseCmd",
        "ChkReleaseCmd",   "CmbMsgNoPopUp",     "ChkPopUpKeikoku", "MemMsgPopKeikoku", "ChkPopUp",
        "MemMsgPop",       "ChkPopMail",        "ChkPopUpRelease", "MemMsgPopRelease"};
    for (const char* name : names)
        if (QWidget* control = Find<QWidget>(name)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
        }
    // Scroll bars and the viewports of scroll areas take focus but belong to their parent control,
    // so they are left out.
    for (QWidget* page : {pages.Mail1Page(), pages.Mail2Page(), pages.PopUpPage()})
        for (QWidget* control : page->findChildren<QWidget*>())
            if (control->focusPolicy() != Qt::NoFocus && !control->inherits("QScrollBar") &&
                !control->parentWidget()->inherits("QAbstractScrollArea")) {
                EXPECT_FALSE(control->accessibleName().isEmpty()) << qPrintable(control->objectName());
            }
}

TEST_F(MessagePagesTest, ChoosingASetOnOneListMovesAllAndKeepsTheTypedTexts) {
    // With the fixture table the pages open on set 1, as the subject check below shows.
    ASSERT_TRUE(pages.Show(msg).ok());
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuSubject")->text(), QStringLiteral("subject 1"));
    Find<QLineEdit>("EdtKeikokuSubject")->setText(QStringLiteral("typed for one"));
    Find<QPlainTextEdit>("MemMsgPop")->setPlainText(QStringLiteral("line 1\r\nline 2"));
    Find<QCheckBox>("ChkPopUp")->setChecked(true);
    // The lists start at set 1, so index 2 is set 3.
    Find<QComboBox>("CmbMsgNoPopUp")->setCurrentIndex(2);  // "メッセージ 3"
    for (const char* list : {"CmbMsgNo", "CmbMsgNoRelease", "CmbMsgNoPopUp"})
        EXPECT_EQ(Find<QComboBox>(list)->currentText(), QStringLiteral("メッセージ 3")) << list;
    // The switch first wrote the typed subject, memo and box into row 2 (set 1): CR LF in the
    // pop-up memo is stored as LF, and the details value the user left alone stays 1.
    EXPECT_EQ(pages.ShownSet(), 3);
    EXPECT_EQ(Get(1, f::WarningSubject), "typed for one");
    EXPECT_EQ(Get(1, f::OverPopUpText), "line 1\nline 2");
    EXPECT_EQ(Get(1, f::OverPopUp), "1");
    EXPECT_EQ(Get(1, f::OverWithoutDetails), "1");
    // The controls now show set 3, whose pop-up flag is off.
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuSubject")->text(), QStringLiteral("subject 3"));
    EXPECT_FALSE(Find<QCheckBox>("ChkPopUp")->isChecked());

    // Back on set 1 through another list, the edits of set 3 go to row 4.
    Find<QLineEdit>("EdtReleaseSubject")->setText(QStringLiteral("release of three"));
    // Index 0 is set 1; the release subject typed while set 3 was shown is written to set 3 before
    // set 1 is loaded.
    Find<QComboBox>("CmbMsgNoRelease")->setCurrentIndex(0);
    EXPECT_EQ(Get(3, f::ReleaseSubject), "release of three");
    // Set 1's stored texts come back, the memo with LF line ends only.
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuSubject")->text(), QStringLiteral("typed for one"));
    EXPECT_EQ(Find<QPlainTextEdit>("MemMsgPop")->toPlainText(), QStringLiteral("line 1\nline 2"));

    // A save writes the shown set too.
    Find<QLineEdit>("EdtOverSubject")->setText(QStringLiteral("over of one"));
    // Writes the controls into the shown set without switching.
    pages.WriteShownSet();
    EXPECT_EQ(Get(1, f::OverSubject), "over of one");
}

// Show fills a table holding only set 0 up to ten rows; the set 0 row keeps its subject and set 1
// opens blank.
TEST_F(MessagePagesTest, ATableWithoutTheSetRowsGetsThemOnShow) {
    RecordTable single;
    SetUpProtectedTable(single);
    DefineFields(single, MsgFields);
    single.AppendRow();
    single.SetValue(f::MessageSet, "0");
    single.SetValue(f::WarningWithoutDetails, "0");
    single.SetValue(f::OverWithoutDetails, "0");
    single.SetValue(f::WarningSubject, "zero");
    ASSERT_TRUE(pages.Show(single).ok());
    EXPECT_EQ(single.RowCount(), 10);
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuSubject")->text(), QString());
    Find<QLineEdit>("EdtKeikokuSubject")->setText(QStringLiteral("one"));
    Find<QComboBox>("CmbMsgNo")->setCurrentIndex(4);
    // Row 1 is set 0, untouched; row 2 is set 1, which got the typed subject when the list moved
    // to set 5.
    EXPECT_EQ(single.GetCell(single.FieldNumber(f::WarningSubject), 1), "zero");
    EXPECT_EQ(single.GetCell(single.FieldNumber(f::WarningSubject), 2), "one");
}

// Default fills subject and body with the stock texts and Clear empties them; neither touches the
// command line, the command-only box, the details choice or another kind of message.
TEST_F(MessagePagesTest, DefaultAndClearTouchOnlySubjectAndBody) {
    ASSERT_TRUE(pages.Show(msg).ok());
    Find<QLineEdit>("EdtOverCmd")->setText(QStringLiteral("/bin/over"));
    Find<QPushButton>("BtnDefaultOver")->click();
    EXPECT_EQ(Find<QLineEdit>("EdtOverSubject")->text(), DefaultNoticeSubject());
    EXPECT_EQ(Find<QPlainTextEdit>("MemOverBody")->toPlainText(), DefaultOverBody());
    Find<QPushButton>("BtnDefaultKeikoku")->click();
    EXPECT_EQ(Find<QPlainTextEdit>("MemKeikokuBody")->toPlainText(), DefaultWarningBody());
    // The release box is checked first because the release default button is disabled while it is
    // off, and a disabled button ignores click().
    Find<QCheckBox>("ChkRelease")->setChecked(true);
    Find<QPushButton>("BtnDefaultRelease")->click();
    EXPECT_EQ(Find<QPlainTextEdit>("MemReleaseBody")->toPlainText(), DefaultReleaseBody());

    Find<QPushButton>("BtnClearOver")->click();
    EXPECT_EQ(Find<QLineEdit>("EdtOverSubject")->text(), QString());
    EXPECT_EQ(Find<QPlainTextEdit>("MemOverBody")->toPlainText(), QString());
    EXPECT_EQ(Find<QLineEdit>("EdtOverCmd")->text(), QStringLiteral("/bin/over"));
    EXPECT_FALSE(Find<QCheckBox>("ChkOverCmd")->isChecked());
    // The over details value 1 loaded from the fixture survives Clear.
    EXPECT_EQ(pages.Form().overDetails, 1);
    EXPECT_EQ(Find<QPlainTextEdit>("MemKeikokuBody")->toPlainText(), DefaultWarningBody());
}

// ChkRelease gates the release mail block; ChkReleaseCmd, usable only under it, disables the
// subject and default button but leaves the command line.
TEST_F(MessagePagesTest, ReleaseRulesFollowBothCheckBoxes) {
    ASSERT_TRUE(pages.Show(msg).ok());
    auto* release = Find<QCheckBox>("ChkRelease");
    auto* commandOnly = Find<QCheckBox>("ChkReleaseCmd");
    auto* subject = Find<QLineEdit>("EdtReleaseSubject");
    // The fixture never sets the release flag, so set 1 opens with the release block off.
    EXPECT_FALSE(subject->isEnabled());
    EXPECT_FALSE(commandOnly->isEnabled());
    release->click();
    EXPECT_TRUE(subject->isEnabled());
    EXPECT_TRUE(commandOnly->isEnabled());
    commandOnly->click();
    EXPECT_FALSE(subject->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("BtnDefaultRelease")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("EdtReleaseCmd")->isEnabled());
    release->click();  // off: everything off
    EXPECT_FALSE(Find<QLineEdit>("EdtReleaseCmd")->isEnabled());
    EXPECT_FALSE(commandOnly->isEnabled());
    release->click();  // on again: the command-only state comes back
    EXPECT_FALSE(subject->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("EdtReleaseCmd")->isEnabled());
    // Turning release off left the command-only box checked, which is how its state comes back.
    EXPECT_TRUE(commandOnly->isChecked());
    // The disabled look is the button face colour.
    EXPECT_EQ(subject->palette().color(QPalette::Base),
              QApplication::palette(subject).color(QPalette::Button));
}

// A screen reader's toggle action and code switch a box without a click (no
// clicked signal, only toggled): what follows must be what the click does.
TEST_F(MessagePagesTest, ABoxSwitchedWithoutAClickDoesWhatTheClickDoes) {
    // Each case switches boxes on in order, then names where focus must end and which controls
    // must be enabled or disabled.
    struct Case {
        const char* name;
        std::vector<const char*> switchedOn;
        const char* focused;  // nullptr: the box moves no focus
        std::vector<const char*> enabled, disabled;
    };
    // In the third case the command-only box is checked first, while release is still off; focus
    // then goes to that box rather than to the release subject.
    const Case cases[] = {
        {"release mail", {"ChkRelease"}, "EdtReleaseSubject", {"EdtReleaseSubject", "ChkReleaseCmd"}, {}},
        {"release command only",
         {"ChkRelease", "ChkReleaseCmd"},
         nullptr,
         {"EdtReleaseCmd"},
         {"EdtReleaseSubject", "BtnDefaultRelease"}},
        {"release mail, command only kept",
         {"ChkReleaseCmd", "ChkRelease"},
         "ChkReleaseCmd",
         {"EdtReleaseCmd"},
         {}},
        {"warning command only", {"ChkKeikokuCmd"}, nullptr, {}, {"EdtKeikokuSubject", "RdoKeikokuSyosai"}},
        {"over command only", {"ChkOverCmd"}, nullptr, {}, {"EdtOverSubject", "RdoOverSyosai"}},
        {"warning pop-up", {"ChkPopUpKeikoku"}, "MemMsgPopKeikoku", {"MemMsgPopKeikoku"}, {}},
        {"over pop-up", {"ChkPopUp"}, "MemMsgPop", {"MemMsgPop", "ChkPopMail"}, {}},
        {"release pop-up", {"ChkPopUpRelease"}, "MemMsgPopRelease", {"MemMsgPopRelease"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh pages and window per case, so one case's checked boxes and focus cannot leak into
        // the next; the callable reports a local host.
        MessagePages fresh([] { return true; });
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        for (QWidget* page : {fresh.Mail1Page(), fresh.Mail2Page(), fresh.PopUpPage()})
            layout->addWidget(page);
        ASSERT_TRUE(fresh.Show(msg).ok());
        // Focus only moves inside a shown, active window, so the test waits for activation before
        // checking focus.
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto find = [&window](const char* name) {
            auto* control = window.findChild<QWidget*>(QString::fromLatin1(name));
            EXPECT_NE(control, nullptr) << name;
            return control;
        };
        QWidget* start = find("CmbMsgNo");
        // Focus starts on the first list so that any later change is caused by the switched boxes.
        start->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), start);
        // setChecked emits toggled but not clicked, the path this test covers.
        for (const char* name : c.switchedOn)
            window.findChild<QCheckBox*>(QString::fromLatin1(name))->setChecked(true);
        QWidget* focused = QApplication::focusWidget();
        // Cases with nullptr check only enabling, whatever focus does.
        if (c.focused != nullptr) {
            EXPECT_EQ(focused, find(c.focused))
                << "focus on " << (focused != nullptr ? focused->objectName().toStdString() : "nothing");
        }
        for (const char* name : c.enabled) EXPECT_TRUE(find(name)->isEnabled()) << name;
        for (const char* name : c.disabled) EXPECT_FALSE(find(name)->isEnabled()) << name;
    }
}

// Rules are applied from stored values when a set loads, not only on clicks.
TEST_F(MessagePagesTest, LoadingASetAppliesItsRules) {
    // Row 3 is set 2; set 1, shown first, keeps its plain rules.
    msg.GoToRow(3);
    msg.SetValue(f::WarningCommandOnly, "1");
    msg.SetValue(f::OverPopUp, "1");
    ASSERT_TRUE(pages.Show(msg).ok());
    EXPECT_TRUE(Find<QLineEdit>("EdtKeikokuSubject")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>("ChkPopMail")->isEnabled());
    // Index 1 loads set 2: command-only disables its subject and details, and the stored pop-up
    // flag enables its text and ChkPopMail.
    Find<QComboBox>("CmbMsgNo")->setCurrentIndex(1);
    EXPECT_FALSE(Find<QLineEdit>("EdtKeikokuSubject")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("RdoKeikokuSyosai")->isEnabled());
    EXPECT_TRUE(Find<QCheckBox>("ChkPopMail")->isEnabled());
    EXPECT_TRUE(Find<QPlainTextEdit>("MemMsgPop")->isEnabled());
}

// Browsing for a command asks the picker only when the callable reports a local host, and writes
// the picked path, shell-quoted, into that button's own command line only.
TEST_F(MessagePagesTest, CommandPickerBrowsesTheLocalHostOnlyAndQuotes) {
    ASSERT_TRUE(pages.Show(msg).ok());
    int asked = 0;
    // Replaces the file dialog with a callable that counts its calls and returns a path containing
    // a space.
    pages.SetFilePicker([&](QWidget*) {
        ++asked;
        return QStringLiteral("/opt/my tools/notify.sh");
    });
    // With local false the click neither asks the picker nor changes the field.
    local = false;
    Find<QPushButton>("BtnKeikokuCmd")->click();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuCmd")->text(), QString());
    local = true;
    Find<QPushButton>("BtnReleaseCmd")->click();
    EXPECT_EQ(asked, 1);
    // The space makes the path single-quoted.
    EXPECT_EQ(Find<QLineEdit>("EdtReleaseCmd")->text(), QStringLiteral("'/opt/my tools/notify.sh'"));
    EXPECT_EQ(Find<QLineEdit>("EdtKeikokuCmd")->text(), QString());
}

// When the chosen set cannot be read, the pages report it through loadFailed and stay on the shown
// set with every list unchanged.
TEST_F(MessagePagesTest, ASetThatCannotBeReadKeepsTheShownOne) {
    ASSERT_TRUE(pages.Show(msg).ok());
    // Row 6 is set 5, which list index 4 selects; x is no whole number for its details field.
    msg.GoToRow(6);
    msg.SetValue(f::OverWithoutDetails, "x");
    QString failure;
    QObject::connect(&pages, &MessagePages::loadFailed, [&](const QString& error) { failure = error; });
    Find<QComboBox>("CmbMsgNo")->setCurrentIndex(4);
    // The message names the failing field.
    EXPECT_TRUE(failure.contains(QStringLiteral("over_syosai")));
    EXPECT_EQ(pages.ShownSet(), 1);
    // The pop-up list did not follow the failed choice.
    EXPECT_EQ(Find<QComboBox>("CmbMsgNoPopUp")->currentIndex(), 0);
}

}  // namespace
