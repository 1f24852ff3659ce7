// Small POSIX socket helpers shared by the protocol's client and the
// service's servers. Implementation detail: the public client headers do not
// include this file.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zentrav::protocol::net {

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int Get() const { return m_fd; }
    [[nodiscard]] bool Valid() const { return m_fd >= 0; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// A pipe whose read end polls readable once Signal() was called; lets
// another thread interrupt a poll() wait. Signal is async-signal-safe.
class Waker {
public:
    Waker();
    [[nodiscard]] bool Valid() const { return m_read.Valid() && m_write.Valid(); }
    [[nodiscard]] int ReadFd() const { return m_read.Get(); }
    void Signal() const;
    void Drain() const;

private:
    Fd m_read;
    Fd m_write;
};

[[nodiscard]] bool SetNonBlocking(int fd);
[[nodiscard]] std::string ErrorText(int errorNumber);
// sockaddr_in for a dotted address (host order) and port.
[[nodiscard]] sockaddr_in MakeAddress(std::uint32_t address, int port);
// Host-order IPv4 of a peer.
[[nodiscard]] std::uint32_t AddressOf(const sockaddr_in& address);
// Resolves a host name or dotted text to one IPv4 address; false with error set.
[[nodiscard]] bool Resolve(const std::string& host, std::uint32_t& address, std::string& error);
// Port text to a number in 1..65535 (0 on failure).
[[nodiscard]] int PortNumber(std::string_view text);

using Clock = std::chrono::steady_clock;
// Milliseconds left until deadline for poll(), never negative.
[[nodiscard]] int MillisLeft(Clock::time_point deadline);

}  // namespace zentrav::protocol::net
