// TFrmAddServer, the dialog that adds a service by its IPv4 address: four
// fields of up to three digits that move on by themselves, a "read ver"
// probe in the background (20 s, the dialog disabled meanwhile), and on an
// accepted version the new rows of the found list and of ./data/server.csv
// (saved at once). Accepted means the found list's last row is the new one.
#pragma once

#include <QDialog>
#include <memory>

#include "console/ConsoleState.h"

namespace Ui {
class AddServerDialog;
}  // namespace Ui

class QLineEdit;

namespace zentrav::console {

class BusyIndicator;
class Prompter;

class AddServerDialog : public QDialog {
    Q_OBJECT

public:
    AddServerDialog(ConsoleState& state, Prompter& prompter, QWidget* parent = nullptr);
    ~AddServerDialog() override;
    [[nodiscard]] bool IsBusy() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEdited(int field);
    void Probe();

    std::unique_ptr<Ui::AddServerDialog> m_ui;
    ConsoleState& m_state;
    Prompter& m_prompter;
    BusyIndicator* m_busy;
    QLineEdit* m_fields[4];
    // The field the last three digits moved the focus to, until the next
    // key: people type the "." anyway, and it must not skip that field.
    int m_jumpedTo = -1;
};

}  // namespace zentrav::console
