/*
 * Tests the history store against a real SQLite file in a temporary directory: passes of checked
 * entries go in through Record, and come back out through ReadHistory or through a separate
 * sqlite3 process. The tests check that the file is private and in WAL mode, that old samples are
 * thinned, that a spoiled or vanished file is logged once and rebuilt, and that an unmakeable path
 * fails every write. Logged collects whatever the store reports through its log sink, so each test
 * can count the lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "history/HistoryStore.h"

namespace zentrav::history {
namespace {

constexpr std::int64_t kStart = 1'767'571'200;  // a day's start, UTC

// Each entry is owned by alice, with a warning at 100 MiB and a maximum of 200 MiB; the maximum is
// read back below as maximumBytes.
CheckedEntry Checked(std::string path, std::int64_t time, std::int64_t bytes,
                     EntryState state = EntryState::Normal) {
    return {{std::move(path), "alice"}, 1, {time, bytes, 100 << 20, 200 << 20, state}};
}

// What the sqlite3 program, a second process, prints for sql.
std::string Sqlite3(const std::string& file, const std::string& sql) {
    testing::PipedChild child = testing::SpawnPiped({"sqlite3", "-readonly", file, sql}, true);
    // A text that matches no expected output, so the test fails with a readable message instead of
    // a hang.
    if (child.pid < 0) return "(sqlite3 not started)";
    std::string out = testing::ReadUntilClosed(child.out, std::chrono::seconds(10));
    // Reaps the child after its output closes.
    testing::FinishChild(child, std::chrono::seconds(5));
    return out;
}

struct Logged {
    std::vector<std::string> lines;
    // The sink captures this, so the Logged object must outlive every store that uses it.
    HistoryStore::LogSink Sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(HistoryStoreTest, SamplesAreReadBackByAnotherProcessFromAPrivateWalFile) {
    // This test needs a second process to read the file, so it is skipped rather than failed
    // without the program.
    if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 program is not installed";
    testing::TempDir dir;
    const std::string file = dir.Path("history.db");
    Logged log;
    HistoryStore store(file, log.Sink());
    for (int minute = 0; minute < 5; ++minute) {
        std::vector<CheckedEntry> pass{Checked("/home/alice", kStart + minute * 60, 1000 + minute),
                                       Checked("/home/flat", kStart + minute * 60, 500)};
        ASSERT_TRUE(store.Record(pass, kStart + minute * 60).ok());
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Only the permission bits are compared, so the file type bits of st_mode do not matter.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Sqlite3(file, "PRAGMA journal_mode;"), "wal\n");
    // A growing entry keeps every sample; a flat one its first and latest.
    EXPECT_EQ(Sqlite3(file, "SELECT e.path, count(*), min(s.time) - " + std::to_string(kStart) +
                                ", max(s.time) - " + std::to_string(kStart) +
                                ", max(bytes) FROM samples s JOIN entries e ON e.id = s.entry"
                                " GROUP BY e.path ORDER BY e.path;"),
              "/home/alice|5|0|240|1004\n/home/flat|2|0|240|500\n");
    // A run with no failures must not write to the log at all.
    EXPECT_TRUE(log.lines.empty());

    // Samples lie at +0, +60, +120, +180 and +240, so since = +150 falls after +120. Reading from
    // +120 on gives three samples.
    const Result<EntryHistory> read = ReadHistory(file, {"/home/alice", "alice"}, kStart + 150);
    ASSERT_TRUE(read.ok()) << read.error();
    // From the sample before since on.
    ASSERT_EQ(read.value().samples.size(), 3u);
    EXPECT_EQ(read.value().samples.front().time, kStart + 120);
    EXPECT_EQ(read.value().samples.back().bytes, 1004);
    EXPECT_EQ(read.value().samples.back().maximumBytes, 200 << 20);
    // The same path under another owner is a different entry, so it has no samples.
    const Result<EntryHistory> other = ReadHistory(file, {"/home/alice", "bob"}, 0);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.value().samples.empty());
}

TEST(HistoryStoreTest, OldSamplesAreThinnedInPlaceOnceAnHour) {
    testing::TempDir dir;
    const std::string file = dir.Path("history.db");
    Logged log;
    HistoryStore store(file, log.Sink());
    // Three days of a check every ten minutes, a growing entry.
    const std::int64_t end = kStart + 3 * kDay;
    std::int64_t bytes = 0;
    // 433 passes, one every 600 s over 72 hours; bytes grows each time, so no sample is dropped as
    // flat.
    for (std::int64_t now = kStart; now <= end; now += 600) {
        std::vector<CheckedEntry> pass{Checked("/home/alice", now, bytes += 4096)};
        ASSERT_TRUE(store.Record(pass, now).ok());
    }
    const Result<EntryHistory> read = ReadHistory(file, {"/home/alice", "alice"}, 0);
    ASSERT_TRUE(read.ok()) << read.error();
    // 48 hours at ten minutes (both ends) and one per hour for the first day.
    EXPECT_EQ(read.value().samples.size(), 289u + 24u);
    EXPECT_EQ(read.value().samples.front().time, kStart + 50 * 60);  // the last of the first hour
}

// A damaged or vanished file costs the history, never the check.
TEST(HistoryStoreTest, ADamagedOrMissingFileIsLoggedOnceAndMadeAnew) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& file);
        bool whileOpen;  // else between two runs of the service
        const char* logged;
    };
    const Case cases[] = {
        {"overwritten with text",
         [](const std::string& file) {
             // The 8192 bytes of text carry no SQLite header, and the WAL and SHM files are
             // removed so nothing can restore the old content.
             std::ofstream(file, std::ios::trunc) << std::string(8192, 'x');
             ::unlink((file + "-wal").c_str());
             ::unlink((file + "-shm").c_str());
         },
         false, "is damaged"},
        {"removed",
         [](const std::string& file) {
             for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
         },
         true, "is missing or was replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string file = dir.Path("history.db");
        Logged log;
        {
            auto store = std::make_unique<HistoryStore>(file, log.Sink());
            std::vector<CheckedEntry> pass{Checked("/home/alice", kStart, 1)};
            ASSERT_TRUE(store->Record(pass, kStart).ok());
            // For the between-runs case, a fresh store replaces the first one before the file is
            // spoiled.
            if (!c.whileOpen) store = std::make_unique<HistoryStore>(file, log.Sink());
            c.spoil(file);
            // All three writes after the damage must succeed, and between them they log only one
            // line (checked after the block).
            for (int minute = 1; minute <= 3; ++minute) {
                std::vector<CheckedEntry> next{Checked("/home/alice", kStart + minute * 60, 1 + minute)};
                EXPECT_TRUE(store->Record(next, kStart + minute * 60).ok()) << minute;
            }
        }
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
        const Result<EntryHistory> read = ReadHistory(file, {"/home/alice", "alice"}, 0);
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_EQ(read.value().samples.size(), 3u);
        // The sample at kStart went with the old file, so the rebuilt history starts at the first
        // write after the damage.
        EXPECT_EQ(read.value().samples.front().time, kStart + 60);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // A file made anew keeps the same 0600 mode as the first one.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

TEST(HistoryStoreTest, AFileThatCannotBeMadeFailsTheWriteLoggedOnce) {
    testing::TempDir dir;
    Logged log;
    // The folder does not exist, and the store does not create it, so opening fails on every
    // write.
    HistoryStore store(dir.Path("no/such/folder/history.db"), log.Sink());
    for (int minute = 0; minute < 3; ++minute) {
        std::vector<CheckedEntry> pass{Checked("/home/alice", kStart + minute * 60, 1)};
        EXPECT_FALSE(store.Record(pass, kStart + minute * 60).ok());
    }
    // Three failed writes, yet only the first failure is logged.
    EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace zentrav::history
