// Small POSIX socket helpers shared by the protocol's client and the
// service's servers. Implementation detail: the public client headers do not
// include this file.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Result.h"
#include "core/UniqueFd.h"

namespace zentrav::protocol::net {

// A pipe whose read end polls readable once Signal() was called; lets
// another thread interrupt a poll() wait. Signal is async-signal-safe.
class Waker {
public:
    Waker();
    [[nodiscard]] bool Valid() const { return m_read.valid() && m_write.valid(); }
    [[nodiscard]] int ReadFd() const { return m_read.get(); }
    void Signal() const;
    void Drain() const;

private:
    UniqueFd m_read;
    UniqueFd m_write;
};

[[nodiscard]] bool SetNonBlocking(int fd);
[[nodiscard]] std::string ErrorText(int errorNumber);
// sockaddr_in for a dotted address (host order) and port.
[[nodiscard]] sockaddr_in MakeAddress(std::uint32_t address, int port);
// Host-order IPv4 of a peer.
[[nodiscard]] std::uint32_t AddressOf(const sockaddr_in& address);
// Resolves a host name or dotted text to one host-order IPv4 address.
[[nodiscard]] Result<std::uint32_t> Resolve(const std::string& host);
// Port text to a number in 1..65535 (0 on failure).
[[nodiscard]] int PortNumber(std::string_view text);

using Clock = std::chrono::steady_clock;
// Milliseconds left until deadline for poll(), never negative.
[[nodiscard]] int MillisLeft(Clock::time_point deadline);

}  // namespace zentrav::protocol::net
