/*
 * Builds program and log paths under the data root and picks the command used to view logs.
 */
#include "console/ConsoleTools.h"

#include <QProcess>

namespace zentrav::console {

QString PelnorProgram(const std::string& root) {
    // The root is joined without a separator, so it must end with '/'.
    return QString::fromStdString(root) + QStringLiteral("bin/Pelnor");
}

QString LogFileOf(const std::string& root, const QDate& day) {
    return QString::fromStdString(root) + QStringLiteral("log/") + day.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".log");
}

std::optional<ViewerCommand> ChooseLogViewer(const std::optional<std::string>& setting,
                                             const std::function<QString(const QString&)>& findExecutable) {
    if (setting) {
        // The setting is split the way a shell splits words: the first word is the program and the
        // rest are its arguments.
        QStringList words = QProcess::splitCommand(QString::fromStdString(*setting));
        if (!words.isEmpty()) {
            ViewerCommand command;
            command.program = words.takeFirst();
            command.arguments = words;
            return command;
        }
    }
    // An absent or empty setting falls back to emacs, then xdg-open. If neither is found, the
    // result is nullopt.
    for (const QString& name : {QStringLiteral("emacs"), QStringLiteral("xdg-open")}) {
        const QString path = findExecutable(name);
        if (!path.isEmpty()) return ViewerCommand{path, {}};
    }
    return std::nullopt;
}

}  // namespace zentrav::console
