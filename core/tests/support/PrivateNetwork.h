// Test support: a network namespace of the test's own, with only a loopback
// interface, for a test that must use a fixed port (the default 4006, say)
// which another program of this host, an installed service among them, may
// hold. Needs root; a test skips with failure() when it is not ok().
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zentrav::testing {

// While the object lives, the calling thread, and every process it starts,
// is in the new namespace; its sockets and the programs started there stay
// in it after the thread goes back.
class PrivateNetwork {
public:
    PrivateNetwork() {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0) {
            m_failure = Why("cannot keep the namespace to come back to");
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            m_failure = Why("cannot make a network namespace (root only)");
            ::close(m_home);
            m_home = -1;
            return;
        }
        // A new namespace has its loopback down: 127.0.0.1 answers nothing.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (up) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        if (!up) m_failure = Why("cannot bring up the loopback interface");
        if (fd >= 0) ::close(fd);
    }

    ~PrivateNetwork() {
        if (m_home < 0) return;
        (void)::setns(m_home, CLONE_NEWNET);
        ::close(m_home);
    }

    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    [[nodiscard]] bool ok() const { return m_failure.empty(); }
    [[nodiscard]] const std::string& failure() const { return m_failure; }

private:
    static std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

    int m_home = -1;
    std::string m_failure;
};

}  // namespace zentrav::testing
