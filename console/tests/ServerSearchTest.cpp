// The server search alone, without a window: replies are listed only while
// collecting, a second start waits for the first search, and the server
// table's rows are probed on a worker (a real listener and a closed port on
// loopback addresses) with the unreachable row removed from the saved file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "TempRoot.h"
#include "VersionPeer.h"
#include "console/ConsoleState.h"
#include "console/ServerSearch.h"
#include "core/UniqueFd.h"
#include "core/protection.h"
#include "core/records.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Protocol.h"

namespace zentrav::console {
namespace {

using namespace std::chrono_literals;
using testing::VersionPeer;
using zentrav::testing::TempRoot;

// The socket is bound but not listening; SO_REUSEADDR allows a port that is still lingering. A
// failed bind gives an empty fd, which callers use to skip tests where the loopback address cannot
// be bound.
UniqueFd TcpSocketOn(const char* address, int port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
    return fd;
}

// Reads back the port the kernel chose when the socket was bound to port 0.
int PortOf(const UniqueFd& fd) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

class ServerSearchTest : public ::testing::Test {
protected:
    // The initializers run in declaration order (root, then state, then search), which is needed
    // because state is built on root and search on state.
    ServerSearchTest() : state(root.Root()), search(state) {
        // The data folder must exist before server.csv can be saved.
        std::filesystem::create_directories(root.Path("data"));
        state.ListOwnHostOnly();
        // Loopback only; the call goes to a port of this test's own.
        search.SetDiscovery("127.0.0.1", 300ms);
    }
    // Loading the missing file first gives the table its fields before rows are added and saved.
    void WriteServers(const std::vector<std::pair<std::string, std::string>>& rows) {
        RecordTable servers;
        ASSERT_TRUE(LoadServerTable(servers, root.Path("data/server.csv")).ok());
        for (const auto& [name, address] : rows) {
            servers.AppendRow();
            servers.SetValue(fields::server::ServerName, name);
            servers.SetValue(fields::server::Address, address);
        }
        ASSERT_TRUE(SaveServerTable(servers, root.Path("data/server.csv")).ok());
    }
    bool WaitFinished(QSignalSpy& finished) {
        // The event loop keeps running for up to 20 seconds, so queued signals from the worker can
        // arrive while it waits.
        return QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000);
    }

    TempRoot root;
    ConsoleState state;
    ServerSearch search;
};

TEST_F(ServerSearchTest, RepliesAreListedOnlyWhileCollecting) {
    const QByteArray reply =
        QByteArray::fromStdString(protocol::BuildDiscoveryReply("fs1", protocol::VersionText));
    QSignalSpy listed(&search, &ServerSearch::serviceListed);
    QSignalSpy finished(&search, &ServerSearch::finished);
    // Before Start, a reply is dropped without touching found.
    search.OnDatagram(reply, QStringLiteral("192.0.2.5"));
    EXPECT_TRUE(listed.isEmpty()) << "no search, no listing";

    ASSERT_TRUE(search.Start());
    EXPECT_TRUE(search.IsCollecting());
    EXPECT_FALSE(search.Start()) << "a second search waits for the first";
    search.OnDatagram(reply, QStringLiteral("192.0.2.7"));
    ASSERT_EQ(listed.size(), 1);
    // The signal carries the found row and its mark; row 1 is the own host, so the first reply
    // lands on row 2.
    EXPECT_EQ(listed.at(0).at(0).toInt(), 2);
    EXPECT_EQ(listed.at(0).at(1).value<ServerMark>(), ServerMark::Found);
    EXPECT_EQ(FoundRowAt(state.FoundServices(), 2).address, "192.0.2.7");

    // The search finishes after the 300ms collecting time, once the empty server table has been
    // handled.
    ASSERT_TRUE(WaitFinished(finished));
    EXPECT_FALSE(search.IsSearching());
    search.OnDatagram(reply, QStringLiteral("192.0.2.9"));
    // After finishing, a reply is not listed and no row is added.
    EXPECT_EQ(listed.size(), 1) << "replies after the collect time are late";
    EXPECT_EQ(state.FoundServices().RowCount(), 2);
}

TEST_F(ServerSearchTest, ServerTableRowsAreProbedAndTheUnreachableRemoved) {
    // One port for both rows: a listener on 127.0.0.2, nothing on 127.0.0.3.
    UniqueFd listening = TcpSocketOn("127.0.0.2", 0);
    if (!listening) GTEST_SKIP() << "cannot bind 127.0.0.2 here";
    const int port = PortOf(listening);
    UniqueFd closed = TcpSocketOn("127.0.0.3", port);
    if (!closed) GTEST_SKIP() << "cannot hold 127.0.0.3:" << port << " here";
    // The peer takes over the bound socket and answers with the current version.
    VersionPeer peer(std::string(protocol::VersionText), std::move(listening));
    // One port for all rows, so both addresses are probed at the same port.
    state.SetPort(static_cast<quint16>(port));
    WriteServers({{"fs-real", "127.0.0.2"}, {"fs-gone", "127.0.0.3"}});

    QSignalSpy listed(&search, &ServerSearch::serviceListed);
    QSignalSpy unreachable(&search, &ServerSearch::unreachableRemoved);
    QSignalSpy failed(&search, &ServerSearch::serverTableFailed);
    QSignalSpy finished(&search, &ServerSearch::finished);
    ASSERT_TRUE(search.Start());
    ASSERT_TRUE(WaitFinished(finished));

    EXPECT_TRUE(failed.isEmpty());
    ASSERT_EQ(listed.size(), 1);
    // A service reached from the server table is marked Added instead of Found.
    EXPECT_EQ(listed.at(0).at(1).value<ServerMark>(), ServerMark::Added);
    EXPECT_EQ(FoundRowAt(state.FoundServices(), listed.at(0).at(0).toInt()).address, "127.0.0.2");
    ASSERT_EQ(unreachable.size(), 1);
    EXPECT_TRUE(unreachable.at(0).at(0).toString().contains(QStringLiteral("fs-gone")));
    RecordTable back;
    ASSERT_TRUE(LoadServerTable(back, root.Path("data/server.csv")).ok());
    // The saved file no longer holds fs-gone's row.
    ASSERT_EQ(back.RowCount(), 1);
    EXPECT_EQ(back.GetCell(back.FieldNumber(fields::server::ServerName), 1), "fs-real");
}

TEST_F(ServerSearchTest, UnreadableServerTableEndsTheSearchWithItsError) {
    // Loading fails because the path is a folder instead of a file.
    std::filesystem::create_directories(root.Path("data/server.csv"));  // a folder reads as an error
    QSignalSpy failed(&search, &ServerSearch::serverTableFailed);
    QSignalSpy finished(&search, &ServerSearch::finished);
    ASSERT_TRUE(search.Start());
    ASSERT_TRUE(WaitFinished(finished));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_FALSE(failed.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(search.IsSearching());
    // After the failure, IsSearching is false, so a new search can start.
    EXPECT_TRUE(search.Start()) << "a failed search leaves the way free";
}

TEST_F(ServerSearchTest, NothingArrivesOnceTheSearchIsGone) {
    UniqueFd silent = TcpSocketOn("127.0.0.2", 0);
    if (!silent) GTEST_SKIP() << "cannot bind 127.0.0.2 here";
    // listen lets connections complete, but the socket never replies, so the probe runs until its
    // limit.
    listen(silent.get(), 4);  // accepts, never answers: the probe runs into its limit
    state.SetPort(static_cast<quint16>(PortOf(silent)));
    WriteServers({{"fs-silent", "127.0.0.2"}});
    // The search is on the heap so it can be destroyed while its probe is still running.
    auto doomed = std::make_unique<ServerSearch>(state);
    doomed->SetDiscovery("127.0.0.1", 50ms);
    bool finished = false;
    QObject::connect(doomed.get(), &ServerSearch::finished, [&] { finished = true; });
    ASSERT_TRUE(doomed->Start());
    // 300ms is past the 50ms collecting time but well inside the probe limit, so the probe is
    // still on its worker.
    QTest::qWait(300);  // collecting over, the probe on its worker
    ASSERT_FALSE(finished);
    doomed.reset();
    // The wait runs one second past the probe limit, so any late result would have arrived by now.
    QTest::qWait(static_cast<int>(SearchProbeLimit.count()) + 1000);
    EXPECT_FALSE(finished);
    // The server table as it was: nothing applied the late probe.
    RecordTable back;
    ASSERT_TRUE(LoadServerTable(back, root.Path("data/server.csv")).ok());
    // Had the late probe been applied, the silent row would have been removed as unreachable.
    EXPECT_EQ(back.RowCount(), 1);
}

}  // namespace
}  // namespace zentrav::console

int main(int argc, char** argv) {
    // The QCoreApplication provides the event loop that QSignalSpy, qWait and the signals queued
    // from workers need; it must exist before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
