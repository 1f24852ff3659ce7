// The console's exchanges with a service for one slot: reading its three
// tables (read all), sending them back (write all) and probing its version.
//
// Nothing here touches a window or the console's state: each call works on
// tables of its own, blocks until its exchanges are over, and is meant to
// run on a worker thread (BusyIndicator::Run); the window thread then moves
// the result into the slot. Every request is one connection of its own,
// aborted at its time limit, so lines that arrive late never reach the next
// table.
#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "console/ConsoleState.h"
#include "console/TableText.h"
#include "protocol/AdminClient.h"
#include "protocol/ServerEntry.h"

namespace zentrav::console {

// Time limits: table exchanges and the add-server probe, the search probe.
inline constexpr std::chrono::milliseconds TableExchangeLimit{20000};
inline constexpr std::chrono::milliseconds SearchProbeLimit{3000};
// Longest protected line the service takes (its connection is cut beyond it).
inline constexpr std::size_t ServiceLineLimit = std::size_t{1} << 20;

// A slot's service is reached with protocol::ConnectionTo(its found-service
// row, the console's port, its own host name, a limit above).

// Tables of all three kinds with every field of their layout and, for the
// environment, exactly one row; the state read all starts from.
void PrepareTablesForRead(ServiceSlot& tables);

struct ReadAllResult {
    ServiceSlot tables;  // what arrived, also when the read failed
    bool loaded = false;
    std::string failedRequest;  // "read user", "read msg" or "read env" when not loaded
    protocol::ExchangeStatus status = protocol::ExchangeStatus::Complete;
    bool countMismatch = false;  // failed because the rows differ from the announced count
    int announced = -1;
    int received = 0;
};
// "read user", "read msg", "read env" in that order, each with its own time
// limit; the first failure (including a row count that differs from the
// announced one) ends the read, and the service stays unloaded.
[[nodiscard]] ReadAllResult ReadAllTables(const protocol::ClientOptions& target);

// A cell the service could not take as it is; nothing is sent then.
struct Refusal {
    std::string table;  // "quota", "msg" or "env"
    int row = 0;
    std::string field;
    enum class Reason { Bar, NotEucJp, LineTooLong } reason = Reason::Bar;
};
// Checks every cell of the three tables (EUC-JP bytes) before a remote save:
// a "|" (the protocol's separator), bytes that are not EUC-JP text, a record
// whose protected line would exceed the service's limit.
[[nodiscard]] std::optional<Refusal> CheckForSending(const ServiceSlot& tables,
                                                     const std::string& ownHostName);

enum class WriteStep { Refused, User, Msg, Env, Done };
struct WriteAllResult {
    // The step that failed (Done when all three were written); a refusal
    // sends nothing.
    WriteStep failedAt = WriteStep::Done;
    std::optional<Refusal> refusal;
    bool userCountMismatch = false;
    bool msgCountMismatch = false;
    [[nodiscard]] bool Saved() const { return failedAt == WriteStep::Done; }
    // Users were replaced but a later table was not: the service holds a mix.
    [[nodiscard]] bool Mixed() const { return failedAt == WriteStep::Msg || failedAt == WriteStep::Env; }
};
// "write user", "write msg", "write env"; a failure skips the later steps.
[[nodiscard]] WriteAllResult WriteAllTables(const protocol::ClientOptions& target, const ServiceSlot& tables);

// "read ver" within the limit; the version text when it completed.
[[nodiscard]] protocol::VersionResult ProbeVersion(const protocol::ClientOptions& target);

// Saving goes only to services of version 3.00 or later (numeric compare of
// the last four characters, as discovery does).
[[nodiscard]] bool CanSaveTo(std::string_view versionText);

// The message table row of set n: creates the rows of the sets up to n that
// are missing (each with its msg_no, empty texts and "0" flags), keeps every
// other set, sorts by msg_no and leaves the cursor on set n's row. Fields
// missing from the table are added first.
void GoToMessageSet(RecordTable& msg, int set);
// The environment table's single row (added with every field when missing).
void GoToEnvironmentRow(RecordTable& env);

// keikoku_flg of an entry built from the user grid: "1" when usage is over
// the warning size. A local entry that is not a directory on this machine
// keeps the file rule ("1" when the warning size is over the usage); a
// remote entry always takes the directory rule, since its path cannot be
// tested here (the file rule would reset the warning state on every save).
[[nodiscard]] std::string WarnedFlag(const std::string& dirName, long long warningSize, long long usage,
                                     bool remote);

// What the administrator is told.
[[nodiscard]] QString ReadFailureText(const ReadAllResult& result);
// Empty when saved without a count difference.
[[nodiscard]] QString WriteOutcomeText(const WriteAllResult& result);
[[nodiscard]] QString RefusalText(const Refusal& refusal);

}  // namespace zentrav::console
