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
#include "core/RunningService.h"

namespace zentrav::console {

struct LocalServiceHost {
    QString installationRoot;  // ends in "/"
    // The service's pid file; empty: PidFile of the root's data/license.
    QString pidFile;
    // Where the process a pid file names is looked up.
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

// The running service of host's installation, by the rule of
// core/RunningService.h: the pid file's lock is held and the pid it names
// runs <installationRoot>bin/ZentravService as root. A process's name
// counts for nothing. The lookup's detail names the process for messages.
[[nodiscard]] ServiceLookup LookUpService(const LocalServiceHost& host);

// The pid of the running service of host's installation; 0 when none.
[[nodiscard]] int FindServiceProcess(const LocalServiceHost& host);

// True on SuSE: ID or ID_LIKE of <etc>/os-release names suse, or a file
// under etcRoot named "*-release" has "SuSE" in its path (older releases).
[[nodiscard]] bool DetectSuSE(const QString& etcRoot);

// The init script's path on this kind of system.
[[nodiscard]] QString InitScriptPathFor(const QString& etcRoot, bool suse);

}  // namespace zentrav::console
