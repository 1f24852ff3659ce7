// ProtocolExchange against a scripted service on loopback: what each reply
// turns into, and that a silent or absent service ends the exchange in time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "TempRoot.h"
#include "core/Peer.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "dalvek/ProtocolExchange.h"
#include "protocol/CommaText.h"
#include "protocol/Protocol.h"

namespace zentrav::utility {
namespace {

using namespace std::chrono_literals;
using protocol::JoinLine;
using protocol::ProtectLine;

// Accepts one connection, reads request lines until `done` says the request
// is complete, answers with `replies` (plain lines) and then waits for the
// client to close. Records every request line it received.
class ScriptedService {
public:
    using Done = std::function<bool(const protocol::Line&)>;

    // Binds to the loopback address with port 0, since addr is zero-initialised, so the system
    // picks a free port; getsockname then reads that port back into m_port. The backlog of 4 is
    // more than the one connection Serve accepts.
    ScriptedService(std::vector<std::string> replies, Done done)
        : m_replies(std::move(replies)), m_done(std::move(done)) {
        m_listener.reset(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        bind(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listener.get(), 4);
        getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        // Started last, once the socket listens and m_port is set, so a client that connects
        // straight after construction is queued rather than refused.
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedService() {
        // Shutting the listener down makes a Serve that is still blocked in accept return, so the
        // join below cannot hang when no client ever connected. A Serve that has a connection
        // still waits for its client to close.
        shutdown(m_listener.get(), SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
    }
    [[nodiscard]] std::string Port() const { return std::to_string(m_port); }
    // Call after the exchange ended: the client's reset ends the serving thread.
    [[nodiscard]] const std::vector<protocol::Line>& Received() {
        // Joining also orders the serving thread's writes to m_received before this read. Later
        // calls find the thread already joined and return the same lines.
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    void Serve() {
        // Serves exactly one connection. A failed accept, such as after the destructor's shutdown,
        // ends the thread with nothing received.
        const UniqueFd connection(accept(m_listener.get(), nullptr, nullptr));
        if (!connection) return;
        const int fd = connection.get();
        // The splitter keeps a partial line between reads, so a request line cut across two reads
        // is recorded once, when it is complete.
        protocol::LineSplitter splitter;
        std::vector<std::string> lines;
        char buffer[4096];
        bool answered = false;
        // Runs until the client closes (read returns 0) or the read fails. Replies are sent from
        // inside the loop, so the thread outlives its answer.
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            lines.clear();
            (void)splitter.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), lines);
            for (const auto& line : lines) {
                m_received.push_back(protocol::SplitLine(protocol::UnprotectLine(line)));
                // Replies go out once, on the first line m_done accepts; lines after that are only
                // recorded. With AnyLine that is the first request line.
                if (!answered && m_done(m_received.back())) {
                    answered = true;
                    std::string out;
                    // Each reply is protected and framed as its own line, and all of them are sent
                    // in one write.
                    for (const auto& reply : m_replies) out += ProtectLine(reply);
                    (void)!write(fd, out.data(), out.size());
                }
            }
        }
    }

    std::vector<std::string> m_replies;
    Done m_done;
    UniqueFd m_listener;
    int m_port = 0;
    std::thread m_thread;
    // Filled only by the serving thread; read it through Received, which joins first.
    std::vector<protocol::Line> m_received;
};

bool AnyLine(const protocol::Line&) { return true; }

// Each case gets a fresh service on its own port. The replies are a greeting, the version line and
// the end marker. The expected version is the payload with its surrounding quotes removed, so the
// quoted Windows payload gives the text inside the quotes.
TEST(ProtocolExchangeTest, VersionIsTheFirstCellAndWindowsPeersAreRecognised) {
    struct Case {
        const char* name;
        std::string payload;
        std::string version;
        bool windows;
    };
    const Case cases[] = {
        {"this system", "\"Zentrav Advanced Server 3.02\"", "Zentrav Advanced Server 3.02", false},
        {"quoted Windows peer", "\"Win Zentrav Server 3.02\"", "Win Zentrav Server 3.02", true},
        {"bare Windows peer", "WinServer", "WinServer", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service({"Welcome to ZentravAS Server", JoinLine("fs1", "read ver", c.payload),
                                 JoinLine("fs1", "read ver", "read ver end")},
                                AnyLine);
        ProtocolExchange exchange("127.0.0.1", service.Port(), "client1");
        const auto version = exchange.ReadVersion();
        ASSERT_TRUE(version.ok());
        EXPECT_EQ(version.value(), c.version);
        EXPECT_EQ(IsWindowsPeer(version.value()), c.windows);
        // ReadVersion sends a single request line carrying the host name given to the exchange.
        ASSERT_EQ(service.Received().size(), 1u);
        EXPECT_EQ(service.Received()[0].hostName, "client1");
        EXPECT_EQ(service.Received()[0].request, "read ver");
    }
}

// The start marker announces 3 records but only 2 follow. The result is the announced 3, while the
// table holds the 2 rows sent. GetCell takes the column, then the row, both counted from 1: "Ta
// ro" is cell 2 of row 1.
TEST(ProtocolExchangeTest, ReadStoresRecordsAndReportsTheAnnouncedCount) {
    ScriptedService service(
        {JoinLine("fs1", "read user", "read user start|3"),
         JoinLine("fs1", "read user", protocol::EncodeCommaText({"taro", "Ta ro", "/home/taro"})),
         JoinLine("fs1", "read user", protocol::EncodeCommaText({"jiro", "", "/home/jiro"})),
         JoinLine("fs1", "read user", "read user end")},
        AnyLine);
    ProtocolExchange exchange("127.0.0.1", service.Port(), "client1");
    RecordTable users;
    SetUpPlainCsvTable(users);
    DefineFields(users, QuotaFields);
    const Result<std::int64_t> announced = exchange.ReadUsers(users, false);
    ASSERT_TRUE(announced.ok()) << announced.error();
    EXPECT_EQ(announced.value(), 3);
    ASSERT_EQ(users.RowCount(), 2);
    EXPECT_EQ(users.GetCell(2, 1), "Ta ro");
    EXPECT_EQ(users.GetCell(3, 2), "/home/jiro");
}

TEST(ProtocolExchangeTest, WriteSendsEveryRowBetweenTheMarkers) {
    // The service waits for the end marker before answering, so every row is received first. The 2
    // in its reply is what WriteUsers returns.
    ScriptedService service({JoinLine("fs1", "write user", "write user end|2")},
                            [](const protocol::Line& line) { return line.payload == "write user end"; });
    ProtocolExchange exchange("127.0.0.1", service.Port(), "client1");
    RecordTable users;
    SetUpPlainCsvTable(users);
    DefineFields(users, QuotaFields);
    for (const char* name : {"taro", "jiro"}) {
        users.AppendRow();
        users.SetValue("user_name", name);
        users.SetValue("dir_now", "0");
    }
    const Result<std::int64_t> held = exchange.WriteUsers(users, false);
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_EQ(held.value(), 2);
    // The four lines are the start marker, two rows and the end marker. Each row is sent whole, 13
    // cells, though only user_name and dir_now were set.
    ASSERT_EQ(service.Received().size(), 4u);
    EXPECT_EQ(service.Received()[0].payload, "write user start");
    EXPECT_EQ(protocol::ParseCommaText(service.Received()[1].payload).size(), 13u);
    EXPECT_EQ(protocol::ParseCommaText(service.Received()[2].payload)[0], "jiro");
    EXPECT_EQ(service.Received()[3].payload, "write user end");
}

TEST(ProtocolExchangeTest, SilentOrAbsentServiceEndsWithinTheLimitAndSaysWhy) {
    // The service announces one record and never sends the end marker, so only the 300ms limit
    // ends ReadUsers. The 2s bound leaves room for a slow machine.
    ScriptedService silent({JoinLine("fs1", "read user", "read user start|1")}, AnyLine);
    ProtocolExchange exchange("127.0.0.1", silent.Port(), "client1", 300ms);
    RecordTable users;
    const auto start = std::chrono::steady_clock::now();
    const Result<std::int64_t> unfinished = exchange.ReadUsers(users, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(unfinished.ok());
    EXPECT_EQ(unfinished.error(), "time limit passed") << "the protocol client's detail arrives";

    // No service listens on the free port, so the connect is refused and the error text must say
    // so. A port given as text that is not a number fails too.
    ProtocolExchange nobody("127.0.0.1", std::to_string(testing::FreePort()), "client1");
    EXPECT_FALSE(nobody.ReadVersion().ok());
    const Result<std::int64_t> refused = nobody.WriteUsers(users, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
    ProtocolExchange badPort("127.0.0.1", "port", "client1");
    EXPECT_FALSE(badPort.ReadVersion().ok());
}

}  // namespace
}  // namespace zentrav::utility
