// The mail address dialog TFrmAddressSet: the addresses of one field, one a
// line, of which OK writes the first three back. The user editor opens it
// on its mail address, the environment page on the administrator address.
// The layout is in ui/AddressDialog.ui.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AddressDialog;
}  // namespace Ui

class QLineEdit;

namespace zentrav::console {

class Prompter;

class AddressDialog : public QDialog {
    Q_OBJECT

public:
    AddressDialog(Prompter& prompter, QWidget* parent = nullptr);
    ~AddressDialog() override;
    // Shows the target's addresses one per line; OK writes the first three
    // back into target. Returns whether OK closed the dialog.
    bool Edit(QLineEdit* target);
    // FormShow: fills the list from the target's text.
    void Fill(const QString& targetText);
    void accept() override;

private:
    std::unique_ptr<Ui::AddressDialog> m_ui;
    Prompter& m_prompter;
    QLineEdit* m_target = nullptr;
};

}  // namespace zentrav::console
