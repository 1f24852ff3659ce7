// TFrmLdapSearch: finds a user in the administrator's directory server for
// the user editor (the chosen row's first attribute goes to EdtUser, its
// second to EdtAlias).
//
// "検索" or Enter in any of the four search fields runs one anonymous search
// (LdapSearch.h) on a worker thread; the dialog is disabled meanwhile but
// keeps painting, and the result grid shows "DN" and the requested names.
// OK, a double click or Enter in the grid takes the selected row, refusing
// a value that EUC-JP cannot hold (the settings tables are EUC-JP).
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class LdapSearchDialog;
}  // namespace Ui

namespace zentrav::console {

class BusyIndicator;
class LdapResultModel;
class Prompter;

class LdapSearchDialog : public QDialog {
    Q_OBJECT

public:
    // Messages in message boxes.
    explicit LdapSearchDialog(QWidget* parent = nullptr);
    LdapSearchDialog(Prompter& prompter, QWidget* parent = nullptr);
    ~LdapSearchDialog() override;

    [[nodiscard]] QString SelectedUser() const { return m_selectedUser; }
    [[nodiscard]] QString SelectedAlias() const { return m_selectedAlias; }
    [[nodiscard]] bool IsSearching() const;

    void Search();

signals:
    // After each search (also a failed one), when the grid shows its outcome.
    void searchFinished();

public slots:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeSelectedRow();

    Prompter& m_prompter;
    std::unique_ptr<Ui::LdapSearchDialog> m_ui;
    BusyIndicator* m_busy;
    LdapResultModel* m_model;
    QString m_selectedUser;
    QString m_selectedAlias;
};

}  // namespace zentrav::console
