#include "frame/ServiceRuntime.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>

#include "admin/AdminServer.h"
#include "base/LogThrottle.h"
#include "check/CheckCycle.h"
#include "core/LogCode.h"
#include "core/Peer.h"
#include "core/WholeNumber.h"
#include "core/protection.h"
#include "core/records.h"
#include "frame/Scheduler.h"
#include "frame/TableFiles.h"
#include "mail/SmtpSecurity.h"
#include "metrics/MetricsServer.h"
#include "metrics/MetricsSnapshot.h"
#include "metrics/ServiceCounters.h"
#include "notify/CommandRunner.h"
#include "notify/Placeholders.h"
#include "quotasocket/QuotaSocketServer.h"

namespace zentrav::service {
namespace {

// The service keeps every account a row: the header line comes from the
// snapshot layout instead of the system file's first line, so root is found.
template <std::size_t N>
void LoadAccounts(RecordTable& table, const std::string& systemFile, std::string_view headerLine,
                  const std::array<std::string_view, N>& fields) {
    table = RecordTable();
    SetUpAccountTable(table);
    if (!LoadAccountFile(table, systemFile, headerLine)) DefineFields(table, fields);
}

// A whole-number setting of ./data/license within [low, high]; a bad one is
// logged and gives fallback, so a typo never disables a limit silently.
long NumberSetting(const std::string& name, const std::string& text, long low, long high, long fallback,
                   ServiceLog& log) {
    WholeNumberRule rule;
    rule.blanks = WholeNumberRule::Blanks::Around;
    rule.signAllowed = false;
    rule.minimum = low;
    rule.maximum = high;
    if (const std::optional<std::int64_t> value = ParseWholeNumber(text, rule))
        return static_cast<long>(*value);
    log.WriteLog(LogCode::SystemError, "DataModuleCreate.\n" + name + "=" + text +
                                           " in ./data/license is not a whole number from " +
                                           std::to_string(low) + " to " + std::to_string(high) + "; " +
                                           std::to_string(fallback) + " is used.");
    return fallback;
}

}  // namespace

ServiceRuntime::ServiceRuntime(ServiceRuntimeOptions options) : m_options(std::move(options)) {
    if (!m_options.clock) m_options.clock = SystemWallClock();
}

ServiceRuntime::~ServiceRuntime() { Stop(); }

void ServiceRuntime::EnableTimer() {
    m_timerEnabled = true;
    m_nextTick = std::chrono::steady_clock::now() + m_options.tickInterval;
}

bool ServiceRuntime::Start() {
    m_created = true;
    const Status created = CreateSteps();
    if (created) return true;
    const std::string& error = created.error();
    m_startError = error;
    std::ostream& out = m_options.out ? *m_options.out : std::cout;
    out << "Error QuotaServiceCreate.\n" << error << std::endl;
    if (m_log) m_log->WriteLog(LogCode::StartFailed, "QuotaServiceCreate.\n" + error);
    m_timerEnabled = false;
    return false;
}

Status ServiceRuntime::CreateSteps() {
    EnableTimer();

    std::string root = m_options.programPath.empty() ? InstallationRoot()
                                                     : InstallationRootFromProgram(m_options.programPath);
    m_log = std::make_unique<ServiceLog>(root, m_options.clock);
    m_ctx.log = m_log.get();

    // The settings file of the computed root decides the root for everything
    // after it; RootDir is used exactly as stored.
    const std::string licensePath = root + std::string(paths::License);
    LicenseSettings license = ReadLicense(licensePath);
    if (license.rootDir) {
        root = *license.rootDir;
    } else if (Status written = WriteLicenseValue(licensePath, "RootDir", root); !written) {
        return Failure("Cannot write RootDir to " + licensePath + ": " + written.error());
    }
    m_ctx.root = root;
    m_log = std::make_unique<ServiceLog>(root, m_options.clock);
    m_ctx.log = m_log.get();
    m_ctx.port = license.port;
    m_ctx.allowFrom = license.allowFrom;
    m_ctx.mailSecurity =
        ParseSmtpSecuritySettings(license.smtpSecurity, license.smtpAuth, license.smtpCaFile);
    // A setting that cannot be read stops the mail rather than falling back
    // to a weaker mode; each failed send logs the same text again.
    if (!m_ctx.mailSecurity.invalid.empty())
        m_log->WriteLog(LogCode::SystemError, "DataModuleCreate.\n" + m_ctx.mailSecurity.invalid);

    m_ctx.webhook = {license.webhookUrl, license.webhookFormat, license.webhookEvents, license.webhookCaFile};

    AdminServer::Limits serverLimits;
    serverLimits.maxConnectionsPerPeer = static_cast<int>(NumberSetting(
        "MaxConnectionsPerPeer", license.maxConnectionsPerPeer, 1, serverLimits.maxConnections, 8, *m_log));
    m_ctx.reportForecast = TrimSpaces(license.reportForecast) == "on";
    m_ctx.fullWalkHours =
        static_cast<int>(NumberSetting("FullWalkHours", license.fullWalkHours, 1, 8760, 24, *m_log));
    if (const std::string measurement = TrimSpaces(license.measurement); measurement == "walk") {
        m_ctx.incrementalMeasurement = false;
    } else {
        m_ctx.incrementalMeasurement = true;
        if (measurement != "incremental")
            m_log->WriteLog(LogCode::SystemError, "DataModuleCreate.\nMeasurement=" + license.measurement +
                                                      " in ./data/license is neither incremental nor walk; "
                                                      "incremental is used.");
    }
    CommandRunner::Limits childLimits;
    childLimits.commandTimeLimit = std::chrono::seconds(
        NumberSetting("CommandTimeout", license.commandTimeout, 0, 99'999'999, 600, *m_log));
    CommandRunner::Configure(childLimits, [log = m_log.get()](LogCode code, const std::string& detail) {
        log->WriteLog(code, detail);
    });

    SetProtectionKey(license.protectionKey);
    // Any peer can send lines that fail to decrypt; one entry a minute, with
    // the number left out, keeps such a flood from growing the log with it.
    struct GuardedThrottle {
        std::mutex lock;
        LogThrottle throttle;
    };
    SetProtectionErrorSink([log = m_log.get(), failures = std::make_shared<GuardedThrottle>()](
                               std::string_view operation, std::string_view message) {
        long heldBack = 0;
        {
            std::lock_guard guard(failures->lock);
            if (!failures->throttle.Allow(LogThrottle::Clock::now(), &heldBack)) return;
        }
        std::string detail = std::string(operation) + "\n" + std::string(message);
        if (heldBack > 0) detail += "\n(" + std::to_string(heldBack) + " more in the last minute not logged)";
        log->WriteLog(LogCode::ProtectionFailed, detail);
    });
    std::string hostNameError;
    m_ctx.hostName = OwnHostName("localhost", &hostNameError);
    if (!hostNameError.empty()) m_log->WriteLog(LogCode::SystemError, "SetPCName.\n" + hostNameError);

    {
        std::lock_guard lock(m_ctx.tableLock);
        m_files = std::make_unique<TableFiles>(m_ctx);
        if (Status loaded = m_files->LoadAll(); !loaded) return loaded;

        LoadAccounts(m_ctx.accounts, m_options.passwdFile, PasswdHeaderLine, AccountFields);
        LoadAccounts(m_ctx.groups, m_options.groupFile, GroupHeaderLine, GroupFields);

        m_ctx.saveTables = [this]() -> Status {
            if (!m_ctx.tablesComplete) return Failure("a client is replacing the tables");
            return m_files->SaveAll();
        };
        m_ctx.reloadTables = [this] {
            if (const Status loaded = m_files->LoadAll(); !loaded)
                m_log->WriteLog(LogCode::SystemError, "ReloadTables.\n" + loaded.error());
        };
        m_ctx.reloadTable = [this](ServiceContext::Table table) {
            if (const Status loaded = m_files->Load(table); !loaded)
                m_log->WriteLog(LogCode::SystemError, "ReloadTables.\n" + loaded.error());
        };
        m_ctx.tablesComplete = true;
    }

    if (m_options.passes) {
        m_passes = m_options.passes(m_ctx);
        m_scheduler = std::make_unique<Scheduler>(m_ctx, m_passes.get(), m_options.clock,
                                                  [this] { return m_files->SaveEnv(); });
    }

    if (m_options.startServers) {
        // Discovery (UDP) and administration (TCP) on the service port.
        m_server = std::make_unique<AdminServer>(m_ctx, serverLimits);
        if (Status started = m_server->Start(); !started) {
            m_server.reset();
            return started;
        }
    }

    if (!license.metricsListen.empty() && m_options.startServers) StartMetrics(license.metricsListen);
    if (!license.quotaSocket.empty() && m_options.startServers) StartQuotaSocket(license.quotaSocket);

    m_log->WriteLog(LogCode::ServiceStarted, "Zentrav Service Start.");
    return {};
}

// Monitoring is an extra: a bad MetricsListen or a busy port is logged and
// the service runs without metrics rather than not at all (the scraper's
// "up" shows it).
void ServiceRuntime::StartMetrics(const std::string& listen) {
    const Result<metrics::ListenAddress> address = metrics::ParseListenAddress(listen);
    if (!address) {
        m_log->WriteLog(LogCode::SystemError, "MetricsServer.\n" + address.error());
        return;
    }
    m_metricsSnapshot = std::make_unique<metrics::SnapshotPublisher>(metrics::Counters());
    m_metricsSnapshot->UseForecasts([](const std::string& user, const std::string& path) {
        QuotaEntry row;
        row.userName = user;
        row.path = path;
        return ForecastOf(row).daysUntilFullValue;
    });
    metrics::MetricsServer::Options options;
    options.address = address.value();
    options.allowFrom = m_ctx.allowFrom;
    options.tickInterval = m_options.tickInterval;
    options.version = ZENTRAV_BUILD_VERSION;
    options.log = [log = m_log.get()](LogCode code, const std::string& detail) {
        log->WriteLog(code, detail);
    };
    m_metricsServer =
        std::make_unique<metrics::MetricsServer>(*m_metricsSnapshot, metrics::Counters(), std::move(options));
    if (const Status started = m_metricsServer->Start(); !started) {
        m_log->WriteLog(LogCode::SystemError, "MetricsServer.\n" + started.error());
        m_metricsServer.reset();
        m_metricsSnapshot.reset();
        return;
    }
    {
        std::lock_guard lock(m_ctx.tableLock);
        m_metricsSnapshot->Publish(m_ctx.quota, m_options.clock());
    }
    m_log->WriteLog(LogCode::Information, "MetricsServer.\nPrometheus metrics served on " +
                                              address.value().host + ":" +
                                              std::to_string(m_metricsServer->Port()) + ".");
}

// Like the metrics, an extra: without its socket the service still checks,
// and Samba's hooks give the file system's figures.
void ServiceRuntime::StartQuotaSocket(const std::string& path) {
    m_quotaFigures = std::make_unique<QuotaFiguresPublisher>();
    QuotaSocketServer::Options options;
    options.path = path;
    options.log = [log = m_log.get()](LogCode code, const std::string& detail) {
        log->WriteLog(code, detail);
    };
    m_quotaSocket = std::make_unique<QuotaSocketServer>(*m_quotaFigures, std::move(options));
    {
        std::lock_guard lock(m_ctx.tableLock);
        PublishQuotaFigures();
    }
    if (const Status started = m_quotaSocket->Start(); !started) {
        m_log->WriteLog(LogCode::SystemError, "QuotaSocket.\n" + started.error());
        m_quotaSocket.reset();
        m_quotaFigures.reset();
    }
}

// With the table lock held.
void ServiceRuntime::PublishQuotaFigures() {
    if (!m_quotaFigures || !m_ctx.tablesComplete) return;
    // The account tables never change while the service runs: one lookup
    // (and its index) serves every publish.
    if (!m_quotaOwners) m_quotaOwners = ServiceOwnerLookup(m_ctx);
    m_quotaFigures->Publish(m_ctx.quota, m_quotaOwners);
}

void ServiceRuntime::RunTick() {
    m_timerEnabled = false;
    const auto started = std::chrono::steady_clock::now();
    // Every failure of a tick step is logged with code 99 on this thread.
    const std::uint64_t errorsBefore = ServiceLog::ErrorsWrittenOnThisThread();
    try {
        std::lock_guard lock(m_ctx.tableLock);
        // While a client is rewriting a table the tick leaves the tables
        // alone; the next tick (a minute later) catches up.
        if (m_ctx.tablesComplete && m_scheduler) {
            m_scheduler->RunDuePasses();
            if (const Status saved = m_files->SaveChanged(); !saved)
                m_log->WriteLog(LogCode::SystemError, "TimQuotaTimer.\n" + saved.error());
        }
        if (m_metricsSnapshot && m_ctx.tablesComplete)
            m_metricsSnapshot->Publish(m_ctx.quota, m_options.clock());
        PublishQuotaFigures();
    } catch (const std::exception& e) {
        // A pass that throws must not end the service.
        if (m_log) m_log->WriteLog(LogCode::SystemError, "ChkIntervalTimer.\n" + std::string(e.what()));
    }
    const auto finished = std::chrono::steady_clock::now();
    metrics::Counters().TickDone(std::chrono::duration<double>(finished - started).count(),
                                 ServiceLog::ErrorsWrittenOnThisThread() != errorsBefore);
    if (m_metricsSnapshot) m_metricsSnapshot->TickFinished(finished);
    EnableTimer();
}

void ServiceRuntime::Stop() {
    if (!m_created || m_destroyed) return;
    m_destroyed = true;
    std::string failure;
    {
        std::lock_guard lock(m_ctx.tableLock);
        if (m_ctx.tablesComplete && m_files) {
            if (const Status saved = m_files->SaveAll(); !saved)
                failure = saved.error().empty() ? "Cannot save the tables" : saved.error();
        }
    }

    // Servers stop even after a failed save: their threads must end before
    // the context goes away.
    if (m_metricsServer) {
        m_metricsServer->Stop();
        m_metricsServer.reset();
    }
    m_metricsSnapshot.reset();
    if (m_quotaSocket) {
        m_quotaSocket->Stop();
        m_quotaSocket.reset();
    }
    m_quotaFigures.reset();
    if (m_server) {
        m_server->Stop();
        m_server.reset();
    }

    // Popups and commands still queued are dropped, hung ones ended, and
    // their threads joined before the log goes away.
    CommandRunner::Stop();
    CommandRunner::Configure({}, {});

    m_timerEnabled = false;
    m_scheduler.reset();
    m_passes.reset();
    if (m_log) {
        if (failure.empty())
            m_log->WriteLog(LogCode::ServiceStopped, "Zentrav Service Stop.");
        else
            m_log->WriteLog(LogCode::SystemError, "DataModuleDestroy.\n" + failure);
    }
    SetProtectionErrorSink({});
}

}  // namespace zentrav::service
