// A real ZentravService for console tests: build/bin/ZentravService copied
// into a throw-away installation root (own Port and PidFile), started in the
// background and stopped with SIGTERM.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "console/RemoteSession.h"
#include "core/RecordTable.h"
#include "core/UniqueFd.h"
#include "protocol/Protocol.h"

// Declared here so the spawned service gets this process's environment through posix_spawn.
extern char** environ;

namespace zentrav::console::testing {

using namespace std::chrono_literals;

using zentrav::testing::PortAccepts;

// A real service in its own installation root; stopped with SIGTERM.
class RealService {
public:
    RealService() {
        // The built binary is copied into the root's bin, so the service runs inside the
        // throw-away installation rather than the build folder.
        std::filesystem::copy_file(zentrav::testing::BinDir() + "/ZentravService",
                                   m_root.Path("bin/ZentravService"));
    }
    ~RealService() { Stop(); }
    [[nodiscard]] const zentrav::testing::TempRoot& Root() const { return m_root; }

    void WriteTable(std::string_view relative, const RecordTable& table) const {
        // Writes the table's text form under the root. The tests call it before Start so the
        // service finds the files when it starts.
        zentrav::testing::WriteFile(m_root.Path(relative), table.SaveToText());
    }

    // Spawns the service with stdin from /dev/null and stdout to service.out, which each start
    // truncates. It then checks the root's port every 10 ms for up to 10 s. On timeout, the
    // service's output goes into the failure message.
    [[nodiscard]] bool Start() {
        const std::string program = m_root.Path("bin/ZentravService");
        const std::string out = m_root.Path("service.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns an error number rather than setting errno. Nonzero means there is no
        // child to wait for.
        if (spawned != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!PortAccepts(m_root.Port())) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "service did not listen: " << zentrav::testing::ReadFile(out);
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    void Stop() { (void)zentrav::testing::StopProcess(m_pid); }

    [[nodiscard]] protocol::ClientOptions Target() const {
        // Points at loopback on the root's port, with the protocol's own version text, client name
        // "console1" and the TableExchangeLimit time limit.
        return protocol::ConnectionTo({"service", "127.0.0.1", std::string(protocol::VersionText)},
                                      m_root.Port(), "console1", TableExchangeLimit);
    }

private:
    zentrav::testing::TempRoot m_root;
    // Stays -1 until Start spawns the child.
    pid_t m_pid = -1;
};

}  // namespace zentrav::console::testing
