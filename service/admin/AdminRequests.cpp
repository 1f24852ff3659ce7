/*
 * Answers the administration requests: reads of the quota, msg and env tables, the version and an
 * entry's history, and writes that rewrite a table as a transfer. A transfer begins with a start
 * marker line, continues with one data line per row and ends with an end marker line. ReplyLines
 * queues the reply lines the handler produces until the caller takes them one by one. Per table, a
 * TransferState records which client owns the open transfer, when its last line came and the table
 * as it was before. UpdateComplete publishes in ctx.tablesComplete whether any transfer is still
 * open.
 */
#include "admin/AdminRequests.h"

#include <algorithm>

#include "admin/TableAudit.h"
#include "base/ServiceContext.h"
#include "core/WholeNumber.h"
#include "core/records.h"
#include "history/HistoryStore.h"
#include "protocol/CommaText.h"

namespace zentrav::service {

namespace req = protocol::req;

// Lines are packed into shared blocks of about BlockBytes, each block recording where each line
// ends. A line longer than BlockBytes gets a block reserved at its own size.
void ReplyLines::Add(const std::string& line) {
    // Starts a block when the line would overflow the last one: if BlockBytes were 64, a block
    // holding 60 bytes takes no 10-byte line, which then opens a new block.
    if (m_blocks.empty() || m_blocks.back().text.size() + line.size() > BlockBytes) {
        m_blocks.emplace_back();
        m_blocks.back().text.reserve(std::max(BlockBytes, line.size()));
    }
    Block& block = m_blocks.back();
    block.text += line;
    block.ends.push_back(block.text.size());
}

// The caller must know a line is left, since the front block is used unchecked. m_next indexes
// that block's line ends, and a line runs from the previous end: with ends {5,12}, the second line
// is bytes 5 to 12.
std::string ReplyLines::TakeLine() {
    Block& block = m_blocks.front();
    const std::size_t begin = m_next == 0 ? 0 : block.ends[m_next - 1];
    std::string line = block.text.substr(begin, block.ends[m_next] - begin);
    // A block is dropped once its last line is taken, so m_next always indexes the front block.
    if (++m_next == block.ends.size()) {
        m_blocks.pop_front();
        m_next = 0;
    }
    return line;
}

AdminRequestHandler::AdminRequestHandler(ServiceContext& ctx, std::chrono::milliseconds transferTimeout)
    : m_ctx(ctx), m_transferTimeout(transferTimeout) {}

// Only the three write requests map to a table; every read gets nullopt.
std::optional<AdminRequestHandler::TableId> AdminRequestHandler::WriteTarget(std::string_view request) {
    if (request == req::WriteUser) return Quota;
    if (request == req::WriteMsg) return Msg;
    if (request == req::WriteEnv) return Env;
    return std::nullopt;
}

// Requests other than the five reads and three writes yield nullopt. Cells are split only for
// write data lines, since the start and end markers carry no row.
std::optional<AdminRequest> AdminRequestHandler::Parse(std::string_view text) {
    AdminRequest in{protocol::SplitLine(text), {}};
    const std::string& request = in.line.request;
    const bool write = WriteTarget(request).has_value();
    if (!write && request != req::ReadUser && request != req::ReadMsg && request != req::ReadEnv &&
        request != req::ReadVer && request != req::ReadHistory)
        return std::nullopt;
    if (write && in.line.payload != protocol::StartMarker(request) &&
        in.line.payload != protocol::EndMarker(request)) {
        in.cells = protocol::ParseCommaText(in.line.payload);
    }
    return in;
}

// Reads always get a reply. A write gets one only at its end marker, so start and data lines can
// be batched until that reply.
bool AdminRequestHandler::Answers(const protocol::Line& line) {
    if (WriteTarget(line.request)) return line.payload == protocol::EndMarker(line.request);
    return line.request == req::ReadUser || line.request == req::ReadMsg || line.request == req::ReadEnv ||
           line.request == req::ReadVer || line.request == req::ReadHistory;
}

RecordTable& AdminRequestHandler::Table(TableId id) {
    // Any id other than Quota and Msg selects env.
    return id == Quota ? m_ctx.quota : id == Msg ? m_ctx.msg : m_ctx.env;
}

void AdminRequestHandler::UpdateComplete() {
    m_ctx.tablesComplete = std::none_of(m_transfers.begin(), m_transfers.end(),
                                        [](const TransferState& t) { return t.incomplete; });
}

// Cells 0 and 1 name the entry and cell 2 gives the time to start from, read as 0 when it is not a
// whole number. The end marker is sent even when no samples are.
void AdminRequestHandler::SendHistory(const std::string& payload, ReplyLines& reply) const {
    const std::string& host = m_ctx.hostName;
    const std::vector<std::string> cells = protocol::ParseCommaText(payload);
    // A request that names no entry, or a history that cannot be read, gets
    // no samples: the history is an addition, its absence is no error.
    if (cells.size() >= 3) {
        const std::optional<std::int64_t> since = ParseWholeNumber(cells[2], {});
        const Result<history::EntryHistory> read =
            history::ReadHistory(m_ctx.DataPath(paths::History), {cells[0], cells[1]}, since.value_or(0));
        if (read)
            for (const history::Sample& s : read.value().samples)
                reply.Add(protocol::JoinLine(
                    host, req::ReadHistory,
                    protocol::EncodeCommaText({std::to_string(s.time), std::to_string(s.bytes),
                                               std::to_string(s.warningBytes), std::to_string(s.maximumBytes),
                                               std::to_string(static_cast<int>(s.state))})));
    }
    reply.Add(protocol::JoinLine(host, req::ReadHistory, protocol::EndMarker(req::ReadHistory)));
}

// The start line carries the row count after a "|", so the client knows how many row lines follow.
// Rows are numbered from 1.
void AdminRequestHandler::SendTable(RecordTable& table, std::string_view request, ReplyLines& reply) const {
    const int rows = table.RowCount();
    reply.Add(protocol::JoinLine(m_ctx.hostName, request,
                                 protocol::StartMarker(request) + "|" + std::to_string(rows)));
    for (int row = 1; row <= rows; ++row) {
        reply.Add(protocol::JoinLine(m_ctx.hostName, request,
                                     protocol::EncodeCommaText(protocol::RowCells(table, row))));
    }
    reply.Add(protocol::JoinLine(m_ctx.hostName, request, protocol::EndMarker(request)));
}

Result<AdminRequestHandler::Outcome> AdminRequestHandler::Handle(const Client& client,
                                                                 const AdminRequest& request,
                                                                 ReplyLines& reply, Clock::time_point now) {
    const protocol::Line& line = request.line;
    const std::string& host = m_ctx.hostName;
    if (line.request == req::ReadUser || line.request == req::ReadMsg) {
        SendTable(line.request == req::ReadUser ? m_ctx.quota : m_ctx.msg, line.request, reply);
        return Outcome{};
    }
    if (line.request == req::ReadEnv) {
        // Env has a single row, sent without a start marker.
        reply.Add(protocol::JoinLine(host, req::ReadEnv,
                                     protocol::EncodeCommaText(protocol::RowCells(m_ctx.env, 1))));
        reply.Add(protocol::JoinLine(host, req::ReadEnv, protocol::EndMarker(req::ReadEnv)));
        return Outcome{};
    }
    if (line.request == req::ReadVer) {
        reply.Add(protocol::JoinLine(host, req::ReadVer,
                                     protocol::EncodeCommaText({std::string(protocol::VersionText)})));
        reply.Add(protocol::JoinLine(host, req::ReadVer, protocol::EndMarker(req::ReadVer)));
        return Outcome{};
    }
    if (line.request == req::ReadHistory) {
        SendHistory(line.payload, reply);
        return Outcome{};
    }
    const auto target = WriteTarget(line.request);
    if (!target) return Outcome{};  // unknown requests get no reply

    RecordTable& table = Table(*target);
    TransferState& state = m_transfers[*target];
    if (line.payload == protocol::StartMarker(line.request)) {
        // Another client's unfinished transfer of this table ends here: it
        // no longer owns the table, so its remaining lines are refused.
        RecordTable before = table;
        table.ClearRows();
        // Env keeps exactly one row, which its data lines overwrite.
        if (*target == Env) table.AppendRow();
        // Overwriting the state hands ownership to this client, even if another client's transfer
        // of the table was still open.
        state = TransferState{client.id, true, client.peer, now, std::move(before), line.hostName};
        UpdateComplete();
        Outcome started;
        started.transferStarted = true;
        return started;
    }
    // Data and end lines from any client but the one that sent the latest start marker fail, as do
    // lines after the end marker, because the state is reset there.
    if (state.owner != client.id) {
        return Failure(
            "No write transfer of this table is open on this connection (start marker missing or "
            "superseded).");
    }
    // Each accepted line pushes the transfer's timeout further back.
    state.lastLine = now;
    if (line.payload == protocol::EndMarker(line.request)) {
        std::string text = protocol::EndMarker(line.request);
        // For quota and msg, the end reply appends "|" and the stored row count, letting the
        // client check the count against the rows it sent.
        if (*target != Env) text += "|" + std::to_string(table.RowCount());
        reply.Add(protocol::JoinLine(host, line.request, text));
        const AuditSubject subject{*target == Quota ? "quota"
                                   : *target == Msg ? "msg"
                                                    : "env",
                                   client.peer, state.sender};
        // A change is logged only when the audit finds a difference and a log exists.
        if (const std::string detail = AuditDetail(subject, state.before, table);
            !detail.empty() && m_ctx.log)
            m_ctx.log->WriteLog(LogCode::TableChanged, detail);
        state = TransferState{};
        UpdateComplete();
        Outcome finished;
        // Tells the caller to save the tables once this reply has been produced.
        finished.saveAfterReply = true;
        return finished;
    }
    if (*target == Env) {
        if (!table.GoToRow(1)) return Failure("The environment table has no row.");
    } else {
        // Each data line of quota or msg adds one row.
        table.AppendRow();
    }
    protocol::StoreCells(table, request.cells);
    return Outcome{};
}

void AdminRequestHandler::DiscardUnfinished() {
    // Nothing is discarded while no transfer is open. Otherwise every table is reloaded and every
    // transfer is dropped, including other clients' transfers.
    if (m_ctx.tablesComplete) return;
    if (m_ctx.reloadTables) m_ctx.reloadTables();
    m_transfers.fill(TransferState{});
    UpdateComplete();
}

bool AdminRequestHandler::OwnsTransfer(std::uint64_t id) const {
    return std::any_of(m_transfers.begin(), m_transfers.end(),
                       [id](const TransferState& t) { return t.incomplete && t.owner == id; });
}

// A nonzero id cuts off that owner's open transfers. Id 0 cuts off those silent for at least the
// timeout: with a 5 s timeout, a transfer whose last line came 6 s ago is cut. Each affected table
// is reloaded on its own when possible, else all tables are, and each cut yields one log text.
std::vector<std::string> AdminRequestHandler::CutOffTransfers(std::uint64_t id, const std::string& why,
                                                              Clock::time_point now) {
    std::vector<std::string> cut;
    for (std::size_t t = 0; t < m_transfers.size(); ++t) {
        TransferState& state = m_transfers[t];
        if (!state.incomplete) continue;
        if (id != 0 ? state.owner != id : now - state.lastLine < m_transferTimeout) continue;
        const auto table = static_cast<TableId>(t);
        if (m_ctx.reloadTable) {
            m_ctx.reloadTable(table == Quota ? ServiceContext::Table::Quota
                              : table == Msg ? ServiceContext::Table::Msg
                                             : ServiceContext::Table::Env);
        } else if (m_ctx.reloadTables) {
            m_ctx.reloadTables();
        }
        const std::string_view request = table == Quota ? req::WriteUser
                                         : table == Msg ? req::WriteMsg
                                                        : req::WriteEnv;
        cut.push_back("ClientDataAvailable(" + std::string(request) + ")\nwrite transfer from " + state.peer +
                      " cut off (" + why + "); the table is back to its file's content");
        state = TransferState{};
    }
    UpdateComplete();
    return cut;
}

// Due is set when any open transfer has passed its deadline. Next is the earliest deadline still
// ahead, taken from the later ones against Deadlines' own starting value.
AdminRequestHandler::Deadlines AdminRequestHandler::TransferDeadlines(Clock::time_point now) const {
    Deadlines result;
    for (const TransferState& state : m_transfers) {
        if (!state.incomplete) continue;
        const auto deadline = state.lastLine + m_transferTimeout;
        if (now >= deadline)
            result.due = true;
        else
            result.next = std::min(result.next, deadline);
    }
    return result;
}

}  // namespace zentrav::service
