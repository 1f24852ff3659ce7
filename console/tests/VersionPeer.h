// A scripted peer on a loopback listener: answers the first connection's
// "read ver" with the given version, or stays silent when it is empty, and
// holds the connection until the other side closes it.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "core/UniqueFd.h"
#include "protocol/Protocol.h"

namespace zentrav::console::testing {

class VersionPeer {
public:
    // Listens on listening, or on a free port of 127.0.0.1 when it is empty.
    explicit VersionPeer(std::string version, UniqueFd listening = UniqueFd())
        : m_version(std::move(version)), m_listen(std::move(listening)) {
        if (!m_listen) {
            m_listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(bind(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        m_port = ntohs(bound.sin_port);
        listen(m_listen.get(), 4);
        m_thread = std::thread([this] {
            const UniqueFd connection(accept(m_listen.get(), nullptr, nullptr));
            if (!connection) return;
            char buffer[512];
            if (read(connection.get(), buffer, sizeof buffer) <= 0) return;
            if (!m_version.empty()) {
                const std::string out = protocol::ProtectLine("old|read ver|\"" + m_version + "\"") +
                                        protocol::ProtectLine("old|read ver|read ver end");
                (void)!write(connection.get(), out.data(), out.size());
            }
            while (read(connection.get(), buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~VersionPeer() {
        shutdown(m_listen.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    VersionPeer(const VersionPeer&) = delete;
    VersionPeer& operator=(const VersionPeer&) = delete;
    [[nodiscard]] int Port() const { return m_port; }

private:
    std::string m_version;
    UniqueFd m_listen;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace zentrav::console::testing
