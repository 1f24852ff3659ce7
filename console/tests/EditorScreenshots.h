// The user editor's part of ConsoleScreenshots: TFrmUserSet after choosing
// a directory of 100 MByte and after choosing a file of 7 MByte, each with
// the sizes it proposed.
#pragma once

#include <QString>

class QWidget;

namespace zentrav::console {
class ConsoleState;
class Prompter;
}  // namespace zentrav::console

namespace zentrav::console::testing {

// Writes user-editor-directory.png and user-editor-file.png into out; false
// when one could not be made.
[[nodiscard]] bool SaveEditorScreenshots(QWidget& parent, ConsoleState& state, Prompter& prompter,
                                         const QString& out);

}  // namespace zentrav::console::testing
