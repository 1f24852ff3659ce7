// DalvekJob: one run of dalvek from start to end.
//
// Run reads the port, opens the daily log, checks the command line and
// probes the service (CheckParameters), refreshes the account and group
// snapshots and runs one job: ExportUsers, ImportUsers or ReportUsage. Any
// failure takes one path: the general failure line and the failure's detail
// line (empty when there is none) on standard output, nothing appended to the
// log, and a false result (exit status 1).
//
// Everything outside the process comes in through RunSettings, so the whole
// run is testable in-process with a fake TableExchange and a string stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/RecordTable.h"
#include "core/Result.h"
#include "dalvek/Arguments.h"
#include "dalvek/RunLog.h"
#include "dalvek/RunOutput.h"
#include "dalvek/TableExchange.h"
#include "protocol/ServerEntry.h"

namespace zentrav::utility {

// Size of a monitored path in the unit of unitCode (see SizeUnit.h), as
// decimal text.
using DirSizeFunction = std::function<std::string(const std::string& path, bool ownerBased, int unitCode,
                                                  const std::string& userName)>;

struct RunSettings {
    std::string root;               // installation root, ends in "/"
    std::vector<std::string> args;  // command-line arguments without the program name
    std::string passwdFile = "/etc/passwd";
    std::string groupFile = "/etc/group";
    std::function<std::chrono::system_clock::time_point()> clock;  // default: system clock
    // Makes the exchange for (server, port, own host name); default: TCP.
    std::function<std::unique_ptr<TableExchange>(const std::string& server, const std::string& port,
                                                 const std::string& ownHostName)>
        exchangeFactory;
    // Local-mode measurement; default: the service's own measurement with the
    // run's account and group tables.
    std::function<DirSizeFunction(const RecordTable& accounts, const RecordTable& groups)> dirSizeFactory;
    std::string ownHostName;  // empty: OwnHostName("localhost")
};

class DalvekJob {
public:
    DalvekJob(RunSettings settings, std::ostream& out);
    DalvekJob(const DalvekJob&) = delete;
    DalvekJob& operator=(const DalvekJob&) = delete;
    ~DalvekJob();

    // The whole run; true when the job succeeded.
    [[nodiscard]] bool Run();

    // The steps of Run. A failure's text is the detail line printed under
    // the general failure line (EUC-JP bytes; empty when the step printed
    // its own explanation, as the usage text, or has none).
    [[nodiscard]] Status CheckParameters();
    [[nodiscard]] Status ExportUsers(const std::string& fileName);
    [[nodiscard]] Status ImportUsers(const std::string& fileName);
    [[nodiscard]] Status ReportUsage(const std::string& fileName);

    [[nodiscard]] const std::string& LogPath() const { return m_log.Path(); }

private:
    void RefreshAccountTables();
    void PrepareUserTable();
    [[nodiscard]] Status ReadUserTable();
    void FailRun(std::string_view detail);
    void PrintSummary(const std::vector<std::string>& lines);
    [[nodiscard]] std::string DateTimeText() const;
    // Writes the export or report file whole; on failure the text says why.
    [[nodiscard]] Status WriteOutput(const std::string& fileName, const RecordTable& output);
    [[nodiscard]] std::string MeasuredSize(const std::string& path, bool ownerBased, int unitCode,
                                           const std::string& userName);

    RunSettings m_settings;
    RunOutput m_out;
    RunLog m_log;
    std::string m_port = "4006";
    Arguments m_arguments;
    std::string m_ownHostName;
    // The service of the run: the command line's server (no name of its
    // own), its version text once probed.
    protocol::ServerEntry m_server;
    bool m_windowsPeer = false;
    std::unique_ptr<TableExchange> m_exchange;
    RecordTable m_accounts;
    RecordTable m_groups;
    RecordTable m_users;
    DirSizeFunction m_dirSize;
};

// The process entry: installation root from the program's own path.
[[nodiscard]] int RunDalvek(int argc, char** argv);

}  // namespace zentrav::utility
