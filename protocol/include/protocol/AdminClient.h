// The client side of the administration protocol, shared by the utility and
// the console. Every call is one exchange on a fresh TCP connection (connect,
// send the request lines, collect the reply lines, close with a reset) and
// blocks until the reply is complete, the connection fails, the time limit
// of the options has passed, or Cancel() is called from another thread.
// The console runs it off its window thread; nothing here touches windows.
//
// Results carry codes and counts only; wording (the count messages, the
// connection failure texts) belongs to the caller.
//
// One exchange at a time per object. Cancel() is the only call that may come
// from another thread; it is sticky: once called, every later exchange of
// this object ends at once with Cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zentrav {
class RecordTable;
}

namespace zentrav::protocol {

struct ClientOptions {
    std::string server;  // host name or dotted IPv4 address of the service
    int port = 4006;
    std::string ownHostName = "localhost";  // first part of every request line
    // Whole exchange, connection included: the utility uses 3 s, the console
    // 20 s for tables and adding a server, 3 s for probing.
    std::chrono::milliseconds timeLimit{3000};
    // Shift_JIS / CR LF conversions for a service whose version text begins
    // with "Win" (see IsWindowsPeer in Peer.h).
    bool windowsPeer = false;
    // Longest reply line accepted; a longer one ends the exchange as Failed.
    std::size_t maxLineBytes = 1 << 20;
};

enum class ExchangeStatus {
    Complete,       // the request's end line arrived
    ConnectFailed,  // name not resolved, refused, unreachable (nothing was sent)
    TimedOut,       // the time limit passed before the end line
    Closed,         // the service closed the connection before the end line
    Failed,         // local socket error or an over-long reply line
    Cancelled,      // Cancel() was called
};

struct ExchangeResult {
    ExchangeStatus status = ExchangeStatus::Failed;
    std::string error;         // system detail for logs when not Complete
    std::string peerAddress;   // dotted address of the connected service
    std::string peerHostName;  // host name part of the last reply line
    [[nodiscard]] bool Complete() const { return status == ExchangeStatus::Complete; }
};

struct ReadResult : ExchangeResult {
    int announced = -1;  // row count of the start line; -1 when none arrived
    int received = 0;    // record lines stored
    // Rows received differ from the announced count (checked at the end line).
    [[nodiscard]] bool CountMismatch() const { return Complete() && announced != received; }
};

struct WriteResult : ExchangeResult {
    int sent = 0;       // record lines sent
    int reported = -1;  // rows the service holds after the write; -1 when no count arrived
    [[nodiscard]] bool CountMismatch() const { return Complete() && reported != sent; }
};

struct VersionResult : ExchangeResult {
    std::string versionText;     // first cell of the version line's comma text
    std::string versionPayload;  // the version line's payload as received
};

// One sample of an entry's usage history ("read history").
struct HistoryPoint {
    std::int64_t time = 0;  // Unix time, seconds
    std::int64_t bytes = 0, warningBytes = 0, maximumBytes = 0;
    int state = 0;  // 0 normal, 1 warning, 2 over
};
struct HistoryResult : ExchangeResult {
    std::vector<HistoryPoint> points;  // ascending; the one before since first
};

// Which table a "read"/"write" request moves; the environment table has its
// own calls because it is a single row without counts.
enum class TableKind { User, Msg };

class AdminClient {
public:
    explicit AdminClient(ClientOptions options);
    ~AdminClient();
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;

    [[nodiscard]] const ClientOptions& Options() const { return m_options; }
    void SetWindowsPeer(bool on) { m_options.windowsPeer = on; }

    // "read ver".
    [[nodiscard]] VersionResult ReadVersion();
    // "read user" / "read msg": appends one row per record to table and stores
    // cells 1..FieldCount (the caller prepares fields and clears rows). After
    // a complete "read msg" the table is sorted by msg_no ascending.
    [[nodiscard]] ReadResult ReadTable(TableKind kind, RecordTable& table);
    // "read env": stores the record into the current row of env (the caller
    // prepares exactly one empty row; a table without rows gets one).
    [[nodiscard]] ExchangeResult ReadEnv(RecordTable& env);
    // "write user" / "write msg": start marker, one record per row (cells
    // 1..FieldCount), end marker, all in one burst; then waits for the count.
    [[nodiscard]] WriteResult WriteTable(TableKind kind, const RecordTable& table);
    // "write env": start marker, row 1 (never converted), end marker.
    [[nodiscard]] ExchangeResult WriteEnv(const RecordTable& env);
    // "read history" of the entry path/user from since on. A service that
    // does not know the request never answers: the exchange times out.
    [[nodiscard]] HistoryResult ReadHistory(const std::string& path, const std::string& user,
                                            std::int64_t since);

    // Ends the running and every later exchange with Cancelled. Thread-safe.
    void Cancel();

private:
    class Exchange;
    ClientOptions m_options;
    std::atomic<bool> m_cancelled{false};
    struct CancelPipe;
    std::unique_ptr<CancelPipe> m_cancelPipe;
};

}  // namespace zentrav::protocol
