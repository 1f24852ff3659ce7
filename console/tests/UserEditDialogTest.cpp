// The user editor on the offscreen platform: its controls carry out the
// form's rules without echoes, measurements on real trees propose sizes
// through the runner (the dialog responsive, Cancel stopping the walk), the
// item check speaks through the prompter, and OK writes the entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "BigTree.h"
#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "console/MeasureRunner.h"
#include "console/Prompter.h"
#include "console/UserEditDialog.h"
#include "core/jcode.h"

using namespace zentrav;
using namespace zentrav::console;
using zentrav::console::testing::BigTree;
namespace fs = std::filesystem;

namespace {

// Spins the event loop in slices of at most 20 ms until the condition holds, so signals queued by
// the measurement and timer ticks get delivered; after limitMs (20 s by default) it returns false,
// so a hung measurement fails the test rather than blocking it.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(limitMs)) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Creates a file of the given apparent size without writing data: ftruncate extends the empty
// file, so the fixtures' 107 MByte take almost no disk space, and the sizes the tests expect
// follow this apparent size.
void SparseFile(const std::string& path, off_t bytes) {
    fs::create_directories(fs::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // An ASSERT in a void helper only returns from the helper; the failure is still recorded for
    // the test.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, bytes), 0);
    close(fd);
}

// The fixture sizes are whole multiples of this, so the measured MByte figures come out exact.
constexpr off_t MByte = 1 << 20;

class UserEditDialogTest : public ::testing::Test {
protected:
    // state is built on the temp root, which works because root is declared before state and
    // members are initialised in declaration order.
    UserEditDialogTest() : state(root.Root()) {
        // 100 MByte in a directory (split over two files and a sub-directory)
        // and a file of 7 MByte.
        SparseFile(Dir() + "/a", 60 * MByte);
        // The second file sits in a sub-directory, so the 100 MByte is reached only if the
        // measurement descends into it.
        SparseFile(Dir() + "/sub/b", 40 * MByte);
        SparseFile(File(), 7 * MByte);
        EditorPickers pickers;
        // Records where the dialog asked the picker to start and returns whatever the test has put
        // into pickedPath; until a test sets it, the picker returns an empty optional.
        pickers.path = [this](QWidget*, const QString& start) -> std::optional<QString> {
            pickerStart = start;
            return pickedPath;
        };
        // Appends the server name it was given to the full name, so a test can see which server
        // the dialog passed on (srv1 from Show).
        pickers.account = [](QWidget*, const QString& server) -> std::optional<PickedAccount> {
            return PickedAccount{QStringLiteral("taro"), QStringLiteral("山田 太郎 ") + server};
        };
        pickers.ldap = [](QWidget*) -> std::optional<PickedAccount> {
            return PickedAccount{QStringLiteral("jiro"), QStringLiteral("鈴木 次郎")};
        };
        // One dialog per fixture; Show reopens this same instance, so looping cases run on one
        // dialog.
        dialog = std::make_unique<UserEditDialog>(state, prompter, pickers);
    }
    ~UserEditDialogTest() override {
        // A dialog still shown at the end is rejected before it is destroyed with the fixture.
        if (dialog->isVisible()) dialog->reject();
    }
    [[nodiscard]] std::string Dir() const { return root.Path("data/home"); }
    [[nodiscard]] std::string File() const { return root.Path("data/big.bin"); }

    template <typename T>
    T* Find(const char* name) {
        // Controls are looked up by object name, so renaming one in the dialog breaks these tests;
        // a name not found is reported as a test failure.
        T* control = dialog->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) ADD_FAILURE() << "no control " << name;
        return control;
    }
    void Show(const QuotaEntry* entry, bool local) {
        // nullptr opens a new entry, local chooses whether paths are judged on this host, and srv1
        // is the server name handed to the pickers.
        dialog->Open(entry, local, QStringLiteral("srv1"));
        dialog->show();
        dialog->activateWindow();
        // Waits for activation because several tests rely on real focus changes, and the path
        // field's handling runs when the focus leaves it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
    // Types path into EdtDirectry as keys, then leaves the field for next.
    void TypePathAndLeave(const std::string& path, QWidget* next) {
        auto* edit = Find<QLineEdit>("EdtDirectry");
        edit->setFocus();
        // keyClicks rather than setText, so the field sees typed keys; the missing-path test shows
        // that leaving the field checks only after such edits.
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(path));
        // Moving the focus away is what starts the measurement, and where it goes matters: Cancel
        // as the target starts none.
        next->setFocus();
    }
    bool WaitIdle() {
        // IsBusy stays true while a measurement runs, so the proposed sizes are only final once it
        // turns false.
        return WaitFor([&] { return !dialog->IsBusy(); });
    }
    // One snapshot of the linked size fields and the restriction choice, so a case can compare
    // everything a proposal changes.
    struct Shown {
        int maximum, warning, percent, slider;
        QString now;
        // restrictYes is whether the Yes button RdoSecurity0 is checked; restrictEnabled is
        // whether the whole RdoSecurity group is enabled.
        bool restrictYes, restrictEnabled;
    };
    Shown Fields() {
        return {Find<QSpinBox>("SpnMaxSize")->value(),      Find<QSpinBox>("SpnKeikokuSize")->value(),
                Find<QSpinBox>("SpnPercent")->value(),      Find<QSlider>("TrcKeikoku")->value(),
                Find<QLineEdit>("EdtNowSize")->text(),      Find<QRadioButton>("RdoSecurity0")->isChecked(),
                Find<QGroupBox>("RdoSecurity")->isEnabled()};
    }

    zentrav::testing::TempRoot root;
    ConsoleState state;
    // Tells as the scripted prompter does, then does what a box would.
    struct Prompter : zentrav::console::Prompter {
        std::vector<QString> told;
        std::function<void()> onTell;
        // Answers every question as a dismissal: Cancel when one is offered, otherwise No.
        Answer Ask(QWidget*, const QString&, bool withCancel, std::optional<Answer>) override {
            return withCancel ? Answer::Cancel : Answer::No;
        }
        // Records each message and runs onTell while a real box would still be showing, so a test
        // can move the focus meanwhile.
        void Tell(QWidget*, const QString& text) override {
            told.push_back(text);
            if (onTell) onTell();
        }
    } prompter;
    // The value the path picker returns; left unset, the picker returns nothing.
    std::optional<QString> pickedPath;
    QString pickerStart;
    std::unique_ptr<UserEditDialog> dialog;
};

TEST_F(UserEditDialogTest, NewEntryOpensWithTheDefaults) {
    Show(nullptr, true);
    const Shown shown = Fields();
    // New-entry defaults: maximum 10, warning 5 at 50 %, current size 0, unit MByte (RdoTani1).
    EXPECT_EQ(shown.maximum, 10);
    EXPECT_EQ(shown.warning, 5);
    EXPECT_EQ(shown.percent, 50);
    EXPECT_EQ(shown.slider, 50);
    EXPECT_EQ(shown.now, QStringLiteral("0"));
    EXPECT_FALSE(shown.restrictYes);
    EXPECT_TRUE(shown.restrictEnabled);
    EXPECT_TRUE(Find<QRadioButton>("RdoTani1")->isChecked());
    for (const char* label : {"LblNowTani", "LblMaxTani", "LblKeikokuTani"})
        EXPECT_EQ(Find<QLabel>(label)->text(), QStringLiteral("MB")) << label;
    EXPECT_EQ(Find<QComboBox>("CmbMsgNo")->currentText(), QStringLiteral("メッセージなし"));
    // Ten message choices, the first being no message; the size spin boxes top out at 999999.
    EXPECT_EQ(Find<QComboBox>("CmbMsgNo")->count(), 10);
    EXPECT_EQ(Find<QSpinBox>("SpnMaxSize")->maximum(), 999999);
    // The focus starts on the user name.
    EXPECT_EQ(QApplication::focusWidget(), Find<QLineEdit>("EdtUser"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ユーザ設定"));
}

// The controls drive each other once per change: an echo through the
// warning field would turn the slider's 50 % of 3 into 33 %.
TEST_F(UserEditDialogTest, LinkedFieldsDoNotEcho) {
    Show(nullptr, true);
    auto* max = Find<QSpinBox>("SpnMaxSize");
    auto* warning = Find<QSpinBox>("SpnKeikokuSize");
    auto* percent = Find<QSpinBox>("SpnPercent");
    auto* slider = Find<QSlider>("TrcKeikoku");
    QSignalSpy warningChanges(warning, &QSpinBox::valueChanged);
    // 50 % of 3 is 1.5, shown as 1; had the warning box echoed that change, 1 of 3 would have
    // reset the percentage to 33.
    max->setValue(3);
    EXPECT_EQ(warning->value(), 1);
    EXPECT_EQ(percent->value(), 50) << "the warning field echoed back";
    EXPECT_EQ(slider->value(), 50);
    EXPECT_EQ(warningChanges.count(), 0) << "set with its signals blocked";
    // With maximum 150, the slider at 80 gives a warning of 120; raising the maximum to 200 keeps
    // 80 % and moves the warning to 160.
    max->setValue(150);
    slider->setValue(80);
    EXPECT_EQ(warning->value(), 120);
    EXPECT_EQ(percent->value(), 80);
    max->setValue(200);
    EXPECT_EQ(warning->value(), 160);
    slider->setValue(50);
    EXPECT_EQ(warning->value(), 100);
    EXPECT_EQ(percent->value(), 50);
    // The percent box and the slider mirror each other: 25 % of 200 is a warning of 50.
    percent->setValue(25);
    EXPECT_EQ(slider->value(), 25);
    EXPECT_EQ(warning->value(), 50);
    // 150 of 200 is 75 %, set on both the percent box and the slider.
    warning->setValue(150);
    EXPECT_EQ(percent->value(), 75);
    EXPECT_EQ(slider->value(), 75);
    // With a maximum of 0 there is nothing to take a percentage of, so any warning sets both
    // percent controls to 0.
    max->setValue(0);
    warning->setValue(7);
    EXPECT_EQ(percent->value(), 0);
    EXPECT_EQ(slider->value(), 0);
}

TEST_F(UserEditDialogTest, EmptiedSizeFieldBecomesZeroWhenLeft) {
    Show(nullptr, true);
    auto* max = Find<QSpinBox>("SpnMaxSize");
    max->setFocus();
    // Select all and Delete leave the spin box text empty; leaving the field must turn that into
    // 0, and the warning must follow.
    max->selectAll();
    QTest::keyClick(max, Qt::Key_Delete);
    ASSERT_TRUE(max->text().isEmpty());
    Find<QLineEdit>("EdtMail")->setFocus();
    EXPECT_EQ(max->value(), 0);
    EXPECT_EQ(max->text(), QStringLiteral("0"));
    EXPECT_EQ(Find<QSpinBox>("SpnKeikokuSize")->value(), 0) << "the warning follows the maximum";
}

// A typed path is measured when the field is left and the sizes are
// proposed by its kind; the focus then goes to the maximum.
TEST_F(UserEditDialogTest, LeavingATypedPathProposesByKind) {
    struct Case {
        const char* name;
        std::string path;
        Shown expected;
    } cases[] = {
        {"100 MByte directory", Dir(), {150, 120, 80, 80, QStringLiteral("100"), false, true}},
        {"trailing slash measures the directory",
         Dir() + "/",
         {150, 120, 80, 80, QStringLiteral("100"), false, true}},
        {"7 MByte file", File(), {7, 7, 100, 100, QStringLiteral("7"), false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Show reopens the same dialog for each case, and the reject at the end of the case closes
        // it for the next one.
        Show(nullptr, true);
        TypePathAndLeave(c.path, Find<QLineEdit>("EdtMail"));
        ASSERT_TRUE(WaitIdle());
        const Shown shown = Fields();
        EXPECT_EQ(shown.maximum, c.expected.maximum);
        EXPECT_EQ(shown.warning, c.expected.warning);
        EXPECT_EQ(shown.percent, c.expected.percent);
        EXPECT_EQ(shown.slider, c.expected.slider);
        EXPECT_EQ(shown.now, c.expected.now);
        EXPECT_EQ(shown.restrictYes, c.expected.restrictYes);
        EXPECT_EQ(shown.restrictEnabled, c.expected.restrictEnabled);
        // After a proposal the focus moves on to the maximum.
        EXPECT_EQ(QApplication::focusWidget(), Find<QSpinBox>("SpnMaxSize"));
        dialog->reject();
    }
    // No path here exists in error, so nothing may have been told.
    EXPECT_TRUE(prompter.told.empty());
}

// A message box takes the focus while it shows and gives it back: the
// path field is left once more meanwhile, which must not check again.
TEST_F(UserEditDialogTest, MissingPathIsToldOnceAndProposesNothing) {
    Show(nullptr, true);
    auto* path = Find<QLineEdit>("EdtDirectry");
    QWidget* elsewhere = Find<QLineEdit>("EdtAlias");
    // Plays a message box taking the focus and giving it back: while the message is up, the path
    // field is left and entered again.
    prompter.onTell = [&] {
        elsewhere->setFocus();
        path->setFocus();
    };
    path->setFocus();
    QTest::keyClicks(path, QString::fromStdString(root.Path("data/nothing-here")));
    // Return in the path field runs the path check as leaving it does, without accepting the
    // dialog.
    QTest::keyClick(path, Qt::Key_Return);
    // Exactly one message, even though the field was left again inside onTell.
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], QStringLiteral("入力されたディレクトリ、ファイルは存在しません。"));
    // Clearing onTell stops the simulated focus moves before the field is left for real.
    prompter.onTell = nullptr;
    Find<QLineEdit>("EdtUser")->setFocus();
    EXPECT_EQ(prompter.told.size(), 1u) << "leaving the field again checks nothing without a new key";
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_EQ(Fields().maximum, 10);
    EXPECT_EQ(Fields().now, QStringLiteral("0"));
    EXPECT_TRUE(dialog->isVisible()) << "Return in the path field is not OK";
}

TEST_F(UserEditDialogTest, CancelDoesNotMeasureFirst) {
    Show(nullptr, true);
    // The focus goes straight to Cancel (BitBtn2), which must not start a measurement of the typed
    // directory.
    TypePathAndLeave(Dir(), Find<QPushButton>("BitBtn2"));
    EXPECT_FALSE(dialog->IsBusy()) << "leaving the path for Cancel started a measurement";
    // No progress dialog exists under the editor; it is looked up by the object name the measure
    // runner gives it.
    EXPECT_EQ(dialog->findChild<QDialog*>(QString::fromLatin1(MeasureProgressName)), nullptr);
    QTest::mouseClick(Find<QPushButton>("BitBtn2"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Fields().maximum, 10);
}

TEST_F(UserEditDialogTest, PickedDirectoryUnitAndOwnerMeasure) {
    Show(nullptr, true);
    pickedPath = QString::fromStdString(Dir());
    // A picked directory is measured as a typed one is: maximum 150 for its 100 MByte.
    Find<QPushButton>("BtnDirSelect")->click();
    ASSERT_TRUE(WaitIdle());
    // The picker starts in the root the state was built on.
    EXPECT_EQ(pickerStart, QString::fromStdString(root.Root())) << "starts in the installation root";
    EXPECT_EQ(Find<QLineEdit>("EdtDirectry")->text(), *pickedPath);
    EXPECT_EQ(Fields().maximum, 150);

    // Switching to KByte (RdoTani2) measures again: 100 MByte is 102400 KByte, 150 % of it is
    // 153600, and 80 % of that is 122880.
    Find<QRadioButton>("RdoTani2")->click();  // KByte
    ASSERT_TRUE(WaitIdle());
    for (const char* label : {"LblNowTani", "LblMaxTani", "LblKeikokuTani"})
        EXPECT_EQ(Find<QLabel>(label)->text(), QStringLiteral("KB")) << label;
    EXPECT_EQ(Fields().now, QStringLiteral("102400"));
    EXPECT_EQ(Fields().maximum, 153600);
    EXPECT_EQ(Fields().warning, 122880);

    // Owner-based for a user the snapshot does not know: nothing is owned.
    Find<QLineEdit>("EdtUser")->setText(QStringLiteral("nobody-known"));
    // Owner-based measuring for a user the state does not know finds nothing owned, so the current
    // size, maximum and warning all become 0.
    Find<QCheckBox>("ChkOwner")->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Fields().now, QStringLiteral("0"));
    EXPECT_EQ(Fields().maximum, 0);
    EXPECT_EQ(Fields().warning, 0);

    // The account picker's full name ends in the server name, srv1, which shows the dialog passed
    // its server on.
    Find<QPushButton>("BtnUserSelect")->click();
    EXPECT_EQ(Find<QLineEdit>("EdtUser")->text(), QStringLiteral("taro"));
    EXPECT_EQ(Find<QLineEdit>("EdtAlias")->text(), QStringLiteral("山田 太郎 srv1"));
}

// BtnMail opens the mail address dialog on EdtMail; BtnLdap puts the
// directory search's choice into user and alias.
TEST_F(UserEditDialogTest, MailAndLdapButtonsFillTheirFields) {
    Show(nullptr, true);
    Find<QLineEdit>("EdtMail")->setText(QStringLiteral("a@example.test"));
    bool addressDialogShown = false;
    // The mail button runs a modal dialog, so the answer is scheduled before the click: this
    // callback waits up to 5 s for the modal box, fills its address list and presses its OK.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        QWidget* box = QApplication::activeModalWidget();
        // Any other box, or none, leaves addressDialogShown false.
        if (box == nullptr || box->objectName() != QStringLiteral("TFrmAddressSet")) return;
        addressDialogShown = true;
        auto* list = box->findChild<QPlainTextEdit*>(QStringLiteral("mem_mail_addr"));
        if (list != nullptr) list->setPlainText(QStringLiteral("a@example.test\nb@example.test"));
        box->findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
    });
    Find<QPushButton>("BtnMail")->click();
    EXPECT_TRUE(addressDialogShown);
    // The list's lines come back joined by a comma and a space.
    EXPECT_EQ(Find<QLineEdit>("EdtMail")->text(), QStringLiteral("a@example.test, b@example.test"));

    Find<QPushButton>("BtnLdap")->click();
    EXPECT_EQ(Find<QLineEdit>("EdtUser")->text(), QStringLiteral("jiro"));
    EXPECT_EQ(Find<QLineEdit>("EdtAlias")->text(), QStringLiteral("鈴木 次郎"));
}

TEST_F(UserEditDialogTest, RemoteServerMeasuresNothing) {
    QuotaEntry entry;
    entry.userName = "u";
    entry.path = "/remote/only/file";
    // Sizes are stored as text; unit 1 shows as MByte, as the labels checked below confirm.
    entry.maximum = {"20"};
    entry.warningSize = {"10"};
    entry.currentSize = {"3"};
    entry.unit = {"1"};
    entry.restrictWrites = {"1"};
    // false marks the entry as on a remote server, so nothing is measured or looked up on this
    // host.
    Show(&entry, false);
    for (const char* name : {"EdtNowSize", "LblNowTani", "BtnUserSelect", "BtnDirSelect"})
        EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
    // The stored Yes stays chosen and enabled although the path names a file.
    EXPECT_TRUE(Fields().restrictYes) << "a remote path is judged by its own service";
    EXPECT_TRUE(Fields().restrictEnabled);
    // Neither leaving the path field nor switching to GByte (RdoTani0) may start a measurement for
    // a remote server.
    TypePathAndLeave(Dir(), Find<QLineEdit>("EdtMail"));
    Find<QRadioButton>("RdoTani0")->click();
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_EQ(Find<QLabel>("LblMaxTani")->text(), QStringLiteral("GB"));
    EXPECT_EQ(Find<QLabel>("LblKeikokuTani")->text(), QStringLiteral("GB"));
    // Only the maximum and warning labels follow the unit; the current size keeps its stored
    // MByte.
    EXPECT_EQ(Find<QLabel>("LblNowTani")->text(), QStringLiteral("MB")) << "the current size keeps its unit";
    EXPECT_EQ(Fields().now, QStringLiteral("3"));
    EXPECT_EQ(Fields().maximum, 20);
    // Typed with a trailing slash, which the written entry must no longer carry.
    Find<QLineEdit>("EdtDirectry")->setText(QStringLiteral("/remote/only/file/"));
    Find<QPushButton>("BitOk")->click();
    EXPECT_TRUE(prompter.told.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->Written().path, "/remote/only/file");
    EXPECT_EQ(dialog->Written().restrictWrites.text, "1") << "stored as chosen";
    // The GByte button is written as unit 0.
    EXPECT_EQ(dialog->Written().unit.text, "0");
}

// OK runs the item check: the first failure is told and the dialog stays.
TEST_F(UserEditDialogTest, OkChecksItemsThenWritesTheEntry) {
    // Each step adds one change to those before and presses OK; the steps meet the item check's
    // failures in the order it makes them.
    struct Step {
        const char* name;
        std::function<void()> change;
        const char* told;  // null: accepted
    } steps[] = {
        {"nothing entered", [] {}, "ユーザ、あるいはディレクトリが指定されていません。"},
        {"a missing path",
         [this] {
             Find<QLineEdit>("EdtUser")->setText(QStringLiteral("hanako"));
             Find<QLineEdit>("EdtDirectry")->setText(QString::fromStdString(root.Path("data/gone")));
         },
         "入力されたディレクトリ、ファイルは存在しません。"},
        {"a mail address without a message",
         [this] {
             Find<QLineEdit>("EdtDirectry")->setText(QString::fromStdString(File()));
             Find<QLineEdit>("EdtMail")->setText(QStringLiteral("hanako@example.test"));
         },
         "メールアドレスを入力した場合は、「メッセージなし」は選択できません。"},
        {"a restriction on a file",
         [this] {
             // Index 2 is a message other than the no-message choice at index 0, which satisfies
             // the mail rule; Yes then asks for a restriction the file cannot take.
             Find<QComboBox>("CmbMsgNo")->setCurrentIndex(2);
             Find<QRadioButton>("RdoSecurity0")->click();
         },
         "監視対象がファイルの場合は書込制限できません。"},
        {"an alias EUC-JP cannot hold",
         [this] { Find<QLineEdit>("EdtAlias")->setText(QStringLiteral("花子 😀")); },
         "EUC-JPで表せない文字が含まれているため設定できません。"},
        {"all well", [this] { Find<QLineEdit>("EdtAlias")->setText(QStringLiteral("山田 花子")); }, nullptr},
    };
    Show(nullptr, true);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        prompter.told.clear();
        step.change();
        Find<QPushButton>("BitOk")->click();
        if (step.told != nullptr) {
            ASSERT_EQ(prompter.told.size(), 1u);
            EXPECT_EQ(prompter.told[0], QString::fromUtf8(step.told));
            // A failure keeps the dialog open with all fields as they are, for the next step.
            EXPECT_TRUE(dialog->isVisible());
        } else {
            EXPECT_TRUE(prompter.told.empty());
            EXPECT_FALSE(dialog->isVisible());
        }
    }
    // The refused restriction was reset to No and disabled.
    EXPECT_FALSE(Fields().restrictYes) << "the file's restriction was set to No";
    EXPECT_FALSE(Fields().restrictEnabled);
    const QuotaEntry& written = dialog->Written();
    EXPECT_EQ(written.userName, "hanako");
    // The alias is converted to EUC-JP when the entry is written.
    EXPECT_EQ(written.userAlias, Utf8ToEuc("山田 花子")) << "the quota table holds EUC-JP";
    EXPECT_EQ(written.path, File());
    EXPECT_EQ(written.mailAddress, "hanako@example.test");
    EXPECT_EQ(written.messageSet.text, "2");
    EXPECT_EQ(written.restrictWrites.text, "0");
    // The sizes are the new-entry defaults, as no measurement ran.
    EXPECT_EQ(written.maximum.text, "10");
    EXPECT_EQ(written.warningSize.text, "5");
}

// The 100,000-file tree measured from the editor: the dialog's timers keep
// firing while it is walked, and Cancel in the progress dialog stops a walk
// and proposes nothing.
TEST_F(UserEditDialogTest, BigTreeKeepsTheEditorResponsiveAndCancelStopsTheWalk) {
    const std::string tree = BigTree::Get().Path();
    Show(nullptr, true);
    int ticks = 0;
    // A 5 ms timer counts event-loop turns; if the walk blocked the window thread, the count would
    // stand still while busy.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    TypePathAndLeave(tree, Find<QLineEdit>("EdtMail"));
    // Leaving the path starts the measurement, which disables the editor until it ends.
    ASSERT_TRUE(dialog->IsBusy());
    EXPECT_FALSE(dialog->isEnabled());
    int ticksWhileBusy = 0;
    ASSERT_TRUE(WaitFor([&] {
        // Keeps the last tick count seen while still busy, which is how many timer ticks ran
        // during the walk.
        if (dialog->IsBusy()) ticksWhileBusy = ticks;
        return !dialog->IsBusy();
    }));
    EXPECT_GE(ticksWhileBusy, 3) << "the window thread was blocked by the walk";
    const Shown measured = Fields();
    // 100,000 KByte divided by 1024 is 97.66, shown as 97; 150 % of 97 is 145.5, shown as 145.
    EXPECT_EQ(measured.now, QStringLiteral("97"));  // 100,000 KByte in MByte
    EXPECT_EQ(measured.maximum, 145);

    // Again in KByte, cancelled as soon as the progress dialog exists. The
    // first measurement's dialog, hidden, waits for its deferred delete: gone
    // first, so the new one is the one found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Find<QRadioButton>("RdoTani2")->click();
    ASSERT_TRUE(dialog->IsBusy());
    // The unit change started a new measurement; its progress dialog is a child of the editor,
    // found by MeasureProgressName.
    auto* progress = dialog->findChild<QDialog*>(QString::fromLatin1(MeasureProgressName));
    ASSERT_NE(progress, nullptr);
    auto* cancel = progress->findChild<QPushButton*>(QString::fromLatin1(MeasureCancelName));
    ASSERT_NE(cancel, nullptr);
    // The editor is disabled while busy, yet the progress dialog's Cancel must still take clicks.
    EXPECT_TRUE(cancel->isEnabled()) << "Cancel stays usable on the busy editor";
    cancel->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dialog->isEnabled());
    // The fields keep the MByte figures of the first measurement, although KByte is now selected.
    EXPECT_EQ(Fields().now, QStringLiteral("97")) << "a cancelled measurement proposes nothing";
    EXPECT_EQ(Fields().maximum, 145);
}

}  // namespace
