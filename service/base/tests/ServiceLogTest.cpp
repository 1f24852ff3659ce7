/*
 * Tests ServiceLog and LogThrottle. The ServiceLog cases each build a log over a temporary root
 * with a clock the fixture controls, write entries, and read the day file back byte for byte. They
 * cover entry layout per code, appending, day rollover, concurrent writers, control-byte escaping,
 * file mode and a missing log directory. One case, run only as root, also reads the journal copy
 * back with journalctl; the last test traces LogThrottle's interval arithmetic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "EucText.h"
#include "PrivateJournal.h"
#include "TempRoot.h"
#include "base/Clock.h"
#include "base/LogThrottle.h"
#include "base/ServiceLog.h"

namespace zentrav::service {
namespace {

using testing::Euc;
using testing::ReadFile;
using testing::TempRoot;

class ServiceLogTest : public ::testing::Test {
protected:
    // FromLocal turns the naive local value into an instant, so the log's ToLocal gives the same
    // calendar value back and the expected stamps and day names follow from it.
    void SetTime(LocalDateTime local) { m_now = FromLocal(local); }
    ServiceLog::Clock Clock() {
        // m_now is atomic because writer threads in the concurrency test call this clock while the
        // fixture owns the value.
        return [this] { return m_now.load(); };
    }

    TempRoot m_root;
    // The default instant every entry is stamped with: the expected stamp "2024/05/01 10:00:40 "
    // and the file name 20240501.log come from it.
    std::atomic<std::chrono::system_clock::time_point> m_now{FromLocal(MakeLocal(2024, 5, 1, 10, 0, 40))};
};

struct EntryCase {
    const char* name;
    int code;  // as the log files know it
    std::string detail;
    std::string expected;  // UTF-8; converted with iconv
};

// Each case removes the file first, so the file holds exactly one entry: code 70 gets one extra
// line feed, code 75 drops its detail, and a code without a title writes only the two empty lines.
TEST_F(ServiceLogTest, EntriesAreByteExact) {
    const std::string stamp = "2024/05/01 10:00:40 ";
    const std::vector<EntryCase> cases = {
        {"start", 50, "Zentrav Service Start.",
         stamp + "サービスを開始しました。\nZentrav Service Start.\n\n\n"},
        {"error with line feeds", 99, "ChkIntervalTimer.\nline one\nline two",
         stamp + "システムエラーが発生しました。\nChkIntervalTimer.\nline one\nline two\n\n\n"},
        {"remote command gets one more line feed", 70, "detail",
         stamp + "リモート監視コマンドを受け付けました。\ndetail\n\n\n\n"},
        {"failed command has no detail line", 75, "ignored",
         stamp + "実行コマンドの実行に失敗しました。\n\n\n"},
        {"unknown code writes only the empty lines", 1, "ignored", "\n\n"},
        {"start error", 0, "QuotaServiceCreate.\nboom",
         stamp + "レジストリにRootDirが存在しません。\nQuotaServiceCreate.\nboom\n\n\n"},
    };
    ServiceLog log(m_root.Root(), Clock());
    const std::string file = m_root.Path("./log/20240501.log");
    // CurrentFile joins root, "./log/" and yyyymmdd, so it must match the path the fixture builds
    // for the same day.
    EXPECT_EQ(log.CurrentFile(), file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        log.WriteLog(static_cast<LogCode>(c.code), c.detail);
        EXPECT_EQ(ReadFile(file), Euc(c.expected));
    }
}

// Bytes of 0x80 and above are never control bytes, so the EUC-JP detail and its line feed pass
// unchanged; O_APPEND puts the second entry after the first.
TEST_F(ServiceLogTest, EucDetailIsWrittenUnchangedAndEntriesAppend) {
    ServiceLog log(m_root.Root(), Clock());
    const std::string detail = Euc("ユーザ: 山田\n/home/yamada");
    log.WriteLog(LogCode::WritesRestricted, detail);
    log.WriteLog(LogCode::WritesReleased, detail);
    std::string expected = Euc("2024/05/01 10:00:40 次のユーザに書込制限をかけました。\n") + detail +
                           "\n\n\n" + Euc("2024/05/01 10:00:40 次のユーザの書込制限を解除しました。\n") +
                           detail + "\n\n\n";
    EXPECT_EQ(ReadFile(m_root.Path("./log/20240501.log")), expected);
}

TEST_F(ServiceLogTest, FirstEntryAfterMidnightStartsTheNextDaysFile) {
    ServiceLog log(m_root.Root(), Clock());
    // The file is chosen per write from the clock: 23:59:59 lands in 20241231.log and the next
    // second in 20250101.log, leaving the old day untouched.
    SetTime(MakeLocal(2024, 12, 31, 23, 59, 59));
    log.WriteLog(LogCode::ServiceStarted, "before");
    const std::string oldDay = ReadFile(m_root.Path("./log/20241231.log"));
    SetTime(MakeLocal(2025, 1, 1, 0, 0, 0));
    log.WriteLog(LogCode::ServiceStopped, "after");
    EXPECT_EQ(ReadFile(m_root.Path("./log/20241231.log")), oldDay);
    EXPECT_EQ(ReadFile(m_root.Path("./log/20250101.log")),
              Euc("2025/01/01 00:00:00 サービスを停止しました。\nafter\n\n\n"));
}

TEST_F(ServiceLogTest, ConcurrentWritersNeverInterleave) {
    ServiceLog log(m_root.Root(), Clock());
    constexpr int threads = 4, perThread = 150;
    // Each entry is written whole under one lock, so every entry must appear intact; the size
    // check below also rules out extra or duplicated bytes.
    const std::string padding(300, 'x');  // long entries make torn writes likely if unguarded
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                log.WriteLog(LogCode::SystemError,
                             "T" + std::to_string(t) + "-" + std::to_string(i) + padding);
        });
    }
    for (auto& w : writers) w.join();

    const std::string content = ReadFile(m_root.Path("./log/20240501.log"));
    const std::string title = Euc("2024/05/01 10:00:40 システムエラーが発生しました。\n");
    std::size_t total = 0;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            std::string entry =
                title + "T" + std::to_string(t) + "-" + std::to_string(i) + padding + "\n\n\n";
            ASSERT_NE(content.find(entry), std::string::npos) << "entry " << t << "-" << i << " torn";
            total += entry.size();
        }
    }
    // The sum of all 600 expected entries equals the file size only if nothing but those entries
    // was written.
    EXPECT_EQ(content.size(), total);
}

TEST_F(ServiceLogTest, ControlBytesInADetailAreEscapedLineFeedsAndTabsKept) {
    ServiceLog log(m_root.Root(), Clock());
    log.WriteLog(LogCode::SystemError,
                 std::string("Op.\nname\twith \x1b[31mred\r, bell\a, nul ") + '\0' + " and del\x7f");
    EXPECT_EQ(ReadFile(m_root.Path("./log/20240501.log")),
              Euc("2024/05/01 10:00:40 システムエラーが発生しました。\n") +
                  "Op.\nname\twith \\x1b[31mred\\r, bell\\x07, nul \\x00 and del\\x7f\n\n\n");
}

TEST_F(ServiceLogTest, NewLogFilesAreReadableByOwnerAndGroupOnlyExistingOnesKeepTheirMode) {
    // With umask 022 the 0640 passed to open is not narrowed, so the created mode is exactly 0640.
    const mode_t old = ::umask(022);
    ServiceLog log(m_root.Root(), Clock());
    log.WriteLog(LogCode::ServiceStarted, "start");
    const std::string file = m_root.Path("./log/20240501.log");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    // O_CREAT's mode applies only on creation, so the file keeps the 0604 set by chmod.
    log.WriteLog(LogCode::ServiceStopped, "stop");
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ::umask(old);
}

TEST_F(ServiceLogTest, MissingLogDirectoryIsSwallowed) {
    std::filesystem::remove_all(m_root.Path("log"));
    ServiceLog log(m_root.Root(), Clock());
    // open fails without the directory and AppendWhole returns silently; the check confirms the
    // log never creates the directory.
    log.WriteLog(LogCode::SystemError, "nowhere to go");
    EXPECT_FALSE(std::filesystem::exists(m_root.Path("log")));
}

}  // namespace
// A failure repeating in a server loop leaves one entry per minute, and the
// next entry says how many were held back in between.
// The journal copy of entries: priority by code, UTF-8 text and the fields
// naming the user's entry; the file keeps its EUC-JP entries.
TEST_F(ServiceLogTest, JournalEntriesCarryPriorityCodeUserAndPathInUtf8) {
    // Needs root to start a journald of the test's own; otherwise the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private /run and a journald of the test's own";
    ServiceLog log(m_root.Root(), Clock());
    const testing::PrivateJournalRun run = testing::RunBesidePrivateJournald(m_root.Path("journal"), [&log] {
        ServiceLog::SendToJournal(true);
        log.WriteLog(LogCode::WritesRestricted, Euc("太郎 /home/太郎"), {Euc("太郎"), Euc("/home/太郎")});
        log.WriteLog(LogCode::SystemError, "EverySetupCheckSub.\nLogin denied (451 busy)",
                     {"taro", "/home/taro"});
        log.WriteLog(LogCode::RemoteSessionFailed, "refused 192.0.2.1");
        log.WriteLog(LogCode::CommandFailed, "");
        return 0;
    });
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.machineDirectory.empty()) << "journald wrote no journal";
    // SendToJournal was switched on only inside the run, and this process still reads it as off.
    EXPECT_FALSE(ServiceLog::SendingToJournal()) << "the switch belongs to the child";

    struct Case {
        const char* name;
        std::vector<std::string> match;
        std::string expected;  // --output=cat, UTF-8
    };
    const Case cases[] = {
        {"restriction, info, with user and path",
         {"ZENTRAV_CODE=61", "PRIORITY=6", "ZENTRAV_USER=太郎", "ZENTRAV_PATH=/home/太郎"},
         "次のユーザに書込制限をかけました。\n太郎 /home/太郎\n"},
        {"error",
         {"ZENTRAV_CODE=99", "PRIORITY=3", "ZENTRAV_USER=taro"},
         "システムエラーが発生しました。\nEverySetupCheckSub.\nLogin denied (451 busy)\n"},
        {"refused connection, warning",
         {"ZENTRAV_CODE=30", "PRIORITY=4"},
         "リモートコントロール接続に失敗しました。\nrefused 192.0.2.1\n"},
        {"failed command, error", {"ZENTRAV_CODE=75", "PRIORITY=3"}, "実行コマンドの実行に失敗しました。\n"},
        {"no user on an entry without one", {"ZENTRAV_CODE=30", "ZENTRAV_USER=taro"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"journalctl", "--directory=" + run.machineDirectory, "--no-pager",
                                         "--output=cat", "SYSLOG_IDENTIFIER=ZentravService"};
        args.insert(args.end(), c.match.begin(), c.match.end());
        EXPECT_EQ(testing::OutputOf(args), c.expected);
    }
    // The file copy of the same entry stays in EUC-JP.
    EXPECT_THAT(ReadFile(log.CurrentFile()), ::testing::HasSubstr(Euc("太郎 /home/太郎\n")));
}

TEST(LogThrottleTest, OneEntryPerIntervalCountingTheHeldBack) {
    using namespace std::chrono_literals;
    LogThrottle throttle(1min);
    const LogThrottle::Clock::time_point start{1h};
    long heldBack = -1;
    EXPECT_TRUE(throttle.Allow(start, &heldBack));
    EXPECT_EQ(heldBack, 0);
    // Each held-back call counts even without a heldBack pointer; these three make the count 3.
    for (auto at : {1s, 30s, 59s}) EXPECT_FALSE(throttle.Allow(start + at)) << at.count();
    // At exactly one interval, now - m_last is not less than m_interval, so the entry is allowed.
    EXPECT_TRUE(throttle.Allow(start + 1min, &heldBack));
    EXPECT_EQ(heldBack, 3);
    EXPECT_FALSE(throttle.Allow(start + 1min + 59s));
    EXPECT_TRUE(throttle.Allow(start + 3min, &heldBack));
    // Only the call at 1min 59s was held back since the entry at 1min, so the count is 1.
    EXPECT_EQ(heldBack, 1);
}

}  // namespace zentrav::service
