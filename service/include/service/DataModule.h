// TDmQuota: the service's data module. DataModuleCreate starts everything in
// a fixed order (tick timer, installation root, settings file, tables,
// account tables, servers, start entry); DataModuleDestroy stops it again
// (tables saved when complete, servers closed, stop entry).
//
// Owns the shared ServiceContext, the log, the scheduler and the tick passes.
// The one-minute timer is only a due time here: the daemon's idle loop on the
// main thread calls TimQuotaTimer when NextTick() has come, so ticks never
// overlap and the next one is due a full interval after the end of the last.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "service/Clock.h"
#include "service/ServiceContext.h"
#include "service/TickPasses.h"

namespace zentrav::service {

class AdminServer;
class Scheduler;
class TableFiles;

using TickPassesFactory = std::function<std::unique_ptr<TickPasses>(ServiceContext&)>;

struct DataModuleOptions {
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

// The host name for protocol and discovery replies: at most 15 characters,
// defaultName when the system gives a blank one. Errors are logged (code 99
// "SetPCName.\n" + message) when log is set, and give defaultName.
[[nodiscard]] std::string SetPCName(std::string_view defaultName, ServiceLog* log);

class TDmQuota {
public:
    explicit TDmQuota(DataModuleOptions options);
    ~TDmQuota();  // runs DataModuleDestroy once
    TDmQuota(const TDmQuota&) = delete;
    TDmQuota& operator=(const TDmQuota&) = delete;

    // False after a start error, which is already printed and logged (code 0);
    // the timer is then disabled and the caller ends the idle loop.
    [[nodiscard]] bool DataModuleCreate();
    void DataModuleDestroy();

    void TimQuotaTimer();
    [[nodiscard]] bool TimerEnabled() const { return m_timerEnabled; }
    [[nodiscard]] std::chrono::steady_clock::time_point NextTick() const { return m_nextTick; }

    [[nodiscard]] ServiceContext& Context() { return m_ctx; }
    [[nodiscard]] const std::string& StartError() const { return m_startError; }

private:
    [[nodiscard]] bool CreateSteps(std::string& error);
    void EnableTimer();

    DataModuleOptions m_options;
    ServiceContext m_ctx;
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<TableFiles> m_files;
    std::unique_ptr<TickPasses> m_passes;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<AdminServer> m_server;
    bool m_timerEnabled = false;
    std::chrono::steady_clock::time_point m_nextTick{};
    bool m_created = false;
    bool m_destroyed = false;
    std::string m_startError;
};

}  // namespace zentrav::service
