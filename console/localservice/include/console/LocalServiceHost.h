// Where the local service manager looks and what it runs: the host's
// directories and command search path, each replaceable so tests can point
// the manager at a temp tree, a filtered /proc view and stand-in commands.
//
// The quick questions (is the service running, is this a SuSE system) are
// plain functions over these paths; MakeLocalService (LocalService.h) uses
// the defaults below.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "console/LocalService.h"

namespace zentrav::console {

struct LocalServiceHost {
    QString installationRoot;  // ends in "/"
    QString procRoot = QStringLiteral("/proc");
    QString etcRoot = QStringLiteral("/etc");
    // Present on hosts that systemd booted; selects the systemd backend.
    QString systemdMarker = QStringLiteral("/run/systemd/system");
    QString unitDirectory = QStringLiteral("/etc/systemd/system");
    // Empty: decided by DetectSuSE under etcRoot ("<etc>/rc.d/..." or
    // "<etc>/rc.d/init.d/ZentravService").
    QString initScriptPath;
    // Directories searched for chkconfig and systemctl, and the PATH the
    // commands run with; empty: this process's PATH.
    QString searchPath;
    std::chrono::milliseconds stopLimit{20000};
    std::chrono::milliseconds pollInterval{250};
};

// The systemd backend where host.systemdMarker exists, the init script's
// otherwise.
std::unique_ptr<LocalService> MakeLocalService(const LocalServiceHost& host, QObject* parent = nullptr);

// Pid of the first process (in pid order) under procRoot whose command name
// (<pid>/comm) contains "ZentravService"; 0 when none. Zombies do not count:
// they have ended and only wait for their parent.
[[nodiscard]] int FindServiceProcess(const QString& procRoot);

// True on SuSE: ID or ID_LIKE of <etc>/os-release names suse, or a file
// under etcRoot named "*-release" has "SuSE" in its path (older releases).
[[nodiscard]] bool DetectSuSE(const QString& etcRoot);

// The init script's path on this kind of system.
[[nodiscard]] QString InitScriptPathFor(const QString& etcRoot, bool suse);

}  // namespace zentrav::console
