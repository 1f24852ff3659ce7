// The metrics endpoint on loopback: the listen setting, /metrics and
// /healthz, AllowFrom, and the service frame around it (off by default, no
// waiting for the table lock, a bad setting does not stop the service).
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "MetricsTestSupport.h"
#include "TempRoot.h"
#include "check/CheckCycle.h"
#include "core/TableFields.h"
#include "core/records.h"
#include "frame/ServiceRuntime.h"
#include "metrics/Exposition.h"
#include "metrics/MetricsServer.h"
#include "protocol/AdminClient.h"

namespace zentrav::metrics {
namespace {

using namespace testing;

// One expected outcome of parsing a MetricsListen value; host and port are compared only when ok
// is true.
struct ListenCase {
    const char* setting;
    bool ok;
    std::string host;
    int port;
};

TEST(ParseListenAddressTest, TakesAnIPv4AddressAndAPort) {
    // Accepted: a dotted IPv4 address, a colon and a port from 0 to 65535, with surrounding spaces
    // trimmed. Port 0 is accepted because the fixture below binds port 0 and reads the real port
    // back from Port(). Rejected: a bare port, a host name, an empty, out-of-range, signed or
    // split port, a bracketed IPv6 address and a second colon.
    const std::vector<ListenCase> cases = {
        {"127.0.0.1:9406", true, "127.0.0.1", 9406},
        {"0.0.0.0:9406", true, "0.0.0.0", 9406},
        {"  127.0.0.1:9406 ", true, "127.0.0.1", 9406},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"9406", false, "", 0},
        {"localhost:9406", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:94 06", false, "", 0},
        {"[::1]:9406", false, "", 0},
        {"127.0.0.1:9406:1", false, "", 0},
    };
    for (const ListenCase& c : cases) {
        const Result<ListenAddress> parsed = ParseListenAddress(c.setting);
        // ASSERT stops the loop at the first wrong outcome, so the code below reads error() only
        // on failures and value() only on successes.
        ASSERT_EQ(parsed.ok(), c.ok) << c.setting;
        if (!c.ok) {
            // Every rejection message must name the setting, whatever part of the value was wrong.
            EXPECT_NE(parsed.error().find("MetricsListen"), std::string::npos) << c.setting;
            continue;
        }
        EXPECT_EQ(parsed.value().host, c.host) << c.setting;
        EXPECT_EQ(parsed.value().port, c.port) << c.setting;
    }
}

// Each test gets fresh counters, a publisher over them and an empty log. Servers log from their
// own threads, so each read of m_logged takes m_logLock, usually after Stop has joined those
// threads.
class MetricsServerTest : public ::testing::Test {
protected:
    ServiceCounters m_counters;
    // Members are built in declaration order, so m_counters exists before the publisher that is
    // given it.
    SnapshotPublisher m_publisher{m_counters};
    std::vector<std::string> m_logged;  // "<code> <detail>"
    std::mutex m_logLock;

    // Loopback on port 0 lets the system pick a free port, which tests then read with
    // server.Port(). The 200 ms tick interval sets the health deadline used below. The version
    // "3.02" is what the build_info line must show. The log callback turns each entry into its
    // numeric code and detail, for example "30 MetricsServer.\nrequest from ...".
    MetricsServer::Options Options(std::string allowFrom = {}) {
        MetricsServer::Options options;
        options.address = {"127.0.0.1", 0};
        options.allowFrom = std::move(allowFrom);
        options.tickInterval = std::chrono::milliseconds(200);
        options.version = "3.02";
        // Captures this. Every server is a local in a test body, so it is destroyed before the
        // fixture it logs into.
        options.log = [this](LogCode code, const std::string& detail) {
            std::lock_guard guard(m_logLock);
            m_logged.push_back(std::to_string(static_cast<int>(code)) + " " + detail);
        };
        return options;
    }
};

// The leading "\n" in each search requires the metric to begin a line, not merely appear in one.
// Any path other than /metrics, including one with "..", gets 404. A POST is only required not to
// succeed here; AnswersOnTheWire pins the exact answer.
TEST_F(MetricsServerTest, ServesTheExpositionWithItsContentType) {
    MetricsServer server(m_publisher, m_counters, Options());
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    const auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"), ExpositionContentType);
    EXPECT_NE(response->body.find("\nzentrav_build_info{version=\"3.02\"} 1\n"), std::string::npos);
    EXPECT_NE(response->body.find("\nprocess_open_fds "), std::string::npos);

    EXPECT_EQ(client.Get("/")->status, 404);
    EXPECT_EQ(client.Get("/metrics/../etc/passwd")->status, 404);
    const auto post = client.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200);
}

// The health check reports 200 while the last TickFinished is within two tick intervals, 400 ms
// here. WaitFor polls until it flips to 503.
TEST_F(MetricsServerTest, HealthFollowsTheTicks) {
    MetricsServer server(m_publisher, m_counters, Options());
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    m_publisher.TickFinished();
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    // No tick for more than two intervals (2 x 200 ms): late.
    EXPECT_TRUE(WaitFor([&] { return client.Get("/healthz")->status == 503; }, 5s));
    const auto late = client.Get("/healthz");
    EXPECT_NE(late->body.find("tick late"), std::string::npos);
    m_publisher.TickFinished();
    EXPECT_EQ(client.Get("/healthz")->status, 200);
}

// Loopback matches neither the address nor the /16 range, and "bogus" is not a valid entry. So all
// six requests are refused, /healthz as well as /metrics.
TEST_F(MetricsServerTest, PeersOutsideAllowFromAreRefusedAndLoggedOnce) {
    MetricsServer server(m_publisher, m_counters, Options("10.1.2.3, 192.168.0.0/16, bogus"));
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    for (int i = 0; i < 3; ++i) {
        const auto refused = client.Get("/metrics");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(refused->body.find("zentrav_"), std::string::npos);
        EXPECT_EQ(client.Get("/healthz")->status, 403);
    }
    std::lock_guard guard(m_logLock);
    int refusals = 0, badEntries = 0;
    for (const std::string& entry : m_logged) {
        // The bool adds 0 or 1, counting entries with code 30 that carry each text.
        refusals += entry.starts_with("30 ") &&
                    entry.find("request from 127.0.0.1 refused: not in AllowFrom") != std::string::npos;
        badEntries +=
            entry.starts_with("30 ") && entry.find("AllowFrom entry \"bogus\"") != std::string::npos;
    }
    EXPECT_EQ(refusals, 1) << "one entry a minute, not one per request";
    EXPECT_EQ(badEntries, 1);
}

// A request whose handling throws (here the entry about a refused peer
// cannot be written) gets a plain 500 that does not show the exception's
// text, the failure is logged, and the server goes on answering.
TEST_F(MetricsServerTest, ARequestThatThrowsIsLoggedAndTheServerGoesOn) {
    // fault is thrown from inside the log callback, standing in for a log write that fails while a
    // request is handled.
    struct Case {
        const char* name;
        void (*fault)();
        std::string logged;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("log full"); }, "99 MetricsServer.\nlog full"},
        {"anything else", [] { throw 42; }, "99 MetricsServer.\nunknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_logLock);
            m_logged.clear();
        }
        MetricsServer::Options options = Options("10.1.2.3");
        // Atomic because the callback runs on the server's worker threads.
        std::atomic<int> entries{0};
        // The init-capture copies the fixture's recorder before options.log is replaced. A
        // reference to options.log would call the new callback from itself.
        options.log = [&, record = options.log, fault = c.fault](LogCode code, const std::string& detail) {
            // Only the first call throws. The refusal entry is therefore never recorded. The
            // server's failure entry is the second call and is recorded.
            if (entries++ == 0) fault();
            record(code, detail);
        };
        MetricsServer server(m_publisher, m_counters, options);
        ASSERT_TRUE(server.Start().ok());
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(5);
        const auto failed = client.Get("/metrics");
        ASSERT_TRUE(failed);
        // The expected log holds only the failure entry, because the two later refusals fall
        // inside the same minute as the first one and are not logged.
        EXPECT_EQ(failed->status, 500);
        // The 500 must carry neither an EXCEPTION_WHAT header nor the exception text in its body.
        EXPECT_FALSE(failed->has_header("EXCEPTION_WHAT")) << failed->get_header_value("EXCEPTION_WHAT");
        EXPECT_EQ(failed->body.find("log full"), std::string::npos);
        for (int i = 0; i < 2; ++i) {
            const auto refused = client.Get("/healthz");
            ASSERT_TRUE(refused) << "the server goes on";
            EXPECT_EQ(refused->status, 403);
        }
        server.Stop();  // joins the workers: everything they log is in
        std::lock_guard guard(m_logLock);
        EXPECT_EQ(m_logged, std::vector<std::string>{c.logged});
    }
}

// An exception that ends the server's thread is caught there and logged
// once; the process lives on and Stop still joins.
TEST_F(MetricsServerTest, AnExceptionThatEndsTheServerThreadIsLoggedOnce) {
    // Here fault is installed as options.serving and throws on the server's own thread, not inside
    // a request.
    struct Case {
        const char* name;
        void (*fault)();
        std::string logged;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("no threads left"); },
         "99 MetricsServer.\nno threads left; the metrics port is closed"},
        {"anything else", [] { throw 42; },
         "99 MetricsServer.\nunknown exception; the metrics port is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_logLock);
            m_logged.clear();
        }
        MetricsServer::Options options = Options();
        options.serving = c.fault;
        MetricsServer server(m_publisher, m_counters, options);
        // Start still reports ok, so this failure shows only as the single log entry that says the
        // port is closed.
        ASSERT_TRUE(server.Start().ok());
        server.Stop();  // joins the thread: everything it logs is in
        std::lock_guard guard(m_logLock);
        EXPECT_EQ(m_logged, std::vector<std::string>{c.logged});
    }
}

// A raw connection to the server: what it sends, then everything the
// server answers until it closes or limit passes.
struct RawExchange {
    // Every byte read from the server, in arrival order, across all of its answers.
    std::string received;
    bool closed = false;  // the server closed (or reset) the connection
    // Measured from before the connect, so it includes the pauses between pieces.
    std::chrono::milliseconds took{};
};

// Connects to loopback only and returns the descriptor, or -1 if connect fails. SOCK_CLOEXEC keeps
// the socket out of any program spawned meanwhile.
int RawConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the pieces pause apart (as long as the server takes them), then
// reads until the server closes or limit passes.
RawExchange Exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause = {},
                     std::chrono::milliseconds limit = 3s) {
    // If the connect fails, the result stays empty with closed false, and every test that expects
    // an answer or a close fails on it.
    RawExchange exchange;
    const auto start = std::chrono::steady_clock::now();
    const int fd = RawConnect(port);
    if (fd < 0) return exchange;
    for (const std::string& piece : pieces) {
        // A short or failed send stops sending, for example once the server has answered 431 and
        // closed. MSG_NOSIGNAL turns a write to a closed peer into an error return instead of
        // SIGPIPE.
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
        // The pause also follows the last piece. With 7 pieces 100 ms apart, reading starts after
        // about 700 ms, leaving about 2.3 s of a 3 s limit.
        std::this_thread::sleep_for(pause);
    }
    const auto end = start + limit;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        // The 50 ms poll makes the loop recheck the deadline even when nothing arrives.
        if (::poll(&wait, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // recv returns 0 on an orderly close and -1 on a reset; both count as closed.
        if (n <= 0) {
            exchange.closed = true;
            break;
        }
        exchange.received.append(buffer, static_cast<std::size_t>(n));
    }
    exchange.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    ::close(fd);
    return exchange;
}

// What the endpoint answers on the wire, byte for byte: the same status
// lines and headers as before it served its own requests, except that an
// answer to a malformed request now closes the connection.
TEST_F(MetricsServerTest, AnswersOnTheWire) {
    // Every kept-open answer ends with this header and the blank line. Its max=16 is what the
    // sixteen-request check below relies on.
    const std::string keepAlive = "Keep-Alive: timeout=2, max=16\r\n\r\n";
    // Left without the blank line so each case appends either keepAlive or its own ending.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n";
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + keepAlive;
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
        bool closed;
    };
    const Case cases[] = {
        {"health", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", ok + keepAlive + "ok\n", false},
        {"health, then close", "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nok\n",
         true},
        {"HTTP/1.0", "GET /healthz HTTP/1.0\r\n\r\n", ok + keepAlive + "ok\n", false},
        {"HEAD", "HEAD /healthz HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n" +
             keepAlive,
         false},
        {"query and escapes", "GET /%68ealthz?x=1 HTTP/1.1\r\n\r\n", ok + keepAlive + "ok\n", false},
        {"other path", "GET / HTTP/1.1\r\n\r\n", notFound, false},
        {"path outside", "GET /metrics/../etc/passwd HTTP/1.1\r\n\r\n", notFound, false},
        {"POST with a body", "POST /metrics HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", notFound, false},
        {"body then a second request",
         "GET /nothing HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /healthz HTTP/1.1\r\n\r\n",
         notFound + ok + keepAlive + "ok\n", false},
        {"two requests at once",
         "GET /healthz HTTP/1.1\r\n\r\nGET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n",
         ok + keepAlive + "ok\n" +
             "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\nContent-Type: "
             "text/plain\r\n\r\nok\n",
         true},
        {"unknown method", "FOO /healthz HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
        {"body too large", "POST /healthz HTTP/1.1\r\nContent-Length: 5000\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
        {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
    };
    MetricsServer::Options options = Options();
    // With a one-hour interval, the one TickFinished below keeps /healthz at 200 for every case.
    options.tickInterval = std::chrono::hours(1);  // healthy throughout
    MetricsServer server(m_publisher, m_counters, options);
    ASSERT_TRUE(server.Start().ok());
    m_publisher.TickFinished();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that close wait up to 3 s for it. Open cases read for 500 ms; closed stays false
        // there because the server keeps the connection.
        const RawExchange exchange = Exchange(server.Port(), {c.request}, {}, c.closed ? 3s : 500ms);
        EXPECT_EQ(exchange.received, c.answer);
        EXPECT_EQ(exchange.closed, c.closed);
    }
    std::string sixteen;
    // Sixteen pipelined requests on one connection. The sixteenth answer carries Connection: close
    // and the server closes after it.
    for (int i = 0; i < 16; ++i) sixteen += "GET /healthz HTTP/1.1\r\n\r\n";
    const RawExchange many = Exchange(server.Port(), {sixteen});
    EXPECT_TRUE(many.closed) << "16 requests a connection";
    EXPECT_TRUE(many.received.ends_with(
        "Connection: close\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nok\n"));

    // A second server refuses loopback. Its 403 is a full answer with a body, and the connection
    // is closed.
    MetricsServer refusing(m_publisher, m_counters, Options("10.1.2.3"));
    ASSERT_TRUE(refusing.Start().ok());
    const RawExchange refused = Exchange(refusing.Port(), {"GET /healthz HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(refused.received,
              "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 10\r\nContent-Type: "
              "text/plain\r\n\r\nforbidden\n");
    EXPECT_TRUE(refused.closed);
}

// What a peer can make the server hold is bounded: heads by size and line
// count, requests by time, connections by peer address; each cut-off is
// logged.
TEST_F(MetricsServerTest, HostileRequestsAreCutOffAndLogged) {
    const std::string get = "GET /metrics HTTP/1.1\r\n";
    std::string longLines, manyLines;
    // Each line is about 212 bytes, so 60 of them are about 12.7 KB. That is past the 8192-byte
    // limit even before the second copy.
    for (int i = 0; i < 60; ++i)
        longLines += "X-Long-" + std::to_string(i) + ": " + std::string(200, 'a') + "\r\n";
    // Seventy short lines are about 620 bytes, well under 8192, so only the limit of 64 header
    // lines can cut them.
    for (int i = 0; i < 70; ++i) manyLines += "X-" + std::to_string(i) + ": a\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::chrono::milliseconds pause;
        // Only a prefix of the answer is compared, since the rest of the 431 answer is left free.
        std::string answer;  // start of it; empty: none
        std::string logged;
    };
    const std::string tooLarge = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n";
    const Case cases[] = {
        {"head without end",
         {get + longLines + longLines},
         0ms,
         tooLarge,
         "30 MetricsServer.\nrequest head from 127.0.0.1 larger than 8192 bytes; answered 431 and closed"},
        {"head without end, in pieces",
         {get, longLines, longLines},
         20ms,
         tooLarge,
         "30 MetricsServer.\nrequest head from 127.0.0.1 larger than 8192 bytes; answered 431 and closed"},
        {"too many header lines",
         {get + manyLines},
         0ms,
         tooLarge,
         "30 MetricsServer.\nrequest head from 127.0.0.1 has more than 64 header lines; answered 431 and "
         "closed"},
        {"a header line every 100 ms",
         {get, "A: 1\r\n", "B: 2\r\n", "C: 3\r\n", "D: 4\r\n", "E: 5\r\n", "F: 6\r\n"},
         100ms,
         "",
         "30 MetricsServer.\nrequest from 127.0.0.1 not complete within 300 ms; closed"},
        {"a body that does not come",
         {get + "Content-Length: 10\r\n\r\nabc"},
         0ms,
         "",
         "30 MetricsServer.\nrequest from 127.0.0.1 not complete within 300 ms; closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(m_logLock);
            m_logged.clear();
        }
        // The one-hour interval keeps health at 200; the 300 ms requestTimeout is what the log
        // entries of the last two cases quote.
        MetricsServer::Options options = Options();
        options.tickInterval = std::chrono::hours(1);
        // The trickle sends its last line at about 600 ms and never ends the head. The body case
        // sends 3 of 10 bytes. Both pass 300 ms and are closed with no answer.
        options.requestTimeout = 300ms;
        MetricsServer server(m_publisher, m_counters, options);
        ASSERT_TRUE(server.Start().ok());
        const RawExchange exchange = Exchange(server.Port(), c.pieces, c.pause);
        EXPECT_TRUE(exchange.closed);
        // Every cut-off, by size, line count or deadline, must close the connection well inside
        // the 3 s read limit.
        EXPECT_LT(exchange.took, 2s);
        EXPECT_EQ(exchange.received.substr(0, c.answer.size()), c.answer) << exchange.received;
        if (c.answer.empty()) {
            EXPECT_EQ(exchange.received, "");
        }
        // The server goes on.
        EXPECT_EQ(Exchange(server.Port(), {"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"})
                      .received.substr(0, 15),
                  "HTTP/1.1 200 OK");
        server.Stop();
        std::lock_guard guard(m_logLock);
        // Exactly one entry per case; the /healthz request afterwards logs nothing.
        EXPECT_EQ(m_logged, std::vector<std::string>{c.logged});
    }
}

TEST_F(MetricsServerTest, APeerGetsAFewConnectionsAtATime) {
    MetricsServer::Options options = Options();
    // Four held connections reach the limit, so the fifth from the same address must be cut.
    options.maxConnectionsPerPeer = 4;
    MetricsServer server(m_publisher, m_counters, options);
    ASSERT_TRUE(server.Start().ok());
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(RawConnect(server.Port()));
        ASSERT_GE(held.back(), 0);
        // Three bytes of a request line keep each connection open in the middle of a head.
        ASSERT_EQ(::send(held.back(), "GET", 3, MSG_NOSIGNAL), 3);
    }
    const auto start = std::chrono::steady_clock::now();
    const RawExchange fifth = Exchange(server.Port(), {"GET /healthz HTTP/1.1\r\n\r\n"});
    EXPECT_TRUE(fifth.closed);
    EXPECT_EQ(fifth.received, "") << "closed at once, unanswered";
    // Closed without a word and within a second, rather than left waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ::close(held.back());
    held.pop_back();
    // WaitFor retries because the server may notice the closed place only after a short delay.
    EXPECT_TRUE(WaitFor(
        [&] {
            return Exchange(server.Port(), {"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n"})
                .received.starts_with("HTTP/1.1 ");
        },
        3s))
        << "a place freed by the peer is its own again";
    for (const int fd : held) ::close(fd);
    server.Stop();
    std::lock_guard guard(m_logLock);
    // The first entry is the cut fifth connection; later entries are not checked.
    ASSERT_FALSE(m_logged.empty());
    EXPECT_EQ(
        m_logged[0],
        "30 MetricsServer.\nconnection from 127.0.0.1 closed: 4 connections from that address are open");
}

// Refusals and cut-offs are logged once a minute per kind; the entry after
// a quiet minute tells how many were left out.
TEST_F(MetricsServerTest, RefusedPeersAreLoggedOnceAMinute) {
    // The test sets the log clock, so seconds stands for the current time and each step moves it.
    std::atomic<std::int64_t> seconds{0};
    MetricsServer::Options options = Options("10.1.2.3");
    options.logClock = [&] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
    };
    MetricsServer server(m_publisher, m_counters, options);
    ASSERT_TRUE(server.Start().ok());
    const std::string refusal = "30 MetricsServer.\nrequest from 127.0.0.1 refused: not in AllowFrom";
    struct Step {
        const char* name;
        std::int64_t at;  // seconds
        std::vector<std::string> loggedSoFar;
    };
    // Trace: 1000 is logged; 1030 and 1059 are held back (2). 1060 is a full minute after 1000, so
    // it is logged with "2 more". 1061 is held back (1). 1180 is past 1060 plus a minute, so it is
    // logged with "1 more".
    const Step steps[] = {
        {"first refusal", 1000, {refusal}},
        {"30 s later", 1030, {refusal}},
        {"59 s after the first", 1059, {refusal}},
        {"a minute after the first", 1060, {refusal, refusal + "\n(2 more in the last minute not logged)"}},
        {"again at once", 1061, {refusal, refusal + "\n(2 more in the last minute not logged)"}},
        {"two minutes later",
         1180,
         {refusal, refusal + "\n(2 more in the last minute not logged)",
          refusal + "\n(1 more in the last minute not logged)"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        seconds = step.at;
        // Each step makes one refused request, which is all the log clock is checked against.
        const RawExchange refused = Exchange(server.Port(), {"GET /metrics HTTP/1.1\r\n\r\n"});
        EXPECT_TRUE(refused.received.starts_with("HTTP/1.1 403 Forbidden\r\n"));
        std::lock_guard guard(m_logLock);
        EXPECT_EQ(m_logged, step.loggedSoFar);
    }
}

TEST_F(MetricsServerTest, PeersInsideAllowFromAreServed) {
    // The first entry does not match but the /8 range does, so one matching entry is enough to be
    // served.
    MetricsServer server(m_publisher, m_counters, Options("10.1.2.3,127.0.0.0/8"));
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    EXPECT_EQ(client.Get("/metrics")->status, 200);
}

TEST_F(MetricsServerTest, ABusyPortIsAStartError) {
    MetricsServer first(m_publisher, m_counters, Options());
    ASSERT_TRUE(first.Start().ok());
    MetricsServer::Options options = Options();
    // The second server takes the port the first one holds, so it must fail to start, not quietly
    // share the port.
    options.address.port = first.Port();
    MetricsServer second(m_publisher, m_counters, options);
    const Status started = second.Start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("cannot listen for metrics"), std::string::npos);
}

// The service frame around the endpoint.
class MetricsRuntimeTest : public ::testing::Test {
protected:
    // The temporary root holds the settings file, the log directory and the administration port
    // the runtime opens.
    zentrav::testing::TempRoot m_root;

    service::ServiceRuntimeOptions Options() {
        service::ServiceRuntimeOptions options;
        options.programPath = m_root.Path("bin/ZentravService");
        options.tickInterval = std::chrono::milliseconds(100);
        return options;
    }
    // Reads only the log's current file, which is where this short test's entries are written.
    std::string LogText() {
        service::ServiceLog log(m_root.Root());
        return zentrav::testing::ReadFile(log.CurrentFile());
    }
};

TEST_F(MetricsRuntimeTest, NoMetricsPortWithoutTheSetting) {
    service::ServiceRuntime runtime(Options());
    ASSERT_TRUE(runtime.Start());
    // Compared as a set of this process's listening ports, so any extra listener fails the test.
    EXPECT_EQ(OwnListeningPorts(), std::set<int>{m_root.Port()}) << "only the administration port";
    EXPECT_EQ(LogText().find("MetricsServer"), std::string::npos);
}

TEST_F(MetricsRuntimeTest, TheSettingOpensThePortAndAScrapeNeverWaitsForTheTableLock) {
    const int port = zentrav::testing::FreePort();
    // The metrics setting is written into the same file as the other settings, on a port known to
    // be free.
    m_root.WriteLicense("MetricsListen=127.0.0.1:" + std::to_string(port) + "\n");
    service::ServiceRuntime runtime(Options());
    ASSERT_TRUE(runtime.Start());
    EXPECT_EQ(OwnListeningPorts(), (std::set<int>{m_root.Port(), port}));
    EXPECT_NE(LogText().find("Prometheus metrics served on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(3);
    {
        // A tick (or a client's table rewrite) holds the lock for long.
        std::lock_guard busy(runtime.Context().tableLock);
        const auto start = std::chrono::steady_clock::now();
        const auto response = client.Get("/metrics");
        ASSERT_TRUE(response) << "the scrape waited for the table lock";
        EXPECT_EQ(response->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // Counters() is read through the same call before and after, so a direct RunTick must add
    // exactly one tick.
    const auto before = Counters().Read().ticks;
    runtime.RunTick();
    EXPECT_EQ(Counters().Read().ticks, before + 1);
    runtime.Stop();
    // Once Stop returns the port refuses connections, so the Get fails and returns no response.
    EXPECT_FALSE(client.Get("/metrics")) << "the port closes with the service";
}

TEST_F(MetricsRuntimeTest, ABadSettingIsLoggedAndTheServiceRunsWithoutMetrics) {
    // A host name is not accepted, as in the parser cases. The runtime still starts and only
    // leaves out the metrics port.
    m_root.WriteLicense("MetricsListen=metrics.example:9406\n");
    service::ServiceRuntime runtime(Options());
    ASSERT_TRUE(runtime.Start());
    EXPECT_EQ(OwnListeningPorts(), std::set<int>{m_root.Port()});
    EXPECT_NE(LogText().find("MetricsListen \"metrics.example:9406\" is not an IPv4 address"),
              std::string::npos);
}

TEST_F(MetricsRuntimeTest, TicksThatLogAnErrorAndAdministrationRequestsAreCounted) {
    // An environment row whose SMTP port is not a number fails every tick.
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    // Field indices start at 1 here; every field is set to "0" so only the SMTP port below is
    // wrong.
    for (int field = 1; field <= env.FieldCount(); ++field) env.SetValueAt(field, "0");
    env.SetValue(fields::env::SmtpPort, "twenty-five");
    ASSERT_TRUE(env.SaveToFile(m_root.Path("data/env.csv")));
    service::ServiceRuntimeOptions options = Options();
    // Runs the real check cycle on each tick, so the bad environment row makes every tick log an
    // error.
    options.passes = [](service::ServiceContext& ctx) -> std::unique_ptr<service::TickPasses> {
        return std::make_unique<service::CheckCycle>(ctx);
    };
    service::ServiceRuntime runtime(options);
    ASSERT_TRUE(runtime.Start());

    const CounterValues before = Counters().Read();
    runtime.RunTick();
    runtime.RunTick();
    CounterValues after = Counters().Read();
    EXPECT_EQ(after.ticks, before.ticks + 2);
    EXPECT_EQ(after.tickErrors, before.tickErrors + 2);

    protocol::ClientOptions client;
    client.server = "127.0.0.1";
    client.port = m_root.Port();
    client.ownHostName = "metrics-test";
    client.timeLimit = 3s;
    protocol::AdminClient admin(client);
    ASSERT_TRUE(admin.ReadVersion().Complete());
    after = Counters().Read();
    // A request name missing from the map counts as 0, so the before value works even for a first
    // request.
    const auto count = [](const CounterValues& values, const char* request) -> std::uint64_t {
        const auto it = values.adminRequests.find(request);
        return it == values.adminRequests.end() ? 0 : it->second;
    };
    EXPECT_EQ(count(after, "read ver"), count(before, "read ver") + 1);
    // Polled because the administration connection closes after its answer, not necessarily before
    // ReadVersion returns.
    EXPECT_TRUE(WaitFor([] { return Counters().Read().adminConnections == 0; }, 5s))
        << "the connection closed after its answer";
}

}  // namespace
}  // namespace zentrav::metrics
