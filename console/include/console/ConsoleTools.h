// What the console's tool commands start: the updater, the manual in the
// browser, today's service log in a viewer. Programs are started with an
// argument list, never through a shell.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

namespace zentrav::console {

// Where the manual is read.
inline constexpr char ManualAddress[] = "https://zentrav.example/manual/ZentravAS/";

// The updater program under the installation root.
[[nodiscard]] QString PelnorProgram(const std::string& root);
// "<root>log/yyyymmdd.log", the service log of that day.
[[nodiscard]] QString LogFileOf(const std::string& root, const QDate& day);

// The program and its arguments that show a log file: the setting LogViewer
// (a program and its arguments, split like a command line but never run
// through a shell), else "emacs" when it is on PATH, else "xdg-open" when it
// is; nullopt when none is there. findExecutable answers the full path of a
// program name or empty text (QStandardPaths::findExecutable in the console).
struct ViewerCommand {
    QString program;
    QStringList arguments;  // the log file follows them
};
[[nodiscard]] std::optional<ViewerCommand> ChooseLogViewer(
    const std::optional<std::string>& setting, const std::function<QString(const QString&)>& findExecutable);

}  // namespace zentrav::console
