// The schedule dialog TFrmMailDateSet: a start date and time, an interval
// and its unit, turned into the three schedule texts by "設定". The
// environment page opens it for each of its three schedules with the
// schedule's caption; the rules live in EnvironmentSettings.h. The layout is
// in ui/ScheduleDialog.ui.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <memory>

#include "console/EnvironmentSettings.h"

namespace Ui {
class ScheduleDialog;
}  // namespace Ui

class QButtonGroup;

namespace zentrav::console {

class Prompter;

// "now" for the schedule rules; tests fix it.
using Clock = std::function<QDateTime()>;

class ScheduleDialog : public QDialog {
    Q_OBJECT

public:
    ScheduleDialog(Prompter& prompter, Clock clock, QWidget* parent = nullptr);
    ~ScheduleDialog() override;

    // Algorithm of the callers: caption, then the dialog's start values.
    void Prepare(const QString& caption, const ScheduleTexts& current);
    // The texts handed back: those of "設定" after OK, empty after Cancel.
    [[nodiscard]] const ScheduleTexts& Texts() const { return m_texts; }

    void accept() override;  // "OK"
    void reject() override;  // "Cancel"

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnUnit(int unit);
    void OnSet();
    void ClearResult();

    std::unique_ptr<Ui::ScheduleDialog> m_ui;
    Prompter& m_prompter;
    Clock m_clock;
    ScheduleTexts m_texts;
};

}  // namespace zentrav::console
