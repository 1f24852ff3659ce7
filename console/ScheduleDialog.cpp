/*
 * Lets the user choose a start date, a start time and a repeat interval. Prepare loads a starting
 * point, the set button turns the inputs into result texts shown in labels, and accept keeps those
 * texts only if they were set during the current showing. The clock is injected, so the current
 * time always comes from m_clock.
 */
#include "console/ScheduleDialog.h"

#include <QButtonGroup>
#include <algorithm>

#include "console/Prompter.h"
#include "ui_ScheduleDialog.h"

namespace zentrav::console {

ScheduleDialog::ScheduleDialog(Prompter& prompter, Clock clock, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::ScheduleDialog>()),
      m_prompter(prompter),
      m_clock(std::move(clock)) {
    m_ui->setupUi(this);
    // The unit's number in the group is the ScheduleUnit it stands for.
    int unit = 0;
    for (QAbstractButton* option : {m_ui->RdoTani0, m_ui->RdoTani1, m_ui->RdoTani2, m_ui->RdoTani3})
        m_ui->GrpTani->setId(option, unit++);
    m_ui->SpnIval->setMaximum(LargestInterval(ScheduleUnit::Minutes));
    m_ui->LblIval->setText(UnitText(ScheduleUnit::Minutes));

    // idToggled also fires for the button being turned off, so only the newly checked unit is
    // handled.
    connect(m_ui->GrpTani, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) OnUnit(id);
    });
    connect(m_ui->BtnDtSet, &QPushButton::clicked, this, &ScheduleDialog::OnSet);
    connect(m_ui->BtnOk, &QPushButton::clicked, this, &ScheduleDialog::accept);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &ScheduleDialog::reject);

    // Defaults to the current moment until Prepare supplies a starting point.
    const QDateTime now = m_clock();
    m_ui->CalDate->setDate(now.date());
    m_ui->DtpTime->setTime(now.time());
}

ScheduleDialog::~ScheduleDialog() = default;

void ScheduleDialog::Prepare(const QString& caption, const ScheduleTexts& current) {
    setWindowTitle(caption);
    // A screen reader names the dialog as its caller does, not by its kind.
    setAccessibleName(caption);
    const ScheduleDialogStart start = DialogStartFor(current, m_clock());
    m_ui->CalDate->setDate(start.date);
    m_ui->DtpTime->setTime(start.time);
    // Checking the button may already run OnUnit. The maximum is also set here, before the value,
    // so the interval is not clipped by the previous unit's smaller maximum.
    m_ui->GrpTani->button(static_cast<int>(start.unit))->setChecked(true);
    m_ui->SpnIval->setMaximum(LargestInterval(start.unit));
    m_ui->SpnIval->setValue(start.interval);
    m_ui->LblIval->setText(UnitText(start.unit));
    m_texts = {};
    ClearResult();
}

void ScheduleDialog::showEvent(QShowEvent* event) {
    // Clearing on each show means a result set during an earlier showing cannot be accepted.
    ClearResult();
    QDialog::showEvent(event);
}

void ScheduleDialog::ClearResult() {
    // The result labels carry no accessible name of their own: what they
    // show is what a screen reader reads.
    m_ui->LblSendDateTime->clear();
    m_ui->LblInterval->clear();
    m_ui->LblEvery->clear();
}

void ScheduleDialog::OnUnit(int unit) {
    const auto chosen = static_cast<ScheduleUnit>(unit);
    // Lowering the maximum lowers a larger value with it.
    m_ui->SpnIval->setMaximum(LargestInterval(chosen));
    m_ui->LblIval->setText(UnitText(chosen));
}

void ScheduleDialog::OnSet() {
    // checkedId is -1 when no unit is checked; max turns that into 0, the first unit.
    const std::optional<ScheduleTexts> texts =
        SetSchedule(m_ui->CalDate->date(), m_ui->DtpTime->time(), m_ui->SpnIval->value(),
                    static_cast<ScheduleUnit>(std::max(0, m_ui->GrpTani->checkedId())), m_clock());
    // A start in the past leaves the labels as they were.
    if (!texts) {
        m_prompter.Tell(this, QStringLiteral("開始日時が過去になっています。"));
        return;
    }
    m_ui->LblSendDateTime->setText(texts->start);
    m_ui->LblInterval->setText(texts->interval);
    m_ui->LblEvery->setText(texts->unit);
}

void ScheduleDialog::accept() {
    // An empty start label means OnSet has not succeeded since the dialog was shown.
    if (m_ui->LblSendDateTime->text().isEmpty()) {
        m_prompter.Tell(this, QStringLiteral("指定時間が設定されていません。"));
        return;
    }
    m_texts = {true, m_ui->LblSendDateTime->text(), m_ui->LblInterval->text(), m_ui->LblEvery->text()};
    QDialog::accept();
}

void ScheduleDialog::reject() {
    // A cancelled dialog carries empty texts.
    m_texts = {};
    QDialog::reject();
}

}  // namespace zentrav::console
