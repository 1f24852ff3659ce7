/*
 * A TCP administration server run on one event-loop thread that polls a wake-up pipe, the listener
 * and each connection. Received lines are unprotected and split first, then dispatched under
 * ctx.tableLock. A read request answers with a table framed by start and end markers. A write
 * request rebuilds one of three tables between markers owned by a single connection, and a
 * finished write saves the files after its reply is queued. Replies are protected and sent without
 * blocking, with unsent bytes kept per connection. Connections are capped, evicted when silent,
 * closed when idle, and misuse reports are throttled. Start opens the listener and discovery, then
 * starts the thread; Stop wakes and joins it.
 */
#include "AdminServer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "AllowList.h"
#include "CommaText.h"
#include "DiscoveryServer.h"
#include "Net.h"
#include "Protocol.h"
#include "ServiceContext.h"

namespace zentrav::service {

namespace net = protocol::net;
namespace req = protocol::req;
using protocol::Line;

namespace {

// These values index transfers, which has three entries, and select the table in Table(), so they
// must stay 0 to 2.
enum TableId { kQuota = 0, kMsg = 1, kEnv = 2 };

// Only the three write requests map to a table. This also decides, in HandleLines, which payloads
// are parsed as comma text.
std::optional<TableId> WriteTarget(std::string_view request) {
    if (request == req::WriteUser) return kQuota;
    if (request == req::WriteMsg) return kMsg;
    if (request == req::WriteEnv) return kEnv;
    return std::nullopt;
}

// One received line, decrypted and split outside the table lock.
struct Received {
    Line line;
    std::vector<std::string> cells;  // parsed record of a write line
};

// out holds protected bytes still to send from outPos on. id, not fd, marks transfer ownership,
// because a closed fd number can be reused by a later connection.
struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    std::string peer;
    protocol::LineSplitter splitter;
    std::string out;
    std::size_t outPos = 0;
    net::Clock::time_point lastActivity;
    bool peerClosed = false;  // flush what is left, then close
    bool errorLogged = false;
    int errorsSuppressed = 0;
    bool junkLogged = false;

    // The splitter refuses any line longer than maxLine bytes, which ReadFrom treats as a reason
    // to close.
    explicit Connection(std::size_t maxLine) : splitter(maxLine) {}
    [[nodiscard]] std::size_t Pending() const { return out.size() - outPos; }
};

}  // namespace

struct AdminServer::Impl {
    ServiceContext& ctx;
    Limits limits;
    // Filled from ctx.allowFrom at each Start, so a changed list takes effect on restart.
    protocol::AllowList allow;  // from ctx.allowFrom at Start
    DiscoveryServer discovery;
    net::Fd listener;
    net::Waker waker;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Event-loop thread only.
    std::map<int, std::unique_ptr<Connection>> connections;
    std::uint64_t nextId = 1;
    // Each refused address is logged once, and at most 1024 distinct addresses are remembered.
    std::set<std::uint32_t> refusedLogged;
    // Set once the connection limit has been reported, and cleared by Run when the count drops
    // below the limit.
    bool limitLogged = false;

    // Reports of misuse (junk or over-long lines, failing lines, idle or
    // evicted connections) are logged at most once a minute per kind, the
    // next entry telling how many were left out: anyone can connect, and a
    // flood of garbage must not grow the log with it.
    enum Abuse { kJunk, kOverlong, kFailing, kIdle, kLimit, kEvicted, kAbuseKinds };
    struct Throttle {
        bool logged = false;
        net::Clock::time_point last{};
        long skipped = 0;
    };
    std::array<Throttle, kAbuseKinds> throttles{};

    // Guarded by ctx.tableLock: which connection is rewriting which table.
    // A table is incomplete from its start marker to its end marker.
    struct TransferState {
        std::uint64_t owner = 0;
        bool incomplete = false;
    };
    // Owner 0 means no transfer is open, since connection ids start at 1.
    std::array<TransferState, 3> transfers{};

    Impl(ServiceContext& c, Limits l) : ctx(c), limits(l), discovery(c) {}

    void Log(int code, const std::string& detail) const {
        if (ctx.log != nullptr) ctx.log->WriteLog(code, detail);
    }

    // Example: junk lines arrive at 0 s and four more within the minute, so the first is logged
    // and skipped reaches 4. A sixth at 70 s is logged with "(4 more in the last minute not
    // logged)" and the count starts again.
    void LogAbuse(Abuse kind, std::string detail) {
        Throttle& t = throttles[kind];
        const auto now = net::Clock::now();
        if (t.logged && now - t.last < std::chrono::minutes(1)) {
            ++t.skipped;
            return;
        }
        if (t.skipped > 0)
            detail += "\n(" + std::to_string(t.skipped) + " more in the last minute not logged)";
        t = Throttle{true, now, 0};
        Log(30, detail);
    }

    TMlb2& Table(TableId id) { return id == kQuota ? ctx.quota : id == kMsg ? ctx.msg : ctx.env; }

    // Clear from the start marker of any table until its end marker. HandleLines saves only while
    // it is set, and HandleError reloads while it is not.
    void UpdateComplete() {
        ctx.tablesComplete = std::none_of(transfers.begin(), transfers.end(),
                                          [](const TransferState& t) { return t.incomplete; });
    }

    // ---- dispatcher (tableLock held) -------------------------------------

    void SendTable(TMlb2& table, std::string_view request, std::vector<std::string>& replies) const {
        // The start line carries "|rows", so a client can check the count. Three rows give five
        // lines: start, three rows and end, which the reserve of rows + 2 covers.
        const int rows = table.RowCount();
        replies.reserve(replies.size() + static_cast<std::size_t>(rows) + 2);
        replies.push_back(protocol::JoinLine(ctx.hostName, request,
                                             protocol::StartMarker(request) + "|" + std::to_string(rows)));
        for (int row = 1; row <= rows; ++row) {
            replies.push_back(protocol::JoinLine(ctx.hostName, request,
                                                 protocol::EncodeCommaText(protocol::RowCells(table, row))));
        }
        replies.push_back(protocol::JoinLine(ctx.hostName, request, protocol::EndMarker(request)));
    }

    // Returns an error text when the line could not be handled.
    std::optional<std::string> Dispatch(const Connection& conn, const Received& in,
                                        std::vector<std::string>& replies, bool& saveAfter) {
        const Line& line = in.line;
        const std::string& host = ctx.hostName;
        if (line.request == req::ReadUser || line.request == req::ReadMsg) {
            SendTable(line.request == req::ReadUser ? ctx.quota : ctx.msg, line.request, replies);
            return std::nullopt;
        }
        // The environment table is one row, sent without a start marker.
        if (line.request == req::ReadEnv) {
            replies.push_back(protocol::JoinLine(host, req::ReadEnv,
                                                 protocol::EncodeCommaText(protocol::RowCells(ctx.env, 1))));
            replies.push_back(protocol::JoinLine(host, req::ReadEnv, protocol::EndMarker(req::ReadEnv)));
            return std::nullopt;
        }
        if (line.request == req::ReadVer) {
            replies.push_back(protocol::JoinLine(
                host, req::ReadVer, protocol::EncodeCommaText({std::string(protocol::VersionText)})));
            replies.push_back(protocol::JoinLine(host, req::ReadVer, protocol::EndMarker(req::ReadVer)));
            return std::nullopt;
        }
        const auto target = WriteTarget(line.request);
        if (!target) return std::nullopt;  // unknown requests get no reply

        TMlb2& table = Table(*target);
        TransferState& state = transfers[*target];
        if (line.payload == protocol::StartMarker(line.request)) {
            // Another client's unfinished transfer of this table ends here: it
            // no longer owns the table, so its remaining lines are refused.
            table.ClearRows();
            // The environment table is rebuilt as a single empty row, which every data line then
            // overwrites through GoToRow(1).
            if (*target == kEnv) table.AppendRow();
            state.owner = conn.id;
            state.incomplete = true;
            UpdateComplete();
            return std::nullopt;
        }
        // This rejects data or end lines from a connection that never sent the start marker, or
        // whose transfer another connection has since taken over.
        if (state.owner != conn.id) {
            return "No write transfer of this table is open on this connection (start marker missing or "
                   "superseded).";
        }
        if (line.payload == protocol::EndMarker(line.request)) {
            std::string reply = protocol::EndMarker(line.request);
            // The end reply echoes the marker, and for the quota and message tables adds the row
            // count received, e.g. "…|42".
            if (*target != kEnv) reply += "|" + std::to_string(table.RowCount());
            replies.push_back(protocol::JoinLine(host, line.request, reply));
            state = TransferState{};
            UpdateComplete();
            // Saving is left to HandleLines, after the reply has been queued and sent.
            saveAfter = true;
            return std::nullopt;
        }
        // A quota or message data line appends one row, while an environment line overwrites its
        // only row.
        if (*target == kEnv) {
            if (!table.GoToRow(1)) return "The environment table has no row.";
        } else {
            table.AppendRow();
        }
        protocol::StoreCells(table, in.cells);
        return std::nullopt;
    }

    // Only the first failing line per connection is logged, and the rest are counted and reported
    // when it closes. If any table is mid-transfer, all tables are reloaded from the files and
    // every transfer is dropped, including those owned by other connections.
    void HandleError(Connection& conn, const std::string& request, const std::string& message) {
        if (!conn.errorLogged) {
            conn.errorLogged = true;
            LogAbuse(kFailing, "ClientDataAvailable(" + request + ")\n" + message);
        } else {
            ++conn.errorsSuppressed;
        }
        if (!ctx.tablesComplete) {
            // Discard the unfinished transfer: back to the files' content.
            if (ctx.reloadTables) ctx.reloadTables();
            transfers.fill(TransferState{});
            UpdateComplete();
        }
    }

    // ---- connections (event-loop thread) -----------------------------------

    void HandleLines(Connection& conn, const std::vector<std::string>& lines) {
        // Unprotecting and parsing happen without the lock, then the batch is dispatched under one
        // lock, and replies are protected and sent after it is released.
        std::vector<Received> batch;
        batch.reserve(lines.size());
        for (const std::string& raw : lines) {
            if (!protocol::LooksProtected(raw)) {
                // Empty lines are dropped silently, and other unprotected lines only once per
                // connection produce a (throttled) report.
                if (!raw.empty() && !conn.junkLogged) {
                    conn.junkLogged = true;
                    LogAbuse(kJunk,
                             "ClientDataAvailable()\nundecryptable line from " + conn.peer + " ignored");
                }
                continue;
            }
            const std::string text = protocol::UnprotectLine(raw);
            if (text.empty()) continue;
            Received in{protocol::SplitLine(text), {}};
            // Only data lines of write requests are parsed. Markers and read requests are
            // dispatched on their payload text.
            if (WriteTarget(in.line.request) && in.line.payload != protocol::StartMarker(in.line.request) &&
                in.line.payload != protocol::EndMarker(in.line.request)) {
                in.cells = protocol::ParseCommaText(in.line.payload);
            }
            batch.push_back(std::move(in));
        }
        if (batch.empty()) return;

        std::vector<std::string> replies;
        bool saveAfter = false;
        {
            std::lock_guard lock(ctx.tableLock);
            for (const Received& in : batch) {
                std::optional<std::string> error;
                // An exception becomes the error of that one line, so the rest of the batch and
                // the thread carry on.
                try {
                    error = Dispatch(conn, in, replies, saveAfter);
                } catch (const std::exception& e) {
                    error = e.what();
                }
                if (error) HandleError(conn, in.line.request, *error);
            }
        }
        if (!replies.empty()) {
            std::size_t size = 0;
            // This is only a capacity estimate of twice each reply plus 8 bytes; appending works
            // whatever it comes to.
            for (const auto& r : replies) size += r.size() * 2 + 8;
            conn.out.reserve(conn.out.size() + size);
            // Send as we go, so the client decrypts while the rest is protected.
            for (std::size_t i = 0; i < replies.size(); ++i) {
                conn.out += protocol::ProtectLine(replies[i]);
                // Example: 1000 replies are flushed after the 256th, 512th and 768th, then at the
                // end. Flush failures are ignored here, and Run's next Flush closes the
                // connection.
                if (i % 256 == 255) (void)Flush(conn);
            }
            (void)Flush(conn);
        }
        if (saveAfter) {
            // The client has its answer; the files follow under the lock so a
            // tick or another request never sees them half-written.
            std::lock_guard lock(ctx.tableLock);
            // Another connection may have opened a transfer between the two locks. The files are
            // then not written until that one also ends.
            if (ctx.tablesComplete && ctx.saveTables) (void)ctx.saveTables();
        }
    }

    // False when the connection failed and must be closed.
    bool Flush(Connection& conn) {
        // Sends until all is out or the socket is full. EAGAIN and EINTR stop for now, and Run
        // flushes again on POLLOUT. Any other error, or a zero-byte send, means close.
        while (conn.Pending() > 0) {
            const ssize_t n = ::send(conn.fd, conn.out.data() + conn.outPos, conn.Pending(), MSG_NOSIGNAL);
            if (n > 0) {
                conn.outPos += static_cast<std::size_t>(n);
                conn.lastActivity = net::Clock::now();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            return false;
        }
        // A fully sent buffer is emptied. Otherwise the sent prefix is cut only past 1 MiB and
        // over half the buffer, e.g. 2 MiB sent of 3 MiB, so large replies are not shifted on
        // every partial send.
        if (conn.outPos == conn.out.size()) {
            conn.out.clear();
            conn.outPos = 0;
        } else if (conn.outPos > (1u << 20) && conn.outPos * 2 > conn.out.size()) {
            conn.out.erase(0, conn.outPos);
            conn.outPos = 0;
        }
        return true;
    }

    // False when the connection is to be closed.
    bool ReadFrom(Connection& conn) {
        // Up to 16 reads of 64 KiB, at most 1 MiB, are taken per call before Run polls the other
        // connections again.
        std::array<char, 64 * 1024> buffer;
        std::vector<std::string> lines;
        // Bounded per round so one busy client does not starve the others.
        for (int round = 0; round < 16; ++round) {
            const ssize_t n = ::recv(conn.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0) {
                conn.peerClosed = true;
                // After the peer closes, the connection is kept only while replies are still
                // queued. Run closes it once they are sent.
                return conn.Pending() > 0;
            }
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            conn.lastActivity = net::Clock::now();
            lines.clear();
            const bool fits =
                conn.splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
            // Complete lines before an over-long one are still handled before the connection is
            // dropped.
            if (!lines.empty()) HandleLines(conn, lines);
            if (!fits) {
                LogAbuse(kOverlong, "ClientDataAvailable()\nline from " + conn.peer + " longer than " +
                                        std::to_string(limits.maxLineBytes) + " bytes; connection closed");
                return false;
            }
            // Reading stops while queued output is at its limit. Run likewise stops asking for
            // POLLIN until it drains.
            if (conn.Pending() >= limits.maxPendingOutput) break;
        }
        return true;
    }

    // Reports the failing lines counted after the first, then frees the connection and its fd.
    void Close(int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        if (it->second->errorsSuppressed > 0) {
            LogAbuse(kFailing, "ClientDataAvailable()\n" + std::to_string(it->second->errorsSuppressed) +
                                   " further failing lines from " + it->second->peer);
        }
        ::close(fd);
        connections.erase(it);
    }

    // Over the connection limit the connection silent for longest makes room
    // once it has been silent for kEvictAfter, so clients that hold
    // connections open and say nothing cannot lock the administrator out
    // until the idle timeout. Until then new connections wait in the
    // listen backlog, and a fresh one is never dropped for a newer one.
    static constexpr std::chrono::milliseconds kEvictAfter{1000};

    [[nodiscard]] bool Full() const { return static_cast<int>(connections.size()) >= limits.maxConnections; }

    // The connection silent for longest, when it may make room now: nothing
    // waits to be read from it or sent to it (a busy loop may not have come
    // round to a request yet, and that client is not idle).
    std::map<int, std::unique_ptr<Connection>>::iterator Evictable(net::Clock::time_point now) {
        // Example: with kEvictAfter at 1000 ms, a connection last active 1.5 s ago with nothing
        // queued or unread qualifies, and one active 0.5 s ago does not. A failing FIONREAD also
        // rules a connection out.
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            const Connection& conn = *it->second;
            if (now - conn.lastActivity < kEvictAfter || conn.Pending() > 0) continue;
            int unread = 0;
            if (::ioctl(conn.fd, FIONREAD, &unread) != 0 || unread > 0) continue;
            if (oldest == connections.end() || conn.lastActivity < oldest->second->lastActivity) oldest = it;
        }
        return oldest;
    }

    // Accepts until accept4 fails, which on the nonblocking listener happens once the backlog is
    // empty. While full with nothing evictable, it leaves the rest waiting in the backlog.
    void Accept() {
        while (true) {
            if (Full()) {
                if (!limitLogged) {
                    limitLogged = true;
                    LogAbuse(kLimit,
                             "SksQuotaClientConnect.\n" + std::to_string(limits.maxConnections) +
                                 " connections open; new ones wait for the longest idle one to be closed");
                }
                if (Evictable(net::Clock::now()) == connections.end()) return;
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const int fd = ::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            const std::uint32_t peer = net::AddressOf(from);
            // The address check comes before any eviction, so a refused peer never costs a
            // connection its slot.
            if (!allow.Allows(peer)) {
                if (refusedLogged.size() < 1024 && refusedLogged.insert(peer).second) {
                    Log(30, "SksQuotaClientConnect.\nconnection from " + protocol::FormatIPv4(peer) +
                                " refused: not in AllowFrom");
                }
                ::close(fd);
                continue;
            }
            if (Full()) {
                const auto oldest = Evictable(net::Clock::now());
                if (oldest != connections.end()) {
                    LogAbuse(kEvicted, "SksQuotaClientConnect.\nconnection from " + oldest->second->peer +
                                           " closed for a new one (connection limit)");
                    Close(oldest->first);
                }
            }
            auto conn = std::make_unique<Connection>(limits.maxLineBytes);
            conn->fd = fd;
            // Ids start at 1 and only grow, so none equals the "no owner" value 0 of a transfer.
            conn->id = nextId++;
            conn->peer = protocol::FormatIPv4(peer);
            conn->lastActivity = net::Clock::now();
            connections.emplace(fd, std::move(conn));
        }
    }

    // fds[0] is the waker and fds[1] the listener, with connections from index 2 on. The poll
    // timeout is the nearest idle deadline, or 250 ms while full.
    void Run() {
        std::vector<pollfd> fds;
        while (!stop) {
            fds.clear();
            fds.push_back({waker.ReadFd(), POLLIN, 0});
            // While full, new connections wait in the backlog until one can
            // be evicted (no busy loop on a listener that stays readable).
            auto nextDeadline = net::Clock::time_point::max();
            const auto loopStart = net::Clock::now();
            const bool mayAccept = !Full() || Evictable(loopStart) != connections.end();
            fds.push_back({listener.Get(), static_cast<short>(mayAccept ? POLLIN : 0), 0});
            // kEvictAfter / 4 is 250 ms, so a connection that becomes evictable is noticed within
            // a quarter second.
            if (!mayAccept) nextDeadline = loopStart + kEvictAfter / 4;  // look again for a silent one
            for (const auto& [fd, conn] : connections) {
                short events = 0;
                // No POLLIN is asked once the peer has closed or output is at its limit, which
                // holds back a client that does not read its replies.
                if (!conn->peerClosed && conn->Pending() < limits.maxPendingOutput) events |= POLLIN;
                if (conn->Pending() > 0) events |= POLLOUT;
                fds.push_back({fd, events, 0});
                nextDeadline = std::min(nextDeadline, conn->lastActivity + limits.idleTimeout);
            }
            const int timeout =
                nextDeadline == net::Clock::time_point::max() ? -1 : net::MillisLeft(nextDeadline);
            // A failed poll other than EINTR goes round again without looking at revents.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
            if (fds[0].revents != 0) waker.Drain();
            if (stop) break;
            if (fds[1].revents & POLLIN) Accept();

            std::vector<int> toClose;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                const auto it = connections.find(fds[i].fd);
                // A connection closed by an eviction in Accept is no longer in the map and is
                // skipped here.
                if (it == connections.end()) continue;
                Connection& conn = *it->second;
                bool keep = true;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = ReadFrom(conn);
                if (keep && conn.Pending() > 0) keep = Flush(conn);
                // A peer that closed with all replies sent is done.
                if (keep && conn.peerClosed && conn.Pending() == 0) keep = false;
                if (!keep) toClose.push_back(conn.fd);
            }
            const auto now = net::Clock::now();
            for (const auto& [fd, conn] : connections) {
                // Idle is measured from the last successful read or send, and entries already
                // being closed are not reported twice.
                if (now - conn->lastActivity >= limits.idleTimeout &&
                    std::find(toClose.begin(), toClose.end(), fd) == toClose.end()) {
                    LogAbuse(kIdle,
                             "SksQuotaClientDataAvailable.\nconnection from " + conn->peer + " idle for " +
                                 std::to_string(
                                     std::chrono::duration_cast<std::chrono::seconds>(limits.idleTimeout)
                                         .count()) +
                                 " s; closed");
                    toClose.push_back(fd);
                }
            }
            for (const int fd : toClose) Close(fd);
            if (static_cast<int>(connections.size()) < limits.maxConnections) limitLogged = false;
        }
        while (!connections.empty()) Close(connections.begin()->first);
    }
};

AdminServer::AdminServer(ServiceContext& ctx) : AdminServer(ctx, Limits{}) {}

AdminServer::AdminServer(ServiceContext& ctx, Limits limits) : m_impl(std::make_unique<Impl>(ctx, limits)) {}

AdminServer::~AdminServer() { Stop(); }

// Returns true at once while the thread runs. Each failure sets error and leaves the listener
// closed, so Start can be tried again.
bool AdminServer::Start(std::string& error) {
    Impl& d = *m_impl;
    if (d.thread.joinable()) return true;
    const int port = net::PortNumber(d.ctx.port);
    // PortNumber yields 0 for a port text it cannot use.
    if (port == 0) {
        error = "bad port " + d.ctx.port;
        return false;
    }
    if (!d.waker.Valid()) {
        error = "cannot create the wake-up pipe";
        return false;
    }
    d.allow = protocol::AllowList(d.ctx.allowFrom);
    d.refusedLogged.clear();
    // The listener is nonblocking so that the loop in Accept ends when the backlog is empty.
    d.listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    const sockaddr_in address = net::MakeAddress(0, port);
    if (!d.listener.Valid() ||
        ::setsockopt(d.listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(d.listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d.listener.Get(), 128) != 0) {
        error = "cannot listen on TCP port " + d.ctx.port + ": " + net::ErrorText(errno);
        d.listener.Reset();
        return false;
    }
    // A discovery failure also closes the TCP listener, so neither port is left half open.
    if (!d.discovery.Start(error)) {
        d.listener.Reset();
        return false;
    }
    if (d.allow.AllowsEveryone()) {
        d.Log(98, "AdminServer.\nThe administration port " + d.ctx.port +
                      " (TCP and UDP) answers every peer; set AllowFrom in ./data/license to limit it.");
    }
    for (const std::string& bad : d.allow.BadEntries()) {
        d.Log(30, "AdminServer.\nAllowFrom entry \"" + bad + "\" is not an IPv4 address or range; ignored.");
    }
    d.stop = false;
    // The thread holds a reference to the Impl, which lives until the destructor, and the
    // destructor calls Stop first.
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

// Discovery is stopped even when the thread never ran. The listener is closed only after join, so
// Run never polls a closed descriptor. A second call does nothing more.
void AdminServer::Stop() {
    Impl& d = *m_impl;
    d.discovery.Stop();
    if (!d.thread.joinable()) return;
    d.stop = true;
    // The waker ends a poll that may otherwise wait without a timeout, and Run then closes every
    // connection before returning.
    d.waker.Signal();
    d.thread.join();
    d.listener.Reset();
}

}  // namespace zentrav::service
