// The quick questions about this host: which process is the service, and
// whether this is a SuSE system (which decides where the init script lives).
#include <QFile>
#include <filesystem>
#include <system_error>

#include "console/LocalServiceHost.h"
#include "core/LicenseSettings.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

// Reads at most the first 4096 bytes. An unopenable file gives an empty array, which NamesSuSE
// reads as no lines and therefore false.
QByteArray ReadSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(4096);
}

// Only ID and ID_LIKE lines count, and the value is split on spaces. Example: ID_LIKE="opensuse
// suse" loses its quotes and the word "suse" matches; ID=sles matches too. The comparison ignores
// case.
bool NamesSuSE(const QByteArray& osRelease) {
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = line.left(equals);
        if (key != "ID" && key != "ID_LIKE") continue;
        QByteArray value = line.mid(equals + 1);
        // Quotes are stripped only when the same quote character both opens and closes a value of
        // at least two characters.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        for (const QByteArray& word : value.split(' ')) {
            if (word.toLower().contains("suse") || word.toLower() == "sles" || word.toLower() == "sled")
                return true;
        }
    }
    return false;
}

// Older SuSE releases carry /etc/SuSE-release; any "*-release" entry below
// etcRoot whose path (below etcRoot) holds "SuSE" counts, as it always did.
bool HasSuSEReleaseFile(const QString& etcRoot) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base(etcRoot.toStdString());
    // Unreadable directories are skipped. Any other error ends the loop, and the result is then
    // false unless a match came first.
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 8 || !name.ends_with("-release")) continue;
        // The path is taken relative to etcRoot, so "SuSE" in etcRoot itself does not count, but a
        // directory below it does, as in "SuSE/foo-release".
        if (it->path().lexically_relative(base).string().find("SuSE") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

ServiceLookup LookUpService(const LocalServiceHost& host) {
    const std::string root = host.installationRoot.toStdString();
    // An empty host.pidFile falls back to the pid file named in the installation's license.
    const std::string pidFile = host.pidFile.isEmpty()
                                    ? ReadLicense(root + std::string(paths::License)).pidFile
                                    : host.pidFile.toStdString();
    // As /proc/<pid>/exe shows it: without links in its path.
    std::string program = root + "bin/ZentravService";
    std::error_code error;
    // When canonical fails (for example, the binary is missing), the unresolved path is compared
    // instead.
    if (const std::filesystem::path resolved = std::filesystem::canonical(program, error); !error)
        program = resolved.string();
    return FindRunningService(pidFile, program, host.procRoot.toStdString());
}

int FindServiceProcess(const LocalServiceHost& host) {
    const ServiceLookup found = LookUpService(host);
    // 0 stands for no running service.
    return found.Running() ? found.pid : 0;
}

bool DetectSuSE(const QString& etcRoot) {
    // The directory scan runs only when os-release does not already name SuSE.
    return NamesSuSE(ReadSmallFile(etcRoot + QStringLiteral("/os-release"))) || HasSuSEReleaseFile(etcRoot);
}

QString InitScriptPathFor(const QString& etcRoot, bool suse) {
    // SuSE gives "<etc>/rc.d/ZentravService"; other systems give
    // "<etc>/rc.d/init.d/ZentravService".
    return etcRoot +
           (suse ? QStringLiteral("/rc.d/ZentravService") : QStringLiteral("/rc.d/init.d/ZentravService"));
}

}  // namespace zentrav::console
