/*
 * Drives Scheduler against a real env table, log and data directory, with a clock the test sets
 * before each tick. RecordingPasses stands in for the tick work: it notes which passes ran and the
 * mail settings they got. When pointed at the table, it also notes each pass's own due time during
 * the run. Table-driven cases check which passes run, how due times advance and are stored in
 * memory and in env.csv, and what reaches the log. Further tests cover store order, kept mail
 * settings and the two parsing helpers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "EucText.h"
#include "TempRoot.h"
#include "core/records.h"
#include "frame/Scheduler.h"

namespace zentrav::service {
namespace {

using ::testing::ElementsAreArray;
using testing::Euc;
using testing::ReadFile;
using testing::TempRoot;

// Records the passes a tick runs; one of them can be made to fail.
class RecordingPasses : public TickPasses {
public:
    Status SendRepeatNotices(const MailSettings& mail) override { return Run("mail", mail); }
    Status FullCheck(const MailSettings& mail) override { return Run("check", mail); }
    Status LightCheck(const MailSettings& mail) override { return Run("light", mail); }
    Status SendReport(const MailSettings& mail) override { return Run("report", mail); }

    // Each case clears calls before its tick; failing names the one pass that returns a Failure,
    // after it has been recorded.
    std::vector<std::string> calls;
    std::string failing;
    MailSettings lastMail;
    RecordTable* env = nullptr;
    std::vector<std::string> dueAtRun;  // the pass's own due time as the table held it during the run

private:
    // The light pass has no schedule of its own, so it records no due time. For the others the
    // field is the pass name plus "_interval_time", e.g. "check_interval_time".
    Status Run(const std::string& name, const MailSettings& mail) {
        calls.push_back(name);
        if (env && name != "light") {
            env->First();
            dueAtRun.push_back(name + "=" + env->GetValue(name + "_interval_time"));
        }
        lastMail = mail;
        if (name == failing) return Failure(name + " failed");
        return {};
    }
};

using Settings = std::map<std::string, std::string>;

class SchedulerTest : public ::testing::Test {
protected:
    // The env table gets the same setup and EnvFields columns that a missing env.csv gets when
    // loaded.
    SchedulerTest() {
        m_ctx.root = m_root.Root();
        m_ctx.log = &m_log;
        SetUpProtectedTable(m_ctx.env);
        DefineFields(m_ctx.env, EnvFields);
    }

    // One env row with the console's defaults, then the given overrides.
    void SetEnv(const Settings& overrides) {
        m_ctx.env.ClearRows();
        m_ctx.env.AppendRow();
        // The three schedule switches default to 0, so only the default check runs unless a case
        // turns one on.
        Settings values = {{"smtp_port", "25"},     {"pop_flg", "0"}, {"pop_port", "110"},
                           {"admin_mail_flg", "0"}, {"mail", "0"},    {"check", "0"},
                           {"report", "0"}};
        for (const auto& [field, value] : overrides) values[field] = value;
        for (const auto& [field, value] : values) ASSERT_TRUE(m_ctx.env.SetValue(field, value)) << field;
    }

    void Tick(LocalDateTime at) {
        // The log and the scheduler both read m_now through their clock lambdas, so this one
        // assignment sets the time for the whole tick.
        m_now = FromLocal(at);
        m_scheduler.RunDuePasses();
    }

    std::string Env(const std::string& field) {
        m_ctx.env.First();
        return m_ctx.env.GetValue(field);
    }

    // The stored file, read back through the store.
    std::string SavedEnv(const std::string& field) {
        RecordTable saved;
        SetUpProtectedTable(saved);
        // "<no file>" tells a missing env.csv apart from a saved empty value.
        if (!saved.LoadFromFile(m_root.Path("./data/env.csv"))) return "<no file>";
        saved.First();
        return saved.GetValue(field);
    }

    std::string Log() { return ReadFile(m_log.CurrentFile()); }

    TempRoot m_root;
    std::chrono::system_clock::time_point m_now{};
    ServiceLog m_log{m_root.Root(), [this] { return m_now; }};
    ServiceContext m_ctx;
    RecordingPasses m_passes;
    // Declared after m_ctx and m_passes, which the scheduler holds by reference, so those are
    // built first.
    Scheduler m_scheduler{m_ctx, &m_passes, [this] { return m_now; }};
};

struct TickCase {
    const char* name;
    Settings env;
    LocalDateTime at;
    std::vector<std::string> calls;
    Settings storedAfter;             // due times expected in the table and in env.csv
    std::vector<std::string> logged;  // UTF-8 fragments expected in the log, in order
    std::string failing = {};
};

// Repeat mail and the report need an SMTP host, so cases with those schedules merge this in
// through With.
const Settings Smtp = {{"smtp_svr", "mail.example"}};

// Keys in more override the same keys in base.
Settings With(Settings base, const Settings& more) {
    for (const auto& [k, v] : more) base[k] = v;
    return base;
}

TEST_F(SchedulerTest, TickCases) {
    // Ticks fall at 10:00:40, but stored due times end in ":00", so a 30 minute advance from this
    // tick stores 10:30:00, not 10:30:40.
    const LocalDateTime tick = MakeLocal(2024, 5, 1, 10, 0, 40);
    const std::string checkStart = "ディスク容量のチェック処理を開始しました。\nChkIntervalTimer.\n";
    const std::string systemError = "システムエラーが発生しました。\nChkIntervalTimer.\n";
    // Minute and hour counts cap at 59 and 23. So 90 minutes fails while mail is advanced before
    // it runs, and nothing runs. 24 hours on the check fails only after the check ran, which
    // leaves its due time empty and skips the report. An overdue daily mail due 2024/04/01 08:00
    // advances from the tick to 2024/05/02 10:00.
    const std::vector<TickCase> cases = {
        {"default check runs every tick without a start entry", {}, tick, {"check"}, {}, {}},
        {"repeat mail with an empty due time runs at once",
         With(Smtp,
              {{"mail", "1"}, {"mail_every", "0"}, {"mail_interval", "30"}, {"mail_interval_time", ""}}),
         tick,
         {"mail", "check"},
         {{"mail_interval_time", "2024/05/01 10:30:00"}},
         {}},
        {"repeat mail needs an SMTP host",
         {{"mail", "1"}, {"mail_every", "0"}, {"mail_interval", "30"}, {"mail_interval_time", ""}},
         tick,
         {"check"},
         {{"mail_interval_time", ""}},
         {}},
        {"own check schedule due: start entry, check, stored after",
         {{"check", "1"},
          {"check_every", "1"},
          {"check_interval", "2"},
          {"check_interval_time", "2024/05/01 10:00:00"}},
         tick,
         {"check"},
         {{"check_interval_time", "2024/05/01 12:00:00"}},
         {checkStart}},
        {"own check schedule not yet due runs the light pass",
         {{"check", "1"},
          {"check_every", "1"},
          {"check_interval", "2"},
          {"check_interval_time", "2024/05/01 10:00:00"}},
         MakeLocal(2024, 5, 1, 9, 59, 59),
         {"light"},
         {{"check_interval_time", "2024/05/01 10:00:00"}},
         {}},
        {"report with an empty SMTP host is neither sent nor advanced",
         {{"report", "2"},
          {"report_every", "2"},
          {"report_interval", "1"},
          {"report_interval_time", "2024/05/01 00:00:00"}},
         tick,
         {"check"},
         {{"report_interval_time", "2024/05/01 00:00:00"}},
         {}},
        {"order is mail, check, report",
         With(Smtp, {{"mail", "1"},
                     {"mail_every", "1"},
                     {"mail_interval", "1"},
                     {"mail_interval_time", "2024/05/01 10:00:00"},
                     {"report", "1"},
                     {"report_every", "2"},
                     {"report_interval", "1"},
                     {"report_interval_time", "2024/05/01 08:00:00"}}),
         tick,
         {"mail", "check", "report"},
         {{"mail_interval_time", "2024/05/01 11:00:00"}, {"report_interval_time", "2024/05/02 10:00:00"}},
         {}},
        {"weeks move the due time by seven days",
         With(Smtp, {{"report", "1"},
                     {"report_every", "3"},
                     {"report_interval", "1"},
                     {"report_interval_time", "2024/05/01 10:00:00"}}),
         tick,
         {"check", "report"},
         {{"report_interval_time", "2024/05/08 10:00:00"}},
         {}},
        {"overdue schedule advances from now, not from its old due time",
         With(Smtp, {{"mail", "1"},
                     {"mail_every", "2"},
                     {"mail_interval", "1"},
                     {"mail_interval_time", "2024/04/01 08:00:00"}}),
         tick,
         {"mail", "check"},
         {{"mail_interval_time", "2024/05/02 10:00:00"}},
         {}},
        {"minute count 90 ends the tick before anything runs",
         With(Smtp, {{"mail", "1"},
                     {"mail_every", "0"},
                     {"mail_interval", "90"},
                     {"mail_interval_time", "2024/05/01 10:00:00"}}),
         tick,
         {},
         {{"mail_interval_time", "2024/05/01 10:00:00"}},
         {systemError}},
        {"hour count 24 on the check ends the tick after the check, report skipped",
         With(Smtp, {{"check", "1"},
                     {"check_every", "1"},
                     {"check_interval", "24"},
                     {"check_interval_time", ""},
                     {"report", "1"},
                     {"report_every", "2"},
                     {"report_interval", "1"},
                     {"report_interval_time", ""}}),
         tick,
         {"check"},
         {{"check_interval_time", ""}, {"report_interval_time", ""}},
         {checkStart, systemError}},
        {"unparsable due time is logged and counts as due now",
         {{"check", "1"}, {"check_every", "0"}, {"check_interval", "15"}, {"check_interval_time", "soon"}},
         tick,
         {"check"},
         {{"check_interval_time", "2024/05/01 10:15:00"}},
         {"システムエラーが発生しました。\nStrToDTError. soon\n", checkStart}},
        {"impossible date is a conversion error",
         {{"check", "1"},
          {"check_every", "2"},
          {"check_interval", "1"},
          {"check_interval_time", "2024/02/30 10:00:00"}},
         tick,
         {"check"},
         {{"check_interval_time", "2024/05/02 10:00:00"}},
         {"StrToDTError. 2024/02/30 10:00:00\nInvalid argument to date encode"}},
        {"non-numeric port ends the tick",
         {{"smtp_port", "2x5"}},
         tick,
         {},
         {},
         {systemError + "'2x5' is not a valid integer value"}},
        {"failing repeat mail keeps its advanced due time and skips the check",
         With(Smtp, {{"mail", "1"}, {"mail_every", "0"}, {"mail_interval", "5"}, {"mail_interval_time", ""}}),
         tick,
         {"mail"},
         {{"mail_interval_time", "2024/05/01 10:05:00"}},
         {systemError + "mail failed"},
         "mail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and env.csv are removed so no case sees what an earlier one wrote; SetEnv rebuilds
        // the table itself.
        std::filesystem::remove(m_log.CurrentFile());
        std::filesystem::remove(m_root.Path("./data/env.csv"));
        m_passes.calls.clear();
        m_passes.failing = c.failing;
        SetEnv(c.env);
        Tick(c.at);
        EXPECT_THAT(m_passes.calls, ElementsAreArray(c.calls));
        for (const auto& [field, value] : c.storedAfter) {
            EXPECT_EQ(Env(field), value) << field;
            const std::string initial = c.env.count(field) ? c.env.at(field) : "";
            // The file is checked only where the due time moved, since an unchanged due time may
            // come with no saved env.csv at all.
            if (value != initial) {
                EXPECT_EQ(SavedEnv(field), value) << field << " in env.csv";
            }
        }
        std::string log = Log();
        std::size_t at = 0;
        for (const auto& fragment : c.logged) {
            // Each search starts where the previous fragment was found, so fragments must appear
            // in the listed order. Each fragment goes through Euc first, because the cases write
            // them as UTF-8.
            std::size_t found = log.find(Euc(fragment), at);
            EXPECT_NE(found, std::string::npos) << "log lacks: " << fragment;
            if (found != std::string::npos) at = found;
        }
        // A case with no expected fragments requires an empty log, so any stray entry fails it.
        if (c.logged.empty()) {
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(SchedulerTest, DueTimesStoredBeforeMailAndReportButAfterTheCheck) {
    // With the table attached, each scheduled pass records its own due time as the table held it
    // while the pass ran.
    m_passes.env = &m_ctx.env;
    SetEnv(With(Smtp, {{"mail", "1"},
                       {"mail_every", "0"},
                       {"mail_interval", "10"},
                       {"mail_interval_time", ""},
                       {"check", "1"},
                       {"check_every", "0"},
                       {"check_interval", "20"},
                       {"check_interval_time", ""},
                       {"report", "1"},
                       {"report_every", "0"},
                       {"report_interval", "30"},
                       {"report_interval_time", ""}}));
    Tick(MakeLocal(2024, 5, 1, 10, 0, 40));
    // mail and report already show their advanced times (10:10 and 10:30) during their runs, while
    // check still shows empty and gets 10:20 only afterwards.
    EXPECT_THAT(m_passes.dueAtRun,
                ElementsAreArray({"mail=2024/05/01 10:10:00", "check=", "report=2024/05/01 10:30:00"}));
    EXPECT_EQ(Env("check_interval_time"), "2024/05/01 10:20:00");
}

TEST_F(SchedulerTest, EmptyTableKeepsMailSettingsAndRunsTheFullCheck) {
    SetEnv(With(Smtp, {{"smtp_port", "587"},
                       {"pop_flg", "1"},
                       {"admin_mail_addr", "admin@example"},
                       {"admin_mail_flg", "1"},
                       {"report", "2"},
                       {"report_every", "2"},
                       {"report_interval", "1"},
                       {"report_interval_time", "2099/01/01 00:00:00"}}));
    // The report is due in 2099, so this first tick runs only the check while the scheduler reads
    // every mail setting.
    Tick(MakeLocal(2024, 5, 1, 10, 0, 40));
    // With no row left there is nothing to read; the second tick still runs the full check and
    // hands it the settings kept from the first tick.
    m_ctx.env.ClearRows();
    m_passes.calls.clear();
    Tick(MakeLocal(2024, 5, 1, 10, 1, 40));
    EXPECT_THAT(m_passes.calls, ElementsAreArray({"check"}));
    const MailSettings& mail = m_passes.lastMail;
    EXPECT_EQ(mail.smtpHost, "mail.example");
    EXPECT_EQ(mail.smtpPort, 587);
    EXPECT_TRUE(mail.popBeforeSmtp);
    EXPECT_EQ(mail.adminAddress, "admin@example");
    EXPECT_EQ(mail.adminCopy, 1);
    EXPECT_EQ(mail.report, 2);
}

TEST_F(SchedulerTest, SettingsReadBeforeAFailureStayInForce) {
    // pop_port cannot be read as a number, so the tick ends before any pass, yet the SMTP host and
    // port stay in Mail().
    SetEnv(With(Smtp, {{"pop_port", "none"}}));
    Tick(MakeLocal(2024, 5, 1, 10, 0, 40));
    EXPECT_TRUE(m_passes.calls.empty());
    EXPECT_EQ(m_scheduler.Mail().smtpHost, "mail.example");
    EXPECT_EQ(m_scheduler.Mail().smtpPort, 25);
}

struct NextCase {
    const char* name;
    int unit;
    int count;
    bool ok;
    LocalDateTime expected;
};

TEST(NextIntervalTimeTest, UnitsAndLimits) {
    // Feb 28 23:30 in a leap year: 45 minutes gives Feb 29 00:15, 2 days gives Mar 1 and one week
    // gives Mar 6.
    const LocalDateTime base = MakeLocal(2024, 2, 28, 23, 30, 0);
    const std::vector<NextCase> cases = {
        {"minutes", 0, 45, true, MakeLocal(2024, 2, 29, 0, 15, 0)},
        {"59 minutes is the largest count", 0, 59, true, MakeLocal(2024, 2, 29, 0, 29, 0)},
        {"60 minutes is not carried into hours", 0, 60, false, {}},
        {"hours", 1, 23, true, MakeLocal(2024, 2, 29, 22, 30, 0)},
        {"24 hours is an error", 1, 24, false, {}},
        {"days cross a leap day", 2, 2, true, MakeLocal(2024, 3, 1, 23, 30, 0)},
        {"weeks", 3, 1, true, MakeLocal(2024, 3, 6, 23, 30, 0)},
        {"unknown unit", 4, 1, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<LocalDateTime> next = NextIntervalTime(c.unit, c.count, base);
        // On a mismatch the error text, if any, is printed with the failure.
        EXPECT_EQ(next.ok(), c.ok) << (next ? "" : next.error());
        if (c.ok && next) {
            EXPECT_EQ(FormatDateTime(next.value()), FormatDateTime(c.expected));
        }
    }
}

TEST(ParseStoredTimeTest, ReadsByPosition) {
    struct Case {
        const char* text;
        const char* expected;  // empty: error
    };
    // The time of day comes from the last 8 characters, so " 9:05:07" is read as 09:05:07, while
    // "2024/05" is too short to hold a day and time.
    const std::vector<Case> cases = {
        {"2024/05/01 10:00:00", "2024/05/01 10:00:00"},
        {"2024-05-01T10:00:00", "2024/05/01 10:00:00"},  // separators are not looked at
        {"2024/05/01  9:05:07", "2024/05/01 09:05:07"},
        {"2024/ 5/01 10:00:00", "2024/05/01 10:00:00"},  // blanks before a number are allowed
        {"2024/5 /01 10:00:00", ""},                     // but not after it
        {"2024/+5/01 10:00:00", "2024/05/01 10:00:00"},
        {"2024/13/01 10:00:00", ""},
        {"2024/05/01 25:00:00", ""},
        {"2024/05", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<LocalDateTime> parsed = ParseStoredTime(c.text);
        // An empty expected text marks a case that must fail with a non-empty error.
        if (*c.expected == '\0') {
            ASSERT_FALSE(parsed.ok());
            EXPECT_FALSE(parsed.error().empty());
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            EXPECT_EQ(FormatDateTime(parsed.value()), c.expected);
        }
    }
}

}  // namespace
}  // namespace zentrav::service
