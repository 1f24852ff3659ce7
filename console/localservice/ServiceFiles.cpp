/*
 * Builds the text of the init script from a template and the text of the systemd unit from an
 * embedded template, pasting in the installation root and the pid file. Each path is first checked
 * by UnsafePathProblem, which accepts only an absolute path made of the characters MeansItself
 * allows, and which uses Describe to name the first character it rejects. The root's trailing
 * slash is dropped before pasting.
 */
#include "console/ServiceFiles.h"

#include "SystemdUnitTemplate.h"

namespace zentrav::console {
namespace {

bool MeansItself(QChar c) {
    const char16_t u = c.unicode();
    // ASCII ranges only, so any non-ASCII letter is refused.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return u == '/' || u == '.' || u == '_' || u == '+' || u == ',' || u == '@' || u == '-';
}

QString Describe(QChar c) {
    if (c == QLatin1Char('\n')) return QStringLiteral("a line break");
    if (c == QLatin1Char('\t')) return QStringLiteral("a tab");
    if (c == QLatin1Char(' ')) return QStringLiteral("a space");
    // Other control characters show as two hex digits; for example, escape (0x1b) gives "control
    // character 0x1b".
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return QStringLiteral("control character 0x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\"%1\"").arg(c);
}

// "/opt/zentrav/" gives "/opt/zentrav", "/" gives "" (paths are pasted as
// root + "/bin/...").
QString WithoutTrailingSlash(QString root) {
    if (root.endsWith(QLatin1Char('/'))) root.chop(1);
    return root;
}

}  // namespace

QString UnsafePathProblem(const QString& path) {
    // A relative path, including an empty one, is refused before any character is looked at.
    if (!path.startsWith(QLatin1Char('/'))) return QStringLiteral("%1 is not an absolute path").arg(path);
    for (QChar c : path) {
        if (!MeansItself(c))
            return QStringLiteral(
                       "%1 contains %2, which a shell script or a systemd unit would not read as part "
                       "of a path; only letters, digits and / . _ + , @ - are accepted")
                .arg(path, Describe(c));
    }
    return {};
}

Result<QByteArray> InitScriptFromTemplate(const QByteArray& templateText, const QString& installationRoot) {
    if (QString problem = UnsafePathProblem(installationRoot); !problem.isEmpty())
        return Failure(problem.toStdString());
    QByteArray script = templateText;
    // Example: root "/opt/zentrav/" turns each "InstallPath" into "/opt/zentrav".
    if (!script.isEmpty()) script.replace("InstallPath", WithoutTrailingSlash(installationRoot).toUtf8());
    return script;
}

Result<QByteArray> SystemdUnitText(const QString& installationRoot, const QString& pidFile) {
    for (const QString& path : {installationRoot, pidFile}) {
        if (QString problem = UnsafePathProblem(path); !problem.isEmpty())
            return Failure(problem.toStdString());
    }
    const QString root = WithoutTrailingSlash(installationRoot);
    // /var/run is a link to /run on every systemd host; systemd warns about
    // (and rewrites) pid files named through the link.
    QString pidPath = pidFile;
    // Removing four characters drops "/var", so "/var/run/zentrav.pid" becomes "/run/zentrav.pid".
    if (pidPath.startsWith(QLatin1String("/var/run/"))) pidPath.remove(0, 4);
    QString text = QString::fromUtf8(SystemdUnitTemplate);
    text.replace(QLatin1String("@package_root@"), root)
        .replace(QLatin1String("@pid_file@"), pidPath)
        .replace(QLatin1String("@working_directory@"), root.isEmpty() ? QStringLiteral("/") : root);
    return text.toUtf8();
}

}  // namespace zentrav::console
