// TFrmUserSet, the user editor: adds or changes one monitored entry of the
// user grid. The rules live in UserEntryForm; this class shows its state,
// turns control changes into its calls and runs the measurements that the
// proposals need (local server only) through the measurement runner, the
// dialog busy and its Cancel usable meanwhile.
//
// The main window creates the dialog once and reuses it: Open() refills
// every field, Edit() opens and runs it modally.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "console/EditorPickers.h"
#include "console/UserEntryForm.h"
#include "core/QuotaEntry.h"

namespace Ui {
class UserEditDialog;
}  // namespace Ui

class QAbstractButton;
class QButtonGroup;
class QSpinBox;

namespace zentrav::console {

class BusyIndicator;
class ConsoleState;
class Prompter;

class UserEditDialog : public QDialog {
    Q_OBJECT

public:
    UserEditDialog(ConsoleState& state, Prompter& prompter, EditorPickers pickers, QWidget* parent = nullptr);
    ~UserEditDialog() override;

    // Fills the fields from entry (nullptr: a new entry). localServer: the
    // console's own host is the selected server; serverName is shown by the
    // account picker.
    void Open(const QuotaEntry* entry, bool localServer, const QString& serverName);
    // Open, then modal; the entry OK wrote, nullopt after Cancel.
    [[nodiscard]] std::optional<QuotaEntry> Edit(const QuotaEntry* entry, bool localServer,
                                                 const QString& serverName);
    // After OK: the entry written.
    [[nodiscard]] const QuotaEntry& Written() const { return m_written; }
    [[nodiscard]] bool IsBusy() const;
    [[nodiscard]] const UserEntryForm& Form() const { return *m_form; }
    // Opens the usage chart of the entry the editor was opened on (the
    // entry as stored: typed changes are not saved yet). Without one, or
    // for a new entry, the chart button is disabled.
    using HistoryOpener = std::function<void(QWidget* parent, const QuotaEntry& entry)>;
    void SetHistoryOpener(HistoryOpener opener) { m_historyOpener = std::move(opener); }
    // For tests: the probe deciding path kinds (the host's by default).
    void SetPathKindProbe(PathKindProbe probe) { m_probe = std::move(probe); }

    void accept() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What started a measurement: it decides the proposal and the focus.
    enum class Trigger { PathLeft, DirSelect, Unit, Owner };
    void ConnectControls();
    // Shows the form's state; the controls' signals are blocked meanwhile.
    void ShowForm();
    void ShowUnitLabels(bool withCurrent);
    void TakeTextFields();
    void OnPathLeft();
    void OnDirSelect();
    void OnUnitChosen(int unit);
    void OnOwnerToggled(bool checked);
    void OnMail();
    // Measures the path in the form's unit and proposes.
    void MeasureAndPropose(Trigger trigger);

    std::unique_ptr<Ui::UserEditDialog> m_ui;
    ConsoleState& m_state;
    Prompter& m_prompter;
    EditorPickers m_pickers;
    BusyIndicator* m_busy;
    QButtonGroup* m_units;
    QButtonGroup* m_security;
    PathKindProbe m_probe = HostPathKind;
    std::unique_ptr<UserEntryForm> m_form;
    QString m_serverName;
    HistoryOpener m_historyOpener;
    std::optional<QuotaEntry> m_opened;  // the entry Open showed; none for a new one
    QuotaEntry m_written;
    bool m_pathTyped = false;  // a key was pressed in EdtDirectry since the last measurement
    bool m_closing = false;
};

}  // namespace zentrav::console
