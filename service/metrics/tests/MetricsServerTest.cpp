// The metrics endpoint on loopback: the listen setting, /metrics and
// /healthz, AllowFrom, and the service frame around it (off by default, no
// waiting for the table lock, a bad setting does not stop the service).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <stdexcept>

#include "MetricsTestSupport.h"
#include "TempRoot.h"
#include "core/TableFields.h"
#include "core/records.h"
#include "metrics/Exposition.h"
#include "metrics/MetricsServer.h"
#include "protocol/AdminClient.h"
#include "service/CheckCycle.h"
#include "service/ServiceRuntime.h"

namespace zentrav::metrics {
namespace {

using namespace testing;

// One MetricsListen value and the host and port it must parse to, or ok false if it must be
// refused.
struct ListenCase {
    const char* setting;
    bool ok;
    std::string host;
    int port;
};

TEST(ParseListenAddressTest, TakesAnIPv4AddressAndAPort) {
    // Accepted: dotted IPv4 with a port from 0 to 65535, with blanks around trimmed. Refused: a
    // bare port, a host name, an empty port, 65536, a negative port, a blank inside the port, a
    // bracketed IPv6 address and a second colon.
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
        ASSERT_EQ(parsed.ok(), c.ok) << c.setting;
        if (!c.ok) {
            // Every refusal must name the setting, so the service log points to it.
            EXPECT_NE(parsed.error().find("MetricsListen"), std::string::npos) << c.setting;
            continue;
        }
        EXPECT_EQ(parsed.value().host, c.host) << c.setting;
        EXPECT_EQ(parsed.value().port, c.port) << c.setting;
    }
}

class MetricsServerTest : public ::testing::Test {
protected:
    ServiceCounters m_counters;
    SnapshotPublisher m_publisher{m_counters};
    // Filled from the server's worker threads, so every access goes through m_logLock.
    std::vector<std::string> m_logged;  // "<code> <detail>"
    std::mutex m_logLock;

    // Port 0 binds any free port, and Port() reports it. A 200 ms tick interval makes /healthz
    // late after 400 ms without a tick.
    MetricsServer::Options Options(std::string allowFrom = {}) {
        MetricsServer::Options options;
        options.address = {"127.0.0.1", 0};
        options.allowFrom = std::move(allowFrom);
        options.tickInterval = std::chrono::milliseconds(200);
        options.version = "3.02";
        options.log = [this](LogCode code, const std::string& detail) {
            std::lock_guard guard(m_logLock);
            // The code is written as its number, so tests match on prefixes such as "30 " and "99
            // ".
            m_logged.push_back(std::to_string(static_cast<int>(code)) + " " + detail);
        };
        return options;
    }
};

TEST_F(MetricsServerTest, ServesTheExpositionWithItsContentType) {
    MetricsServer server(m_publisher, m_counters, Options());
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    const auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // The exposition carries the build version from the options and a process figure beside the
    // snapshot's samples.
    EXPECT_EQ(response->get_header_value("Content-Type"), ExpositionContentType);
    EXPECT_NE(response->body.find("\nzentrav_build_info{version=\"3.02\"} 1\n"), std::string::npos);
    EXPECT_NE(response->body.find("\nprocess_open_fds "), std::string::npos);

    EXPECT_EQ(client.Get("/")->status, 404);
    // Only the exact path /metrics is served; a path that merely starts with it gets 404.
    EXPECT_EQ(client.Get("/metrics/../etc/passwd")->status, 404);
    const auto post = client.Post("/metrics", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200);
}

TEST_F(MetricsServerTest, HealthFollowsTheTicks) {
    MetricsServer server(m_publisher, m_counters, Options());
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    // Marks a tick as just finished, so the first /healthz is on time.
    m_publisher.TickFinished();
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    // No tick for more than two intervals (2 x 200 ms): late.
    EXPECT_TRUE(WaitFor([&] { return client.Get("/healthz")->status == 503; }, 5s));
    const auto late = client.Get("/healthz");
    EXPECT_NE(late->body.find("tick late"), std::string::npos);
    m_publisher.TickFinished();
    EXPECT_EQ(client.Get("/healthz")->status, 200);
}

TEST_F(MetricsServerTest, PeersOutsideAllowFromAreRefusedAndLoggedOnce) {
    // The loopback client matches neither the address nor the range, and "bogus" is an entry that
    // does not parse.
    MetricsServer server(m_publisher, m_counters, Options("10.1.2.3, 192.168.0.0/16, bogus"));
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(5);
    // Three rounds make six refused requests. All must answer 403 without metric text, yet only
    // one refusal may reach the log.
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
    struct Case {
        const char* name;
        void (*fault)();
        std::string logged;
    };
    // Each fault is thrown from the first log call, which here is the entry about the refused
    // peer.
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
        // AllowFrom excludes loopback, so the first request leads to a refusal entry and so to the
        // fault.
        MetricsServer::Options options = Options("10.1.2.3");
        std::atomic<int> entries{0};
        // record is a copy of the fixture's logger, taken before options.log is replaced. The
        // atomic count lets exactly one call throw across worker threads; every later entry,
        // including the failure report itself, is recorded.
        options.log = [&, record = options.log, fault = c.fault](LogCode code, const std::string& detail) {
            if (entries++ == 0) fault();
            record(code, detail);
        };
        MetricsServer server(m_publisher, m_counters, options);
        ASSERT_TRUE(server.Start().ok());
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(5);
        const auto failed = client.Get("/metrics");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, 500);
        // No header may carry the exception text to the client.
        EXPECT_FALSE(failed->has_header("EXCEPTION_WHAT")) << failed->get_header_value("EXCEPTION_WHAT");
        EXPECT_EQ(failed->body.find("log full"), std::string::npos);
        // After the failure the same server still answers 403. These refusals add no log entry, so
        // the log holds only the failure report.
        for (int i = 0; i < 2; ++i) {
            const auto refused = client.Get("/healthz");
            ASSERT_TRUE(refused) << "the server goes on";
            EXPECT_EQ(refused->status, 403);
        }
        server.Stop();  // joins the workers: everything they log is in
        std::lock_guard guard(m_logLock);
        // The refusal entry that threw never reached record, so exactly one entry is expected.
        EXPECT_EQ(m_logged, std::vector<std::string>{c.logged});
    }
}

// An exception that ends the server's thread is caught there and logged
// once; the process lives on and Stop still joins.
TEST_F(MetricsServerTest, AnExceptionThatEndsTheServerThreadIsLoggedOnce) {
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
        ASSERT_TRUE(server.Start().ok());
        server.Stop();  // joins the thread: everything it logs is in
        std::lock_guard guard(m_logLock);
        // Exactly one entry, reporting that the metrics port is closed.
        EXPECT_EQ(m_logged, std::vector<std::string>{c.logged});
    }
}

TEST_F(MetricsServerTest, PeersInsideAllowFromAreServed) {
    MetricsServer server(m_publisher, m_counters, Options("10.1.2.3,127.0.0.0/8"));
    ASSERT_TRUE(server.Start().ok());
    httplib::Client client("127.0.0.1", server.Port());
    EXPECT_EQ(client.Get("/metrics")->status, 200);
}

TEST_F(MetricsServerTest, ABusyPortIsAStartError) {
    MetricsServer first(m_publisher, m_counters, Options());
    ASSERT_TRUE(first.Start().ok());
    MetricsServer::Options options = Options();
    // Reuses the port the first server bound, so the second bind must fail while the first still
    // holds it.
    options.address.port = first.Port();
    MetricsServer second(m_publisher, m_counters, options);
    const Status started = second.Start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("cannot listen for metrics"), std::string::npos);
}

// The service frame around the endpoint.
class MetricsRuntimeTest : public ::testing::Test {
protected:
    zentrav::testing::TempRoot m_root;

    // A short tick interval keeps the runtime tests quick.
    service::ServiceRuntimeOptions Options() {
        service::ServiceRuntimeOptions options;
        options.programPath = m_root.Path("bin/ZentravService");
        options.tickInterval = std::chrono::milliseconds(100);
        return options;
    }
    // Reads the file the service log is writing to now.
    std::string LogText() {
        service::ServiceLog log(m_root.Root());
        return zentrav::testing::ReadFile(log.CurrentFile());
    }
};

TEST_F(MetricsRuntimeTest, NoMetricsPortWithoutTheSetting) {
    service::ServiceRuntime runtime(Options());
    ASSERT_TRUE(runtime.Start());
    // Without MetricsListen the service listens on the administration port alone, and the log
    // never mentions the metrics server.
    EXPECT_EQ(OwnListeningPorts(), std::set<int>{m_root.Port()}) << "only the administration port";
    EXPECT_EQ(LogText().find("MetricsServer"), std::string::npos);
}

TEST_F(MetricsRuntimeTest, TheSettingOpensThePortAndAScrapeNeverWaitsForTheTableLock) {
    const int port = zentrav::testing::FreePort();
    m_root.WriteLicense("MetricsListen=127.0.0.1:" + std::to_string(port) + "\n");
    service::ServiceRuntime runtime(Options());
    ASSERT_TRUE(runtime.Start());
    // With the setting both ports listen, and the log names the address served.
    EXPECT_EQ(OwnListeningPorts(), (std::set<int>{m_root.Port(), port}));
    EXPECT_NE(LogText().find("Prometheus metrics served on 127.0.0.1:" + std::to_string(port)),
              std::string::npos);

    httplib::Client client("127.0.0.1", port);
    // The read timeout of 3 s is above the 2 s bound checked below, so a scrape that waited would
    // show up as slow or as no response.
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
    // Runs after the table lock is released, so a tick can take it and must be counted once.
    const auto before = Counters().Read().ticks;
    runtime.RunTick();
    EXPECT_EQ(Counters().Read().ticks, before + 1);
    runtime.Stop();
    // After Stop the connection fails, so no response object comes back.
    EXPECT_FALSE(client.Get("/metrics")) << "the port closes with the service";
}

TEST_F(MetricsRuntimeTest, ABadSettingIsLoggedAndTheServiceRunsWithoutMetrics) {
    // A host name is not accepted. The service must still start, with only the administration port
    // open and the bad value in its log.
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
    // Every field is set to "0" first, so only the SMTP port makes the row bad.
    for (int field = 1; field <= env.FieldCount(); ++field) env.SetValueAt(field, "0");
    env.SetValue(fields::env::SmtpPort, "twenty-five");
    ASSERT_TRUE(env.SaveToFile(m_root.Path("data/env.csv")));
    service::ServiceRuntimeOptions options = Options();
    // Uses the real CheckCycle so that each tick reads the environment table and fails.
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
    // Treats a request name not yet counted as 0, so the first request of its kind can be
    // compared.
    const auto count = [](const CounterValues& values, const char* request) -> std::uint64_t {
        const auto it = values.adminRequests.find(request);
        return it == values.adminRequests.end() ? 0 : it->second;
    };
    EXPECT_EQ(count(after, "read ver"), count(before, "read ver") + 1);
    // Polls because the connection count drops only after the answer has been sent and the
    // connection closed.
    EXPECT_TRUE(WaitFor([] { return Counters().Read().adminConnections == 0; }, 5s))
        << "the connection closed after its answer";
}

}  // namespace
}  // namespace zentrav::metrics
