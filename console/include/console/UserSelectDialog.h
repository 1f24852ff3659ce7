// TFrmUserSelect: picks one of the console host's own accounts or groups
// for the user editor (its name goes to EdtUser, its full name to EdtAlias).
//
// Every showing takes fresh snapshots of the account files below the
// installation root and lists the regular accounts (ids from the system's
// first user id on, see SystemAccounts.h), in file order; "グループの追加"
// appends the regular groups once per showing. The host's own accounts are
// listed whichever server the console has selected: the name of that server
// is only shown.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class UserSelectDialog;
}  // namespace Ui

namespace zentrav::console {

// Where the accounts come from (tests point every path elsewhere).
struct SystemAccountSource {
    std::string passwd = "/etc/passwd";
    std::string group = "/etc/group";
    std::string loginDefs = "/etc/login.defs";
    // The installation root ("/" at the end): each showing rewrites
    // ./data/passwd and ./data/group below it. Empty: no snapshots.
    std::string root;
};

class AccountListModel;

class UserSelectDialog : public QDialog {
    Q_OBJECT

public:
    UserSelectDialog(const QString& serverName, SystemAccountSource source, QWidget* parent = nullptr);
    ~UserSelectDialog() override;

    // The chosen row's account or group name (for EdtUser) and full name
    // (for EdtAlias; a group has none). Empty before an OK.
    [[nodiscard]] QString SelectedName() const { return m_selectedName; }
    [[nodiscard]] QString SelectedAlias() const { return m_selectedAlias; }

    void SetServerName(const QString& serverName);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddGroups();
    void TakeSelectedRow();

    std::unique_ptr<Ui::UserSelectDialog> m_ui;
    SystemAccountSource m_source;
    AccountListModel* m_model;
    QString m_selectedName;
    QString m_selectedAlias;
};

}  // namespace zentrav::console
