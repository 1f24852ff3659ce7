// The metrics of a running service, as the monitoring tools see them: the
// service (MetricsTestService: the daemon with a short tick) measures entries
// whose user names and paths carry quotes, backslashes, line feeds, EUC-JP
// and bytes that do not convert; promtool checks a real scrape, and a real
// Prometheus server scrapes it every second and answers zentrav_entry_state
// of every entry through its query API. The shipped alert rules pass their
// promtool unit tests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "MetricsTestSupport.h"
#include "TempRoot.h"
#include "core/QuotaEntry.h"
#include "core/jcode.h"
#include "core/records.h"

namespace zentrav::metrics {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// One quota row and the file or directory created for it. expectedState is the zentrav_entry_state
// value Prometheus must return for that row.
struct Entry {
    std::string user;  // EUC-JP bytes as stored
    std::string name;  // directory (or file) under <root>srv/
    bool file = false;
    std::size_t bytes = 0;
    std::string maximum, warning;
    int expectedState = 0;
};

// Lower-case hex with the high nibble first, so 0x41 gives "41". This matches Python's
// bytes.hex(), so the keys built here and by the query script compare equal.
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

class MetricsScrapeTest : public ::testing::Test {
protected:
    zentrav::testing::TempRoot m_root;
    // Taken before the service starts, so the same port can go into its MetricsListen setting.
    int m_port = zentrav::testing::FreePort();
    pid_t m_service = -1;
    // Sizes are in bytes, because unit "3" falls through to a factor of 1. alice's 8192 bytes
    // exceed her maximum of 1000, so she is expected over (2). bob passes his warning size of 1000
    // but stays under his maximum, so he is expected at warning (1). The middle rows carry a
    // quote, backslashes, a line feed, EUC-JP and bytes that do not convert. frank is the only
    // file entry.
    std::vector<Entry> m_entries = {
        {"alice", "plain", false, 8192, "1000", "500", 2},
        {"bob", "bob", false, 8192, "100000000", "1000", 1},
        {"quo\"te", "a\"b", false, 10, "1000000000", "1000000000", 0},
        {"DOM\\back\\slash", "c\\d\\", false, 10, "1000000000", "1000000000", 0},
        {"line\nfeed", "e\nf", false, 10, "1000000000", "1000000000", 0},
        {Utf8ToEuc("山田"), Utf8ToEuc("データ"), false, 10, "1000000000", "1000000000", 0},
        {"bad\xff\xfe", "cut\xb0", false, 10, "1000000000", "1000000000", 0},
        {"frank", "single.txt", true, 100, "1000000000", "0", 0},
    };

    // Builds the quota table, writes the files the service will measure, and starts the service as
    // a child process.
    void SetUp() override {
        RecordTable quota;
        SetUpProtectedTable(quota);
        DefineFields(quota, QuotaFields);
        fs::create_directories(m_root.Path("srv"));
        for (const Entry& e : m_entries) {
            const std::string path = m_root.Path("srv/") + e.name;
            const std::string content(e.bytes, 'x');
            if (e.file) {
                zentrav::testing::WriteFile(path, content);
            } else {
                fs::create_directories(path);
                zentrav::testing::WriteFile(path + "/data", content);
            }
            QuotaEntry row;
            row.userName = e.user;
            row.path = path;
            row.maximum = {e.maximum};
            row.warningSize = {e.warning};
            // Every row starts at size 0 with all flags off; only the service's own measuring can
            // move an entry to warning or over.
            row.currentSize = {"0"};
            row.unit = {"3"};
            row.restrictWrites = {"0"};
            row.warned = {"0"};
            row.over = {"0"};
            row.ownerBased = {"0"};
            row.messageSet = {"0"};
            AppendQuotaRow(quota, row);
        }
        ASSERT_TRUE(quota.SaveToFile(m_root.Path("data/quota.csv")));
        m_root.WriteLicense("MetricsListen=127.0.0.1:" + std::to_string(m_port) + "\n");

        const std::string program = METRICS_TEST_SERVICE;
        const std::string out = m_root.Path("service.out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output and errors go to the same file. Both are opened with O_APPEND, so their writes do
        // not overwrite each other.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<std::string> args = {program, "serve", m_root.Root(), "300"};
        std::vector<char*> argv;
        // posix_spawn wants char*, and args outlives the call, so the pointers stay valid.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_service, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    void TearDown() override {
        // m_service stays -1 when posix_spawn was never reached or failed.
        if (m_service <= 0) return;
        if (!zentrav::testing::StopProcess(m_service, 15s))
            ADD_FAILURE() << "the service did not stop cleanly on SIGTERM";
    }

    // The body of GET /metrics once every entry has been measured.
    std::string ScrapeWhenMeasured() {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(1);
        client.set_read_timeout(5);
        std::string body;
        // Polls every 100 ms for up to 30 s. A refused connection while the service starts returns
        // no response and is simply retried. body keeps the last answer so a timeout can show it.
        const bool measured = WaitFor(
            [&] {
                const auto response = client.Get("/metrics");
                if (!response || response->status != 200) return false;
                body = response->body;
                // Rows are listed from the start; measured once they carry a time.
                return LinesStartingWith(body, "zentrav_entry_last_measured_timestamp_seconds{").size() ==
                       m_entries.size();
            },
            30s, 100ms);
        // EXPECT, not ASSERT, so a partial body is still returned and the caller's checks report
        // what is missing.
        EXPECT_TRUE(measured) << "entries not all published:\n"
                              << body << zentrav::testing::ReadFile(m_root.Path("service.out"));
        return body;
    }
};

TEST_F(MetricsScrapeTest, PromtoolAcceptsARealScrapeWithHostileNames) {
    if (!ProgramExists("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    const std::string body = ScrapeWhenMeasured();
    const std::string srv = m_root.Path("srv/");
    for (const std::string& labels : {
             "user=\"alice\",path=\"" + srv + "plain\",kind=\"directory\",owner_based=\"false\"} 2",
             "user=\"bob\",path=\"" + srv + "bob\",kind=\"directory\",owner_based=\"false\"} 1",
             "user=\"quo\\\"te\",path=\"" + srv + "a\\\"b\",kind=\"directory\"",
             "user=\"DOM\\\\back\\\\slash\",path=\"" + srv + "c\\\\d\\\\\",kind=\"directory\"",
             "user=\"line\\nfeed\",path=\"" + srv + "e\\nf\",kind=\"directory\"",
             "user=\"山田\",path=\"" + srv + "データ\",kind=\"directory\"",
             "user=\"bad??\",path=\"" + srv + "cut?\",kind=\"directory\"",
             "user=\"frank\",path=\"" + srv + "single.txt\",kind=\"file\"",
         }) {
        EXPECT_NE(body.find("zentrav_entry_state{" + labels), std::string::npos) << labels << "\n" << body;
    }
    // promtool reads the scraped body from standard input.
    const ProgramRun check = RunProgram({"promtool", "check", "metrics"}, body);
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(MetricsScrapeTest, PrometheusReadsTheStateOfEveryEntryBack) {
    if (!ProgramExists("prometheus") || !ProgramExists("python3"))
        GTEST_SKIP() << "prometheus (Debian package prometheus) or python3 is not installed";
    (void)ScrapeWhenMeasured();

    const int webPort = zentrav::testing::FreePort();
    const std::string config = m_root.Path("prometheus.yml");
    // A one-second scrape interval lets the query loop below see the series within seconds.
    zentrav::testing::WriteFile(config,
                                "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                "scrape_configs:\n  - job_name: zentrav\n    static_configs:\n"
                                "      - targets: ['127.0.0.1:" +
                                    std::to_string(m_port) + "']\n");
    PipedChild prometheus =
        SpawnPiped({"prometheus", "--config.file=" + config, "--storage.tsdb.path=" + m_root.Path("tsdb"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(webPort),
                    "--storage.tsdb.retention.time=1h", "--log.level=warn"});
    ASSERT_GT(prometheus.pid, 0);
    // Terminates Prometheus and waits for it on every way out of the test, including a failed
    // ASSERT.
    struct Stop {
        PipedChild& child;
        ~Stop() {
            ::kill(child.pid, SIGTERM);
            (void)FinishChild(child, 20s);
        }
    } stop{prometheus};

    // Each series as "<user hex> <path hex> <value>", the names as UTF-8.
    const std::string toLines =
        "import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "for r in d['data']['result']:\n"
        "  m=r['metric']\n"
        "  print(m['user'].encode().hex(), m['path'].encode().hex(), r['value'][1])\n";
    httplib::Client api("127.0.0.1", webPort);
    api.set_connection_timeout(1);
    api.set_read_timeout(5);
    std::map<std::string, std::string> seen;
    // Polls every 500 ms for up to 60 s. seen is rebuilt on each try, and the wait ends once one
    // series per entry has come back.
    const bool answered = WaitFor(
        [&] {
            const auto response = api.Get("/api/v1/query?query=zentrav_entry_state");
            if (!response || response->status != 200) return false;
            const ProgramRun lines = RunProgram({"python3", "-c", toLines}, response->body, 10s);
            if (lines.status != 0) return false;
            seen.clear();
            std::istringstream in(lines.output);
            std::string user, path, value;
            while (in >> user >> path >> value) seen[user + " " + path] = value;
            return seen.size() == m_entries.size();
        },
        60s, 500ms);
    ASSERT_TRUE(answered) << "Prometheus did not return every entry; it has " << seen.size();
    for (const Entry& e : m_entries) {
        // The expected key converts the whole path through EucToUtf8, as the service's labels do,
        // so the unconvertible bytes map to "?" on both sides.
        const std::string key = Hex(EucToUtf8(e.user)) + " " + Hex(EucToUtf8(m_root.Path("srv/") + e.name));
        ASSERT_EQ(seen.count(key), 1u) << e.name;
        EXPECT_EQ(seen[key], std::to_string(e.expectedState)) << e.name;
    }
}

TEST(MetricsAlertRulesTest, PromtoolUnitTestsOfTheShippedRulesPass) {
    if (!ProgramExists("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    const std::string dir = PROMETHEUS_RULES_DIR;
    // Checks the rule file's syntax first, then runs its unit tests; the output must also report
    // SUCCESS.
    const ProgramRun rules = RunProgram({"promtool", "check", "rules", dir + "/zentrav-rules.yml"});
    EXPECT_EQ(rules.status, 0) << rules.output;
    const ProgramRun tests = RunProgram({"promtool", "test", "rules", dir + "/zentrav-rules.test.yml"});
    EXPECT_EQ(tests.status, 0) << tests.output;
    EXPECT_NE(tests.output.find("SUCCESS"), std::string::npos) << tests.output;
}

}  // namespace
}  // namespace zentrav::metrics
