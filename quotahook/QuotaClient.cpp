/*
 * Sends one request line to the quota service over a Unix stream socket and reads back one reply
 * line, all under a single deadline fixed at entry. The socket is non-blocking: connect is retried
 * on EAGAIN with short sleeps, and send and recv wait through Wait with whatever time is left, so
 * all stages share one budget. The request is built with FormatRequest and the reply read with
 * ParseReply; each way of failing returns a Failure with its reason instead of a reply.
 */
#include "quotahook/QuotaClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/UniqueFd.h"

namespace zentrav::quotahook {
namespace {

using Clock = std::chrono::steady_clock;

// The time left is clamped to 0 so poll returns at once instead of getting a negative, endless
// timeout; 0.7 ms left truncates to 0.
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until deadline; false when late or failed.
bool Wait(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // After EINTR the loop recomputes the time left, so interruptions never extend the
        // deadline.
        const int ready = ::poll(&p, 1, MillisLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

Result<QuotaReply> AskQuotaService(const std::string& socketPath, const QuotaRequest& request,
                                   std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const std::optional<std::string> line = FormatRequest(request);
    // A relative path or one with "..", a control character or too many bytes never reaches the
    // socket.
    if (!line) return Failure("the path cannot be asked about");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the path must be shorter than sun_path, so a terminating NUL
    // always remains after the copy.
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
        return Failure("socket path \"" + socketPath + "\" is too long");
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    // Non-blocking, so no call can wait past the deadline; UniqueFd closes the socket on every
    // return.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Failure(std::string("socket: ") + std::strerror(errno));
    // A Unix socket whose backlog is full refuses with EAGAIN without
    // starting the connection: try again shortly until the limit.
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EAGAIN && errno != EINTR)
            return Failure("connect " + socketPath + ": " + std::strerror(errno));
        // Between tries poll with no descriptors serves as a 5 ms sleep.
        if (MillisLeft(deadline) == 0) return Failure("connect " + socketPath + ": no room in time");
        ::poll(nullptr, 0, 5);
    }
    std::size_t sent = 0;
    while (sent < line->size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the helper.
        const ssize_t n = ::send(fd.get(), line->data() + sent, line->size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!Wait(fd.get(), POLLOUT, deadline)) return Failure("the service took no request in time");
        } else {
            return Failure(std::string("send: ") + std::strerror(errno));
        }
    }
    std::string reply;
    char buffer[256];
    for (;;) {
        // Only the first line counts; any bytes after its line feed are ignored.
        const auto end = reply.find('\n');
        if (end != std::string::npos) {
            const std::optional<QuotaReply> parsed = ParseReply(std::string_view(reply).substr(0, end));
            if (!parsed) return Failure("the service's reply is garbled");
            return *parsed;
        }
        // The longest valid reply, "entry " plus three 20-digit numbers and a flag, is 70 bytes;
        // this check before each recv keeps the buffer under 512 bytes.
        if (reply.size() > 256) return Failure("the service's reply is too long");
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // End of stream before a line feed means no reply, even if some bytes came.
            return Failure("the service closed the connection without a reply");
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!Wait(fd.get(), POLLIN, deadline)) return Failure("no reply in time");
        } else {
            return Failure(std::string("recv: ") + std::strerror(errno));
        }
    }
}

}  // namespace zentrav::quotahook
