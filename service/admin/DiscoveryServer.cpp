/*
 * Answers UDP discovery requests on the service port from a single listener thread. Start checks
 * the port and bind address, rebuilds the allow list from ctx.allowFrom, binds a datagram socket
 * and starts the thread. Stop sets the stop flag and signals the waker so the blocking poll
 * returns, then joins the thread and closes the socket. For each datagram the thread drops peers
 * outside the allow list, parses the request, calls the optional beforeReply hook, applies a
 * per-source rate limit and sends a reply carrying the host name and version text. Apart from stop
 * and the waker, Impl's state is touched by Start before the thread runs and by the listener
 * thread afterwards.
 */
#include "admin/DiscoveryServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/LogThrottle.h"
#include "base/ServiceContext.h"
#include "core/LogCode.h"
#include "core/UniqueFd.h"
#include "protocol/AllowList.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::service {

namespace net = protocol::net;

struct DiscoveryServer::Impl {
    ServiceContext& ctx;
    Options options;
    protocol::AllowList allow;  // from ctx.allowFrom at Start
    UniqueFd socket;
    net::Waker waker;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Addresses already logged as refused. The set is cleared at each Start and capped at 1024
    // entries; once it is full, further refused addresses go unlogged.
    std::set<std::uint32_t> refusedLogged;  // listener thread only

    // The source of a call can be forged and a reply is about twice its
    // size, so each source address gets at most kRepliesPerSecond replies a
    // second: the service cannot be made to flood a third party. Listener
    // thread only.
    static constexpr int kRepliesPerSecond = 5;
    // Cap on recentReplies. Once it is reached, stale windows are purged, and new sources are
    // refused until room frees up.
    static constexpr std::size_t kTrackedSources = 4096;
    struct Window {
        net::Clock::time_point start;
        int replies = 0;
    };
    std::unordered_map<std::uint32_t, Window> recentReplies;

    // Failed sends are logged at most once a minute, the next entry telling
    // how many were left out.
    // Failures that repeat in the loop are logged once a minute.
    LogThrottle sendFailures;
    LogThrottle pollFailures;

    Impl(ServiceContext& c, Options o) : ctx(c), options(std::move(o)) {}

    void Log(LogCode code, const std::string& detail) const {
        if (ctx.log != nullptr) ctx.log->WriteLog(code, detail);
    }

    // Uses a fixed one-second window per source. The first reply opens a window with count 1 and
    // each later one increments it, so replies one to five within that second pass and the sixth
    // is refused. A call arriving a second or more after the window start opens a fresh window.
    bool MayReply(std::uint32_t source, net::Clock::time_point now) {
        const auto second = std::chrono::seconds(1);
        if (const auto it = recentReplies.find(source);
            it != recentReplies.end() && now - it->second.start < second) {
            if (it->second.replies >= kRepliesPerSecond) return false;
            ++it->second.replies;
            return true;
        }
        // Only an unknown source or one whose window has expired reaches this point, so purging
        // happens only when a new window would grow a full map.
        if (recentReplies.size() >= kTrackedSources) {
            std::erase_if(recentReplies,
                          [&](const auto& entry) { return now - entry.second.start >= second; });
            // Calls from this many sources within one second: the rest wait.
            if (recentReplies.size() >= kTrackedSources && !recentReplies.contains(source)) return false;
        }
        recentReplies[source] = Window{now, 1};
        return true;
    }

    // sendFailures reports how many failures it held back since the last entry, and that count is
    // appended to the detail so it is not lost.
    void LogSendFailure(const std::string& error) {
        long heldBack = 0;
        if (!sendFailures.Allow(net::Clock::now(), &heldBack)) return;
        std::string detail = "IdUdpQuotaUDPRead(ZentravAS Server Call)\n" + error;
        if (heldBack > 0) detail += "\n(" + std::to_string(heldBack) + " more in the last minute not logged)";
        Log(LogCode::RemoteSessionFailed, detail);
    }

    // After a failing poll the listener waits a moment instead of spinning.
    void PollFailed(int error) {
        if (pollFailures.Allow(net::Clock::now()))
            Log(LogCode::SystemError, "DiscoveryServer.\npoll failed: " + net::ErrorText(error));
        // Sleeps whether or not the entry was logged, so a poll that keeps failing runs at most
        // about ten times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The thread's entry: nothing may escape it, or the whole service ends.
    void RunGuarded() {
        // After a caught exception the thread returns and discovery stays down until Stop and
        // Start; Stop still joins the finished thread.
        try {
            Run();
        } catch (const std::exception& e) {
            Log(LogCode::SystemError, std::string("DiscoveryServer.\n") + e.what());
        } catch (...) {
            Log(LogCode::SystemError, "DiscoveryServer.\nunknown exception; discovery stopped");
        }
    }

    void Run() {
        // 64 KiB holds any UDP datagram, so recvfrom never truncates a request.
        std::vector<char> buffer(65536);
        const int port = net::PortNumber(ctx.port);
        // A replyPort of 0 sends replies to the service port. The sender's source port is never
        // used as the reply port.
        const int replyPort = options.replyPort != 0 ? options.replyPort : port;
        while (!stop) {
            pollfd fds[2] = {{socket.get(), POLLIN, 0}, {waker.ReadFd(), POLLIN, 0}};
            // With an infinite timeout, only a datagram, the waker or a signal ends the wait.
            // EINTR retries silently, and other errors go through PollFailed.
            if (::poll(fds, 2, -1) < 0) {
                if (errno != EINTR) PollFailed(errno);
                continue;
            }
            // Draining first keeps the waker from reporting ready on every later poll. Stop is
            // then checked before reading, so it is honoured even when a datagram is waiting.
            if (fds[1].revents != 0) waker.Drain();
            if (stop) break;
            if (!(fds[0].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // MSG_DONTWAIT keeps a readiness report with no datagram behind it from blocking the
            // loop, where it could not see stop. Such a failed read is simply skipped.
            const ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;
            const std::uint32_t peer = net::AddressOf(from);
            if (!allow.Allows(peer)) {
                // One entry per refused address, so a flood cannot fill the log.
                if (refusedLogged.size() < 1024 && refusedLogged.insert(peer).second) {
                    Log(LogCode::RemoteSessionFailed,
                        "IdUdpQuotaUDPRead(ZentravAS Server Call)\nrequest from " +
                            protocol::FormatIPv4(peer) + " refused: not in AllowFrom");
                }
                continue;
            }
            try {
                const auto caller = protocol::ParseDiscoveryRequest(
                    std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                if (!caller) continue;
                // The hook sees every well-formed request from an allowed peer, including ones the
                // rate limit then drops.
                if (options.beforeReply)
                    options.beforeReply(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                // The rate limit is checked after parsing, so malformed datagrams use up no reply
                // budget.
                if (!MayReply(peer, net::Clock::now())) continue;
                const std::string reply = protocol::BuildDiscoveryReply(ctx.hostName, protocol::VersionText);
                const sockaddr_in to = net::MakeAddress(peer, replyPort);
                if (::sendto(socket.get(), reply.data(), reply.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
                    LogSendFailure(net::ErrorText(errno));
                }
            } catch (const std::exception& e) {
                // An exception from one datagram is logged, and the loop carries on with the next.
                Log(LogCode::RemoteSessionFailed,
                    std::string("IdUdpQuotaUDPRead(ZentravAS Server Call)\n") + e.what());
            }
        }
    }
};

DiscoveryServer::DiscoveryServer(ServiceContext& ctx) : DiscoveryServer(ctx, Options{}) {}

DiscoveryServer::DiscoveryServer(ServiceContext& ctx, Options options)
    : m_impl(std::make_unique<Impl>(ctx, std::move(options))) {}

DiscoveryServer::~DiscoveryServer() { Stop(); }

Status DiscoveryServer::Start() {
    Impl& d = *m_impl;
    // A second Start while running succeeds without rebinding or reloading the allow list.
    if (d.thread.joinable()) return {};
    const int port = net::PortNumber(d.ctx.port);
    std::uint32_t bindAddress = 0;
    // Port 0 is refused, as is a bind address that does not parse as IPv4.
    if (port == 0 || !protocol::ParseIPv4(d.options.bindAddress, bindAddress))
        return Failure("bad discovery address " + d.options.bindAddress + ":" + d.ctx.port);
    if (!d.waker.Valid()) return Failure("cannot create the discovery wake-up pipe");
    d.allow = protocol::AllowList(d.ctx.allowFrom);
    d.refusedLogged.clear();
    d.socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = net::MakeAddress(bindAddress, port);
    if (!d.socket.valid() ||
        ::bind(d.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before reset, whose close could overwrite it.
        const int error = errno;
        d.socket.reset();
        return Failure("cannot listen on UDP port " + d.ctx.port + ": " + net::ErrorText(error));
    }
    // Cleared before the thread starts, so a flag left by an earlier Stop does not end the new
    // thread at once.
    d.stop = false;
    // The lambda holds a reference to Impl, which stays alive because the destructor calls Stop
    // and joins before m_impl is freed.
    d.thread = std::thread([&d] { d.RunGuarded(); });
    return {};
}

void DiscoveryServer::Stop() {
    Impl& d = *m_impl;
    if (!d.thread.joinable()) return;
    d.stop = true;
    d.waker.Signal();
    d.thread.join();
    // The socket is closed only after the join, so the listener never polls a closed or reused
    // descriptor.
    d.socket.reset();
}

}  // namespace zentrav::service
