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

#include "ChildProcess.h"
#include "TempRoot.h"

extern char** environ;

namespace {

using zentrav::testing::FinishChild;
using zentrav::testing::PipedChild;
using zentrav::testing::ReadUntilClosed;
using zentrav::testing::SpawnPiped;

using namespace std::chrono_literals;

// Runs a command to its end; its exit status, -1 when it could not run.
int RunCommand(const std::vector<std::string>& args) {
    PipedChild child = SpawnPiped(args);
    if (child.pid < 0) return -1;
    (void)ReadUntilClosed(child.out, 10s);
    return FinishChild(child, 10s);
}

class DiscoveryNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both namespace and veth names carry this process id so two runs on one host cannot
        // collide; with pid 4321 they are ztsvc4321, ztcon4321, ztvs4321 and ztvc4321.
        const std::string id = std::to_string(::getpid());
        s_nsService = "ztsvc" + id;
        s_nsConsole = "ztcon" + id;
        const std::string vethService = "ztvs" + id;
        const std::string vethConsole = "ztvc" + id;
        // The names are set before this check, so TearDownTestSuite always tries to delete both
        // namespaces and ignores the failures when they were never made.
        if (::geteuid() != 0) {
            s_skipReason = "needs root to create network namespaces";
            return;
        }
        // The first namespace add also tests whether ip and network namespaces work here at all;
        // any failure turns into a skip rather than a test failure.
        if (RunCommand({"ip", "netns", "add", s_nsService}) != 0) {
            s_skipReason = "cannot create a network namespace here (ip netns add failed)";
            return;
        }
        // Order matters: both namespaces must exist before the veth ends move into them, and every
        // later step addresses an end with ip -n, so it can only run after that move.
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
        // Setup stops at the first failing step. The reason quotes step[1] and step[2], so a
        // failing "ip -n ztsvc4321 addr add …" reads "-n ztsvc4321 failed".
        for (const auto& step : steps) {
            if (RunCommand(step) != 0) {
                s_skipReason = "cannot set up the veth pair (" + step[1] + " " + step[2] + " failed)";
                return;
            }
        }
        // Set only after every step succeeded; SetUp reads it to decide whether each test runs.
        s_ready = true;
    }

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
        // A fresh port for each call, so the two Discover calls in one test do not share a port.
        const std::string port = std::to_string(zentrav::testing::FreePort());
        PipedChild service = SpawnPiped({"ip", "netns", "exec", s_nsService, DISCOVERY_PEER, "serve", port,
                                         "svcB", allowFrom, root.Root()});
        EXPECT_GT(service.pid, 0);
        // Waits up to 5 s for the first line; the console is started only after "ready", so its
        // broadcast cannot go out before the service listens. An "error: …" line fails this check.
        const std::string ready = ReadUntilClosed(service.out, 5s, "\n");
        EXPECT_EQ(ready, "ready\n");
        // The console collects answers for 700 ms and prints one line per answer.
        PipedChild console = SpawnPiped(
            {"ip", "netns", "exec", s_nsConsole, DISCOVERY_PEER, "call", port, requestName, "700"});
        const std::string answers = ReadUntilClosed(console.out, 5s);
        // The console's output is attached to the failure message so that a wrong exit code shows
        // what it printed.
        EXPECT_EQ(FinishChild(console, 5s), 0) << answers;
        EXPECT_EQ(FinishChild(service, 5s), 0);
        return answers;
    }

    // Each test gets its own root, which the service uses as its log directory.
    zentrav::testing::TempRoot root;
    static inline std::string s_nsService;
    static inline std::string s_nsConsole;
    static inline std::string s_skipReason;
    static inline bool s_ready = false;
};

// The expected line holds the host name, the service end's address, the version text and the
// console's accepted verdict.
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
                                             // 16 bytes hold the eight date digits and the
                                             // terminator.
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
