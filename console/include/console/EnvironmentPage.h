// The environment page "環境設定 " (TabEnv). The rules live in
// EnvironmentSettings.h; the page carries them out and opens the schedule
// dialog (ScheduleDialog.h) and the address dialog (AddressDialog.h). The
// page's layout is in ui/EnvironmentPage.ui and ui/CheckScheduleRow.ui.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "console/EnvironmentSettings.h"
#include "console/ScheduleDialog.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Ui {
class CheckScheduleRow;
class EnvironmentPage;
}  // namespace Ui

namespace zentrav::console {

class Prompter;

class EnvironmentPage : public QWidget {
    Q_OBJECT

public:
    // Runs the schedule dialog: the new texts on OK, nothing on Cancel.
    using ScheduleEditor =
        std::function<std::optional<ScheduleTexts>(const QString& caption, const ScheduleTexts&)>;
    // Runs the address dialog on the administrator address field.
    using AddressEditor = std::function<void(QLineEdit* target)>;

    EnvironmentPage(Prompter& prompter, Clock clock, QWidget* parent = nullptr);
    ~EnvironmentPage() override;

    // The check schedule row ("チェック間隔"), placed by the window in its
    // service group; owned by whoever lays it out.
    [[nodiscard]] QWidget* CheckScheduleRow() const { return m_checkRow; }

    // Show settings: the row into the controls, no handler runs. A table
    // without a row leaves the page as it is.
    void Show(const RecordTable& env);
    [[nodiscard]] EnvironmentForm Form() const;

    // The connection check runs on a worker; the page stays responsive.
    [[nodiscard]] bool IsChecking() const { return m_checking; }
    void SetOwnHostName(const QString& name) { m_ownHostName = name; }
    // The check's result label is hidden again when the shown page changes.
    void HideCheckResult();

    void SetScheduleEditor(ScheduleEditor editor) { m_editSchedule = std::move(editor); }
    void SetAddressEditor(AddressEditor editor) { m_editAddresses = std::move(editor); }

signals:
    // A connection check has ended and its label shows the outcome.
    void connectionChecked(bool connected);

private:
    void StartConnectionCheck();
    struct ScheduleRow {
        QRadioButton* byDefault;  // "デフォルト" or "しない"
        QPushButton* button;
        QLineEdit *start, *interval, *unit;
        QString caption;
    };
    void ShowSchedule(ScheduleRow& row, const ScheduleTexts& texts);
    [[nodiscard]] ScheduleTexts ScheduleOf(const ScheduleRow& row) const;
    bool EditSchedule(ScheduleRow& row);
    void OnOwnSchedule(ScheduleRow& row);
    void OnReportChosen();
    void OnScheduleButton(ScheduleRow& row);

    Prompter& m_prompter;
    std::unique_ptr<Ui::EnvironmentPage> m_ui;
    std::unique_ptr<Ui::CheckScheduleRow> m_checkUi;
    ScheduleEditor m_editSchedule;
    AddressEditor m_editAddresses;
    QLineEdit *m_smtpServer, *m_smtpPort, *m_popServer, *m_popPort, *m_popUser, *m_popPassword;
    QLineEdit *m_adminMail, *m_fromMail;
    QCheckBox *m_popBeforeSmtp, *m_adminCopy;
    QGroupBox* m_popGroup;
    QPushButton* m_smtpCheck;
    QLabel* m_smtpError;
    QRadioButton *m_mailOwn, *m_reportYes, *m_reportDetail, *m_checkOwn;
    ScheduleRow m_mail, m_report, m_check;
    QWidget* m_checkRow;
    bool m_checking = false;
    bool m_reading = false;  // a table's values going onto the page
    QString m_ownHostName = QStringLiteral("localhost");
};

}  // namespace zentrav::console
