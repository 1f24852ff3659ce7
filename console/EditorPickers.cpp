/*
 * Builds the console's account, path and LDAP pickers as closures. Each closure opens a modal
 * dialog and returns the choice, or nothing when the dialog is cancelled or the choice is empty.
 * Each closure holds a shared QPointer to its dialog. The same dialog is reused on later calls
 * with the same parent and rebuilt once it is destroyed or the parent differs. The LDAP closure
 * keeps a reference to the prompter, so the prompter must outlive the returned pickers.
 */
#include "console/EditorPickers.h"

#include <QPointer>
#include <memory>

#include "console/ConsoleState.h"
#include "console/DirFileSelectDialog.h"
#include "console/LdapSearchDialog.h"
#include "console/UserSelectDialog.h"

namespace zentrav::console {

namespace {

// One dialog per picker for as long as its parent lives: the directory
// picker shows, at its next opening, the directory it showed last.
template <typename Dialog, typename Make>
Dialog& Reused(const std::shared_ptr<QPointer<Dialog>>& kept, QWidget* parent, Make make) {
    // QPointer becomes null once the dialog is deleted, for instance with its former parent. A
    // different parent also forces a new dialog, so the dialog always belongs to the widget it is
    // opened for.
    if (kept->isNull() || (*kept)->parentWidget() != parent) *kept = make();
    return **kept;
}

}  // namespace

EditorPickers ConsolePickers(const ConsoleState& state, Prompter& prompter) {
    EditorPickers pickers;
    SystemAccountSource source;
    source.root = state.Root();  // each showing refreshes the account snapshots
    auto accounts = std::make_shared<QPointer<UserSelectDialog>>();
    pickers.account = [accounts, source](QWidget* parent,
                                         const QString& serverName) -> std::optional<PickedAccount> {
        UserSelectDialog& dialog =
            Reused(accounts, parent, [&] { return new UserSelectDialog(serverName, source, parent); });
        // A reused dialog was built for an earlier server name, so the current name is set again
        // on every call.
        dialog.SetServerName(serverName);
        if (dialog.exec() != QDialog::Accepted || dialog.SelectedName().isEmpty()) return std::nullopt;
        return PickedAccount{dialog.SelectedName(), dialog.SelectedAlias()};
    };
    auto paths = std::make_shared<QPointer<DirFileSelectDialog>>();
    pickers.path = [paths](QWidget* parent, const QString& startDirectory) -> std::optional<QString> {
        DirFileSelectDialog& dialog =
            Reused(paths, parent, [&] { return new DirFileSelectDialog(startDirectory, parent); });
        if (dialog.exec() != QDialog::Accepted || dialog.ChosenPath().isEmpty()) return std::nullopt;
        return dialog.ChosenPath();
    };
    auto ldap = std::make_shared<QPointer<LdapSearchDialog>>();
    pickers.ldap = [ldap, &prompter](QWidget* parent) -> std::optional<PickedAccount> {
        LdapSearchDialog& dialog =
            Reused(ldap, parent, [&] { return new LdapSearchDialog(prompter, parent); });
        if (dialog.exec() != QDialog::Accepted || dialog.SelectedUser().isEmpty()) return std::nullopt;
        return PickedAccount{dialog.SelectedUser(), dialog.SelectedAlias()};
    };
    return pickers;
}

}  // namespace zentrav::console
