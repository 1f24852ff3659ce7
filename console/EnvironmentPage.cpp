/*
 * Edits the environment settings: SMTP and POP fields, administrator and sender addresses, and
 * three schedule rows held in m_mail, m_report and m_check. Show fills the widgets from a stored
 * table and Form reads them back. While Show runs, m_reading keeps the option handlers from
 * opening dialogs or messages. Choosing an own-schedule option opens the schedule dialog, and a
 * cancel can put the row back on its default option. The connection check runs through
 * RunInBackground and reports through connectionChecked.
 */
#include "console/EnvironmentPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include "console/AddressDialog.h"
#include "console/BackgroundWork.h"
#include "console/ConnectionCheck.h"
#include "console/Prompter.h"
#include "ui_CheckScheduleRow.h"
#include "ui_EnvironmentPage.h"

namespace zentrav::console {
namespace {

// The pattern {0,5} lets an empty field and up to five digits through. For example, 99999 is
// accepted here and only refused at save time by the range check.
void PortField(QLineEdit* field) {
    // Digits only; the range is checked when the page is saved.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
}

}  // namespace

// ---- 環境設定 ----

EnvironmentPage::EnvironmentPage(Prompter& prompter, Clock clock, QWidget* parent)
    : QWidget(parent),
      m_prompter(prompter),
      m_ui(std::make_unique<Ui::EnvironmentPage>()),
      m_checkUi(std::make_unique<Ui::CheckScheduleRow>()) {
    m_ui->setupUi(this);
    // The window lays the check row out in its service group.
    m_checkRow = new QWidget;
    m_checkUi->setupUi(m_checkRow);
    // All editing goes through these two function members. The schedule editor opens a modal
    // dialog on the page's window and yields the edited texts, or nothing when cancelled.
    m_editSchedule = [this, clock](const QString& caption,
                                   const ScheduleTexts& current) -> std::optional<ScheduleTexts> {
        ScheduleDialog dialog(m_prompter, clock, window());
        dialog.Prepare(caption, current);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.Texts();
    };
    m_editAddresses = [this](QLineEdit* target) {
        AddressDialog dialog(m_prompter, window());
        (void)dialog.Edit(target);
    };
    m_smtpServer = m_ui->EdtSmtpServer;
    m_smtpPort = m_ui->EdtSmtpPort;
    m_smtpCheck = m_ui->BtnSmtpCheck;
    m_smtpError = m_ui->LblSmtpError;
    m_popBeforeSmtp = m_ui->ChkPopSmtp;
    m_popGroup = m_ui->GrpPop;
    m_popServer = m_ui->EdtPopServer;
    m_popPort = m_ui->EdtPopPort;
    m_popUser = m_ui->EdtPopUser;
    m_popPassword = m_ui->EdtPopPasswd;
    m_adminMail = m_ui->EdtAdminMail;
    m_adminCopy = m_ui->ChkAdminMail;
    m_fromMail = m_ui->EdtFromMail;
    m_mailOwn = m_ui->RdoMailSitei;
    m_reportYes = m_ui->RdoReportYes;
    m_reportDetail = m_ui->RdoReportDetail;
    m_checkOwn = m_checkUi->RdoCheckSitei;
    // Each ScheduleRow holds, in this order, the default option, its button, the start, interval
    // and unit fields, and the dialog caption.
    m_mail = {m_ui->RdoMailDefault, m_ui->BtnMailInterval,
              m_ui->EdtMailTime,    m_ui->EdtMailInterval,
              m_ui->EdtMailEvery,   QStringLiteral("最大容量超ユーザのメール送信間隔設定")};
    m_report = {m_ui->RdoReportNo,    m_ui->BtnReportInterval,
                m_ui->EdtReportTime,  m_ui->EdtReportInterval,
                m_ui->EdtReportEvery, QStringLiteral("使用状況レポートのメール送信間隔設定")};
    m_check = {m_checkUi->RdoCheckDefault, m_checkUi->BtnCheckInterval,
               m_checkUi->EdtCheckTime,    m_checkUi->EdtCheckInterval,
               m_checkUi->EdtCheckEvery,   QStringLiteral("容量チェックの間隔設定")};
    PortField(m_smtpPort);
    PortField(m_popPort);
    m_smtpError->hide();
    // Every row starts with empty texts and its own-schedule controls hidden.
    for (ScheduleRow* row : {&m_mail, &m_report, &m_check}) ShowSchedule(*row, {});

    // An option chosen by the mouse, the keyboard or a screen reader's
    // toggle action runs its handler; reading a table runs none of them.
    connect(m_popBeforeSmtp, &QCheckBox::toggled, m_popGroup, &QWidget::setEnabled);
    connect(m_ui->BtnAdminMail, &QPushButton::clicked, this, [this] { m_editAddresses(m_adminMail); });
    // A handler runs only when its option becomes checked. Unchecking an option, and any change
    // made by Show while m_reading is set, runs nothing.
    auto whenChosen = [this](QRadioButton* option, auto handler) {
        connect(option, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked && !m_reading) handler();
        });
    };
    for (ScheduleRow* row : {&m_mail, &m_report, &m_check}) {
        // Going back to the default option clears the row's texts and hides its controls.
        whenChosen(row->byDefault, [this, row] { ShowSchedule(*row, {}); });
        connect(row->button, &QPushButton::clicked, this, [this, row] { OnScheduleButton(*row); });
    }
    // The report row has no single own option here; its two reporting options both go through
    // OnReportChosen.
    whenChosen(m_mailOwn, [this] { OnOwnSchedule(m_mail); });
    whenChosen(m_checkOwn, [this] { OnOwnSchedule(m_check); });
    whenChosen(m_reportYes, [this] { OnReportChosen(); });
    whenChosen(m_reportDetail, [this] { OnReportChosen(); });
    connect(m_smtpCheck, &QPushButton::clicked, this, &EnvironmentPage::StartConnectionCheck);
}

EnvironmentPage::~EnvironmentPage() = default;

// The button and the three fields are shown only for an own schedule. The start field's visibility
// therefore records whether the row is own, and EditSchedule reads it back from there.
void EnvironmentPage::ShowSchedule(ScheduleRow& row, const ScheduleTexts& texts) {
    row.start->setText(texts.start);
    row.interval->setText(texts.interval);
    row.unit->setText(texts.unit);
    for (QWidget* control : {static_cast<QWidget*>(row.button), static_cast<QWidget*>(row.start),
                             static_cast<QWidget*>(row.interval), static_cast<QWidget*>(row.unit)})
        control->setVisible(texts.own);
}

// Here "own" comes from the radio option. EditSchedule instead takes it from the start field's
// visibility.
ScheduleTexts EnvironmentPage::ScheduleOf(const ScheduleRow& row) const {
    return {!row.byDefault->isChecked(), row.start->text(), row.interval->text(), row.unit->text()};
}

bool EnvironmentPage::EditSchedule(ScheduleRow& row) {
    // The code uses isHidden rather than isVisible, so the flag set by ShowSchedule still counts
    // while the page itself is not shown.
    ScheduleTexts current{!row.start->isHidden(), row.start->text(), row.interval->text(), row.unit->text()};
    const std::optional<ScheduleTexts> edited = m_editSchedule(row.caption, current);
    if (!edited) return false;
    ShowSchedule(row, *edited);
    return true;
}

// A cancelled dialog puts the row back on its default option and clears it, so the own option does
// not stay checked without a schedule.
void EnvironmentPage::OnOwnSchedule(ScheduleRow& row) {
    if (EditSchedule(row)) return;
    row.byDefault->setChecked(true);
    ShowSchedule(row, {});
}

void EnvironmentPage::OnReportChosen() {
    // Reporting needs an administrator address. With none, the user is told so and the report row
    // goes back to its default.
    if (m_adminMail->text().isEmpty()) {
        m_prompter.Tell(
            window(),
            QStringLiteral(
                "ディスクの使用状況をレポートするには管理者メールアドレスを設定する必要があります。"));
        m_report.byDefault->setChecked(true);
        ShowSchedule(m_report, {});
        return;
    }
    if (EditSchedule(m_report)) return;
    // After a cancel, a row that already had a start time keeps its earlier schedule and option.
    // Only a row with no start time falls back to the default.
    if (m_report.start->text().isEmpty()) {
        m_report.byDefault->setChecked(true);
        ShowSchedule(m_report, {});
    }
}

void EnvironmentPage::OnScheduleButton(ScheduleRow& row) {
    // On the default option the button only clears the row. Otherwise it opens the editor, and a
    // cancel leaves the row as it was.
    if (row.byDefault->isChecked()) {
        ShowSchedule(row, {});
        return;
    }
    (void)EditSchedule(row);
}

void EnvironmentPage::HideCheckResult() { m_smtpError->hide(); }

void EnvironmentPage::StartConnectionCheck() {
    // Only one check runs at a time; a click during a running check is ignored.
    if (m_checking) return;
    m_smtpError->show();
    // The request copies every field's text now and is captured by value, so edits made while the
    // check runs do not affect it.
    ConnectionCheckRequest request{m_smtpServer->text(),  m_smtpPort->text(), m_popBeforeSmtp->isChecked(),
                                   m_popServer->text(),   m_popPort->text(),  m_popUser->text(),
                                   m_popPassword->text(), m_ownHostName};
    // Without a server name, the check runs on the calling thread, its label is shown, and the
    // result is reported as not connected.
    if (request.smtpServer.isEmpty()) {
        // No name, no traffic.
        m_smtpError->setText(RunConnectionCheck(request).label);
        emit connectionChecked(false);
        return;
    }
    // m_checking, the disabled button and the busy cursor are all undone together in the
    // completion handler.
    m_checking = true;
    m_smtpCheck->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // Only the button waits: the rest of the page stays usable during a
    // check that may run into the servers' time limits.
    RunInBackground(
        *this, [request] { return RunConnectionCheck(request); },
        [this](const ConnectionCheckOutcome& outcome) {
            m_checking = false;
            m_smtpCheck->setEnabled(true);
            unsetCursor();
            m_smtpError->setText(outcome.label);
            emit connectionChecked(outcome.connected);
        });
}

void EnvironmentPage::Show(const RecordTable& env) {
    const std::optional<EnvironmentForm> form = ReadEnvironment(env);
    // With no stored row, the widgets keep whatever they already show.
    if (!form) return;
    m_smtpServer->setText(form->smtpServer);
    m_smtpPort->setText(form->smtpPort);
    m_popBeforeSmtp->setChecked(form->popBeforeSmtp);
    // The group is also set directly, because setChecked emits toggled only on a change, so an
    // unchanged box would leave the group's enabled state as it was.
    m_popGroup->setEnabled(form->popBeforeSmtp);
    m_popServer->setText(form->popServer);
    m_popPort->setText(form->popPort);
    m_popUser->setText(form->popUser);
    m_popPassword->setText(form->popPassword);
    m_adminMail->setText(form->adminMail);
    m_adminCopy->setChecked(form->adminCopy);
    m_fromMail->setText(form->fromMail);
    // No dialog, no message while reading.
    m_reading = true;
    (form->mail.own ? m_mailOwn : m_mail.byDefault)->setChecked(true);
    // Because the option handlers are blocked while reading, each row's texts and visibility are
    // set here explicitly.
    ShowSchedule(m_mail, form->mail);
    QRadioButton* report = form->report == ReportChoice::Report     ? m_reportYes
                           : form->report == ReportChoice::Detailed ? m_reportDetail
                                                                    : m_report.byDefault;
    report->setChecked(true);
    ShowSchedule(m_report, form->reportSchedule);
    (form->check.own ? m_checkOwn : m_check.byDefault)->setChecked(true);
    m_reading = false;
    ShowSchedule(m_check, form->check);
    // Showing a newly read table hides any message left from an earlier connection check.
    m_smtpError->hide();
}

EnvironmentForm EnvironmentPage::Form() const {
    EnvironmentForm form;
    form.smtpServer = m_smtpServer->text();
    form.smtpPort = m_smtpPort->text();
    form.popBeforeSmtp = m_popBeforeSmtp->isChecked();
    form.popServer = m_popServer->text();
    form.popPort = m_popPort->text();
    form.popUser = m_popUser->text();
    form.popPassword = m_popPassword->text();
    form.adminMail = m_adminMail->text();
    form.adminCopy = m_adminCopy->isChecked();
    form.fromMail = m_fromMail->text();
    form.mail = ScheduleOf(m_mail);
    // Both reporting options count as reporting; with neither checked, the choice is None.
    form.report = m_reportYes->isChecked()      ? ReportChoice::Report
                  : m_reportDetail->isChecked() ? ReportChoice::Detailed
                                                : ReportChoice::None;
    form.reportSchedule = ScheduleOf(m_report);
    form.check = ScheduleOf(m_check);
    return form;
}

}  // namespace zentrav::console
