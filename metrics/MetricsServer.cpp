#include "metrics/MetricsServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/UniqueFd.h"
#include "core/WholeNumber.h"
#include "metrics/Exposition.h"
#include "metrics/HttpRequestHead.h"
#include "protocol/AllowList.h"
#include "protocol/Net.h"

namespace zentrav::metrics {
namespace {

namespace net = protocol::net;
using Clock = std::chrono::steady_clock;

// Scrapes yield the processor to the tick when both want it.
constexpr int kServerNice = 10;
// Requests answered on one connection before it is closed.
constexpr int kRequestsPerConnection = 16;
// After a last answer the peer gets this long to close its side; what it
// still sends is read and dropped (closing with unread input would reset
// the connection and could destroy the answer on its way).
constexpr std::chrono::milliseconds kLinger{1000};
constexpr std::size_t kLingerBytes = 64 * 1024;

// Lets one log entry of a kind through a minute and counts the ones held
// back.
class MinuteThrottle {
public:
    // Nothing when this entry is held back; otherwise the text to append to
    // it (empty, or how many were held back since the last one).
    std::optional<std::string> Pass(Clock::time_point now) {
        if (m_logged && now - m_last < std::chrono::minutes(1)) {
            ++m_skipped;
            return std::nullopt;
        }
        std::string heldBack;
        if (m_skipped > 0)
            heldBack = "\n(" + std::to_string(m_skipped) + " more in the last minute not logged)";
        m_logged = true;
        m_last = now;
        m_skipped = 0;
        return heldBack;
    }

private:
    bool m_logged = false;
    Clock::time_point m_last{};
    long m_skipped = 0;
};

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "";
    }
}

struct Answer {
    int status = 200;
    std::string contentType;  // empty: no body
    std::string body;
    bool headOnly = false;  // HEAD: the headers of the body, not the body
    bool close = false;
};

// The answer on the wire, headers in the order the endpoint has always
// sent them.
std::string Wire(const Answer& answer, std::chrono::milliseconds keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
    if (answer.headOnly) out += "Accept-Ranges: bytes\r\n";
    if (answer.close) out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
    if (!answer.close) {
        const auto seconds =
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(keepAlive).count());
        out += "Keep-Alive: timeout=" + std::to_string(seconds) +
               ", max=" + std::to_string(kRequestsPerConnection) + "\r\n";
    }
    out += "\r\n";
    if (!answer.headOnly) out += answer.body;
    return out;
}

Answer PlainAnswer(int status, std::string body) {
    Answer answer;
    answer.status = status;
    if (!body.empty()) answer.contentType = "text/plain";
    answer.body = std::move(body);
    answer.close = true;
    return answer;
}

std::string DurationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

struct Connection {
    enum class Stage {
        Head,    // reading a request head
        Body,    // skipping a request body
        Answer,  // sending an answer
        Linger,  // answered for the last time: reading and dropping until the peer closes
    };
    UniqueFd fd;
    std::uint32_t address = 0;
    std::string peer;
    Stage stage = Stage::Head;
    std::string in;  // never more than maxHeadBytes
    std::size_t bodyLeft = 0;
    std::string out;
    std::size_t outPos = 0;
    bool closeAfterAnswer = false;
    Answer afterBody;  // the answer given once the body has been skipped
    int answered = 0;
    bool heard = false;           // a byte of the current request arrived
    Clock::time_point since;      // the current stage began
    std::size_t lingerBytes = 0;  // dropped while lingering
};

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view setting) {
    while (!setting.empty() && setting.front() == ' ') setting.remove_prefix(1);
    while (!setting.empty() && setting.back() == ' ') setting.remove_suffix(1);
    const auto colon = setting.rfind(':');
    const std::string why = "MetricsListen \"" + std::string(setting) +
                            "\" is not an IPv4 address and a port, such as 127.0.0.1:9406";
    if (colon == std::string_view::npos) return Failure(why);
    std::uint32_t address = 0;
    if (!protocol::ParseIPv4(setting.substr(0, colon), address)) return Failure(why);
    const auto port = ParseWholeNumber(setting.substr(colon + 1),
                                       WholeNumberRule{WholeNumberRule::Blanks::Refused, false, 0, 65535});
    if (!port) return Failure(why);
    return ListenAddress{std::string(setting.substr(0, colon)), static_cast<int>(*port)};
}

struct MetricsServer::Impl {
    const SnapshotPublisher& publisher;
    const ServiceCounters& counters;
    Options options;
    HeadLimits limits;
    protocol::AllowList allow;
    UniqueFd listener;
    net::Waker waker;
    std::atomic<bool> stop{false};
    std::thread thread;
    int port = 0;

    // Server thread only.
    std::map<int, std::unique_ptr<Connection>> connections;
    std::map<std::uint32_t, int> perPeer;  // open connections per peer address

    // The entry families of the current snapshot, rendered by the first
    // scrape after a tick and reused until the next: a scraper that asks
    // often costs a copy, not a rendering.
    std::shared_ptr<const MetricsSnapshot> cachedSnapshot;
    std::shared_ptr<const std::string> cachedEntries;

    // Anyone can connect, so what peers cause is logged at most once a
    // minute per kind, the next entry telling how many were left out.
    enum Kind { kRefused, kPeerLimit, kFull, kOversized, kLate, kFailure, kKinds };
    std::array<MinuteThrottle, kKinds> throttles{};
    std::mutex throttleLock;  // Start logs too

    Impl(const SnapshotPublisher& p, const ServiceCounters& c, Options o)
        : publisher(p), counters(c), options(std::move(o)), allow(options.allowFrom) {
        limits.maxHeadBytes = options.maxHeadBytes;
        limits.maxHeaderLines = options.maxHeaderLines;
    }

    void Log(LogCode code, const std::string& detail) const {
        if (options.log) options.log(code, detail);
    }

    // May throw: the log itself may fail (the connection's answer is then a 500).
    void LogOnceAMinute(Kind kind, const std::string& detail) {
        std::optional<std::string> heldBack;
        {
            std::lock_guard guard(throttleLock);
            heldBack = throttles[kind].Pass(options.logClock ? options.logClock() : Clock::now());
        }
        if (heldBack)
            Log(kind == kFailure ? LogCode::SystemError : LogCode::RemoteSessionFailed,
                "MetricsServer.\n" + detail + *heldBack);
    }

    // For entries no answer can carry a failure of: a failing log is
    // logged as a failure instead, and nothing escapes.
    void LogQuietly(Kind kind, const std::string& detail) noexcept {
        try {
            LogOnceAMinute(kind, detail);
        } catch (...) {
            LogFailure(What(std::current_exception()));
        }
    }

    // Nothing may escape this: it runs where an exception already failed
    // the work, and the log itself may be what failed.
    void LogFailure(const std::string& what) noexcept {
        try {
            LogOnceAMinute(kFailure, what);
        } catch (...) {
            // The log failed too: there is nowhere left to report it.
        }
    }

    static std::string What(const std::exception_ptr& failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return "unknown exception";
    }

    // ---- answers ----------------------------------------------------------

    std::shared_ptr<const std::string> EntryText(const std::shared_ptr<const MetricsSnapshot>& snapshot) {
        if (snapshot != cachedSnapshot || !cachedEntries) {
            auto text = std::make_shared<std::string>();
            RenderEntryFamilies(snapshot.get(), *text);
            cachedEntries = std::move(text);
            cachedSnapshot = snapshot;
        }
        return cachedEntries;
    }

    Answer Route(const RequestHead& head) {
        Answer answer;
        const bool get = head.method == "GET" || head.method == "HEAD";
        if (get && head.path == "/metrics") {
            const std::shared_ptr<const std::string> entries = EntryText(publisher.Current());
            ExpositionInput input;
            input.counters = counters.Read();
            input.process = ReadProcessFigures();
            input.version = options.version;
            answer.body.reserve(entries->size() + 8192);
            answer.body += *entries;
            RenderServiceFamilies(input, answer.body);
            answer.contentType = std::string(ExpositionContentType);
        } else if (get && head.path == "/healthz") {
            const auto since = Clock::now() - publisher.LastTick();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
            answer.contentType = "text/plain";
            if (since <= 2 * options.tickInterval) {
                answer.body = "ok\n";
            } else {
                answer.status = 503;
                answer.body = "tick late: the last tick ended " + std::to_string(seconds) + " s ago\n";
            }
        } else {
            answer.status = 404;
        }
        answer.headOnly = head.method == "HEAD";
        return answer;
    }

    void StartAnswer(Connection& conn, Answer answer) {
        if (conn.answered + 1 >= kRequestsPerConnection) answer.close = true;
        conn.out = Wire(answer, options.readTimeout);
        conn.outPos = 0;
        conn.closeAfterAnswer = answer.close;
        conn.stage = Connection::Stage::Answer;
        conn.since = Clock::now();
    }

    // A failure while answering: a plain 500 that does not show it, logged.
    void AnswerFailure(Connection& conn, const std::exception_ptr& failure) {
        StartAnswer(conn, PlainAnswer(500, "internal error\n"));
        LogFailure(What(failure));
    }

    // ---- reading ----------------------------------------------------------

    // Parses what the connection has buffered and starts its answer when
    // the request is whole or cannot be. May throw (a failing log or
    // rendering): the caller answers 500 then.
    void TakeRequest(Connection& conn) {
        const HeadParse parse = ParseRequestHead(conn.in, limits);
        switch (parse.status) {
            case HeadStatus::Incomplete:
                return;
            case HeadStatus::Complete:
                break;
            case HeadStatus::BadRequest:
                return StartAnswer(conn, PlainAnswer(400, {}));
            case HeadStatus::BodyTooLarge:
                return StartAnswer(conn, PlainAnswer(413, {}));
            case HeadStatus::UriTooLong:
                LogOnceAMinute(kOversized, "request line from " + conn.peer + " longer than " +
                                               std::to_string(limits.maxHeadBytes) +
                                               " bytes; answered 414 and closed");
                return StartAnswer(conn, PlainAnswer(414, {}));
            case HeadStatus::HeadTooLarge:
                LogOnceAMinute(kOversized, "request head from " + conn.peer + " larger than " +
                                               std::to_string(limits.maxHeadBytes) +
                                               " bytes; answered 431 and closed");
                return StartAnswer(conn, PlainAnswer(431, {}));
            case HeadStatus::TooManyHeaders:
                LogOnceAMinute(kOversized, "request head from " + conn.peer + " has more than " +
                                               std::to_string(limits.maxHeaderLines) +
                                               " header lines; answered 431 and closed");
                return StartAnswer(conn, PlainAnswer(431, {}));
        }
        const RequestHead& head = parse.head;
        conn.in.erase(0, head.headBytes);
        const std::size_t buffered = std::min(head.bodyBytes, conn.in.size());
        conn.in.erase(0, buffered);
        conn.bodyLeft = head.bodyBytes - buffered;
        Answer answer = Route(head);
        answer.close = answer.close || head.close || head.unreadBody;
        if (conn.bodyLeft > 0) {
            // Answered once the body has been skipped, so its bytes are not
            // taken for the next request.
            conn.stage = Connection::Stage::Body;
            conn.afterBody = std::move(answer);
            return;
        }
        StartAnswer(conn, std::move(answer));
    }

    // False when the peer closed or failed.
    bool Read(Connection& conn) {
        if (conn.stage == Connection::Stage::Linger) {
            std::array<char, 16 * 1024> dropped;
            const ssize_t n = ::recv(conn.fd.get(), dropped.data(), dropped.size(), MSG_DONTWAIT);
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            conn.lingerBytes += static_cast<std::size_t>(n);
            return n > 0 && conn.lingerBytes < kLingerBytes;
        }
        if (conn.stage == Connection::Stage::Body) {
            std::array<char, 4096> body;
            const ssize_t n =
                ::recv(conn.fd.get(), body.data(), std::min(body.size(), conn.bodyLeft), MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EINTR;
            conn.bodyLeft -= static_cast<std::size_t>(n);
            if (conn.bodyLeft == 0) StartAnswer(conn, std::move(conn.afterBody));
            return true;
        }
        // The buffer never grows past the head limit: what does not fit is
        // left in the socket until the head is answered.
        const std::size_t used = conn.in.size();
        const std::size_t room = limits.maxHeadBytes - std::min(used, limits.maxHeadBytes);
        if (room == 0) return true;
        conn.in.resize(used + room);
        const ssize_t n = ::recv(conn.fd.get(), conn.in.data() + used, room, MSG_DONTWAIT);
        conn.in.resize(used + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        conn.heard = true;
        TakeRequest(conn);
        return true;
    }

    // ---- writing ----------------------------------------------------------

    // False when the connection failed.
    bool Flush(Connection& conn) {
        while (conn.outPos < conn.out.size()) {
            const ssize_t n = ::send(conn.fd.get(), conn.out.data() + conn.outPos,
                                     conn.out.size() - conn.outPos, MSG_NOSIGNAL);
            if (n > 0) {
                conn.outPos += static_cast<std::size_t>(n);
                conn.since = Clock::now();  // a large answer to a slow link is not cut off while it moves
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            return false;
        }
        std::string().swap(conn.out);
        conn.outPos = 0;
        ++conn.answered;
        conn.since = Clock::now();
        if (conn.closeAfterAnswer) {
            ::shutdown(conn.fd.get(), SHUT_WR);
            conn.stage = Connection::Stage::Linger;
            return true;
        }
        conn.stage = Connection::Stage::Head;
        conn.heard = !conn.in.empty();
        TakeRequest(conn);  // a request sent before the answer
        return conn.stage != Connection::Stage::Answer || Flush(conn);
    }

    // ---- connections ------------------------------------------------------

    void Close(int fd) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        if (--perPeer[it->second->address] <= 0) perPeer.erase(it->second->address);
        connections.erase(it);  // closes the socket
    }

    // The connection that makes room for a new one when all slots are
    // taken: one lingering after its last answer, else the one waiting
    // longest for its request. One being answered keeps its slot.
    int Evictable() const {
        int victim = -1;
        Clock::time_point oldest = Clock::time_point::max();
        for (const auto& [fd, conn] : connections) {
            if (conn->stage == Connection::Stage::Answer) continue;
            const auto rank =
                conn->stage == Connection::Stage::Linger ? Clock::time_point::min() : conn->since;
            if (victim < 0 || rank < oldest) {
                victim = fd;
                oldest = rank;
            }
        }
        return victim;
    }

    // Whether address may open one more connection; its connections that
    // had their last answer make room first.
    bool RoomForPeer(std::uint32_t address) {
        const auto count = perPeer.find(address);
        if (count == perPeer.end() || count->second < options.maxConnectionsPerPeer) return true;
        for (const auto& [fd, conn] : connections) {
            if (conn->address == address && conn->stage == Connection::Stage::Linger) {
                Close(fd);
                return true;
            }
        }
        return false;
    }

    void Accept() {
        for (int round = 0; round < 64; ++round) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            UniqueFd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) return;
            const std::uint32_t address = net::AddressOf(from);
            const std::string peer = protocol::FormatIPv4(address);
            if (!RoomForPeer(address)) {
                LogQuietly(kPeerLimit, "connection from " + peer +
                                           " closed: " + std::to_string(options.maxConnectionsPerPeer) +
                                           " connections from that address are open");
                continue;  // closes the socket
            }
            if (static_cast<int>(connections.size()) >= options.maxConnections) {
                const int victim = Evictable();
                if (victim < 0) {
                    LogQuietly(kFull, "connection from " + peer +
                                          " closed: " + std::to_string(options.maxConnections) +
                                          " connections are being answered");
                    continue;
                }
                LogQuietly(kFull, "connection from " + connections[victim]->peer + " closed for a new one (" +
                                      std::to_string(options.maxConnections) + " connections open)");
                Close(victim);
            }
            auto conn = std::make_unique<Connection>();
            const int key = fd.get();
            conn->fd = std::move(fd);
            conn->address = address;
            conn->peer = peer;
            conn->since = Clock::now();
            Connection& added = *conn;
            connections.emplace(key, std::move(conn));
            ++perPeer[address];
            // The peer is judged before a byte of it is read: outside
            // AllowFrom it gets its refusal and nothing it sends is kept.
            try {
                if (!allow.Allows(address)) {
                    StartAnswer(added, PlainAnswer(403, "forbidden\n"));
                    LogOnceAMinute(kRefused, "request from " + peer + " refused: not in AllowFrom");
                }
            } catch (...) {
                AnswerFailure(added, std::current_exception());
            }
            if (added.stage == Connection::Stage::Answer && !Flush(added)) Close(key);
        }
    }

    // When the connection's current stage runs out.
    Clock::time_point Deadline(const Connection& conn) const {
        switch (conn.stage) {
            case Connection::Stage::Head:
                return conn.since + (conn.heard ? options.requestTimeout : options.readTimeout);
            case Connection::Stage::Body:
                return conn.since + options.requestTimeout;
            case Connection::Stage::Answer:
                return conn.since + options.writeTimeout;
            case Connection::Stage::Linger:
                return conn.since + kLinger;
        }
        return conn.since;
    }

    // Closes the connections whose stage ran out; the next deadline.
    Clock::time_point CheckDeadlines(Clock::time_point now) {
        auto next = Clock::time_point::max();
        std::vector<int> late;
        for (const auto& [fd, conn] : connections) {
            const auto deadline = Deadline(*conn);
            if (now < deadline) {
                next = std::min(next, deadline);
                continue;
            }
            late.push_back(fd);
            if (conn->stage == Connection::Stage::Answer) {
                LogQuietly(kLate, "answer to " + conn->peer + " not taken for " +
                                      DurationText(options.writeTimeout) + "; closed");
            } else if (conn->stage == Connection::Stage::Body ||
                       (conn->stage == Connection::Stage::Head && conn->heard)) {
                LogQuietly(kLate, "request from " + conn->peer + " not complete within " +
                                      DurationText(options.requestTimeout) + "; closed");
            }
        }
        for (const int fd : late) Close(fd);
        return next;
    }

    // One connection's events; false when it is to be closed.
    bool Serve(Connection& conn, short revents) {
        try {
            if (revents & (POLLERR | POLLNVAL)) return false;
            if (conn.stage == Connection::Stage::Answer) {
                if (revents & POLLHUP) return false;
                return !(revents & POLLOUT) || Flush(conn);
            }
            if (!(revents & (POLLIN | POLLHUP))) return true;
            if (!Read(conn)) return false;
            return conn.stage != Connection::Stage::Answer || Flush(conn);
        } catch (...) {
            if (conn.stage == Connection::Stage::Answer || conn.stage == Connection::Stage::Linger) {
                LogFailure(What(std::current_exception()));
                return false;
            }
            AnswerFailure(conn, std::current_exception());
            return Flush(conn);
        }
    }

    void Run() {
        if (options.serving) options.serving();
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kServerNice);
        std::vector<pollfd> fds;
        auto nextCheck = Clock::now();
        while (!stop) {
            fds.clear();
            fds.push_back({waker.ReadFd(), POLLIN, 0});
            fds.push_back({listener.get(), POLLIN, 0});
            for (const auto& [fd, conn] : connections) {
                const short events = conn->stage == Connection::Stage::Answer ? POLLOUT : POLLIN;
                fds.push_back({fd, events, 0});
            }
            const int timeout = nextCheck == Clock::time_point::max() ? -1 : net::MillisLeft(nextCheck);
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno != EINTR) {
                    LogFailure("poll failed: " + net::ErrorText(errno));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            if (fds[0].revents != 0) waker.Drain();
            if (stop) break;
            std::vector<int> toClose;
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto it = connections.find(fds[i].fd);
                if (it != connections.end() && !Serve(*it->second, fds[i].revents))
                    toClose.push_back(fds[i].fd);
            }
            for (const int fd : toClose) Close(fd);
            if (fds[1].revents & POLLIN) Accept();
            nextCheck = CheckDeadlines(Clock::now());
        }
        connections.clear();
        perPeer.clear();
    }

    // The server thread's entry: nothing may escape it, or the whole
    // service ends. After a failure the metrics port is no longer served
    // until the service restarts; the log says why.
    void RunGuarded() {
        try {
            Run();
            return;
        } catch (...) {
            const std::string what = What(std::current_exception());
            try {
                Log(LogCode::SystemError, "MetricsServer.\n" + what + "; the metrics port is closed");
            } catch (...) {
                // The log failed too: there is nowhere left to report it.
            }
        }
        connections.clear();
        perPeer.clear();
        listener.reset();
    }
};

MetricsServer::MetricsServer(const SnapshotPublisher& publisher, const ServiceCounters& counters,
                             Options options)
    : m_impl(std::make_unique<Impl>(publisher, counters, std::move(options))) {}

MetricsServer::~MetricsServer() { Stop(); }

Status MetricsServer::Start() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) return {};
    const ListenAddress& at = d.options.address;
    const std::string where = at.port == 0 ? at.host : at.host + ":" + std::to_string(at.port);
    if (!d.waker.Valid()) return Failure("cannot listen for metrics on " + where + ": no wake-up pipe");
    std::uint32_t host = 0;
    if (!protocol::ParseIPv4(at.host, host))
        return Failure("cannot listen for metrics on " + where + ": not an IPv4 address");
    d.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in address = net::MakeAddress(host, at.port);
    socklen_t length = sizeof address;
    if (!d.listener.valid() ||
        ::setsockopt(d.listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(d.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(d.listener.get(), 64) != 0 ||
        ::getsockname(d.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        d.listener.reset();
        return Failure("cannot listen for metrics on " + where + ": " + std::strerror(error));
    }
    d.port = ntohs(address.sin_port);
    for (const std::string& bad : d.allow.BadEntries())
        d.Log(LogCode::RemoteSessionFailed,
              "MetricsServer.\nAllowFrom entry \"" + bad + "\" is not an IPv4 address or range; ignored.");
    d.stop = false;
    d.thread = std::thread([&d] { d.RunGuarded(); });
    return {};
}

void MetricsServer::Stop() {
    Impl& d = *m_impl;
    if (!d.thread.joinable()) return;
    d.stop = true;
    d.waker.Signal();
    d.thread.join();
    d.listener.reset();
}

int MetricsServer::Port() const { return m_impl->port; }

}  // namespace zentrav::metrics
