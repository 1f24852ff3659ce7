// ServiceRuntime: the frame of the running service. Start brings everything up
// in a fixed order (tick timer, installation root, settings file, tables,
// account tables, servers, start entry); Stop takes it down again
// (tables saved when complete, servers closed, stop entry).
//
// Owns the shared ServiceContext, the log, the scheduler and the tick passes.
// The one-minute timer is only a due time here: the daemon's idle loop on the
// main thread calls RunTick when NextTick() has come, so ticks never
// overlap and the next one is due a full interval after the end of the last.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "base/ServiceContext.h"
#include "base/TickPasses.h"
#include "core/Result.h"
#include "measure/OwnerLookup.h"

namespace zentrav::metrics {
class MetricsServer;
class SnapshotPublisher;
}  // namespace zentrav::metrics

namespace zentrav::service {

class AdminServer;
class QuotaFiguresPublisher;
class QuotaSocketServer;
class Scheduler;
class TableFiles;

using TickPassesFactory = std::function<std::unique_ptr<TickPasses>(ServiceContext&)>;

struct ServiceRuntimeOptions {
    std::string programPath;  // empty: the running program (/proc/self/exe)
    WallClock clock;          // empty: the system clock
    // Builds what a tick runs. Empty: ticks do no table work (a build
    // without the check cycle must not pretend to check).
    TickPassesFactory passes;
    std::chrono::milliseconds tickInterval{60000};
    std::string passwdFile = "/etc/passwd";
    std::string groupFile = "/etc/group";
    bool startServers = true;     // false in tests that need no sockets
    std::ostream* out = nullptr;  // start errors; empty: standard output
};

class ServiceRuntime {
public:
    explicit ServiceRuntime(ServiceRuntimeOptions options);
    ~ServiceRuntime();  // runs Stop once
    ServiceRuntime(const ServiceRuntime&) = delete;
    ServiceRuntime& operator=(const ServiceRuntime&) = delete;

    // False after a start error, which is already printed and logged (code 0);
    // the timer is then disabled and the caller ends the idle loop.
    [[nodiscard]] bool Start();
    void Stop();

    void RunTick();
    [[nodiscard]] bool TimerEnabled() const { return m_timerEnabled; }
    [[nodiscard]] std::chrono::steady_clock::time_point NextTick() const { return m_nextTick; }

    [[nodiscard]] ServiceContext& Context() { return m_ctx; }
    [[nodiscard]] const std::string& StartError() const { return m_startError; }

private:
    [[nodiscard]] Status CreateSteps();
    void StartMetrics(const std::string& listen);
    void StartQuotaSocket(const std::string& path);
    void PublishQuotaFigures();
    void EnableTimer();

    ServiceRuntimeOptions m_options;
    ServiceContext m_ctx;
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<TableFiles> m_files;
    std::unique_ptr<TickPasses> m_passes;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<AdminServer> m_server;
    // Only with MetricsListen set: the snapshot each tick publishes and the
    // HTTP endpoint that serves it.
    std::unique_ptr<metrics::SnapshotPublisher> m_metricsSnapshot;
    std::unique_ptr<metrics::MetricsServer> m_metricsServer;
    // Only with QuotaSocket set: the figures each tick publishes for Samba's
    // hooks and the socket that serves them.
    std::unique_ptr<QuotaFiguresPublisher> m_quotaFigures;
    std::unique_ptr<QuotaSocketServer> m_quotaSocket;
    measure::OwnerLookup m_quotaOwners;
    bool m_timerEnabled = false;
    std::chrono::steady_clock::time_point m_nextTick{};
    bool m_created = false;
    bool m_destroyed = false;
    std::string m_startError;
};

}  // namespace zentrav::service
