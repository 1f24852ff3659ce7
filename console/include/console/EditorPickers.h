// The pickers the user editor opens: the account and group picker
// (BtnUserSelect), the directory and file picker (BtnDirSelect) and the
// directory-service search (BtnLdap). Each answers nullopt when the user
// cancelled; the editor puts what they answer into its fields.
//
// A table of functions so that the editor's tests can answer for them.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace zentrav::console {

class ConsoleState;
class Prompter;

struct PickedAccount {
    QString name;   // -> EdtUser
    QString alias;  // -> EdtAlias
};

struct EditorPickers {
    std::function<std::optional<PickedAccount>(QWidget* parent, const QString& serverName)> account;
    std::function<std::optional<QString>(QWidget* parent, const QString& startDirectory)> path;
    std::function<std::optional<PickedAccount>(QWidget* parent)> ldap;
};

// The console's picker dialogs (TFrmUserSelect, TFrmDirFileSelect,
// TFrmLdapSearch), each created once per parent and reused. state and
// prompter outlive the pickers.
[[nodiscard]] EditorPickers ConsolePickers(const ConsoleState& state, Prompter& prompter);

}  // namespace zentrav::console
