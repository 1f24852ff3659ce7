// The quick questions about this host: which process is the service, and
// whether this is a SuSE system (which decides where the init script lives).
#include <QDir>
#include <QFile>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "console/LocalServiceHost.h"

namespace zentrav::console {
namespace {

QByteArray ReadSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(4096);
}

// A zombie (Z) or dead (X) process has ended; its comm still reads as before.
bool HasEnded(const QString& processDirectory) {
    const QByteArray stat = ReadSmallFile(processDirectory + QStringLiteral("/stat"));
    // "pid (comm) S ...": the state follows the last ")", since comm may hold one.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size()) return false;
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

bool NamesSuSE(const QByteArray& osRelease) {
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QByteArray key = line.left(equals);
        if (key != "ID" && key != "ID_LIKE") continue;
        QByteArray value = line.mid(equals + 1);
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
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 8 || !name.ends_with("-release")) continue;
        if (it->path().lexically_relative(base).string().find("SuSE") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int FindServiceProcess(const QString& procRoot) {
    const QDir proc(procRoot);
    std::vector<int> pids;
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (number && pid > 0) pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (int pid : pids) {
        const QString directory = procRoot + QLatin1Char('/') + QString::number(pid);
        const QByteArray command = ReadSmallFile(directory + QStringLiteral("/comm"));
        if (!command.contains("ZentravService")) continue;
        if (HasEnded(directory)) continue;
        return pid;
    }
    return 0;
}

bool DetectSuSE(const QString& etcRoot) {
    return NamesSuSE(ReadSmallFile(etcRoot + QStringLiteral("/os-release"))) || HasSuSEReleaseFile(etcRoot);
}

QString InitScriptPathFor(const QString& etcRoot, bool suse) {
    return etcRoot +
           (suse ? QStringLiteral("/rc.d/ZentravService") : QStringLiteral("/rc.d/init.d/ZentravService"));
}

}  // namespace zentrav::console
