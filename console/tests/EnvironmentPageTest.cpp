// The environment page and its dialogs on the offscreen platform, with a
// fixed clock and a scripted prompter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>
#include <memory>

#include "ConsoleFakes.h"
#include "console/AddressDialog.h"
#include "console/EnvironmentPage.h"
#include "console/ScheduleDialog.h"
#include "core/TableFields.h"
#include "core/records.h"

using namespace zentrav;
using namespace zentrav::console;
namespace f = zentrav::fields::env;

namespace {

// The fixed "now" is 2026-12-14 10:30:20. Both the dialog and the page get a lambda returning it,
// so the checks against the current time give the same result on every run.
const QDateTime kNow(QDate(2026, 12, 14), QTime(10, 30, 20));
// The message the prompter is expected to receive when the chosen start is not after the current
// minute.
const QString kPastStart = QStringLiteral("開始日時が過去になっています。");
// The message expected when OK is pressed before a time has been set with BtnDtSet.
const QString kNotSet = QStringLiteral("指定時間が設定されていません。");

// ---- TFrmMailDateSet ----

class ScheduleDialogTest : public ::testing::Test {
protected:
    ScheduleDialogTest() : dialog(prompter, [] { return kNow; }) {}
    template <typename T>
    T* Find(const char* name) {
        T* control = dialog.findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) ADD_FAILURE() << "no control " << name;
        return control;
    }
    // Clicks RdoTani0 to RdoTani3. The tests show 0 as minutes and 1 as hours, with 3 giving the
    // weekly label.
    void Unit(int unit) { Find<QRadioButton>(qPrintable(QStringLiteral("RdoTani%1").arg(unit)))->click(); }
    zentrav::console::testing::ScriptedPrompter prompter;
    ScheduleDialog dialog;
};

// Changing the unit clamps the interval to that unit's maximum without raising it again later: 50
// becomes 23 under hours and stays 23 back under minutes, then 59 becomes 6 under unit 2 and 4
// under unit 3.
TEST_F(ScheduleDialogTest, UnitsClampTheInterval) {
    dialog.Prepare(QStringLiteral("caption"), {});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("caption"));
    auto* interval = Find<QSpinBox>("SpnIval");
    EXPECT_EQ(interval->value(), 1);
    EXPECT_EQ(interval->minimum(), 1);
    interval->setValue(50);
    Unit(1);  // 時間
    EXPECT_EQ(interval->value(), 23);
    EXPECT_EQ(Find<QLabel>("LblIval")->text(), QStringLiteral("時間毎"));
    Unit(0);  // 分
    EXPECT_EQ(interval->value(), 23);
    EXPECT_EQ(Find<QLabel>("LblIval")->text(), QStringLiteral("分毎"));
    interval->setValue(59);
    Unit(2);
    EXPECT_EQ(interval->value(), 6);
    Unit(3);
    EXPECT_EQ(interval->value(), 4);
    EXPECT_EQ(Find<QLabel>("LblIval")->text(), QStringLiteral("週毎"));
}

TEST_F(ScheduleDialogTest, AStoredIntervalIsClampedWhenTheDialogOpens) {
    // The stored interval "40" under 日毎 (unit 2) opens as 6. The start text "yyyy/MM/dd HH:mm:ss"
    // is split into the date and time controls.
    dialog.Prepare(QStringLiteral("c"), {true, QStringLiteral("2027/01/02 03:04:00"), QStringLiteral("40"),
                                         QStringLiteral("日毎")});
    EXPECT_EQ(Find<QSpinBox>("SpnIval")->value(), 6);
    EXPECT_EQ(Find<QDateEdit>("CalDate")->date(), QDate(2027, 1, 2));
    EXPECT_EQ(Find<QTimeEdit>("DtpTime")->time(), QTime(3, 4));
    EXPECT_TRUE(Find<QRadioButton>("RdoTani2")->isChecked());
}

// With now at 10:30:20, a start of 10:30 on the same day is refused as past and nothing is shown.
// A start of 10:31 is accepted and shown with seconds as :00.
TEST_F(ScheduleDialogTest, TheCurrentMinuteIsRefusedTheNextAccepted) {
    dialog.Prepare(QStringLiteral("c"), {});
    Find<QTimeEdit>("DtpTime")->setTime(QTime(10, 30));
    Find<QPushButton>("BtnDtSet")->click();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], kPastStart);
    EXPECT_EQ(Find<QLabel>("LblSendDateTime")->text(), QString());

    Find<QTimeEdit>("DtpTime")->setTime(QTime(10, 31));
    Find<QSpinBox>("SpnIval")->setValue(15);
    Find<QPushButton>("BtnDtSet")->click();
    EXPECT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(Find<QLabel>("LblSendDateTime")->text(), QStringLiteral("2026/12/14 10:31:00"));
    EXPECT_EQ(Find<QLabel>("LblInterval")->text(), QStringLiteral("15"));
    EXPECT_EQ(Find<QLabel>("LblEvery")->text(), QStringLiteral("分毎"));
    Find<QPushButton>("BtnOk")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Texts(), (ScheduleTexts{true, QStringLiteral("2026/12/14 10:31:00"),
                                             QStringLiteral("15"), QStringLiteral("分毎")}));
}

// OK before pressing BtnDtSet is refused even when a stored schedule was given. After Cancel,
// Texts returns a default ScheduleTexts, whatever had been set.
TEST_F(ScheduleDialogTest, OkWithoutSetStaysOpenAndCancelHandsBackNothing) {
    dialog.Prepare(QStringLiteral("c"), {true, QStringLiteral("2027/01/02 03:04:00"), QStringLiteral("2"),
                                         QStringLiteral("時間毎")});
    dialog.show();
    Find<QPushButton>("BtnOk")->click();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(prompter.told[0], kNotSet);
    EXPECT_TRUE(dialog.isVisible());
    Find<QPushButton>("BtnDtSet")->click();
    Find<QPushButton>("BtnCancel")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Texts(), ScheduleTexts{});
}

// ---- TFrmAddressSet ----

TEST(AddressDialogTest, ShowsOneAddressPerLineAndWritesBackTheFirstThree) {
    zentrav::console::testing::ScriptedPrompter prompter;
    AddressDialog dialog(prompter);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("メールアドレスの設定"));
    // The addresses are separated by commas with uneven spacing. The list shows each one trimmed
    // on its own line, and OK writes back only the first three, joined by ", ", telling the user
    // once about the fourth.
    QLineEdit target(QStringLiteral("a@x, b@x,c@x , d@x"));
    // Edit runs the dialog modally, so the clicks are queued on a zero timer and run inside its
    // event loop.
    QTimer::singleShot(0, &dialog, [&] {
        auto* list = dialog.findChild<QPlainTextEdit*>(QStringLiteral("mem_mail_addr"));
        EXPECT_EQ(list->toPlainText(), QStringLiteral("a@x\nb@x\nc@x\nd@x"));
        dialog.findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
    });
    EXPECT_TRUE(dialog.Edit(&target));
    EXPECT_EQ(target.text(), QStringLiteral("a@x, b@x, c@x"));
    ASSERT_EQ(prompter.told.size(), 1u);  // the fourth was dropped, and the user told so

    QTimer::singleShot(0, &dialog, [&] {
        // A list of blank lines writes back an empty field.
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("mem_mail_addr"))
            ->setPlainText(QStringLiteral("\n\n"));
        dialog.findChild<QPushButton*>(QStringLiteral("BtnOk"))->click();
    });
    EXPECT_TRUE(dialog.Edit(&target));
    EXPECT_EQ(target.text(), QString());

    target.setText(QStringLiteral("keep@x"));
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QPlainTextEdit*>(QStringLiteral("mem_mail_addr"))
            ->setPlainText(QStringLiteral("new@x"));
        dialog.findChild<QPushButton*>(QStringLiteral("BtnCancel"))->click();
    });
    // Cancel makes Edit return false and leaves the target's text as it was.
    EXPECT_FALSE(dialog.Edit(&target));
    EXPECT_EQ(target.text(), QStringLiteral("keep@x"));
}

// ---- 環境設定 ----

class EnvironmentPageTest : public ::testing::Test {
protected:
    // The env table gets one row with ports 25 and 110. The schedule editor is replaced by a
    // lambda that records each caption and the schedule it was given and returns nextEdit, where
    // nullopt plays the part of Cancel. checkRow takes the widget from CheckScheduleRow, so Find
    // also searches there.
    EnvironmentPageTest() : page(prompter, [] { return kNow; }), checkRow(page.CheckScheduleRow()) {
        SetUpProtectedTable(env);
        DefineFields(env, EnvFields);
        env.AppendRow();
        env.SetValue(f::SmtpPort, "25");
        env.SetValue(f::PopPort, "110");
        page.SetScheduleEditor([this](const QString& caption, const ScheduleTexts& current) {
            captions.push_back(caption);
            given.push_back(current);
            return nextEdit;
        });
    }
    template <typename T>
    T* Find(const char* name) {
        T* control = page.findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) control = checkRow->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) ADD_FAILURE() << "no control " << name;
        return control;
    }
    // Reads Edt<prefix>Time, Edt<prefix>Interval and Edt<prefix>Every. An own schedule counts as
    // shown when the start field is not hidden.
    ScheduleTexts Shown(const char* prefix) {
        const QString p = QString::fromLatin1(prefix);
        auto* start = Find<QLineEdit>(qPrintable(QStringLiteral("Edt") + p + QStringLiteral("Time")));
        return {!start->isHidden(), start->text(),
                Find<QLineEdit>(qPrintable(QStringLiteral("Edt") + p + QStringLiteral("Interval")))->text(),
                Find<QLineEdit>(qPrintable(QStringLiteral("Edt") + p + QStringLiteral("Every")))->text()};
    }

    zentrav::console::testing::ScriptedPrompter prompter;
    EnvironmentPage page;
    std::unique_ptr<QWidget> checkRow;
    RecordTable env;
    std::optional<ScheduleTexts> nextEdit;
    std::vector<QString> captions;
    std::vector<ScheduleTexts> given;
    // Matches a stored schedule with Every "3", Interval "1" and a due time of 2026/12/20
    // 06:30:00, as the first page test shows.
    const ScheduleTexts weekly{true, QStringLiteral("2026/12/20 06:30:00"), QStringLiteral("1"),
                               QStringLiteral("週毎")};
};

TEST_F(EnvironmentPageTest, ReadingAReportWithoutAdministratorRunsNoHandler) {
    // ReportSchedule "2" shows the detailed report even though no administrator address is set.
    // Filling the page from the table runs no click handler, so no message is shown and no editor
    // opens.
    env.SetValue(f::ReportSchedule, "2");
    env.SetValue(f::ReportEvery, "3");
    env.SetValue(f::ReportInterval, "1");
    env.SetValue(f::ReportDueTime, "2026/12/20 06:30:00");
    env.SetValue(f::MailSchedule, "1");
    env.SetValue(f::MailEvery, "0");
    env.SetValue(f::MailInterval, "5");
    env.SetValue(f::MailDueTime, "2026/12/14 11:00:00");
    page.Show(env);
    EXPECT_TRUE(prompter.told.empty());
    EXPECT_TRUE(captions.empty());
    EXPECT_TRUE(Find<QRadioButton>("RdoReportDetail")->isChecked());
    EXPECT_EQ(Shown("Report"), weekly);
    EXPECT_TRUE(Find<QRadioButton>("RdoMailSitei")->isChecked());
    EXPECT_FALSE(Find<QPushButton>("BtnMailInterval")->isHidden());
    // CheckSchedule was never set, so the check row shows the default and its interval button is
    // hidden.
    EXPECT_TRUE(Find<QRadioButton>("RdoCheckDefault")->isChecked());
    EXPECT_TRUE(Find<QPushButton>("BtnCheckInterval")->isHidden());
    EXPECT_EQ(page.Form().report, ReportChoice::Detailed);
}

TEST_F(EnvironmentPageTest, EmptySmtpServerShowsOnlyAPlaceholderAndPopServerFollowsIt) {
    // While PopBeforeSmtp is "0", the POP server field shows the SMTP server instead of the stored
    // PopServer. It is empty here and "smtp.example" after the SMTP server is set, and the POP
    // group stays disabled until the checkbox is clicked.
    env.SetValue(f::PopBeforeSmtp, "0");
    env.SetValue(f::PopServer, "pop.example");
    page.Show(env);
    auto* smtp = Find<QLineEdit>("EdtSmtpServer");
    EXPECT_EQ(smtp->text(), QString());
    EXPECT_EQ(smtp->placeholderText(), QStringLiteral("smtp_server_name"));
    EXPECT_EQ(Find<QLineEdit>("EdtPopServer")->text(), QString());
    EXPECT_FALSE(Find<QGroupBox>("GrpPop")->isEnabled());
    EXPECT_EQ(page.Form().smtpServer, QString());

    env.SetValue(f::SmtpServer, "smtp.example");
    page.Show(env);
    EXPECT_EQ(Find<QLineEdit>("EdtPopServer")->text(), QStringLiteral("smtp.example"));
    Find<QCheckBox>("ChkPopSmtp")->click();
    EXPECT_TRUE(Find<QGroupBox>("GrpPop")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>("EdtPopPasswd")->echoMode(), QLineEdit::Password);
}

TEST_F(EnvironmentPageTest, PortFieldsTakeDigitsOnly) {
    for (const char* name : {"EdtSmtpPort", "EdtPopPort"}) {
        auto* port = Find<QLineEdit>(name);
        port->clear();
        port->setFocus();
        // insert acts like typing one character at a time: the digits are kept and the letter, dot
        // and minus are refused, leaving "25".
        for (const QString& typed : {QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("."),
                                     QStringLiteral("-"), QStringLiteral("5")})
            port->insert(typed);
        EXPECT_EQ(port->text(), QStringLiteral("25")) << name;
    }
}

// Choosing an own schedule opens the editor with the option's caption. Cancel returns that option
// to the default and shows no schedule. When the editor returns a schedule it is shown, and the
// interval button later hands that schedule back to the editor. Choosing the default clears the
// start and hides the button.
TEST_F(EnvironmentPageTest, OwnScheduleOptionsOpenTheDialogAndCancelChoosesTheDefault) {
    page.Show(env);
    nextEdit = std::nullopt;
    Find<QRadioButton>("RdoMailSitei")->click();
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0], QStringLiteral("最大容量超ユーザのメール送信間隔設定"));
    EXPECT_FALSE(given[0].own);
    EXPECT_TRUE(Find<QRadioButton>("RdoMailDefault")->isChecked());
    EXPECT_FALSE(Shown("Mail").own);

    nextEdit = weekly;
    Find<QRadioButton>("RdoCheckSitei")->click();
    EXPECT_EQ(captions.back(), QStringLiteral("容量チェックの間隔設定"));
    EXPECT_TRUE(Find<QRadioButton>("RdoCheckSitei")->isChecked());
    EXPECT_EQ(Shown("Check"), weekly);

    // "...." with an own schedule: Cancel leaves it; the dialog got the schedule.
    nextEdit = std::nullopt;
    Find<QPushButton>("BtnCheckInterval")->click();
    EXPECT_EQ(given.back(), weekly);
    EXPECT_EQ(Shown("Check"), weekly);

    Find<QRadioButton>("RdoCheckDefault")->click();
    EXPECT_FALSE(Shown("Check").own);
    EXPECT_EQ(Shown("Check").start, QString());
    EXPECT_TRUE(Find<QPushButton>("BtnCheckInterval")->isHidden());
}

TEST_F(EnvironmentPageTest, ReportNeedsAnAdministratorAddress) {
    page.Show(env);
    nextEdit = weekly;
    // Without an administrator address the page tells the user once, does not open the editor and
    // falls back to the "no report" option.
    Find<QRadioButton>("RdoReportYes")->click();
    ASSERT_EQ(prompter.told.size(), 1u);
    EXPECT_EQ(
        prompter.told[0],
        QStringLiteral("ディスクの使用状況をレポートするには管理者メールアドレスを設定する必要があります。"));
    EXPECT_TRUE(captions.empty());
    EXPECT_TRUE(Find<QRadioButton>("RdoReportNo")->isChecked());
}

TEST_F(EnvironmentPageTest, CancelAfterDetailedReportKeepsAnExistingSchedule) {
    env.SetValue(f::AdminMailAddress, "admin@example");
    // With a stored schedule, Cancel in the editor keeps the detailed option and the shown
    // schedule, and the form still reports Detailed.
    env.SetValue(f::ReportSchedule, "1");
    env.SetValue(f::ReportEvery, "3");
    env.SetValue(f::ReportInterval, "1");
    env.SetValue(f::ReportDueTime, "2026/12/20 06:30:00");
    page.Show(env);
    nextEdit = std::nullopt;
    Find<QRadioButton>("RdoReportDetail")->click();
    EXPECT_EQ(captions.back(), QStringLiteral("使用状況レポートのメール送信間隔設定"));
    EXPECT_TRUE(Find<QRadioButton>("RdoReportDetail")->isChecked());
    EXPECT_EQ(Shown("Report"), weekly);
    const EnvironmentForm form = page.Form();
    EXPECT_EQ(form.report, ReportChoice::Detailed);

    // Without a schedule, Cancel goes back to "しない".
    RecordTable fresh = env;
    // The copy is moved to row 1 so that SetValue changes that row's ReportSchedule.
    fresh.First();
    fresh.SetValue(f::ReportSchedule, "0");
    page.Show(fresh);
    Find<QRadioButton>("RdoReportYes")->click();
    EXPECT_TRUE(Find<QRadioButton>("RdoReportNo")->isChecked());
}

TEST_F(EnvironmentPageTest, ThePageWritesBackWhatItRead) {
    env.SetValue(f::SmtpServer, "smtp.example");
    env.SetValue(f::SmtpPort, "2525");
    env.SetValue(f::PopBeforeSmtp, "1");
    env.SetValue(f::PopServer, "pop.example");
    env.SetValue(f::PopPort, "1110");
    env.SetValue(f::PopUser, "u");
    env.SetValue(f::PopPassword, "p w");
    env.SetValue(f::AdminMailAddress, "a@x, b@x");
    env.SetValue(f::AdminCopy, "1");
    env.SetValue(f::FromMailAddress, "from@x");
    env.SetValue(f::MailSchedule, "0");
    env.SetValue(f::ReportSchedule, "0");
    env.SetValue(f::CheckSchedule, "1");
    env.SetValue(f::CheckEvery, "2");
    env.SetValue(f::CheckInterval, "3");
    env.SetValue(f::CheckDueTime, "2026/12/15 00:00:00");
    page.Show(env);
    RecordTable written;
    WriteEnvironment(written, page.Form());
    // Every field in EnvFields must read back in row 1 exactly as it was stored, including a
    // password with a space and an address list with two entries.
    for (std::string_view field : EnvFields)
        EXPECT_EQ(written.GetCell(written.FieldNumber(field), 1), env.GetCell(env.FieldNumber(field), 1))
            << field;
}

TEST_F(EnvironmentPageTest, ConnectionCheckWithoutServerNameSendsNothing) {
    page.Show(env);
    auto* label = Find<QLabel>("LblSmtpError");
    EXPECT_TRUE(label->isHidden());
    // With no server name, the check shows the error label instead of contacting any server.
    Find<QPushButton>("BtnSmtpCheck")->click();
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), QStringLiteral("サーバ名なし。"));
}

TEST_F(EnvironmentPageTest, AdministratorAddressButtonOpensTheAddressEditorOnTheField) {
    QLineEdit* edited = nullptr;
    // The address editor hook is expected to receive the administrator address line edit itself,
    // so it edits that field in place.
    page.SetAddressEditor([&](QLineEdit* target) { edited = target; });
    Find<QPushButton>("BtnAdminMail")->click();
    EXPECT_EQ(edited, Find<QLineEdit>("EdtAdminMail"));
}

}  // namespace
