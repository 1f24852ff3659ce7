// The snapshot the tick publishes and its text: label values from outside
// input (user names and paths in EUC-JP, invalid bytes, quotes, backslashes,
// line feeds), the per-entry families, the service families, and promtool's
// verdict on a rendered text with hostile names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "MetricsTestSupport.h"
#include "core/QuotaEntry.h"
#include "core/jcode.h"
#include "core/records.h"
#include "metrics/Exposition.h"
#include "metrics/MetricsSnapshot.h"

namespace zentrav::metrics {
namespace {

using namespace testing;

// One label conversion: euc holds the bytes as the table stores them, and expected holds the label
// text after the conversion to UTF-8 and the escaping.
struct LabelCase {
    const char* name;
    std::string euc;
    std::string expected;
};

TEST(LabelValueTest, ConvertsToUtf8AndEscapesTheThreeSpecialCharacters) {
    // The expected strings are C++ literals, so "a\\\"b" is the four characters a, backslash,
    // quote, b. Only backslash, double quote and line feed are escaped, a carriage return passes
    // through unchanged, and every byte that does not begin a complete EUC-JP character becomes a
    // single '?'.
    const std::vector<LabelCase> cases = {
        {"plain", "alice", "alice"},
        {"double quote", "a\"b", "a\\\"b"},
        {"backslash of a domain name", "DOM\\user", "DOM\\\\user"},
        {"line feed", "a\nb", "a\\nb"},
        {"escape characters themselves", "\\n\"", "\\\\n\\\""},
        {"trailing backslash cannot swallow the closing quote", "x\\", "x\\\\"},
        {"EUC-JP kanji", Utf8ToEuc("山田太郎"), "山田太郎"},
        {"EUC-JP half-width katakana", Utf8ToEuc("ﾃﾞｰﾀ"), "ﾃﾞｰﾀ"},
        {"byte that starts no character", "x\xffy", "x?y"},
        {"character cut off at the end", "ab\xb0", "ab?"},
        {"lone single-shift byte", "\x8e", "?"},
        {"carriage return passes as the format allows", "a\rb", "a\rb"},
        {"empty", "", ""},
    };
    for (const LabelCase& c : cases) EXPECT_EQ(LabelValue(c.euc), c.expected) << c.name;
}

// A quota table with the given rows (all cells as text).
struct Row {
    // The cells in order are user, path, maximum, warning, current size, unit, then restrict,
    // warned, over and owner, and the last four default to "0". By the tests below, unit "0"
    // scales by GiB, "1" by MiB, "2" by KiB and "3" leaves the value in bytes.
    std::string user, path, maximum, warning, now, unit, restrict = "0", warned = "0", over = "0",
                                                         owner = "0";
};

// Builds the table with the quota field definitions and adds each row through AppendQuotaRow, so
// the rows are stored as the service stores them; messageSet is always "0".
RecordTable QuotaTable(const std::vector<Row>& rows) {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    for (const Row& r : rows) {
        QuotaEntry e;
        e.userName = r.user;
        e.path = r.path;
        e.maximum = {r.maximum};
        e.warningSize = {r.warning};
        e.currentSize = {r.now};
        e.unit = {r.unit};
        e.restrictWrites = {r.restrict};
        e.warned = {r.warned};
        e.over = {r.over};
        e.ownerBased = {r.owner};
        e.messageSet = {"0"};
        AppendQuotaRow(table, e);
    }
    return table;
}

// counters defaults to all zeros, so tests that only look at entries get zero-valued service
// families. Process figures are read from the running test process, and the version "3.02" appears
// as the build_info label.
std::string Render(const MetricsSnapshot& snapshot, const CounterValues& counters = {}) {
    ExpositionInput input;
    input.snapshot = &snapshot;
    input.counters = counters;
    input.process = ReadProcessFigures();
    input.version = "3.02";
    return RenderExposition(input);
}

class SnapshotTest : public ::testing::Test {
protected:
    // What the paths name, as the publisher's look at them finds it: paths
    // not listed name nothing.
    PathProbe Probe() {
        // The lambda captures this, so it reads m_paths as it is at each call and counts every
        // call in m_probes; tests change m_paths between publishes to simulate a path changing on
        // disk.
        return [this](const std::string& path) {
            ++m_probes;
            const auto it = m_paths.find(path);
            return it == m_paths.end() ? PathState::Missing : it->second;
        };
    }

    // Using a private set of counters keeps journal entries and counts from one test out of the
    // others and away from the process-wide Counters().
    ServiceCounters m_counters;  // a private set, not the process's
    // Equal to 1'700'000'000 s since the epoch, so each expected timestamp is this value plus the
    // offset passed to Publish, for example +60 gives 1700000060.
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::from_time_t(1'700'000'000);
    std::map<std::string, PathState> m_paths;
    int m_probes = 0;
};

TEST_F(SnapshotTest, EntriesCarryBytesStateRestrictionAndMeasurementTime) {
    m_paths = {{"/srv/never", PathState::Directory}};
    // The publisher is created before the EntryMeasured calls. Without a publisher the journal
    // keeps nothing, as WithoutAPublisherNothingIsJournaled shows.
    SnapshotPublisher publisher(m_counters, Probe());
    // Byte values traced through the units: alice's limit of 10 MiB becomes 10485760, bob's 90 KiB
    // becomes 92160, and carol's 7 GiB becomes 7516192768. dave has restrict "1", yet his
    // write_restricted is 0 because the entry is a file.
    const RecordTable quota = QuotaTable({
        {"alice", "/srv/a", "10", "8", "2", "1"},                       // MByte, normal
        {"bob", "/srv/b", "100", "80", "90", "2", "1", "1", "0", "1"},  // KByte, warning, owner-based
        {"carol", "/srv/c", "5", "3", "7", "0", "1", "1", "1"},         // GByte, over and restricted
        {"dave", "/srv/d.txt", "4", "3", "5", "3", "1", "0", "1"},      // Byte file entry marked over
        {"erin", "/srv/never", "1", "1", "0", "3"},                     // not measured in this run
        {"frank", "/srv/f", "lots", "8", "2", "3"},                     // dir_max not a number
    });
    m_counters.EntryMeasured("alice", "/srv/a", true);
    m_counters.EntryMeasured("bob", "/srv/b", true);
    m_counters.EntryMeasured("carol", "/srv/c", true);
    m_counters.EntryMeasured("dave", "/srv/d.txt", false);
    m_counters.EntryMeasured("frank", "/srv/f", true);
    // Publish drains the journal: the five rows recorded above get m_now as their measurement time
    // and the kind that was recorded for them. erin's row is not in the journal, so it is
    // described by its stored values and by a probe of its path.
    publisher.Publish(quota, m_now);
    const std::string text = Render(*publisher.Current());

    const std::string a = "{user=\"alice\",path=\"/srv/a\",kind=\"directory\",owner_based=\"false\"}";
    const std::string b = "{user=\"bob\",path=\"/srv/b\",kind=\"directory\",owner_based=\"true\"}";
    const std::string c = "{user=\"carol\",path=\"/srv/c\",kind=\"directory\",owner_based=\"false\"}";
    const std::string d = "{user=\"dave\",path=\"/srv/d.txt\",kind=\"file\",owner_based=\"false\"}";
    const std::string f = "{user=\"frank\",path=\"/srv/f\",kind=\"directory\",owner_based=\"false\"}";
    for (const std::string& line : {
             "zentrav_entry_used_bytes" + a + " 2097152",
             "zentrav_entry_warning_bytes" + a + " 8388608",
             "zentrav_entry_limit_bytes" + a + " 10485760",
             "zentrav_entry_state" + a + " 0",
             "zentrav_entry_write_restricted" + a + " 0",
             "zentrav_entry_last_measured_timestamp_seconds" + a + " 1700000000",
             "zentrav_entry_used_bytes" + b + " 92160",
             "zentrav_entry_state" + b + " 1",
             "zentrav_entry_write_restricted" + b + " 0",
             "zentrav_entry_used_bytes" + c + " 7516192768",
             "zentrav_entry_state" + c + " 2",
             "zentrav_entry_write_restricted" + c + " 1",
             // A file entry is never restricted as an over directory is.
             "zentrav_entry_state" + d + " 2",
             "zentrav_entry_write_restricted" + d + " 0",
             "zentrav_entry_used_bytes" + d + " 5",
             "zentrav_entry_used_bytes" + f + " 2",
         }) {
        // Matching with a line feed on each side requires the whole line to be equal, so " 2"
        // cannot match the start of " 2097152".
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
    }
    // Not measured in this run: listed with what is stored, as its path is now.
    const std::string e = "{user=\"erin\",path=\"/srv/never\",kind=\"directory\",owner_based=\"false\"}";
    EXPECT_NE(text.find("\nzentrav_entry_used_bytes" + e + " 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nzentrav_entry_path_state" + e + " 0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("zentrav_entry_last_measured_timestamp_seconds" + e), std::string::npos);
    // dave's path is not in m_paths, yet its path_state is 1 (not a directory). Its state comes
    // from the measurement recorded as a non-directory, not from a probe.
    EXPECT_NE(text.find("\nzentrav_entry_path_state" + d + " 1\n"), std::string::npos) << text;
    // A maximum that does not parse as a number removes only the limit line; frank's used_bytes
    // line still appears with the value 2.
    EXPECT_EQ(text.find("zentrav_entry_limit_bytes" + f), std::string::npos) << "dir_max 'lots' has no value";
}

// The forecast's days until full, asked by user and path; an entry that is
// not growing has no line.
TEST_F(SnapshotTest, DaysUntilFullComeFromTheForecastAndAreAbsentWhenNotGrowing) {
    m_paths = {{"/srv/a", PathState::Directory}, {"/srv/b", PathState::Directory}};
    SnapshotPublisher publisher(m_counters, Probe());
    // Asked once for each user and path. A nullopt answer (bob here) produces no days_until_full
    // line, and 6.5 is printed as given.
    publisher.UseForecasts([](const std::string& user, const std::string& path) -> std::optional<double> {
        if (user == "alice" && path == "/srv/a") return 6.5;
        return std::nullopt;
    });
    publisher.Publish(
        QuotaTable({{"alice", "/srv/a", "10", "8", "2", "1"}, {"bob", "/srv/b", "10", "8", "2", "1"}}),
        m_now);
    const std::string text = Render(*publisher.Current());
    EXPECT_NE(text.find("\nzentrav_entry_days_until_full{user=\"alice\",path=\"/srv/a\",kind=\"directory\","
                        "owner_based=\"false\"} 6.5\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(LinesStartingWith(text, "zentrav_entry_days_until_full{").size(), 1u);
}

// Schedule: at m_now both rows are measured; at +60 only bob is measured, so alice keeps
// 1700000000 while bob moves to 1700000060.
TEST_F(SnapshotTest, MeasurementTimesLastUntilTheNextMeasurementAndRemovedRowsAreForgotten) {
    m_paths = {{"/srv/a", PathState::Directory}, {"/srv/b", PathState::Directory}};
    SnapshotPublisher publisher(m_counters, Probe());
    RecordTable quota =
        QuotaTable({{"alice", "/srv/a", "10", "8", "2", "3"}, {"bob", "/srv/b", "10", "8", "2", "3"}});
    m_counters.EntryMeasured("alice", "/srv/a", true);
    m_counters.EntryMeasured("bob", "/srv/b", true);
    publisher.Publish(quota, m_now);
    m_counters.EntryMeasured("bob", "/srv/b", true);
    publisher.Publish(quota, m_now + std::chrono::seconds(60));
    std::string text = Render(*publisher.Current());
    EXPECT_NE(text.find("zentrav_entry_last_measured_timestamp_seconds{user=\"alice\",path=\"/srv/a\","
                        "kind=\"directory\",owner_based=\"false\"} 1700000000\n"),
              std::string::npos);
    EXPECT_NE(text.find("zentrav_entry_last_measured_timestamp_seconds{user=\"bob\",path=\"/srv/b\","
                        "kind=\"directory\",owner_based=\"false\"} 1700000060\n"),
              std::string::npos);

    // alice's row is removed by a client, then written again: listed, with
    // no measurement time until measured anew.
    publisher.Publish(QuotaTable({{"bob", "/srv/b", "10", "8", "2", "3"}}),
                      m_now + std::chrono::seconds(120));
    EXPECT_EQ(Render(*publisher.Current()).find("alice"), std::string::npos);
    publisher.Publish(quota, m_now + std::chrono::seconds(180));
    text = Render(*publisher.Current());
    EXPECT_NE(text.find("\nzentrav_entry_used_bytes{user=\"alice\""), std::string::npos);
    EXPECT_EQ(text.find("zentrav_entry_last_measured_timestamp_seconds{user=\"alice\""), std::string::npos);
    EXPECT_NE(text.find("zentrav_entry_last_measured_timestamp_seconds{user=\"bob\""), std::string::npos);
}

// After a restart, and under a daily check schedule, every row shows from the
// first snapshot on, before any pass measured it; a path that names nothing,
// or no longer a directory, is marked.
TEST_F(SnapshotTest, EveryRowIsListedFromTheStartWithWhatItsPathNames) {
    // No journal entries exist before the first Publish, so each row shows its stored values along
    // with the probe result. By the expected lines, path_state is 0 for a directory, 1 for not a
    // directory and 2 for missing, and a missing path at first sight has kind "unknown".
    m_paths = {{"/srv/a", PathState::Directory}, {"/srv/b.txt", PathState::NotDirectory}};
    SnapshotPublisher publisher(m_counters, Probe());
    const RecordTable quota = QuotaTable({
        {"alice", "/srv/a", "10", "8", "9", "3", "0", "1"},           // stored: warning
        {"bob", "/srv/b.txt", "10", "8", "2", "3"},                   // a single file
        {"carol", "/srv/gone", "10", "8", "12", "3", "1", "1", "1"},  // stored: over, restricted
    });
    publisher.Publish(quota, m_now);  // at the start, before any tick
    std::string text = Render(*publisher.Current());
    const std::string a = "{user=\"alice\",path=\"/srv/a\",kind=\"directory\",owner_based=\"false\"}";
    const std::string b = "{user=\"bob\",path=\"/srv/b.txt\",kind=\"file\",owner_based=\"false\"}";
    const std::string c = "{user=\"carol\",path=\"/srv/gone\",kind=\"unknown\",owner_based=\"false\"}";
    for (const std::string& line : {
             "zentrav_entry_used_bytes" + a + " 9",
             "zentrav_entry_state" + a + " 1",
             "zentrav_entry_path_state" + a + " 0",
             "zentrav_entry_path_state" + b + " 1",
             "zentrav_entry_used_bytes" + c + " 12",
             "zentrav_entry_state" + c + " 2",
             "zentrav_entry_path_state" + c + " 2",
         }) {
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(LinesStartingWith(text, "zentrav_entry_last_measured_timestamp_seconds{").empty());

    // A tick measures alice and bob (carol's path names nothing: skipped);
    // rows a tick measured are not looked at again.
    m_counters.EntryMeasured("alice", "/srv/a", true);
    m_counters.EntryMeasured("bob", "/srv/b.txt", false);
    // After the tick journals alice and bob, only carol's path is probed, so exactly one probe is
    // counted for this Publish.
    m_probes = 0;
    publisher.Publish(quota, m_now + std::chrono::seconds(60));
    EXPECT_EQ(m_probes, 1);
    text = Render(*publisher.Current());
    EXPECT_NE(text.find("\nzentrav_entry_last_measured_timestamp_seconds" + a + " 1700000060\n"),
              std::string::npos)
        << text;

    // alice's directory is replaced by a link, then removed: ticks with no
    // pass (a daily schedule) find it no longer a directory, then missing
    // (under the kind it last had).
    m_paths["/srv/a"] = PathState::NotDirectory;
    publisher.Publish(quota, m_now + std::chrono::seconds(120));
    text = Render(*publisher.Current());
    const std::string aFile = "{user=\"alice\",path=\"/srv/a\",kind=\"file\",owner_based=\"false\"}";
    EXPECT_NE(text.find("\nzentrav_entry_path_state" + aFile + " 1\n"), std::string::npos) << text;
    m_paths.erase("/srv/a");
    publisher.Publish(quota, m_now + std::chrono::seconds(180));
    text = Render(*publisher.Current());
    EXPECT_NE(text.find("\nzentrav_entry_path_state" + aFile + " 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nzentrav_entry_last_measured_timestamp_seconds" + aFile + " 1700000060\n"),
              std::string::npos)
        << text;
}

// The publisher's own look at a path, as the check cycle takes it.
TEST(ProbePathTest, NamesADirectoryAnythingElseOrNothing) {
    // mkdtemp replaces the X's in pattern with a unique directory name, which is then used as the
    // root for the real filesystem entries below.
    char pattern[] = "/tmp/zentrav-probe-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/.hidden").c_str(), 0755), 0);
    const int fd = ::open((dir + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::symlink((dir + "/d").c_str(), (dir + "/link").c_str()), 0);
    struct Case {
        const char* name;
        PathState state;
    };
    // A symbolic link to a directory and a directory whose name starts with a dot both count as
    // NotDirectory; only a plain directory counts as Directory.
    for (const Case& c : {Case{"d", PathState::Directory}, Case{"f", PathState::NotDirectory},
                          Case{"link", PathState::NotDirectory}, Case{".hidden", PathState::NotDirectory},
                          Case{"missing", PathState::Missing}}) {
        EXPECT_EQ(ProbePath(dir + "/" + c.name), c.state) << c.name;
    }
    // The entries are removed before rmdir, because rmdir fails on a directory that is not empty;
    // remove on the link deletes the link itself.
    for (const char* name : {"link", "f", ".hidden", "d"}) ::remove((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

TEST_F(SnapshotTest, RowsWhoseLabelsComeOutTheSameArePublishedOnce) {
    // Built without a probe. Every row below is journaled as a directory, so the test does not
    // depend on looking at any path.
    SnapshotPublisher publisher(m_counters);
    // The same row twice, and two names that differ only in bytes that do
    // not convert (both become "x?").
    const RecordTable quota = QuotaTable({
        {"alice", "/srv/a", "10", "8", "2", "3"},
        {"alice", "/srv/a", "10", "8", "5", "3"},
        {"x\xff", "/srv/i", "10", "8", "2", "3"},
        {"x\xfe", "/srv/i", "10", "8", "3", "3"},
    });
    for (const char* user : {"alice", "x\xff", "x\xfe"})
        m_counters.EntryMeasured(user, std::string(user) == "alice" ? "/srv/a" : "/srv/i", true);
    publisher.Publish(quota, m_now);
    const std::string text = Render(*publisher.Current());
    const auto used = LinesStartingWith(text, "zentrav_entry_used_bytes{");
    ASSERT_EQ(used.size(), 2u) << text;
    EXPECT_EQ(used[0],
              "zentrav_entry_used_bytes{user=\"alice\",path=\"/srv/a\",kind=\"directory\","
              "owner_based=\"false\"} 2");
    EXPECT_EQ(used[1],
              "zentrav_entry_used_bytes{user=\"x?\",path=\"/srv/i\",kind=\"directory\","
              "owner_based=\"false\"} 2");
}

TEST_F(SnapshotTest, WithoutAPublisherNothingIsJournaled) {
    m_counters.EntryMeasured("alice", "/srv/a", true);
    EXPECT_TRUE(m_counters.TakeMeasured().empty());
    // Without a publisher the measurement count still goes up while the journal stays empty.
    EXPECT_EQ(m_counters.Read().measuredEntries, 1u);
}

TEST(ExpositionTest, EveryFamilyHasItsHelpAndTypeOnceAndInOrder) {
    MetricsSnapshot empty;
    // An empty snapshot still prints HELP and TYPE for all 22 families, in the fixed order of
    // entry families, service families, build_info, then process families. Checking the TYPE count
    // against this list also catches a family printed twice.
    const std::string text = Render(empty);
    const std::vector<std::pair<std::string, std::string>> families = {
        {"zentrav_entry_used_bytes", "gauge"},
        {"zentrav_entry_warning_bytes", "gauge"},
        {"zentrav_entry_limit_bytes", "gauge"},
        {"zentrav_entry_state", "gauge"},
        {"zentrav_entry_write_restricted", "gauge"},
        {"zentrav_entry_path_state", "gauge"},
        {"zentrav_entry_last_measured_timestamp_seconds", "gauge"},
        {"zentrav_entry_days_until_full", "gauge"},
        {"zentrav_ticks_total", "counter"},
        {"zentrav_tick_duration_seconds", "histogram"},
        {"zentrav_tick_errors_total", "counter"},
        {"zentrav_measured_entries_total", "counter"},
        {"zentrav_notices_total", "counter"},
        {"zentrav_admin_connections", "gauge"},
        {"zentrav_admin_requests_total", "counter"},
        {"zentrav_build_info", "gauge"},
        {"process_cpu_seconds_total", "counter"},
        {"process_resident_memory_bytes", "gauge"},
        {"process_virtual_memory_bytes", "gauge"},
        {"process_open_fds", "gauge"},
        {"process_max_fds", "gauge"},
        {"process_start_time_seconds", "gauge"},
    };
    const auto types = LinesStartingWith(text, "# TYPE ");
    ASSERT_EQ(types.size(), families.size()) << text;
    for (std::size_t i = 0; i < families.size(); ++i) {
        EXPECT_EQ(types[i], "# TYPE " + families[i].first + " " + families[i].second);
        EXPECT_EQ(LinesStartingWith(text, "# HELP " + families[i].first + " ").size(), 1u)
            << families[i].first;
    }
    EXPECT_NE(text.find("\nzentrav_build_info{version=\"3.02\"} 1\n"), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
}

TEST(ExpositionTest, CountersAreRenderedWithCumulativeBucketsAndEveryNoticeLabelSet) {
    ServiceCounters counters;
    // Histogram trace: 0.004 falls in the 0.01 bucket, 0.07 in the 0.1 bucket, and 400 is over
    // 300, so it counts only toward +Inf. The cumulative counts are 1, 1, 2, ..., 2, 3, and the
    // sum is 400.074. Only the second call is marked failed, so errors_total is 1.
    counters.TickDone(0.004, false);
    counters.TickDone(0.07, true);
    counters.TickDone(400, false);
    counters.Notice(Channel::Mail, NoticeKind::Over, true);
    counters.Notice(Channel::Mail, NoticeKind::Over, true);
    counters.Notice(Channel::Command, NoticeKind::Repeat, false);
    counters.SetAdminConnections(3);
    counters.AdminRequest("read user");
    counters.AdminRequest("read user");
    MetricsSnapshot empty;
    const std::string text = Render(empty, counters.Read());
    for (const char* line : {
             "zentrav_ticks_total 3",
             "zentrav_tick_errors_total 1",
             "zentrav_tick_duration_seconds_bucket{le=\"0.01\"} 1",
             "zentrav_tick_duration_seconds_bucket{le=\"0.05\"} 1",
             "zentrav_tick_duration_seconds_bucket{le=\"0.1\"} 2",
             "zentrav_tick_duration_seconds_bucket{le=\"300\"} 2",
             "zentrav_tick_duration_seconds_bucket{le=\"+Inf\"} 3",
             "zentrav_tick_duration_seconds_sum 400.074",
             "zentrav_tick_duration_seconds_count 3",
             "zentrav_notices_total{channel=\"mail\",kind=\"over\",result=\"ok\"} 2",
             "zentrav_notices_total{channel=\"command\",kind=\"repeat\",result=\"failed\"} 1",
             "zentrav_notices_total{channel=\"popup\",kind=\"report\",result=\"failed\"} 0",
             "zentrav_admin_connections 3",
             "zentrav_admin_requests_total{request=\"read user\"} 2",
         }) {
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    // Every channel, kind and result combination is printed even at zero: 3 channels × 5 kinds × 2
    // results gives 30 lines.
    EXPECT_EQ(LinesStartingWith(text, "zentrav_notices_total{").size(), 3u * 5u * 2u);
}

// promtool (Debian package prometheus) judges the text as Prometheus would.
TEST_F(SnapshotTest, PromtoolAcceptsHostileNames) {
    // The test is skipped rather than failed when promtool is missing.
    if (!ProgramExists("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    SnapshotPublisher publisher(m_counters);
    // The names contain quotes, backslashes, line feeds, EUC-JP text, bytes that do not convert,
    // label syntax, and a "# HELP" inside a path. All six produce distinct label sets after
    // conversion, so no row is merged with another.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"quo\"te", "/srv/a\"b"},        {"DOM\\back\\slash", "/srv/c\\d\\"},
        {"line\nfeed", "/srv/e\nf"},     {Utf8ToEuc("山田"), "/srv/" + Utf8ToEuc("データ")},
        {"bad\xff\xfe", "/srv/cut\xb0"}, {"}{=,\"", "/srv/ # HELP x"},
    };
    std::vector<Row> rows;
    for (const auto& [user, path] : names) {
        rows.push_back({user, path, "10", "8", "9", "3", "1", "1"});
        m_counters.EntryMeasured(user, path, true);
    }
    publisher.Publish(QuotaTable(rows), m_now);
    const std::string text = Render(*publisher.Current(), m_counters.Read());
    // Exactly one state line per name shows that none of the hostile characters split a sample
    // line or merged two rows.
    EXPECT_EQ(LinesStartingWith(text, "zentrav_entry_state{").size(), names.size()) << text;
    // The rendered text is passed to "promtool check metrics", and an exit status of 0 means
    // promtool accepted it.
    const ProgramRun check = RunProgram({"promtool", "check", "metrics"}, text);
    EXPECT_EQ(check.status, 0) << check.output << "\n" << text;
}

}  // namespace
}  // namespace zentrav::metrics
