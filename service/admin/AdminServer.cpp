#include "admin/AdminServer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "admin/AdminRequests.h"
#include "admin/DiscoveryServer.h"
#include "base/LogThrottle.h"
#include "base/ServiceContext.h"
#include "core/LogCode.h"
#include "core/UniqueFd.h"
#include "metrics/ServiceCounters.h"
#include "protocol/AllowList.h"
#include "protocol/CommaText.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::service {

namespace net = protocol::net;
namespace req = protocol::req;
using protocol::Line;

namespace {

struct Connection {
    UniqueFd fd;
    std::uint64_t id = 0;
    std::uint32_t address = 0;
    std::string peer;
    protocol::LineSplitter splitter;
    std::deque<std::string> inbox;  // received lines not handled yet
    std::size_t inboxBytes = 0;
    ReplyLines reply;
    bool saveAfterReply = false;
    std::string out;
    std::size_t outPos = 0;
    net::Clock::time_point connectedAt;
    // Connect, a known request, progress of a reply: junk does not count.
    net::Clock::time_point lastActivity;
    bool requested = false;   // a known request arrived
    bool peerClosed = false;  // end of input seen: answer what was asked, then close
    bool errorLogged = false;
    int errorsSuppressed = 0;
    bool junkLogged = false;

    explicit Connection(std::size_t maxLine) : splitter(maxLine) {}
    [[nodiscard]] std::size_t Pending() const { return out.size() - outPos; }
    // Has work the server has not finished: lines to handle or a reply to send.
    [[nodiscard]] bool Busy() const { return !inbox.empty() || reply.Left() || Pending() > 0; }
};

// Work a connection gets per round before the next one's turn: input lines
// handled, or plain reply bytes protected.
constexpr std::size_t kRoundBytes = 64 * 1024;
// Received lines waiting to be handled; no more is read until they are.
constexpr std::size_t kInboxBytes = 64 * 1024;

}  // namespace

struct AdminServer::Impl {
    ServiceContext& ctx;
    Limits limits;
    protocol::AllowList allow;  // from ctx.allowFrom at Start
    DiscoveryServer discovery;
    UniqueFd listener;
    net::Waker waker;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Event-loop thread only.
    std::map<int, std::unique_ptr<Connection>> connections;
    std::map<std::uint32_t, int> perPeer;  // open connections per peer address
    std::uint64_t nextId = 1;
    std::set<std::uint32_t> refusedLogged;
    bool limitLogged = false;
    net::Clock::time_point nextCheck{};  // next look at the time limits

    // Reports of misuse (junk or over-long lines, failing lines, idle,
    // silent or evicted connections, cut-off transfers) are logged at most
    // once a minute per kind, the next entry telling how many were left out:
    // anyone can connect, and a flood of garbage must not grow the log with it.
    enum Abuse {
        kJunk,
        kOverlong,
        kFailing,
        kIdle,
        kSilent,
        kLimit,
        kEvicted,
        kPeerLimit,
        kCutOff,
        kAbuseKinds
    };
    struct Throttle {
        bool logged = false;
        net::Clock::time_point last{};
        long skipped = 0;
    };
    std::array<Throttle, kAbuseKinds> throttles{};

    // Which connection is rewriting which table, and the replies; changed
    // only on the event-loop thread, under ctx.tableLock.
    AdminRequestHandler handler;

    Impl(ServiceContext& c, Limits l) : ctx(c), limits(l), discovery(c), handler(c, l.transferTimeout) {}

    void Log(LogCode code, const std::string& detail) const {
        if (ctx.log != nullptr) ctx.log->WriteLog(code, detail);
    }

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
        Log(LogCode::RemoteSessionFailed, detail);
    }

    void HandleError(Connection& conn, const std::string& request, const std::string& message) {
        if (!conn.errorLogged) {
            conn.errorLogged = true;
            LogAbuse(kFailing, "ClientDataAvailable(" + request + ")\n" + message);
        } else {
            ++conn.errorsSuppressed;
        }
        // Discard an unfinished transfer: back to the files' content.
        handler.DiscardUnfinished();
    }

    // Cuts off the unfinished transfers owned by connection id (0: those
    // silent for longer than the transfer timeout): each table goes back to
    // its file's content, so the ticks work on the tables again.
    void CutOffTransfers(std::uint64_t id, const std::string& why) {
        const auto now = net::Clock::now();
        // Only this thread changes the transfers: a look without the lock
        // spares every ordinary close a wait for a tick.
        if (id != 0 && !handler.OwnsTransfer(id)) return;
        std::vector<std::string> cut;
        {
            std::lock_guard lock(ctx.tableLock);
            cut = handler.CutOffTransfers(id, why, now);
        }
        for (auto& detail : cut) LogAbuse(kCutOff, std::move(detail));
    }

    // ---- connections (event-loop thread) -----------------------------------

    // Handles the connection's waiting lines up to the first one that is
    // answered (its reply is then sent before the next line) or the round's
    // share. Lines are decrypted outside the lock; the batch is handled under
    // one lock.
    std::size_t HandleInbox(Connection& conn) {
        std::vector<AdminRequest> batch;
        std::size_t used = 0;
        while (!conn.inbox.empty() && used < kRoundBytes) {
            std::string raw = std::move(conn.inbox.front());
            conn.inbox.pop_front();
            conn.inboxBytes -= raw.size();
            used += raw.size() + 1;
            if (!protocol::LooksProtected(raw)) {
                if (!raw.empty() && !conn.junkLogged) {
                    conn.junkLogged = true;
                    LogAbuse(kJunk,
                             "ClientDataAvailable()\nundecryptable line from " + conn.peer + " ignored");
                }
                continue;
            }
            const std::string text = protocol::UnprotectLine(raw);
            if (text.empty()) continue;
            std::optional<AdminRequest> in = AdminRequestHandler::Parse(text);
            if (!in) continue;  // unknown requests get no reply
            conn.requested = true;
            conn.lastActivity = net::Clock::now();
            const bool answered = AdminRequestHandler::Answers(in->line);
            batch.push_back(std::move(*in));
            if (answered) break;
        }
        if (batch.empty()) return used;

        std::lock_guard lock(ctx.tableLock);
        const AdminRequestHandler::Client client{conn.id, conn.peer};
        for (const AdminRequest& in : batch) {
            if (Status done = HandleRequest(conn, client, in); !done)
                HandleError(conn, in.line.request, done.error());
        }
        return used;
    }

    // One request under the table lock; an exception from it fails the
    // request like an error would, and the connection goes on.
    Status HandleRequest(Connection& conn, const AdminRequestHandler::Client& client,
                         const AdminRequest& in) {
        try {
            const auto now = net::Clock::now();
            metrics::Counters().AdminRequest(in.line.request);
            const Result<AdminRequestHandler::Outcome> handled = handler.Handle(client, in, conn.reply, now);
            if (!handled) return Failure(handled.error());
            if (handled.value().transferStarted)
                nextCheck = std::min(nextCheck, now + limits.transferTimeout);
            if (handled.value().saveAfterReply) conn.saveAfterReply = true;
            return {};
        } catch (const std::exception& e) {
            return Failure(e.what());
        }
    }

    // Protects the next piece of the reply into the output buffer.
    std::size_t ProduceReply(Connection& conn) {
        ReplyLines& reply = conn.reply;
        std::size_t used = 0;
        while (reply.Left() && used < kRoundBytes) {
            const std::string line = reply.TakeLine();
            used += line.size() + 1;
            conn.out += protocol::ProtectLine(line);
        }
        if (!reply.Left()) {
            if (conn.saveAfterReply) {
                conn.saveAfterReply = false;
                // Saved before the answer goes out, so that what a client
                // was told is written is on disk even if the host fails
                // right after; under the lock so a tick or another request
                // never sees the files half-written.
                std::lock_guard lock(ctx.tableLock);
                if (ctx.tablesComplete && ctx.saveTables) {
                    if (const Status saved = ctx.saveTables(); !saved.ok())
                        Log(LogCode::SystemError, "SaveTables.\n" + saved.error());
                }
            }
        }
        return used;
    }

    // False when the connection failed and must be closed.
    bool Flush(Connection& conn) {
        while (conn.Pending() > 0) {
            const ssize_t n =
                ::send(conn.fd.get(), conn.out.data() + conn.outPos, conn.Pending(), MSG_NOSIGNAL);
            if (n > 0) {
                conn.outPos += static_cast<std::size_t>(n);
                conn.lastActivity = net::Clock::now();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            return false;
        }
        if (conn.outPos == conn.out.size()) {
            conn.out.clear();
            conn.outPos = 0;
            if (conn.out.capacity() > 4 * kRoundBytes) conn.out.shrink_to_fit();
        }
        return true;
    }

    [[nodiscard]] bool WantsInput(const Connection& conn) const {
        return !conn.peerClosed && conn.inboxBytes < kInboxBytes;
    }

    // False when the connection is to be closed.
    bool ReadFrom(Connection& conn) {
        std::array<char, 64 * 1024> buffer;
        std::vector<std::string> lines;
        for (int round = 0; round < 4 && WantsInput(conn); ++round) {
            const ssize_t n = ::recv(conn.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0) {
                conn.peerClosed = true;
                return true;
            }
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            lines.clear();
            const bool fits =
                conn.splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), lines);
            for (auto& line : lines) {
                conn.inboxBytes += line.size();
                conn.inbox.push_back(std::move(line));
            }
            if (!fits) {
                LogAbuse(kOverlong, "ClientDataAvailable()\nline from " + conn.peer + " longer than " +
                                        std::to_string(limits.maxLineBytes) + " bytes; connection closed");
                return false;
            }
        }
        return true;
    }

    // One round for one connection: read what it sent, then handle lines and
    // send replies up to its share. False when it is to be closed.
    bool Serve(Connection& conn, short revents) {
        // Reset or gone both ways: whatever it asked for is dropped.
        if (revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        if ((revents & POLLIN) && WantsInput(conn) && !ReadFrom(conn)) return false;
        std::size_t work = 0;
        while (!stop && work < kRoundBytes) {
            if (conn.Pending() > 0 && !Flush(conn)) return false;
            if (conn.Pending() > 0) break;  // the socket is full: wait until it drains
            if (conn.reply.Left()) {
                work += ProduceReply(conn);
            } else if (!conn.inbox.empty()) {
                work += HandleInbox(conn);
            } else {
                break;
            }
        }
        if (conn.Pending() > 0 && !Flush(conn)) return false;
        return !(conn.peerClosed && !conn.Busy());
    }

    // Work that can go on without waiting for the socket.
    [[nodiscard]] static bool Ready(const Connection& conn) {
        return conn.Pending() == 0 && (conn.reply.Left() || !conn.inbox.empty());
    }

    // why: empty when the service closes it as planned (stop, end of a
    // connection that finished); otherwise the reason a transfer it owns is
    // cut off.
    void Close(int fd, const std::string& why) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        Connection& conn = *it->second;
        if (conn.errorsSuppressed > 0) {
            LogAbuse(kFailing, "ClientDataAvailable()\n" + std::to_string(conn.errorsSuppressed) +
                                   " further failing lines from " + conn.peer);
        }
        if (!why.empty()) CutOffTransfers(conn.id, why);
        if (--perPeer[conn.address] <= 0) perPeer.erase(conn.address);
        connections.erase(it);  // closes the socket
        metrics::Counters().SetAdminConnections(static_cast<std::int64_t>(connections.size()));
        admitDue = admitDue || !waiting.empty();
    }

    // Over the connection limit the connection silent for longest makes room
    // once it has been silent for kEvictAfter, so clients that hold
    // connections open and say nothing (or only junk) cannot lock the
    // administrator out until the idle timeout. Until then new connections
    // wait in the listen backlog, and a fresh one is never dropped for a
    // newer one.
    //
    // One peer address is served on at most maxConnectionsPerPeer
    // connections at once; its further connections wait (accepted, not read)
    // in arrival order until one of its own ends. A waiting connection whose
    // request has arrived takes the place of one of the peer's connections
    // that has sent no request for kReplaceAfter, so a peer's own silent or
    // junk connections cannot hold up its real requests either.
    static constexpr std::chrono::milliseconds kEvictAfter{1000};
    static constexpr std::chrono::milliseconds kReplaceAfter{100};

    struct Waiting {
        UniqueFd fd;
        std::uint32_t address = 0;
        std::string peer;
    };
    std::deque<Waiting> waiting;  // event-loop thread only
    bool admitDue = false;        // something changed that may let a waiting one in
    net::Clock::time_point nextAdmit{};

    [[nodiscard]] bool Full() const { return static_cast<int>(connections.size()) >= limits.maxConnections; }

    [[nodiscard]] int PeerCount(std::uint32_t address) const {
        const auto it = perPeer.find(address);
        return it == perPeer.end() ? 0 : it->second;
    }

    static bool HasUnread(int fd) {
        int unread = 0;
        return ::ioctl(fd, FIONREAD, &unread) != 0 || unread > 0;
    }

    // A waiting connection whose peer has already closed or reset it: its
    // requests are dropped unread.
    static bool Gone(int fd) {
        pollfd probe{fd, POLLRDHUP, 0};
        return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void DropGoneWaiting() {
        std::erase_if(waiting, [](const Waiting& w) { return Gone(w.fd.get()); });
    }

    // Makes room among the waiting connections: those whose peers went
    // away go; when still as many wait as allowed, the oldest one without a
    // request in its socket, else the oldest one.
    void TrimWaiting() {
        DropGoneWaiting();
        if (static_cast<int>(waiting.size()) < limits.maxConnections) return;
        auto victim = std::find_if(waiting.begin(), waiting.end(),
                                   [](const Waiting& w) { return !HasUnread(w.fd.get()); });
        if (victim == waiting.end()) victim = waiting.begin();
        LogAbuse(kPeerLimit, "SksQuotaClientConnect.\nwaiting connection from " + victim->peer +
                                 " closed: " + std::to_string(waiting.size()) +
                                 " connections wait for their address's turn");
        waiting.erase(victim);  // closes the socket
    }

    // The connection silent for longest that may make room now: nothing
    // waits to be read from it, handled or sent to it (a busy loop may not
    // have come round to a request yet, and that client is not idle).
    std::map<int, std::unique_ptr<Connection>>::iterator Evictable(net::Clock::time_point now) {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            const Connection& conn = *it->second;
            if (now - conn.lastActivity < kEvictAfter || conn.Busy() || HasUnread(conn.fd.get())) continue;
            if (oldest == connections.end() || conn.lastActivity < oldest->second->lastActivity) oldest = it;
        }
        return oldest;
    }

    // A connection of address that has sent no request since kReplaceAfter
    // and has nothing pending.
    std::map<int, std::unique_ptr<Connection>>::iterator Replaceable(net::Clock::time_point now,
                                                                     std::uint32_t address) {
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            const Connection& conn = *it->second;
            if (conn.address != address || conn.requested || now - conn.connectedAt < kReplaceAfter ||
                conn.Busy() || HasUnread(conn.fd.get()))
                continue;
            return it;
        }
        return connections.end();
    }

    void Activate(UniqueFd fd, std::uint32_t address, std::string peer, net::Clock::time_point now) {
        auto conn = std::make_unique<Connection>(limits.maxLineBytes);
        const int key = fd.get();
        conn->fd = std::move(fd);
        conn->id = nextId++;
        conn->address = address;
        conn->peer = std::move(peer);
        conn->connectedAt = now;
        conn->lastActivity = now;
        ++perPeer[address];
        connections.emplace(key, std::move(conn));
        metrics::Counters().SetAdminConnections(static_cast<std::int64_t>(connections.size()));
        nextCheck = std::min(nextCheck, now + std::min(limits.firstRequestTimeout, limits.idleTimeout));
    }

    // Makes room over the connection limit; false when none can be made now.
    bool RoomForOneMore(net::Clock::time_point now) {
        if (!Full()) return true;
        const auto oldest = Evictable(now);
        if (oldest == connections.end()) return false;
        LogAbuse(kEvicted, "SksQuotaClientConnect.\nconnection from " + oldest->second->peer +
                               " closed for a new one (connection limit)");
        Close(oldest->first, "connection closed for a new one");
        return true;
    }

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
            UniqueFd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) return;
            const std::uint32_t peer = net::AddressOf(from);
            std::string peerText = protocol::FormatIPv4(peer);
            if (!allow.Allows(peer)) {
                if (refusedLogged.size() < 1024 && refusedLogged.insert(peer).second) {
                    Log(LogCode::RemoteSessionFailed,
                        "SksQuotaClientConnect.\nconnection from " + peerText + " refused: not in AllowFrom");
                }
                continue;  // closes the socket
            }
            if (PeerCount(peer) >= limits.maxConnectionsPerPeer) {
                if (static_cast<int>(waiting.size()) >= limits.maxConnections) TrimWaiting();
                waiting.push_back({std::move(fd), peer, std::move(peerText)});
                admitDue = true;
                continue;
            }
            const auto now = net::Clock::now();
            if (!RoomForOneMore(now)) {
                continue;  // not reached: room was checked before accepting; closes the socket
            }
            Activate(std::move(fd), peer, std::move(peerText), now);
        }
    }

    // Lets waiting connections in, in arrival order, where their address has
    // room again, or where their request has arrived and one of the
    // address's connections has sent none.
    void AdmitWaiting(net::Clock::time_point now) {
        admitDue = false;
        nextAdmit = now + kReplaceAfter;
        DropGoneWaiting();
        for (auto it = waiting.begin(); it != waiting.end();) {
            bool room = PeerCount(it->address) < limits.maxConnectionsPerPeer;
            if (!room && HasUnread(it->fd.get())) {
                const auto silent = Replaceable(now, it->address);
                if (silent != connections.end()) {
                    LogAbuse(kPeerLimit,
                             "SksQuotaClientConnect.\nconnection from " + it->peer +
                                 " without a request closed for a waiting one from the same address (" +
                                 std::to_string(limits.maxConnectionsPerPeer) + " per address)");
                    Close(silent->first, "connection closed for a newer one");
                    room = true;
                }
            }
            if (!room || !RoomForOneMore(now)) {
                ++it;
                continue;
            }
            Activate(std::move(it->fd), it->address, std::move(it->peer), now);
            it = waiting.erase(it);
        }
    }

    static std::string DurationText(std::chrono::milliseconds duration) {
        if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
        return std::to_string(duration.count()) + " ms";
    }

    // Closes connections that sent no request in time or went idle, and cuts
    // off silent transfers; returns the next time to look again.
    net::Clock::time_point CheckTimeouts(net::Clock::time_point now) {
        auto next = net::Clock::time_point::max();
        std::vector<std::pair<int, std::string>> toClose;
        for (const auto& [fd, conn] : connections) {
            if (!conn->requested) {
                const auto deadline = conn->connectedAt + limits.firstRequestTimeout;
                if (now >= deadline) {
                    LogAbuse(kSilent, "SksQuotaClientDataAvailable.\nconnection from " + conn->peer +
                                          " sent no request within " +
                                          DurationText(limits.firstRequestTimeout) + "; closed");
                    toClose.emplace_back(fd, "no request");
                    continue;
                }
                next = std::min(next, deadline);
            }
            const auto idleAt = conn->lastActivity + limits.idleTimeout;
            if (now >= idleAt) {
                LogAbuse(kIdle, "SksQuotaClientDataAvailable.\nconnection from " + conn->peer + " idle for " +
                                    DurationText(limits.idleTimeout) + "; closed");
                toClose.emplace_back(fd, "connection idle");
                continue;
            }
            next = std::min(next, idleAt);
        }
        for (const auto& [fd, why] : toClose) Close(fd, why);

        bool silentTransfer = false;
        {
            std::lock_guard lock(ctx.tableLock);
            const AdminRequestHandler::Deadlines transfers = handler.TransferDeadlines(now);
            silentTransfer = transfers.due;
            next = std::min(next, transfers.next);
        }
        if (silentTransfer) {
            CutOffTransfers(0, "no line for " + DurationText(limits.transferTimeout));
        }
        return next;
    }

    // A poll that fails for another reason than a signal is logged once a
    // minute; the loop then waits a moment instead of spinning on it.
    LogThrottle pollFailures;

    void PollFailed(int error) {
        if (pollFailures.Allow(net::Clock::now()))
            Log(LogCode::SystemError, "AdminServer.\npoll failed: " + net::ErrorText(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The thread's entry: nothing may escape it, or the whole service ends.
    // After a failure the connections are closed and the port is no longer
    // served until the service restarts; the log says why.
    void RunGuarded() {
        try {
            Run();
            return;
        } catch (const std::exception& e) {
            Log(LogCode::SystemError, std::string("AdminServer.\n") + e.what());
        } catch (...) {
            Log(LogCode::SystemError, "AdminServer.\nunknown exception; the administration port is closed");
        }
        // Transfers left open go back to their files' content, so the ticks
        // go on; the sockets close with their owners.
        try {
            while (!connections.empty()) Close(connections.begin()->first, "administration server failed");
        } catch (...) {
            connections.clear();
            // A transfer that could not be cut off keeps TablesComplete clear,
            // and the ticks wait for it: that needs an entry of its own.
            Log(LogCode::SystemError,
                "AdminServer.\nunfinished transfers could not be cut off; the checks wait until the service "
                "restarts");
        }
        waiting.clear();
    }

    void Run() {
        std::vector<pollfd> fds;
        nextCheck = net::Clock::now();
        while (!stop) {
            fds.clear();
            fds.push_back({waker.ReadFd(), POLLIN, 0});
            // While full, new connections wait in the backlog until one can
            // be evicted (no busy loop on a listener that stays readable).
            const auto loopStart = net::Clock::now();
            auto wakeAt = nextCheck;
            const bool mayAccept = !Full() || Evictable(loopStart) != connections.end();
            fds.push_back({listener.get(), static_cast<short>(mayAccept ? POLLIN : 0), 0});
            if (!mayAccept)
                wakeAt = std::min(wakeAt, loopStart + kEvictAfter / 4);  // look again for a silent one
            if (!waiting.empty()) wakeAt = std::min(wakeAt, nextAdmit);
            bool ready = false;
            for (const auto& [fd, conn] : connections) {
                short events = 0;
                if (WantsInput(*conn)) events |= POLLIN;
                if (conn->Pending() > 0) events |= POLLOUT;
                fds.push_back({fd, events, 0});
                ready = ready || Ready(*conn);
            }
            const int timeout = ready                                     ? 0
                                : wakeAt == net::Clock::time_point::max() ? -1
                                                                          : net::MillisLeft(wakeAt);
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno != EINTR) PollFailed(errno);
                continue;
            }
            if (fds[0].revents != 0) waker.Drain();
            if (stop) break;
            if (fds[1].revents & POLLIN) Accept();

            std::vector<std::pair<int, std::string>> toClose;
            for (std::size_t i = 2; i < fds.size() && !stop; ++i) {
                const auto it = connections.find(fds[i].fd);
                if (it == connections.end()) continue;
                Connection& conn = *it->second;
                if (fds[i].revents == 0 && !Ready(conn)) continue;
                if (!Serve(conn, fds[i].revents)) {
                    // A connection that ends after its last reply was sent
                    // finished; one that ends with lines unanswered or a
                    // transfer open was cut off.
                    toClose.emplace_back(conn.fd.get(), "connection closed");
                }
            }
            for (const auto& [fd, why] : toClose) Close(fd, why);
            const auto now = net::Clock::now();
            if (!waiting.empty() && (admitDue || now >= nextAdmit)) AdmitWaiting(now);
            if (now >= nextCheck) nextCheck = std::min(CheckTimeouts(now), now + std::chrono::seconds(1));
            if (static_cast<int>(connections.size()) < limits.maxConnections) limitLogged = false;
        }
        while (!connections.empty()) Close(connections.begin()->first, {});
        waiting.clear();  // closes their sockets
    }
};

AdminServer::AdminServer(ServiceContext& ctx) : AdminServer(ctx, Limits{}) {}

AdminServer::AdminServer(ServiceContext& ctx, Limits limits) : m_impl(std::make_unique<Impl>(ctx, limits)) {}

AdminServer::~AdminServer() { Stop(); }

Status AdminServer::Start() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) return {};
    const int port = net::PortNumber(d.ctx.port);
    if (port == 0) return Failure("bad port " + d.ctx.port);
    if (!d.waker.Valid()) return Failure("cannot create the wake-up pipe");
    d.allow = protocol::AllowList(d.ctx.allowFrom);
    d.refusedLogged.clear();
    d.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    const sockaddr_in address = net::MakeAddress(0, port);
    if (!d.listener.valid() ||
        ::setsockopt(d.listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(d.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d.listener.get(), 128) != 0) {
        const int error = errno;
        d.listener.reset();
        return Failure("cannot listen on TCP port " + d.ctx.port + ": " + net::ErrorText(error));
    }
    if (Status discovery = d.discovery.Start(); !discovery) {
        d.listener.reset();
        return discovery;
    }
    if (d.allow.AllowsEveryone()) {
        d.Log(LogCode::Information,
              "AdminServer.\nThe administration port " + d.ctx.port +
                  " (TCP and UDP) answers every peer; set AllowFrom in ./data/license to limit it.");
    }
    for (const std::string& bad : d.allow.BadEntries()) {
        d.Log(LogCode::RemoteSessionFailed,
              "AdminServer.\nAllowFrom entry \"" + bad + "\" is not an IPv4 address or range; ignored.");
    }
    d.stop = false;
    d.thread = std::thread([&d] { d.RunGuarded(); });
    return {};
}

void AdminServer::Stop() {
    Impl& d = *m_impl;
    d.discovery.Stop();
    if (!d.thread.joinable()) return;
    d.stop = true;
    d.waker.Signal();
    d.thread.join();
    d.listener.reset();
    metrics::Counters().SetAdminConnections(0);
}

}  // namespace zentrav::service
