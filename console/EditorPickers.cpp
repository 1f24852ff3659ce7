#include "console/EditorPickers.h"

#include "console/ConsoleState.h"

namespace zentrav::console {

// The picker dialogs are wired in here once they are part of the console;
// until then the buttons open nothing and change no field.
EditorPickers ConsolePickers(const ConsoleState& /*state*/) {
    EditorPickers pickers;
    pickers.account = [](QWidget*, const QString&) -> std::optional<PickedAccount> { return std::nullopt; };
    pickers.path = [](QWidget*, const QString&) -> std::optional<QString> { return std::nullopt; };
    pickers.ldap = [](QWidget*) -> std::optional<PickedAccount> { return std::nullopt; };
    return pickers;
}

}  // namespace zentrav::console
