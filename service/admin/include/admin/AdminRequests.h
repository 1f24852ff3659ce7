// The request side of the administration server: what a decrypted line asks
// for, the plain reply lines it gets, and which connection owns which table
// rewrite. No sockets here: AdminServer feeds it lines and sends the reply
// lines it produces, so the handling can be exercised on its own.
//
// Every call that touches a table or a transfer runs with ctx.tableLock held
// (the caller's duty); the handler is used by one thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/RecordTable.h"
#include "core/Result.h"
#include "protocol/Protocol.h"

namespace zentrav::service {

struct ServiceContext;

// One received request, decrypted and split outside the table lock.
struct AdminRequest {
    protocol::Line line;
    std::vector<std::string> cells;  // parsed record of a write line
};

// A reply as plain lines, taken from the tables under the lock and
// protected piece by piece as the socket drains. The lines are kept in
// blocks of about BlockBytes, each freed once sent, so a large table costs
// its plain size once and no copies of a growing buffer.
class ReplyLines {
public:
    static constexpr std::size_t BlockBytes = 64 * 1024;

    void Add(const std::string& line);
    [[nodiscard]] bool Left() const { return !m_blocks.empty(); }
    // Takes the next line out of the reply.
    std::string TakeLine();

private:
    struct Block {
        std::string text;
        std::vector<std::size_t> ends;  // end offset of each line in text
    };
    std::deque<Block> m_blocks;
    std::size_t m_next = 0;  // first line of the front block not yet taken
};

class AdminRequestHandler {
public:
    using Clock = std::chrono::steady_clock;

    // The connection a request came on.
    struct Client {
        std::uint64_t id = 0;  // never 0
        std::string peer;      // address text for log entries
    };
    // What the server does after a handled request.
    struct Outcome {
        // A write transfer completed: the tables are saved once its reply is
        // produced and before it is sent, so an acknowledged write is on disk.
        bool saveAfterReply = false;
        bool transferStarted =
            false;  // a write transfer started: its silence deadline is now + transfer timeout
    };

    AdminRequestHandler(ServiceContext& ctx, std::chrono::milliseconds transferTimeout);

    // The request of a decrypted line; nullopt for an unknown request, which
    // gets no reply and does not count as activity.
    [[nodiscard]] static std::optional<AdminRequest> Parse(std::string_view text);
    // True when handling the request produces a reply: the connection waits
    // for it to be sent before its next line.
    [[nodiscard]] static bool Answers(const protocol::Line& line);

    // Handles one request (tableLock held): adds the reply lines to reply, or
    // gives the error text when the line could not be handled.
    [[nodiscard]] Result<Outcome> Handle(const Client& client, const AdminRequest& request, ReplyLines& reply,
                                         Clock::time_point now);

    // After a failing line (tableLock held): an unfinished transfer is
    // discarded and the tables go back to their files' content.
    void DiscardUnfinished();

    // True when connection id owns an unfinished transfer. Only the handler's
    // thread changes the transfers, so this needs no lock.
    [[nodiscard]] bool OwnsTransfer(std::uint64_t id) const;

    // Cuts off the unfinished transfers owned by connection id (0: those
    // silent for longer than the transfer timeout at now; tableLock held):
    // each table goes back to its file's content, so the ticks work on the
    // tables again. Returns one log detail per cut-off transfer.
    [[nodiscard]] std::vector<std::string> CutOffTransfers(std::uint64_t id, const std::string& why,
                                                           Clock::time_point now);

    // The earliest silence deadline of the unfinished transfers not yet due
    // at now, and whether one is due (tableLock held).
    struct Deadlines {
        bool due = false;
        Clock::time_point next = Clock::time_point::max();
    };
    [[nodiscard]] Deadlines TransferDeadlines(Clock::time_point now) const;

private:
    enum TableId { Quota = 0, Msg = 1, Env = 2 };

    // Which connection is rewriting which table. A table is incomplete from
    // its start marker to its end marker.
    struct TransferState {
        std::uint64_t owner = 0;
        bool incomplete = false;
        std::string peer;
        Clock::time_point lastLine{};
        // For the audit record at the end marker: the table as the start
        // marker found it, and the name the client sent.
        RecordTable before;
        std::string sender;
    };

    [[nodiscard]] static std::optional<TableId> WriteTarget(std::string_view request);
    void SendTable(RecordTable& table, std::string_view request, ReplyLines& reply) const;
    void SendHistory(const std::string& payload, ReplyLines& reply) const;
    RecordTable& Table(TableId id);
    void UpdateComplete();

    ServiceContext& m_ctx;
    std::chrono::milliseconds m_transferTimeout;
    std::array<TransferState, 3> m_transfers{};
};

}  // namespace zentrav::service
