/*
 * Implements the small socket helpers: a pipe-based waker, error text, host- and network-order
 * address conversion, name resolution, port parsing and poll timeouts.
 */
#include "protocol/Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/AllowList.h"

namespace zentrav::protocol::net {

Waker::Waker() {
    int fds[2];
    // Both ends are non-blocking so Signal never blocks on a full pipe and Drain stops once it is
    // empty; if pipe2 fails, both stay invalid.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read.reset(fds[0]);
        m_write.reset(fds[1]);
    }
}

void Waker::Signal() const {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_write.get(), &byte, 1);
}

void Waker::Drain() const {
    char buffer[64];
    while (::read(m_read.get(), buffer, sizeof buffer) > 0) {
    }
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string ErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling buffer, so the text is copied
    // from its return value.
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

sockaddr_in MakeAddress(std::uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

std::uint32_t AddressOf(const sockaddr_in& address) { return ntohl(address.sin_addr.s_addr); }

Result<std::uint32_t> Resolve(const std::string& host) {
    std::uint32_t address = 0;
    // Dotted text is used directly; otherwise only IPv4 results are requested and the first is
    // taken.
    if (ParseIPv4(host, address)) return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        return Failure(std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc));
    }
    address = AddressOf(*reinterpret_cast<const sockaddr_in*>(result->ai_addr));
    ::freeaddrinfo(result);
    return address;
}

int PortNumber(std::string_view text) {
    // At most five digits, so the sum cannot overflow; "0" and "70000" both give 0.
    if (text.empty() || text.size() > 5) return 0;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (c - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // duration_cast truncates, so one is added to avoid waking just before the deadline: 5.7 ms
    // left gives 5, then 6. Less than one millisecond counts as time up.
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left) + 1;
}

}  // namespace zentrav::protocol::net
