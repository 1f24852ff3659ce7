// The window's server search across real network hops: the console in one
// network namespace, two services in two others, joined by a bridge, plus a
// server.csv row whose host is down. Needs root and the ip tool; skipped
// with a message otherwise.
//
// The outer test builds the namespaces and starts the services, then runs
// this program again inside the console's namespace with the inner (disabled)
// test, which starts the window there and checks what the search found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QThreadPool>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/ConsoleState.h"
#include "console/MainWindow.h"
#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using zentrav::testing::FinishChild;
using zentrav::testing::PipedChild;
using zentrav::testing::ReadUntilClosed;
using zentrav::testing::SpawnPiped;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

// The outer test passes the console's root to the inner run through this environment variable; the
// inner test asserts that it is set.
constexpr const char* kInnerRootVariable = "ZENTRAV_NETNS_CONSOLE_ROOT";
// An address on the bridge's /24 that no namespace is given, so the server.csv row that uses it
// has no host behind it.
constexpr const char* kDownServer = "10.214.9.9";

// Drains the command's output for up to 10 s before waiting for it. Returns the exit status from
// FinishChild, or -1 when the command could not be started.
int Run(const std::vector<std::string>& args) {
    PipedChild child = SpawnPiped(args);
    if (child.pid < 0) return -1;
    (void)ReadUntilClosed(child.out, 10s);
    return FinishChild(child, 10s);
}

// Builds an empty table with the plain CSV layout and the server fields. It is used both to write
// server.csv and to read it back.
RecordTable ServerTable() {
    RecordTable servers;
    SetUpPlainCsvTable(servers);
    DefineFields(servers, ServerFields);
    return servers;
}

// A service in its own installation root, started inside a namespace.
struct NamespacedService {
    TempRoot root;
    pid_t pid = -1;

    // Stops the service when the test ends, including after a failed ASSERT in the test body.
    ~NamespacedService() { (void)zentrav::testing::StopProcess(pid); }

    // Writes this service's license with its own RootDir, Port and PidFile, copies the built
    // service binary into root/bin, and starts it through ip netns exec so it listens inside
    // `space`. Both pipes are closed at once because nothing reads them.
    bool Start(const std::string& space, int port) {
        WriteFile(root.Path("data/license"), "[System]\nRootDir=" + root.Root() + "\nPort=" +
                                                 std::to_string(port) + "\nPidFile=" + root.PidFile() + "\n");
        const std::string program = root.Path("bin/ZentravService");
        std::filesystem::copy_file(zentrav::testing::BinDir() + "/ZentravService", program);
        PipedChild child = SpawnPiped({"ip", "netns", "exec", space, program}, true);
        if (child.pid < 0) return false;
        ::close(child.in);
        ::close(child.out);
        pid = child.pid;
        // The pid file is written once the service listens.
        for (int i = 0; i < 500 && !std::filesystem::exists(root.PidFile()); ++i)
            std::this_thread::sleep_for(20ms);
        return std::filesystem::exists(root.PidFile());
    }
};

class NetnsTopology {
public:
    // The process id in every name keeps namespaces, the bridge and the veth ends distinct between
    // runs that overlap.
    NetnsTopology() : m_id(std::to_string(::getpid())) {}
    ~NetnsTopology() {
        // Only namespaces recorded in m_spaces are deleted, so a Build that stopped part way is
        // still cleaned up.
        for (const std::string& space : m_spaces) (void)Run({"ip", "netns", "del", space});
    }

    [[nodiscard]] std::string Console() const { return "ztwc" + m_id; }
    [[nodiscard]] std::string Service(int n) const { return "ztws" + std::to_string(n) + "-" + m_id; }

    // Empty on success, else why the topology could not be built.
    std::string Build() {
        if (::geteuid() != 0) return "needs root to create network namespaces";
        if (Run({"ip", "netns", "add", Console()}) != 0) return "ip netns add failed";
        m_spaces.push_back(Console());
        const std::string bridge = "ztwb" + m_id;
        std::vector<std::vector<std::string>> steps = {
            {"ip", "-n", Console(), "link", "add", bridge, "type", "bridge"},
            {"ip", "-n", Console(), "addr", "add", "10.214.9.1/24", "dev", bridge},
            {"ip", "-n", Console(), "link", "set", bridge, "up"},
            {"ip", "-n", Console(), "link", "set", "lo", "up"},
            // The limited broadcast 255.255.255.255 leaves by the default route.
            {"ip", "-n", Console(), "route", "add", "default", "dev", bridge},
        };
        for (int n = 1; n <= 2; ++n) {
            const std::string space = Service(n);
            const std::string inside = "ztwi" + std::to_string(n) + m_id;
            const std::string outside = "ztwo" + std::to_string(n) + m_id;
            if (Run({"ip", "netns", "add", space}) != 0) return "ip netns add failed";
            m_spaces.push_back(space);
            const std::string address = "10.214.9." + std::to_string(n + 1) + "/24";
            // Each veth pair is made in the current namespace. One end moves into the service
            // namespace and gets the address. The other end moves into the console namespace and
            // is attached to the bridge, so every service reaches the console over the bridge.
            steps.insert(steps.end(), {{"ip", "link", "add", inside, "type", "veth", "peer", "name", outside},
                                       {"ip", "link", "set", inside, "netns", space},
                                       {"ip", "link", "set", outside, "netns", Console()},
                                       {"ip", "-n", Console(), "link", "set", outside, "master", bridge},
                                       {"ip", "-n", Console(), "link", "set", outside, "up"},
                                       {"ip", "-n", space, "addr", "add", address, "dev", inside},
                                       {"ip", "-n", space, "link", "set", inside, "up"},
                                       {"ip", "-n", space, "link", "set", "lo", "up"},
                                       {"ip", "-n", space, "route", "add", "default", "dev", inside}});
        }
        for (const auto& step : steps)
            if (Run(step) != 0) return "cannot set up the bridge (" + step[3] + " " + step[4] + " failed)";
        return {};
    }

private:
    std::string m_id;
    std::vector<std::string> m_spaces;
};

// Both services listen on the same port in separate namespaces, and the console's license uses
// that port too. The test then reruns this binary inside the console namespace, running only the
// disabled inner test, and passes when that child exits with 0 and reports one passed test.
// Without root or the ip tool, Build returns a reason and the test is skipped.
TEST(DiscoveryNetnsWindowTest, SearchListsBothServicesAndDropsTheDownRowWithOneMessage) {
    NetnsTopology topology;
    if (const std::string problem = topology.Build(); !problem.empty())
        GTEST_SKIP() << "search across namespaces skipped: " << problem;
    const int port = zentrav::testing::FreePort();
    NamespacedService first;
    NamespacedService second;
    ASSERT_TRUE(first.Start(topology.Service(1), port));
    ASSERT_TRUE(second.Start(topology.Service(2), port));

    TempRoot console;
    WriteFile(console.Path("data/license"),
              "[System]\nRootDir=" + console.Root() + "\nPort=" + std::to_string(port) + "\n");
    RecordTable servers = ServerTable();
    servers.AppendRow();
    servers.SetValue(fields::server::ServerName, "fs-down");
    servers.SetValue(fields::server::Address, kDownServer);
    WriteFile(console.Path("data/server.csv"), servers.SaveToText());

    ::setenv(kInnerRootVariable, console.Root().c_str(), 1);
    // The running test binary's own path, so the same binary can be started again inside the
    // namespace.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    PipedChild inner =
        SpawnPiped({"ip", "netns", "exec", topology.Console(), self, "--gtest_also_run_disabled_tests",
                    "--gtest_filter=DiscoveryNetnsWindowTest.DISABLED_InnerSearch"},
                   true);
    ::unsetenv(kInnerRootVariable);
    // Waits up to 60 s for the child's output to close, which covers the inner test's waits of up
    // to 30 s.
    const std::string output = ReadUntilClosed(inner.out, 60s);
    EXPECT_EQ(FinishChild(inner, 10s), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs inside the console's namespace, started by the test above.
TEST(DiscoveryNetnsWindowTest, DISABLED_InnerSearch) {
    const char* rootText = std::getenv(kInnerRootVariable);
    ASSERT_NE(rootText, nullptr) << "started only by the outer test";
    const std::string root = rootText;
    // Minimal one-line account files under the root, so the inner state reads no host files.
    WriteFile(root + "accounts/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    WriteFile(root + "accounts/group", "root:x:0:\n");
    ConsoleState state(root, SystemAccountFiles{root + "accounts/passwd", root + "accounts/group"});
    testing::FakeLocalService service;
    testing::ScriptedPrompter prompter;
    {
        MainWindow window(state, service, prompter);
        // The search goes to the limited broadcast address, which leaves the console namespace by
        // the default route over the bridge; replies are collected for 1.5 s.
        window.SetDiscovery("255.255.255.255", 1500ms);
        window.show();
        window.Start();
        // Waits up to 30 s until the window has started and its search has finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.IsStarted() && !window.IsBusy(); }, 30000));

        auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("TreQuota"));
        ASSERT_EQ(tree->topLevelItemCount(), 3) << "the own host and the two services";
        std::set<std::string> addresses;
        // Row 1 of FoundServices is the own host, so the found services start at row 2.
        for (int row = 2; row <= state.FoundServices().RowCount(); ++row)
            addresses.insert(
                state.FoundServices().GetCell(state.FoundServices().FieldNumber(found::Address), row));
        EXPECT_EQ(addresses, (std::set<std::string>{"10.214.9.2", "10.214.9.3"}));
        EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 5);
        EXPECT_EQ(tree->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 6);
        EXPECT_EQ(tree->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 6);
        // Inside the console namespace, the console's own address is the bridge address given in
        // Build.
        EXPECT_EQ(state.OwnAddress(), QStringLiteral("10.214.9.1"));
        // The row with no host behind it produces exactly one message through the prompter, and
        // the message names that row.
        ASSERT_EQ(prompter.told.size(), 1u) << "one message for the row whose host is down";
        EXPECT_TRUE(prompter.told[0].contains(QStringLiteral("fs-down")));
        (void)QTest::qWaitFor([&] { return !window.IsBusy(); }, 30000);
    }
    // Lets any work still running in the global thread pool finish before server.csv is read back.
    QThreadPool::globalInstance()->waitForDone(30000);
    RecordTable servers = ServerTable();
    ASSERT_TRUE(servers.LoadFromFile(root + "data/server.csv"));
    // The row whose host did not answer is expected to be gone from the saved file.
    EXPECT_EQ(servers.RowCount(), 0) << "the down row is removed";
}

}  // namespace
}  // namespace zentrav::console
