// Qt's own texts (file dialogs, the standard buttons of message boxes and
// button boxes, context menus of text fields) in Japanese like the rest of
// the console, whatever the desktop's locale: Qt's catalogue qtbase_ja from
// the system's Qt translations (package qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace zentrav::console {

// Installs the catalogue on app; false when it is not installed (Qt's
// texts then stay English).
[[nodiscard]] bool InstallQtTranslations(QCoreApplication& app);

}  // namespace zentrav::console
