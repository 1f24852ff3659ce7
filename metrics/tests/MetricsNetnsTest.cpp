// AllowFrom on the metrics port between two hosts: two network namespaces
// joined by a veth pair, the service (MetricsTestService serve) in one, an
// HTTP client (MetricsTestService get) in the other, each run through
// "ip netns exec". Also shows that without MetricsListen the service's
// namespace holds no listening port but the administration port, and that
// hostile peers in the other namespace (request heads that never end, many
// connections trickling header lines) neither grow the service nor keep an
// allowed scraper waiting.
// Needs root and the ip tool; skipped with a message otherwise.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "MetricsTestSupport.h"
#include "TempRoot.h"

namespace zentrav::metrics {
namespace {

using namespace testing;

constexpr const char* kServiceAddress = "10.213.9.2";
constexpr const char* kClientAddress = "10.213.9.1";
constexpr int kMetricsPort = 9406;

class MetricsNetnsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string id = std::to_string(::getpid());
        s_nsService = "ztmsvc" + id;
        s_nsClient = "ztmcli" + id;
        const std::string vethService = "ztms" + id;
        const std::string vethClient = "ztmc" + id;
        if (::geteuid() != 0) {
            s_skipReason = "needs root to create network namespaces";
            return;
        }
        if (RunProgram({"ip", "netns", "add", s_nsService}).status != 0) {
            s_skipReason = "cannot create a network namespace here (ip netns add failed)";
            s_nsService.clear();
            return;
        }
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", s_nsClient},
            {"ip", "link", "add", vethService, "type", "veth", "peer", "name", vethClient},
            {"ip", "link", "set", vethService, "netns", s_nsService},
            {"ip", "link", "set", vethClient, "netns", s_nsClient},
            {"ip", "-n", s_nsService, "addr", "add", std::string(kServiceAddress) + "/24", "dev",
             vethService},
            {"ip", "-n", s_nsClient, "addr", "add", std::string(kClientAddress) + "/24", "dev", vethClient},
            {"ip", "-n", s_nsService, "link", "set", vethService, "up"},
            {"ip", "-n", s_nsClient, "link", "set", vethClient, "up"},
            {"ip", "-n", s_nsService, "link", "set", "lo", "up"},
            {"ip", "-n", s_nsClient, "link", "set", "lo", "up"},
        };
        for (const auto& step : steps) {
            if (RunProgram(step).status != 0) {
                s_skipReason = "cannot set up the veth pair (" + step[1] + " " + step[2] + " failed)";
                return;
            }
        }
        s_ready = true;
    }

    static void TearDownTestSuite() {
        if (!s_nsClient.empty()) (void)RunProgram({"ip", "netns", "del", s_nsClient});
        if (!s_nsService.empty()) (void)RunProgram({"ip", "netns", "del", s_nsService});
    }

    void SetUp() override {
        if (!s_ready) GTEST_SKIP() << "metrics across namespaces skipped: " << s_skipReason;
    }

    void TearDown() override { StopService(); }

    std::string LogText() const {
        std::string text;
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(m_root.Path("log"), error))
            text += zentrav::testing::ReadFile(file.path().string());
        return text;
    }

    // Starts the service in its namespace with these extra settings and
    // waits for its start entry.
    void StartService(const std::string& settings) {
        m_root.WriteLicense(settings);
        m_service = SpawnPiped(
            {"ip", "netns", "exec", s_nsService, METRICS_TEST_SERVICE, "serve", m_root.Root(), "500"});
        ASSERT_GT(m_service.pid, 0);
        ASSERT_TRUE(
            WaitFor([&] { return LogText().find("Zentrav Service Start.") != std::string::npos; }, 20s))
            << LogText();
    }

    void StopService() {
        if (m_service.pid <= 0) return;
        ::kill(m_service.pid, SIGTERM);
        EXPECT_EQ(FinishChild(m_service, 15s), 0) << "the service did not stop cleanly";
        m_service = {};
    }

    // The service's resident memory in KiB ("ip netns exec" runs it in its
    // own place, so the pid is the service's).
    long ServiceRssKib() const {
        std::ifstream status("/proc/" + std::to_string(m_service.pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }

    // GET from the client's namespace: its status line and body, or "no answer".
    ProgramRun GetFromClient(const std::string& path) {
        return RunProgram({"ip", "netns", "exec", s_nsClient, METRICS_TEST_SERVICE, "get", kServiceAddress,
                           std::to_string(kMetricsPort), path},
                          {}, 20s);
    }

    zentrav::testing::TempRoot m_root;
    PipedChild m_service;

    static inline std::string s_nsService, s_nsClient, s_skipReason;
    static inline bool s_ready = false;
};

TEST_F(MetricsNetnsTest, APeerOutsideAllowFromIsRefused) {
    StartService("MetricsListen=0.0.0.0:" + std::to_string(kMetricsPort) + "\nAllowFrom=10.213.9.77\n");
    const ProgramRun refused = GetFromClient("/metrics");
    EXPECT_EQ(refused.status, 0) << refused.output;
    EXPECT_EQ(refused.output.rfind("403\n", 0), 0u) << refused.output;
    EXPECT_EQ(refused.output.find("zentrav_"), std::string::npos);
    EXPECT_TRUE(WaitFor(
        [&] {
            return LogText().find("request from " + std::string(kClientAddress) +
                                  " refused: not in AllowFrom") != std::string::npos;
        },
        5s))
        << LogText();
}

TEST_F(MetricsNetnsTest, APeerInsideAllowFromIsServed) {
    StartService("MetricsListen=0.0.0.0:" + std::to_string(kMetricsPort) + "\nAllowFrom=10.213.9.0/24\n");
    const ProgramRun served = GetFromClient("/metrics");
    EXPECT_EQ(served.output.rfind("200\n", 0), 0u) << served.output;
    EXPECT_NE(served.output.find("\nzentrav_build_info{version="), std::string::npos);
    EXPECT_EQ(GetFromClient("/healthz").output, "200\nok\n");
}

TEST_F(MetricsNetnsTest, WithoutTheSettingNoMetricsPortIsOpen) {
    StartService("");
    const ProgramRun listening = RunProgram({"ip", "netns", "exec", s_nsService, "ss", "-Hltn"});
    ASSERT_EQ(listening.status, 0) << listening.output;
    const auto lines = LinesStartingWith(listening.output, "LISTEN");
    ASSERT_EQ(lines.size(), 1u) << "only the administration port:\n" << listening.output;
    EXPECT_NE(lines[0].find(":" + std::to_string(m_root.Port()) + " "), std::string::npos) << lines[0];
    const ProgramRun none = GetFromClient("/metrics");
    EXPECT_EQ(none.status, 2) << none.output;
}

// The peers of a reported attack, from the other namespace for 12 s: two
// connections sending header lines without end (a few MB/s each), and 12
// connections each sending one header line every 1.5 s. Meanwhile a scraper
// on the service's own host asks /healthz every 100 ms. With the attackers
// outside AllowFrom they are refused at accept; inside it, their heads are
// cut at the size limit, the deadline and the per-peer limit.
TEST_F(MetricsNetnsTest, HostilePeersNeitherGrowTheServiceNorDelayAnAllowedScraper) {
    struct Case {
        const char* name;
        std::string allowFrom;
        std::vector<std::string> logged;  // entries the abuse leaves, once each in the minute
    };
    const std::string attacker = kClientAddress;
    const Case cases[] = {
        {"attacker outside AllowFrom",
         "127.0.0.1",
         {"request from " + attacker + " refused: not in AllowFrom"}},
        {"attacker inside AllowFrom",
         "127.0.0.1, " + attacker,
         {"request head from " + attacker + " larger than 8192 bytes; answered 431 and closed",
          "request from " + attacker + " not complete within 5 s; closed",
          "connection from " + attacker + " closed: 4 connections from that address are open"}},
    };
    constexpr int kSeconds = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartService("MetricsListen=0.0.0.0:" + std::to_string(kMetricsPort) + "\nAllowFrom=" + c.allowFrom +
                     "\n");
        const std::string port = std::to_string(kMetricsPort);
        const ProgramRun first = RunProgram(
            {"ip", "netns", "exec", s_nsService, METRICS_TEST_SERVICE, "get", "127.0.0.1", port, "/metrics"});
        ASSERT_EQ(first.output.rfind("200\n", 0), 0u) << first.output;
        const long before = ServiceRssKib();
        ASSERT_GT(before, 0);

        const std::string seconds = std::to_string(kSeconds);
        PipedChild flood = SpawnPiped({"ip", "netns", "exec", s_nsClient, METRICS_TEST_SERVICE, "flood",
                                       kServiceAddress, port, seconds, "2"});
        PipedChild trickle = SpawnPiped({"ip", "netns", "exec", s_nsClient, METRICS_TEST_SERVICE, "trickle",
                                         kServiceAddress, port, seconds, "12", "1500"});
        PipedChild probe = SpawnPiped({"ip", "netns", "exec", s_nsService, METRICS_TEST_SERVICE, "probe",
                                       "127.0.0.1", port, std::to_string(kSeconds - 1)});
        long highest = before;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
        while (std::chrono::steady_clock::now() < end) {
            highest = std::max(highest, ServiceRssKib());
            std::this_thread::sleep_for(200ms);
        }
        const std::string probed = ReadUntilClosed(probe.out, 20s);
        const std::string flooded = ReadUntilClosed(flood.out, 20s);
        const std::string trickled = ReadUntilClosed(trickle.out, 20s);
        EXPECT_EQ(FinishChild(probe, 5s), 0);
        EXPECT_EQ(FinishChild(flood, 5s), 0);
        EXPECT_EQ(FinishChild(trickle, 5s), 0);
        const long after = ServiceRssKib();
        std::cout << "[" << c.name << "] resident KiB before " << before << ", highest " << highest
                  << ", after " << after << "; flood " << flooded << "trickle " << trickled << "probe "
                  << probed;

        EXPECT_LT(highest - before, 8 * 1024) << "the service grew with the attack";
        long requests = -1, failures = -1, worstMs = -1;
        ASSERT_EQ(std::sscanf(probed.c_str(), "requests %ld failures %ld worst_ms %ld", &requests, &failures,
                              &worstMs),
                  3)
            << probed;
        EXPECT_GT(requests, 20);
        EXPECT_EQ(failures, 0);
        EXPECT_LT(worstMs, 1000) << "the allowed scraper waited";
        const std::string log = LogText();
        for (const std::string& entry : c.logged) {
            std::size_t count = 0;
            for (auto at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) ++count;
            EXPECT_EQ(count, 1u) << entry << "\n" << log;
        }
        StopService();
        m_root.WriteLicense();
        for (const auto& file : std::filesystem::directory_iterator(m_root.Path("log")))
            std::filesystem::remove(file.path());
    }
}

}  // namespace
}  // namespace zentrav::metrics
