#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace zentrav::console {

// The quota service of this host as the console sees it.
struct LocalServiceState {
    static constexpr int kNotInstalled = -2;
    static constexpr int kStopped = -1;  // installed, not running

    int value = kNotInstalled;  // otherwise the pid of the running service

    bool IsRunning() const { return value > 0; }
    bool IsInstalled() const { return value != kNotInstalled; }
};

// Installs, removes, starts and stops the service of this host. Nothing
// here blocks the caller's thread: what takes time runs in the background
// and ends with a signal; busyChanged tells the window when to refuse input.
class LocalService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Quick: reads the pid file, /proc and the installed script or unit;
    // never waits.
    virtual LocalServiceState QueryState() const = 0;
    virtual bool IsBusy() const = 0;

    // Launches the installed service without waiting for it to come up.
    virtual bool Start(QString* error) = 0;
    // Each ends with its signal; stopFinished comes within about 20 s.
    virtual void Stop() = 0;
    virtual void Install() = 0;
    virtual void Remove() = 0;

signals:
    void busyChanged(bool busy);
    // detail, when not stopped: why, naming the service's process.
    void stopFinished(bool stopped, const QString& detail);
    void installFinished(bool ok, const QString& detail);
    void removeFinished(bool ok, const QString& detail);
};

// The service manager this host runs: systemd where /run/systemd/system
// exists, the System V init script otherwise. installationRoot ends in "/".
std::unique_ptr<LocalService> MakeLocalService(const QString& installationRoot, QObject* parent = nullptr);

}  // namespace zentrav::console
