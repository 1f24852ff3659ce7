/*
 * Serves quota figures over a local Unix stream socket from one poll() thread, reading each
 * request line and answering from the most recently published immutable figure list.
 * QuotaFiguresPublisher::Publish builds a fresh list and swaps a shared pointer under a short
 * lock, so Current() hands the server a snapshot that outlives any later publish. Start checks the
 * path, clears a stale socket, binds, widens the mode, records the socket's device and inode, then
 * starts the thread. Stop sets the flag, wakes poll through the waker, joins, and unlinks the path
 * only if it is still that same inode.
 */
#include "quotasocket/QuotaSocketServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/QuotaEntry.h"
#include "core/UniqueFd.h"
#include "protocol/Net.h"
#include "quotahook/QuotaWire.h"

namespace zentrav::service {
namespace {

namespace net = protocol::net;
using Clock = std::chrono::steady_clock;

// Per-connection state keyed by descriptor: requests accumulate in in, the answer goes out of out
// from outPos, and deadline is fixed at accept and never extended.
struct QuotaConnection {
    UniqueFd fd;
    std::uint32_t uid = 0;
    std::string in;  // never more than MaxRequestBytes
    std::string out;
    std::size_t outPos = 0;
    Clock::time_point deadline;
};

std::string Errno(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// Builds the new list entirely outside the lock so readers of Current never wait on the scan, and
// only the pointer swap is serialized.
void QuotaFiguresPublisher::Publish(const RecordTable& quota, const measure::OwnerLookup& owners) {
    auto figures = std::make_shared<QuotaFigures>();
    figures->reserve(static_cast<std::size_t>(quota.RowCount()));
    // Many rows share a user: each name is looked up once per publish.
    std::unordered_map<std::string, std::optional<quotahook::EntryOwner>> known;
    for (int row = 1; row <= quota.RowCount(); ++row) {  // rows count from 1
        const QuotaEntry entry = QuotaEntryFromRow(quota, row);
        auto [it, added] = known.try_emplace(entry.userName);
        // When owners is empty every cached owner stays nullopt, so FiguresOfEntry decides what
        // such entries yield.
        if (added && owners) {
            if (const std::optional<measure::OwnerId> id = owners(entry.userName))
                it->second =
                    quotahook::EntryOwner{id->kind == measure::OwnerKind::Group ? quotahook::OwnerKind::Group
                                                                                : quotahook::OwnerKind::User,
                                          id->id};
        }
        // Rows for which FiguresOfEntry gives nothing are dropped, so the list can be shorter than
        // RowCount.
        if (auto one = quotahook::FiguresOfEntry(entry, it->second)) figures->push_back(std::move(*one));
    }
    std::lock_guard lock(m_swapLock);
    // The old list stays alive while any server call still holds its shared pointer from Current.
    m_current = std::move(figures);
}

std::shared_ptr<const QuotaFigures> QuotaFiguresPublisher::Current() const {
    std::lock_guard lock(m_swapLock);
    return m_current;
}

struct QuotaSocketServer::Impl {
    const QuotaFiguresPublisher& figures;
    Options options;
    UniqueFd listener;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    net::Waker waker;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Server thread only.
    std::map<int, QuotaConnection> connections;
    // Open connection count per uid; root (uid 0) is never entered, so it is bounded only by
    // maxConnections.
    std::map<std::uint32_t, int> perUser;

    Impl(const QuotaFiguresPublisher& f, Options o) : figures(f), options(std::move(o)) {
        if (!options.groupsOf) options.groupsOf = quotahook::SystemGroupsOf();
    }

    void Log(LogCode code, const std::string& detail) const {
        if (options.log) options.log(code, "QuotaSocket.\n" + detail);
    }

    void Close(int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        // Mirrors Accept's counting: root was never counted, and a uid's entry is erased when its
        // last connection closes.
        if (it->second.uid != 0 && --perUser[it->second.uid] <= 0) perUser.erase(it->second.uid);
        connections.erase(it);
    }

    void Accept() {
        for (;;) {
            // Loops until accept fails so every queued peer is taken on a single POLLIN from the
            // listener.
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) return;  // EAGAIN, or a peer gone before it was taken
            ucred peer{};
            socklen_t length = sizeof peer;
            // A rejected or unidentifiable peer is dropped by letting fd go out of scope without
            // entering connections.
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
            const auto uid = static_cast<std::uint32_t>(peer.uid);
            // The total limit is checked before the per-user one so a refused peer never
            // increments perUser.
            if (static_cast<int>(connections.size()) >= options.maxConnections) continue;
            if (uid != 0 && perUser[uid] >= options.maxConnectionsPerUser) continue;
            if (uid != 0) ++perUser[uid];
            QuotaConnection conn;
            conn.uid = uid;
            conn.deadline = Clock::now() + options.requestTimeout;
            const int key = fd.get();
            conn.fd = std::move(fd);
            connections.emplace(key, std::move(conn));
        }
    }

    // Sends what is left of the answer; false when done or failed.
    static bool Flush(QuotaConnection& conn) {
        while (conn.outPos < conn.out.size()) {
            const ssize_t n = ::send(conn.fd.get(), conn.out.data() + conn.outPos,
                                     conn.out.size() - conn.outPos, MSG_NOSIGNAL);
            if (n > 0) {
                conn.outPos += static_cast<std::size_t>(n);
                continue;
            }
            // Returns true only on EAGAIN, leaving out non-empty so Run polls for POLLOUT; a full
            // send or an error returns false and the caller closes.
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && errno == EAGAIN;
        }
        return false;
    }

    // Reads the request and answers it; false when the connection is done.
    bool Read(QuotaConnection& conn) {
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::recv(conn.fd.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            // Zero means the peer closed before sending a full line; other errors also end the
            // connection.
            if (n <= 0) return false;
            conn.in.append(buffer, static_cast<std::size_t>(n));
            const auto end = conn.in.find('\n');
            if (end == std::string::npos) {
                // Without a newline the buffer is capped; a peer streaming past MaxRequestBytes is
                // cut off at once instead of waiting for its deadline.
                if (conn.in.size() > quotahook::MaxRequestBytes) return false;
                continue;
            }
            quotahook::QuotaReply reply;
            // An unparseable line leaves reply default-constructed, which FormatReply turns into
            // the same reply as no match.
            if (const auto request = quotahook::ParseRequest(std::string_view(conn.in).substr(0, end)))
                reply = quotahook::ReplyTo(*figures.Current(), *request, conn.uid, options.groupsOf);
            conn.out = quotahook::FormatReply(reply);
            conn.in.clear();
            // Each connection answers one request: once Flush sends everything it returns false
            // and Run closes it.
            return Flush(conn);
        }
    }

    void Run() {
        std::vector<pollfd> fds;
        while (!stop) {
            fds.clear();
            fds.push_back({waker.ReadFd(), POLLIN, 0});
            fds.push_back({listener.get(), POLLIN, 0});
            auto next = Clock::time_point::max();
            for (const auto& [fd, conn] : connections) {
                // A connection waits for input until it has an answer, then only for writability,
                // so reading and writing never overlap.
                fds.push_back({fd, static_cast<short>(conn.out.empty() ? POLLIN : POLLOUT), 0});
                next = std::min(next, conn.deadline);
            }
            // With no connections poll blocks until the waker or listener fires; otherwise it
            // wakes by the earliest deadline.
            const int timeout = next == Clock::time_point::max() ? -1 : net::MillisLeft(next);
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno != EINTR) {
                    Log(LogCode::SystemError, "poll failed: " + net::ErrorText(errno));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            // Draining the waker keeps it from firing again, and stop is rechecked right after so
            // Stop never waits for another poll round.
            if (fds[0].revents != 0) waker.Drain();
            if (stop) break;
            std::vector<int> done;
            // Connection entries start at index 2, after the waker and listener.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto it = connections.find(fds[i].fd);
                if (it == connections.end()) continue;
                QuotaConnection& conn = it->second;
                const bool more = (fds[i].revents & (POLLERR | POLLNVAL))
                                      ? false
                                      : (conn.out.empty() ? Read(conn) : Flush(conn));
                if (!more) done.push_back(fds[i].fd);
            }
            // Closing is deferred so the map is not modified while the poll results are walked.
            for (const int fd : done) Close(fd);
            // New peers are accepted after closing, so freed slots count toward the limits at
            // once.
            if (fds[1].revents & POLLIN) Accept();
            const auto now = Clock::now();
            std::vector<int> late;
            for (const auto& [fd, conn] : connections)
                if (now >= conn.deadline) late.push_back(fd);
            // Expired connections are closed whether or not they were mid-request or mid-answer,
            // which bounds how long any peer holds a slot.
            for (const int fd : late) Close(fd);
        }
        connections.clear();
        perUser.clear();
    }

    // Nothing may escape the thread, or the whole service ends; after a
    // failure Samba's hooks get the file system's figures until a restart.
    void RunGuarded() {
        try {
            Run();
        } catch (const std::exception& e) {
            try {
                Log(LogCode::SystemError, std::string(e.what()) + "; the quota socket is closed");
            } catch (...) {
            }
        } catch (...) {
        }
        connections.clear();
        perUser.clear();
    }

    // A socket file left by a service that did not stop cleanly is removed;
    // anything else at the path stays and fails the start.
    Status ClearStaleSocket(const sockaddr_un& address) const {
        struct stat st {};
        if (::lstat(options.path.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            return Failure(Errno(options.path, errno));
        }
        if (!S_ISSOCK(st.st_mode)) return Failure(options.path + " exists and is not a socket");
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A successful connect means a live server owns the path, so it is left in place.
        if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return Failure(options.path + " is served by another process");
        if (::unlink(options.path.c_str()) != 0 && errno != ENOENT)
            return Failure(Errno(options.path, errno));
        return {};
    }
};

QuotaSocketServer::QuotaSocketServer(const QuotaFiguresPublisher& figures, Options options)
    : m_impl(std::make_unique<Impl>(figures, std::move(options))) {}

QuotaSocketServer::~QuotaSocketServer() { Stop(); }

Status QuotaSocketServer::Start() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) return {};
    const std::string& path = d.options.path;
    const std::string cannot = "cannot serve the quota socket " + path + ": ";
    if (!d.waker.Valid()) return Failure(cannot + "no wake-up pipe");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Requiring size strictly below sun_path keeps a terminating zero from the zeroed address; a
    // path filling all of sun_path is rejected.
    if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path)
        return Failure(cannot + "not an absolute path of at most " +
                       std::to_string(sizeof address.sun_path - 1) + " bytes");
    std::memcpy(address.sun_path, path.data(), path.size());
    if (Status cleared = d.ClearStaleSocket(address); !cleared) return Failure(cannot + cleared.error());

    d.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Every local user connects (smbd runs dfree as the connected user); the
    // peer's credentials limit what it learns. bind() applies the umask, so
    // the socket is created narrower and widened once it is ours.
    struct stat st {};
    if (!d.listener ||
        ::bind(d.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(d.listener.get(), 64) != 0) {
        const int error = errno;
        // Only a listener that may have bound the path unlinks it; a failed socket() leaves any
        // file there alone.
        if (d.listener) ::unlink(path.c_str());
        d.listener.reset();
        return Failure(cannot + std::strerror(error));
    }
    d.socketDevice = st.st_dev;
    d.socketInode = st.st_ino;
    d.stop = false;
    // The capture of d by reference stays valid because Impl lives behind m_impl until after Stop
    // joins the thread.
    d.thread = std::thread([&d] { d.RunGuarded(); });
    return {};
}

void QuotaSocketServer::Stop() {
    Impl& d = *m_impl;
    if (!d.thread.joinable()) return;
    d.stop = true;
    d.waker.Signal();
    d.thread.join();
    // Only our own socket: another service may have taken the path since.
    struct stat st {};
    // Comparing device and inode keeps Stop from deleting a socket another server created after
    // this one.
    if (::lstat(d.options.path.c_str(), &st) == 0 && st.st_dev == d.socketDevice &&
        st.st_ino == d.socketInode)
        ::unlink(d.options.path.c_str());
    d.listener.reset();
}

}  // namespace zentrav::service
