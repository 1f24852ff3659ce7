// A scripted administration peer on loopback for console tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/RemoteSession.h"
#include "core/UniqueFd.h"
#include "protocol/Protocol.h"

namespace zentrav::console::testing {

// A scripted peer: serves connections one after another; for each request
// line, answer(line) gives the plain reply lines (protected on sending), an
// empty list to stay silent until the client gives up, or nullopt to keep
// reading.
class ScriptedPeer {
public:
    using Answer = std::function<std::optional<std::vector<std::string>>(const protocol::Line&)>;
    // Listens on address:port (port 0: any free one).
    explicit ScriptedPeer(Answer answer, const char* address = "127.0.0.1", int port = 0)
        : m_answer(std::move(answer)) {
        // The socket is opened close-on-exec and owned by m_listen, so it closes when the peer is
        // destroyed.
        m_listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Port 0 leaves the choice to the kernel; getsockname below reads back the port actually
        // bound, so Port() and Target() report the real number, not the 0 passed in.
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address, &sa.sin_addr);
        // A failed bind is recorded as a non-fatal test failure; construction still goes on and
        // starts the serving thread.
        EXPECT_EQ(bind(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        socklen_t length = sizeof sa;
        getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&sa), &length);
        m_port = ntohs(sa.sin_port);
        listen(m_listen.get(), 8);
        // The thread starts last, after the socket is bound and listening, because Serve uses
        // m_listen right away.
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer() {
        // Shutting down the listening socket makes the blocked accept in Serve fail, so Serve
        // returns and the join can finish; a connection still open keeps Serve reading until its
        // client closes it.
        shutdown(m_listen.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] protocol::ClientOptions Target(std::chrono::milliseconds limit) const {
        return protocol::ConnectionTo({"peer", "127.0.0.1", std::string(protocol::VersionText)}, m_port,
                                      "console1", limit);
    }
    // The count goes up as each connection is accepted, before any of its data is read.
    [[nodiscard]] int Connections() const { return m_connections; }
    [[nodiscard]] int Port() const { return m_port; }
    // Every request line received so far.
    [[nodiscard]] std::vector<protocol::Line> Received() const {
        // The lock is needed because Serve appends from its own thread; the caller gets a copy
        // taken under the lock.
        const std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void Serve() {
        while (true) {
            // The connection is served to the end before the next accept, so clients are handled
            // strictly one after another.
            const UniqueFd connection(accept(m_listen.get(), nullptr, nullptr));
            // An empty fd means accept failed, which is how the destructor's shutdown ends the
            // loop.
            if (!connection) return;
            ++m_connections;
            // A fresh splitter for each connection keeps a partial line from one connection out of
            // the next.
            protocol::LineSplitter splitter;
            std::vector<std::string> lines;
            char buffer[4096];
            // Once per connection: after the first reply has been sent, later lines are only
            // recorded.
            bool answered = false;
            // The loop ends on end of file or a read error, and the peer goes back to accepting.
            for (ssize_t n; (n = read(connection.get(), buffer, sizeof buffer)) > 0;) {
                // The list is cleared before each Feed, so each completed line is handled once.
                lines.clear();
                (void)splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
                for (const std::string& received : lines) {
                    // Lines are unprotected and split before they are recorded, so Received() and
                    // answer see plain request lines.
                    const protocol::Line line = protocol::SplitLine(protocol::UnprotectLine(received));
                    {
                        const std::lock_guard lock(m_mutex);
                        m_received.push_back(line);
                    }
                    if (answered) continue;
                    const auto replies = m_answer(line);
                    // nullopt keeps reading without marking the connection answered; an empty
                    // vector marks it answered and sends nothing, so the client waits until its
                    // own limit runs out.
                    if (!replies) continue;
                    answered = true;
                    std::string out;
                    // Each reply line is protected on its own, and all of them go out together in
                    // a single write.
                    for (const std::string& reply : *replies) out += protocol::ProtectLine(reply);
                    (void)!write(connection.get(), out.data(), out.size());
                }
            }
        }
    }

    Answer m_answer;
    UniqueFd m_listen;
    int m_port = 0;
    // Atomic because Serve increments it while the test thread reads it through Connections().
    std::atomic<int> m_connections{0};
    // Mutable so the const Received() can lock it; it guards m_received only.
    mutable std::mutex m_mutex;
    std::vector<protocol::Line> m_received;
    std::thread m_thread;
};

}  // namespace zentrav::console::testing
