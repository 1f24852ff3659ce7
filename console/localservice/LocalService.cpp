// LocalService over a ServiceManager: the state from /proc and the
// installed files, and the order of the long operations. The window thread
// only starts work and reacts to its end: installs, removals and stop
// requests run on a worker thread (console/BackgroundWork.h) and report on
// this object's thread; the wait for a stopped service is a timer that polls the
// service's pid file, bounded by the stop limit.
#include "console/LocalService.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "ServiceManager.h"
#include "console/BackgroundWork.h"
#include "console/LocalServiceHost.h"

namespace zentrav::console {
namespace {

QString DetailOf(const Result<void>& result) {
    return result.ok() ? QString() : QString::fromStdString(result.error());
}

class ManagedService final : public LocalService {
public:
    ManagedService(const LocalServiceHost& host, std::shared_ptr<ServiceManager> manager, QObject* parent)
        : LocalService(parent), m_host(host), m_manager(std::move(manager)) {
        m_poll.setInterval(static_cast<int>(m_host.pollInterval.count()));
        connect(&m_poll, &QTimer::timeout, this, &ManagedService::PollStop);
    }

    LocalServiceState QueryState() const override {
        if (const int pid = FindServiceProcess(m_host); pid > 0) return {pid};
        return {m_manager->IsInstalled() ? LocalServiceState::kStopped : LocalServiceState::kNotInstalled};
    }

    bool IsBusy() const override { return m_busy; }

    bool Start(QString* error) override {
        Result<void> started =
            m_busy ? Result<void>(Failure("another service operation is still running")) : m_manager->Start();
        if (!started.ok() && error) *error = DetailOf(started);
        return started.ok();
    }

    void Stop() override {
        if (m_busy) {
            QTimer::singleShot(0, this, [this] { emit stopFinished(false, Busy()); });
            return;
        }
        SetBusy(true);
        StopThen([this](bool stopped, const QString& detail) {
            SetBusy(false);
            emit stopFinished(stopped, detail);
        });
    }

    void Install() override {
        if (m_busy) {
            QTimer::singleShot(0, this, [this] { emit installFinished(false, Busy()); });
            return;
        }
        SetBusy(true);
        RunInBackground([manager = m_manager] { return manager->Install(); },
                        [this](const Result<void>& result) {
                            SetBusy(false);
                            emit installFinished(result.ok(), DetailOf(result));
                        });
    }

    // A running service is stopped first; one that does not stop stays
    // installed.
    void Remove() override {
        if (m_busy) {
            QTimer::singleShot(0, this, [this] { emit removeFinished(false, Busy()); });
            return;
        }
        SetBusy(true);
        StopThen([this](bool stopped, const QString& detail) {
            if (!stopped) {
                SetBusy(false);
                emit removeFinished(false,
                                    QStringLiteral("the running service could not be stopped: ") + detail);
                return;
            }
            RunInBackground([manager = m_manager] { return manager->Uninstall(); },
                            [this](const Result<void>& result) {
                                SetBusy(false);
                                emit removeFinished(result.ok(), DetailOf(result));
                            });
        });
    }

private:
    using StopDone = std::function<void(bool stopped, const QString& detail)>;

    static QString Busy() { return QStringLiteral("another service operation is still running"); }

    void SetBusy(bool busy) {
        if (m_busy == busy) return;
        m_busy = busy;
        emit busyChanged(busy);
    }

    // The manager's call runs on a worker; done runs on this object's thread.
    // The worker holds its own reference to the manager, so it may outlive
    // this object.
    void RunInBackground(std::function<Result<void>()> work, std::function<void(const Result<void>&)> done) {
        console::RunInBackground(*this, std::move(work), std::move(done));
    }

    // Asks the service to stop (worker) and polls until its process is gone,
    // the request failed with the process still there, or the stop limit
    // passed. done gets true when no service process runs any more.
    void StopThen(StopDone done) {
        const ServiceLookup service = LookUpService(m_host);
        if (!service.Running()) {
            QTimer::singleShot(0, this, [done = std::move(done)] { done(true, {}); });
            return;
        }
        const int pid = service.pid;
        m_stopping = {pid, ReadProcessFacts(m_host.procRoot.toStdString(), pid).program, service.detail};
        m_stopDone = std::move(done);
        m_stopDeadline = QDeadlineTimer(m_host.stopLimit);
        m_stopRequest.reset();
        RunInBackground([manager = m_manager, pid] { return manager->RequestStop(pid); },
                        [this](const Result<void>& request) {
                            m_stopRequest = request;
                            PollStop();
                        });
        m_poll.start();
    }

    void PollStop() {
        // The request is bounded by the stop limit itself; the answer waits
        // for it so no command is left running behind a finished stop.
        if (!m_stopRequest) return;
        const Result<void> request = *m_stopRequest;
        // The service gives up its pid file first and then saves its tables:
        // it has stopped once its process has ended too.
        const ServiceLookup service = LookUpService(m_host);
        const ProcessFacts stopping = ReadProcessFacts(m_host.procRoot.toStdString(), m_stopping.pid);
        const bool ended = !stopping.alive || stopping.program != m_stopping.program;
        if (!service.Running() && ended)
            FinishStop(true, {});
        else if (!request.ok())
            FinishStop(false, DetailOf(request));
        else if (m_stopDeadline.hasExpired())
            FinishStop(false, QStringLiteral("the service (%1) still runs after %2 s")
                                  .arg(QString::fromStdString(service.Running() ? service.detail
                                                                                : m_stopping.detail))
                                  .arg(m_host.stopLimit.count() / 1000.0));
    }

    void FinishStop(bool stopped, const QString& detail) {
        m_poll.stop();
        m_stopRequest.reset();
        StopDone done = std::move(m_stopDone);
        m_stopDone = nullptr;
        done(stopped, detail);
    }

    LocalServiceHost m_host;
    std::shared_ptr<ServiceManager> m_manager;
    bool m_busy = false;
    QTimer m_poll;
    QDeadlineTimer m_stopDeadline;
    struct {
        int pid = 0;
        std::string program;  // as /proc showed it when the stop began
        std::string detail;
    } m_stopping;
    std::optional<Result<void>> m_stopRequest;  // the request's answer, once it came
    StopDone m_stopDone;
};

}  // namespace

std::unique_ptr<LocalService> MakeLocalService(const LocalServiceHost& host, QObject* parent) {
    LocalServiceHost settled = host;
    if (settled.searchPath.isEmpty()) {
        // A console started from a desktop menu may lack the sbin directories
        // where chkconfig lives.
        settled.searchPath =
            qEnvironmentVariable("PATH") + QStringLiteral(":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin");
    }
    std::shared_ptr<ServiceManager> manager =
        QFileInfo::exists(settled.systemdMarker) ? MakeSystemdManager(settled) : MakeSysVManager(settled);
    return std::make_unique<ManagedService>(settled, std::move(manager), parent);
}

std::unique_ptr<LocalService> MakeLocalService(const QString& installationRoot, QObject* parent) {
    LocalServiceHost host;
    host.installationRoot = installationRoot;
    return MakeLocalService(host, parent);
}

}  // namespace zentrav::console
