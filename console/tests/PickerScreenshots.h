// The pickers' part of ConsoleScreenshots: the account picker, the
// directory picker and the directory search with results from a slapd
// started on loopback (skipped with a note when slapd is missing).
#pragma once

#include <QString>

class QWidget;

namespace zentrav::console::testing {

// Writes user-select.png, dir-file-select.png and ldap-search.png into out;
// false when one could not be made.
[[nodiscard]] bool SavePickerScreenshots(QWidget& parent, const QString& out);

}  // namespace zentrav::console::testing
