/*
 * Finds services by sending one protected UDP discovery call, possibly to a broadcast address, and
 * collecting the replies that arrive before the collect time ends. Run binds the reply socket
 * first, sends from a separate broadcast-enabled socket, then polls the reply socket and the
 * cancel waker. Each reply datagram is parsed into a ServerEntry tagged with its sender's address.
 * SelectFoundServices then filters the collected answers by version and repeated address.
 */
#include "protocol/DiscoveryClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/UniqueFd.h"
#include "protocol/AllowList.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Net.h"
#include "protocol/Protocol.h"

namespace zentrav::protocol {

struct DiscoveryClient::CancelPipe {
    net::Waker waker;
};

DiscoveryClient::DiscoveryClient() : m_cancelPipe(std::make_unique<CancelPipe>()) {}
DiscoveryClient::~DiscoveryClient() = default;

void DiscoveryClient::Cancel() {
    m_cancelled = true;
    m_cancelPipe->waker.Signal();
}

Result<std::vector<ServerEntry>> DiscoveryClient::Run(
    const DiscoveryOptions& options, const std::function<void(const ServerEntry&)>& onReply) {
    const auto deadline = net::Clock::now() + options.collectTime;
    std::uint32_t target = 0;
    // The target must be dotted IPv4 text; no name lookup is done.
    if (!ParseIPv4(options.target, target)) {
        return Failure("bad target address " + options.target);
    }
    const int listenPort = options.listenPort != 0 ? options.listenPort : options.port;

    const UniqueFd listener(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return Failure(net::ErrorText(errno));
    }
    // Bound to any local address before the call goes out, so an early reply is not lost.
    const sockaddr_in any = net::MakeAddress(0, listenPort);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return Failure("cannot listen on UDP port " + std::to_string(listenPort) + ": " +
                       net::ErrorText(errno));
    }

    const UniqueFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!sender.valid() || ::setsockopt(sender.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return Failure(net::ErrorText(errno));
    }
    const std::string request = BuildDiscoveryRequest(options.ownHostName, options.requestName);
    const sockaddr_in to = net::MakeAddress(target, options.port);
    if (::sendto(sender.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        return Failure("cannot send the discovery call: " + net::ErrorText(errno));
    }
    std::vector<ServerEntry> answers;
    std::vector<char> buffer(65536);
    // Cancel stops collecting, but the answers gathered so far are still returned.
    while (!m_cancelled) {
        const int left = net::MillisLeft(deadline);
        if (left == 0) break;
        pollfd fds[2] = {{listener.get(), POLLIN, 0}, {m_cancelPipe->waker.ReadFd(), POLLIN, 0}};
        if (::poll(fds, 2, left) <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(listener.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        Result<ServerEntry> answer = ServerEntryFromDiscoveryReply(
            std::string_view(buffer.data(), static_cast<std::size_t>(n)), FormatIPv4(net::AddressOf(from)));
        // Datagrams that are not valid discovery replies are dropped silently.
        if (!answer) continue;
        if (onReply) onReply(answer.value());
        answers.push_back(std::move(answer).value());
    }
    return answers;
}

std::vector<ServerEntry> SelectFoundServices(const std::vector<ServerEntry>& answers,
                                             std::string_view lastListedAddress) {
    std::vector<ServerEntry> listed;
    std::string last(lastListedAddress);
    for (const ServerEntry& answer : answers) {
        // Only an address equal to the previously listed one is skipped, so repeats are removed
        // only when adjacent: with last listed A, answers A, B, B, A give B, A. An answer with a
        // rejected version neither lists nor updates last.
        if (answer.address == last) continue;
        if (!AcceptedVersion(answer.versionText)) continue;
        listed.push_back(answer);
        last = answer.address;
    }
    return listed;
}

}  // namespace zentrav::protocol
