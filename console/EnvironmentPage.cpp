#include "console/EnvironmentPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "console/BackgroundWork.h"
#include "console/ConnectionCheck.h"
#include "console/MessagePages.h"
#include "console/Prompter.h"
#include "ui_CheckScheduleRow.h"
#include "ui_EnvironmentPage.h"

namespace zentrav::console {
namespace {

QPushButton* Button(const char* name, const QString& text, const QString& accessible) {
    auto* button = new QPushButton(text);
    NameControl(button, name, accessible);
    return button;
}

QLabel* Label(const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

QLabel* ResultLabel(const char* name, const QString& description) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(description);
    return label;
}

void PortField(QLineEdit* field) {
    // Digits only; the range is checked when the page is saved.
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
}

}  // namespace

// ---- TFrmMailDateSet ----

ScheduleDialog::ScheduleDialog(Prompter& prompter, Clock clock, QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_clock(std::move(clock)) {
    setObjectName(QStringLiteral("TFrmMailDateSet"));
    setAccessibleName(QStringLiteral("送信間隔設定"));
    auto* layout = new QGridLayout(this);
    m_date = new QDateEdit;
    NameControl(m_date, "CalDate", QStringLiteral("送信開始日"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    m_time = new QTimeEdit;
    NameControl(m_time, "DtpTime", QStringLiteral("送信開始時刻"));
    m_time->setDisplayFormat(QStringLiteral("hh:mm"));
    layout->addWidget(Label(QStringLiteral("送信開始日"), m_date), 0, 0);
    auto* when = new QHBoxLayout;
    when->addWidget(m_date);
    when->addWidget(m_time);
    layout->addLayout(when, 0, 1);

    m_interval = new QSpinBox;
    NameControl(m_interval, "SpnIval", QStringLiteral("送信間隔"));
    m_interval->setRange(1, LargestInterval(ScheduleUnit::Minutes));
    m_intervalUnit = ResultLabel("LblIval", QStringLiteral("間隔の単位"));
    m_intervalUnit->setText(UnitText(ScheduleUnit::Minutes));
    auto* units = new QGroupBox;
    NameControl(units, "RdoTani", QStringLiteral("単位"));
    auto* unitRow = new QHBoxLayout(units);
    m_unit = new QButtonGroup(this);
    const char* unitNames[] = {"分", "時間", "日", "週"};
    for (int unit = 0; unit < 4; ++unit) {
        auto* option = new QRadioButton(QString::fromUtf8(unitNames[unit]));
        option->setObjectName(QStringLiteral("RdoTani%1").arg(unit));
        option->setAccessibleName(QStringLiteral("単位 ") + option->text());
        m_unit->addButton(option, unit);
        unitRow->addWidget(option);
    }
    m_unit->button(0)->setChecked(true);
    layout->addWidget(Label(QStringLiteral("送信間隔"), m_interval), 1, 0);
    auto* every = new QHBoxLayout;
    every->addWidget(m_interval);
    every->addWidget(m_intervalUnit);
    every->addWidget(units);
    layout->addLayout(every, 1, 1);

    // The result labels show information: their text is their accessible
    // name (a fixed name would hide it), what they are is the description.
    m_sendDateTime = ResultLabel("LblSendDateTime", QStringLiteral("送信開始日時"));
    m_sendInterval = ResultLabel("LblInterval", QStringLiteral("設定された間隔"));
    m_sendEvery = ResultLabel("LblEvery", QStringLiteral("設定された単位"));
    auto* set = Button("BtnDtSet", QStringLiteral("設定"), QStringLiteral("設定"));
    auto* result = new QGroupBox(QStringLiteral("送信日時"));
    result->setAccessibleName(QStringLiteral("送信日時"));
    auto* resultRow = new QHBoxLayout(result);
    resultRow->addWidget(m_sendDateTime);
    resultRow->addWidget(m_sendInterval);
    resultRow->addWidget(m_sendEvery);
    resultRow->addStretch();
    resultRow->addWidget(set);
    layout->addWidget(result, 2, 0, 1, 2);

    auto* ok = Button("BtnOk", QStringLiteral("OK"), QStringLiteral("OK"));
    auto* cancel = Button("BtnCancel", QStringLiteral("Cancel"), QStringLiteral("Cancel"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 3, 0, 1, 2);

    connect(m_unit, &QButtonGroup::idToggled, this, [this](int unit, bool checked) {
        if (checked) OnUnit(unit);
    });
    connect(set, &QPushButton::clicked, this, &ScheduleDialog::OnSet);
    connect(ok, &QPushButton::clicked, this, &ScheduleDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ScheduleDialog::reject);

    const QDateTime now = m_clock();
    m_date->setDate(now.date());
    m_time->setTime(now.time());
    // A fixed size, from what the controls need.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ScheduleDialog::Prepare(const QString& caption, const ScheduleTexts& current) {
    setWindowTitle(caption);
    setAccessibleName(caption);
    const ScheduleDialogStart start = DialogStartFor(current, m_clock());
    m_date->setDate(start.date);
    m_time->setTime(start.time);
    m_unit->button(static_cast<int>(start.unit))->setChecked(true);
    m_interval->setMaximum(LargestInterval(start.unit));
    m_interval->setValue(start.interval);
    m_intervalUnit->setText(UnitText(start.unit));
    m_texts = {};
    m_sendDateTime->clear();
    m_sendInterval->clear();
    m_sendEvery->clear();
}

void ScheduleDialog::showEvent(QShowEvent* event) {
    m_sendDateTime->clear();
    m_sendInterval->clear();
    m_sendEvery->clear();
    QDialog::showEvent(event);
}

void ScheduleDialog::OnUnit(int unit) {
    const auto chosen = static_cast<ScheduleUnit>(unit);
    // Lowering the maximum lowers a larger value with it.
    m_interval->setMaximum(LargestInterval(chosen));
    m_intervalUnit->setText(UnitText(chosen));
}

void ScheduleDialog::OnSet() {
    const std::optional<ScheduleTexts> texts =
        SetSchedule(m_date->date(), m_time->time(), m_interval->value(),
                    static_cast<ScheduleUnit>(std::max(0, m_unit->checkedId())), m_clock());
    if (!texts) {
        m_prompter.Tell(this, QStringLiteral("開始日時が過去になっています。"));
        return;
    }
    m_sendDateTime->setText(texts->start);
    m_sendInterval->setText(texts->interval);
    m_sendEvery->setText(texts->unit);
}

void ScheduleDialog::accept() {
    if (m_sendDateTime->text().isEmpty()) {
        m_prompter.Tell(this, QStringLiteral("指定時間が設定されていません。"));
        return;
    }
    m_texts = {true, m_sendDateTime->text(), m_sendInterval->text(), m_sendEvery->text()};
    QDialog::accept();
}

void ScheduleDialog::reject() {
    m_texts = {};
    QDialog::reject();
}

// ---- TFrmAddressSet ----

AddressDialog::AddressDialog(Prompter& prompter, QWidget* parent) : QDialog(parent), m_prompter(prompter) {
    setObjectName(QStringLiteral("TFrmAddressSet"));
    setWindowTitle(QStringLiteral("メールアドレスの設定"));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);
    m_list = new QPlainTextEdit;
    NameControl(m_list, "mem_mail_addr", QStringLiteral("メールアドレス（1行に1件、3件まで）"));
    m_list->setTabChangesFocus(true);
    layout->addWidget(m_list);
    auto* ok = Button("BtnOk", QStringLiteral("OK"), QStringLiteral("OK"));
    auto* cancel = Button("BtnCancel", QStringLiteral("Cancel"), QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &AddressDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &AddressDialog::reject);
    resize(360, 200);
}

void AddressDialog::Fill(const QString& targetText) { m_list->setPlainText(AddressLines(targetText)); }

bool AddressDialog::Edit(QLineEdit* target) {
    m_target = target;
    Fill(target->text());
    return exec() == QDialog::Accepted;
}

void AddressDialog::accept() {
    bool dropped = false;
    const QString joined = JoinAddressLines(m_list->toPlainText(), &dropped);
    if (dropped)
        m_prompter.Tell(this,
                        QStringLiteral("メールアドレスは3件まで設定できます。4件目以降は設定されません。"));
    if (m_target != nullptr) m_target->setText(joined);
    QDialog::accept();
}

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
    for (ScheduleRow* row : {&m_mail, &m_report, &m_check}) ShowSchedule(*row, {});

    // An option chosen by the mouse, the keyboard or a screen reader's
    // toggle action runs its handler; reading a table runs none of them.
    connect(m_popBeforeSmtp, &QCheckBox::toggled, m_popGroup, &QWidget::setEnabled);
    connect(m_ui->BtnAdminMail, &QPushButton::clicked, this, [this] { m_editAddresses(m_adminMail); });
    auto whenChosen = [this](QRadioButton* option, auto handler) {
        connect(option, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked && !m_reading) handler();
        });
    };
    for (ScheduleRow* row : {&m_mail, &m_report, &m_check}) {
        whenChosen(row->byDefault, [this, row] { ShowSchedule(*row, {}); });
        connect(row->button, &QPushButton::clicked, this, [this, row] { OnScheduleButton(*row); });
    }
    whenChosen(m_mailOwn, [this] { OnOwnSchedule(m_mail); });
    whenChosen(m_checkOwn, [this] { OnOwnSchedule(m_check); });
    whenChosen(m_reportYes, [this] { OnReportChosen(); });
    whenChosen(m_reportDetail, [this] { OnReportChosen(); });
    connect(m_smtpCheck, &QPushButton::clicked, this, &EnvironmentPage::StartConnectionCheck);
}

EnvironmentPage::~EnvironmentPage() = default;

void EnvironmentPage::ShowSchedule(ScheduleRow& row, const ScheduleTexts& texts) {
    row.start->setText(texts.start);
    row.interval->setText(texts.interval);
    row.unit->setText(texts.unit);
    for (QWidget* control : {static_cast<QWidget*>(row.button), static_cast<QWidget*>(row.start),
                             static_cast<QWidget*>(row.interval), static_cast<QWidget*>(row.unit)})
        control->setVisible(texts.own);
}

ScheduleTexts EnvironmentPage::ScheduleOf(const ScheduleRow& row) const {
    return {!row.byDefault->isChecked(), row.start->text(), row.interval->text(), row.unit->text()};
}

bool EnvironmentPage::EditSchedule(ScheduleRow& row) {
    ScheduleTexts current{!row.start->isHidden(), row.start->text(), row.interval->text(), row.unit->text()};
    const std::optional<ScheduleTexts> edited = m_editSchedule(row.caption, current);
    if (!edited) return false;
    ShowSchedule(row, *edited);
    return true;
}

void EnvironmentPage::OnOwnSchedule(ScheduleRow& row) {
    if (EditSchedule(row)) return;
    row.byDefault->setChecked(true);
    ShowSchedule(row, {});
}

void EnvironmentPage::OnReportChosen() {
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
    if (m_report.start->text().isEmpty()) {
        m_report.byDefault->setChecked(true);
        ShowSchedule(m_report, {});
    }
}

void EnvironmentPage::OnScheduleButton(ScheduleRow& row) {
    if (row.byDefault->isChecked()) {
        ShowSchedule(row, {});
        return;
    }
    (void)EditSchedule(row);
}

void EnvironmentPage::HideCheckResult() { m_smtpError->hide(); }

void EnvironmentPage::StartConnectionCheck() {
    if (m_checking) return;
    m_smtpError->show();
    ConnectionCheckRequest request{m_smtpServer->text(),  m_smtpPort->text(), m_popBeforeSmtp->isChecked(),
                                   m_popServer->text(),   m_popPort->text(),  m_popUser->text(),
                                   m_popPassword->text(), m_ownHostName};
    if (request.smtpServer.isEmpty()) {
        // No name, no traffic.
        m_smtpError->setText(RunConnectionCheck(request).label);
        emit connectionChecked(false);
        return;
    }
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
    if (!form) return;
    m_smtpServer->setText(form->smtpServer);
    m_smtpPort->setText(form->smtpPort);
    m_popBeforeSmtp->setChecked(form->popBeforeSmtp);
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
    ShowSchedule(m_mail, form->mail);
    QRadioButton* report = form->report == ReportChoice::Report     ? m_reportYes
                           : form->report == ReportChoice::Detailed ? m_reportDetail
                                                                    : m_report.byDefault;
    report->setChecked(true);
    ShowSchedule(m_report, form->reportSchedule);
    (form->check.own ? m_checkOwn : m_check.byDefault)->setChecked(true);
    m_reading = false;
    ShowSchedule(m_check, form->check);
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
    form.report = m_reportYes->isChecked()      ? ReportChoice::Report
                  : m_reportDetail->isChecked() ? ReportChoice::Detailed
                                                : ReportChoice::None;
    form.reportSchedule = ScheduleOf(m_report);
    form.check = ScheduleOf(m_check);
    return form;
}

}  // namespace zentrav::console
