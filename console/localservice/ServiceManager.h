// The two ways this host can run the service (System V init script with
// chkconfig, or a systemd unit) behind one small interface, and the command
// runner they share. Private to the library: LocalService is the interface.
//
// Install, Uninstall and RequestStop block (files, commands) and run on a
// worker thread; they only read the manager's own settings, so one manager
// may serve a worker and the window thread at once. Start is bounded and
// runs on the caller's thread.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

#include "console/LocalServiceHost.h"
#include "core/Result.h"

namespace zentrav::console {

// Runs program (looked up in searchPath, a PATH-style list) with args, no
// shell, standard input from /dev/null, within timeout. Success only for a
// normal exit with status 0; the failure text names the command, its status
// and the first lines of what it printed.
[[nodiscard]] Result<QString> RunCommand(const QString& program, const QStringList& args,
                                         const QString& searchPath, std::chrono::milliseconds timeout);

// SIGTERM to pid while it still is host's running service (LookUpService);
// nothing when it no longer is.
[[nodiscard]] Result<void> TerminateServiceProcess(const LocalServiceHost& host, int pid);

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    [[nodiscard]] virtual bool IsInstalled() const = 0;
    [[nodiscard]] virtual Result<void> Install() const = 0;
    [[nodiscard]] virtual Result<void> Uninstall() const = 0;
    // Asks the running service (pid) to stop; may wait up to the stop limit.
    [[nodiscard]] virtual Result<void> RequestStop(int pid) const = 0;
    [[nodiscard]] virtual Result<void> Start() const = 0;
};

[[nodiscard]] std::unique_ptr<ServiceManager> MakeSysVManager(const LocalServiceHost& host);
[[nodiscard]] std::unique_ptr<ServiceManager> MakeSystemdManager(const LocalServiceHost& host);

}  // namespace zentrav::console
