// Discovery by real broadcast between two hosts: two network namespaces
// joined by a veth pair, the service side in one, the console side in the
// other, each run as a DiscoveryPeer process through "ip netns exec".
// Needs root and the ip tool; skipped with a message otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"

// The environment that posix_spawnp hands on, so each child, including those run under "ip netns
// exec", sees the test's own environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A spawned process and the parent's ends of its two pipes; -1 in a field means that part was
// never opened.
struct Child {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
};

// Both pipes are made with O_CLOEXEC so no other child inherits them; dup2 onto fds 0 and 1 gives
// the child copies without that flag. When a pipe cannot be made, every field stays -1 and nothing
// is spawned.
Child Spawn(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    Child child;
    if (::pipe2(in, O_CLOEXEC) != 0) return child;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Stderr goes to /dev/null, so only what a child writes to stdout reaches the test.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.stdinFd = in[1];
    child.stdoutFd = out[0];
    return child;
}

// Reads the child's output until it closes it or the limit passes.
std::string ReadAll(int fd, std::chrono::milliseconds limit, std::string_view stopAt = {}) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (!stopAt.empty() && text.find(stopAt) != std::string::npos) break;
    }
    return text;
}

// Closes stdin first, then checks waitpid every 10 ms. A child still running at the limit gets
// SIGKILL and is reaped. The result is the exit code, or -1 after a signal or a timeout.
int Finish(Child& child, std::chrono::milliseconds limit) {
    if (child.stdinFd >= 0) ::close(child.stdinFd);
    child.stdinFd = -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ::close(child.stdoutFd);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
    ::close(child.stdoutFd);
    return -1;
}

// Runs a command to its end; its exit status, -1 when it could not run.
int RunCommand(const std::vector<std::string>& args) {
    Child child = Spawn(args);
    if (child.pid < 0) return -1;
    (void)ReadAll(child.stdoutFd, 10s);
    return Finish(child, 10s);
}

class DiscoveryNetnsTest : public ::testing::Test {
protected:
    // The names carry the test's pid, so two runs at once use different namespaces and links. Any
    // failure only records s_skipReason and leaves s_ready false, so SetUp skips every test with
    // that reason.
    static void SetUpTestSuite() {
        const std::string id = std::to_string(::getpid());
        s_nsService = "ztsvc" + id;
        s_nsConsole = "ztcon" + id;
        const std::string vethService = "ztvs" + id;
        const std::string vethConsole = "ztvc" + id;
        if (::geteuid() != 0) {
            s_skipReason = "needs root to create network namespaces";
            return;
        }
        // The first namespace is created alone so that a system without namespace support gets its
        // own skip message.
        if (RunCommand({"ip", "netns", "add", s_nsService}) != 0) {
            s_skipReason = "cannot create a network namespace here (ip netns add failed)";
            return;
        }
        // The veth ends must be moved into their namespaces before the "-n" steps can address them
        // there.
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", s_nsConsole},
            {"ip", "link", "add", vethService, "type", "veth", "peer", "name", vethConsole},
            {"ip", "link", "set", vethService, "netns", s_nsService},
            {"ip", "link", "set", vethConsole, "netns", s_nsConsole},
            {"ip", "-n", s_nsService, "addr", "add", "10.213.7.2/24", "dev", vethService},
            {"ip", "-n", s_nsConsole, "addr", "add", "10.213.7.1/24", "dev", vethConsole},
            {"ip", "-n", s_nsService, "link", "set", vethService, "up"},
            {"ip", "-n", s_nsConsole, "link", "set", vethConsole, "up"},
            {"ip", "-n", s_nsService, "link", "set", "lo", "up"},
            {"ip", "-n", s_nsConsole, "link", "set", "lo", "up"},
            // The limited broadcast 255.255.255.255 leaves by the default route.
            {"ip", "-n", s_nsConsole, "route", "add", "default", "dev", vethConsole},
            {"ip", "-n", s_nsService, "route", "add", "default", "dev", vethService},
        };
        for (const auto& step : steps) {
            if (RunCommand(step) != 0) {
                // step[1] and step[2] name the failing command, for example "link add".
                s_skipReason = "cannot set up the veth pair (" + step[1] + " " + step[2] + " failed)";
                return;
            }
        }
        s_ready = true;
    }

    // Runs even when setup stopped early; exit statuses are ignored, since a namespace that was
    // never made simply fails to delete.
    static void TearDownTestSuite() {
        if (!s_nsConsole.empty()) (void)RunCommand({"ip", "netns", "del", s_nsConsole});
        if (!s_nsService.empty()) (void)RunCommand({"ip", "netns", "del", s_nsService});
    }

    void SetUp() override {
        if (!s_ready) GTEST_SKIP() << "discovery across namespaces skipped: " << s_skipReason;
    }

    // Starts the service side, runs one call from the console side and
    // returns the answers it printed.
    std::string Discover(const std::string& allowFrom, const std::string& requestName) {
        // Each call uses a fresh free port and the test's own root, which is also where the
        // service side writes its log.
        const std::string port = std::to_string(zentrav::testing::FreePort());
        Child service = Spawn({"ip", "netns", "exec", s_nsService, DISCOVERY_PEER, "serve", port, "svcB",
                               allowFrom, root.Root()});
        EXPECT_GT(service.pid, 0);
        // The console call starts only after the service side has printed its "ready" line.
        const std::string ready = ReadAll(service.stdoutFd, 5s, "\n");
        EXPECT_EQ(ready, "ready\n");
        Child console =
            Spawn({"ip", "netns", "exec", s_nsConsole, DISCOVERY_PEER, "call", port, requestName, "700"});
        const std::string answers = ReadAll(console.stdoutFd, 5s);
        EXPECT_EQ(Finish(console, 5s), 0) << answers;
        EXPECT_EQ(Finish(service, 5s), 0);
        return answers;
    }

    zentrav::testing::TempRoot root;
    static inline std::string s_nsService;
    static inline std::string s_nsConsole;
    static inline std::string s_skipReason;
    static inline bool s_ready = false;
};

// An answer carries the service name, the service side's veth address, the version text and
// "accepted", separated by "|".
TEST_F(DiscoveryNetnsTest, BroadcastCallIsAnsweredWithHostAddressAndVersion) {
    EXPECT_EQ(Discover("", "ZentravAS Server Call"),
              "svcB|10.213.7.2|Zentrav Advanced Server 3.02|accepted\n");
}

TEST_F(DiscoveryNetnsTest, SiblingCallNameGetsTheSameAnswer) {
    EXPECT_EQ(Discover("", "OskavelAS Server Call"),
              "svcB|10.213.7.2|Zentrav Advanced Server 3.02|accepted\n");
}

TEST_F(DiscoveryNetnsTest, AllowListDecidesWhoGetsAnAnswer) {
    EXPECT_EQ(Discover("10.213.7.99", "ZentravAS Server Call"), "");
    EXPECT_NE(zentrav::testing::ReadFile(root.Path("log/") +
                                         [] {
                                             char day[16];
                                             const std::time_t now = std::time(nullptr);
                                             std::strftime(day, sizeof day, "%Y%m%d", std::localtime(&now));
                                             return std::string(day) + ".log";
                                         }())
                  .find("request from 10.213.7.1 refused"),
              std::string::npos);
    EXPECT_EQ(Discover("10.213.7.0/24", "ZentravAS Server Call"),
              "svcB|10.213.7.2|Zentrav Advanced Server 3.02|accepted\n");
}

}  // namespace
