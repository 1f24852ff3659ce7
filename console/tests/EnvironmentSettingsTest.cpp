/*
 * Tests the conversion between the single-row environment table and the settings form.
 * ReadEnvironment turns stored text into an EnvironmentForm, WriteEnvironment stores a form back,
 * and CheckEnvironmentForSave decides whether the ports allow saving. Further tests cover the
 * schedule dialog's rules and the address-list helpers. The schedule rules bound an interval by
 * its unit, refuse start times already past and seed the dialog from a stored schedule. The
 * address-list helpers switch between comma-joined and one-per-line text. Most tests build their
 * table with EnvTable and read cells back with Get, both working on row 1.
 */
#include <gtest/gtest.h>

#include "console/EnvironmentSettings.h"
#include "core/TableFields.h"
#include "core/records.h"

using namespace zentrav;
using namespace zentrav::console;
namespace f = zentrav::fields::env;

namespace {

// Builds a table with every environment field and one row, then sets only the listed fields.
// Unlisted fields keep whatever AppendRow gives them, so each test states just the fields it
// reads.
RecordTable EnvTable(std::initializer_list<std::pair<std::string_view, std::string>> values) {
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    env.AppendRow();
    for (const auto& [field, value] : values) env.SetValue(field, value);
    return env;
}

// Reads row 1, the row EnvTable appends, so rows here count from 1.
std::string Get(const RecordTable& env, std::string_view field) {
    return env.GetCell(env.FieldNumber(field), 1);
}

TEST(EnvironmentSettings, ReadsEveryFieldOfTheRow) {
    const RecordTable env = EnvTable({{f::SmtpServer, "mail.example"},
                                      {f::SmtpPort, "587"},
                                      {f::PopBeforeSmtp, "1"},
                                      {f::PopServer, "pop.example"},
                                      {f::PopPort, "995"},
                                      {f::PopUser, "quota"},
                                      {f::PopPassword, "secret"},
                                      {f::AdminMailAddress, "admin@example"},
                                      {f::AdminCopy, "1"},
                                      {f::FromMailAddress, "from@example"},
                                      {f::MailSchedule, "1"},
                                      {f::MailEvery, "1"},
                                      {f::MailInterval, "2"},
                                      {f::MailDueTime, "2026/12/14 08:00:00"},
                                      {f::ReportSchedule, "2"},
                                      {f::ReportEvery, "3"},
                                      {f::ReportInterval, "1"},
                                      {f::ReportDueTime, "2026/12/20 06:30:00"},
                                      {f::CheckSchedule, "0"},
                                      {f::CheckEvery, "0"},
                                      {f::CheckInterval, "5"},
                                      {f::CheckDueTime, "2026/12/14 00:00:00"}});
    const std::optional<EnvironmentForm> form = ReadEnvironment(env);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->smtpServer, QStringLiteral("mail.example"));
    EXPECT_EQ(form->smtpPort, QStringLiteral("587"));
    EXPECT_TRUE(form->popBeforeSmtp);
    EXPECT_EQ(form->popServer, QStringLiteral("pop.example"));
    EXPECT_EQ(form->popPort, QStringLiteral("995"));
    EXPECT_EQ(form->popUser, QStringLiteral("quota"));
    EXPECT_EQ(form->popPassword, QStringLiteral("secret"));
    EXPECT_EQ(form->adminMail, QStringLiteral("admin@example"));
    EXPECT_TRUE(form->adminCopy);
    EXPECT_EQ(form->fromMail, QStringLiteral("from@example"));
    // MailSchedule "1" turns the schedule on, MailEvery "1" picks the hour unit text, and
    // MailInterval "2" becomes the interval text. The due time passes through unchanged.
    EXPECT_EQ(form->mail, (ScheduleTexts{true, QStringLiteral("2026/12/14 08:00:00"), QStringLiteral("2"),
                                         QStringLiteral("時間毎")}));
    // ReportSchedule "2" reads as the detailed report, and ReportEvery "3" as the weekly unit.
    EXPECT_EQ(form->report, ReportChoice::Detailed);
    EXPECT_EQ(form->reportSchedule, (ScheduleTexts{true, QStringLiteral("2026/12/20 06:30:00"),
                                                   QStringLiteral("1"), QStringLiteral("週毎")}));
    // CheckSchedule "0" turns the check schedule off, so its stored interval 5 and due time are
    // dropped and the whole schedule reads as the default.
    EXPECT_EQ(form->check, ScheduleTexts{});

    // Written back unchanged but for the default check schedule's fields.
    RecordTable copy = env;
    WriteEnvironment(copy, *form);
    for (std::string_view field : EnvFields) {
        // Only the three fields the default check schedule dropped on read come back empty.
        // CheckSchedule itself is written as "0", which matches the stored value.
        const bool cleared = field == f::CheckEvery || field == f::CheckInterval || field == f::CheckDueTime;
        EXPECT_EQ(Get(copy, field), cleared ? "" : Get(env, field)) << field;
    }
}

TEST(EnvironmentSettings, SwitchesAndUnits) {
    struct Case {
        std::string on;
        std::string every;
        bool own;
        ReportChoice report;
        const char* unit;
    };
    // Each row sets the same flag and Every text on all three schedules. An empty or "0" flag
    // means off with no unit, "1" means on with the plain report, and "2" or "Yes" means on with
    // the detailed report. When on, an Every of 0 to 3 picks minutes, hours, days or weeks, while
    // 4 or empty leaves the unit empty.
    const Case cases[] = {{"", "0", false, ReportChoice::None, ""},
                          {"0", "0", false, ReportChoice::None, ""},
                          {"1", "0", true, ReportChoice::Report, "分毎"},
                          {"2", "1", true, ReportChoice::Detailed, "時間毎"},
                          {"Yes", "2", true, ReportChoice::Detailed, "日毎"},
                          {"1", "3", true, ReportChoice::Report, "週毎"},
                          {"1", "4", true, ReportChoice::Report, ""},
                          {"1", "", true, ReportChoice::Report, ""}};
    for (const Case& c : cases) {
        const RecordTable env = EnvTable({{f::MailSchedule, c.on},
                                          {f::MailEvery, c.every},
                                          {f::ReportSchedule, c.on},
                                          {f::ReportEvery, c.every},
                                          {f::CheckSchedule, c.on},
                                          {f::CheckEvery, c.every}});
        const std::optional<EnvironmentForm> form = ReadEnvironment(env);
        ASSERT_TRUE(form);
        // The three schedules are read by the same rule, so each must match the row's expectation.
        for (const ScheduleTexts* schedule : {&form->mail, &form->reportSchedule, &form->check}) {
            EXPECT_EQ(schedule->own, c.own) << "\"" << c.on << "\"";
            EXPECT_EQ(schedule->unit, QString::fromUtf8(c.unit)) << "\"" << c.every << "\"";
        }
        EXPECT_EQ(form->report, c.report) << "\"" << c.on << "\"";
    }
}

TEST(EnvironmentSettings, WritesSwitchesAndDefaultSchedulesAsEmptyFields) {
    EnvironmentForm form;
    // Days unit with interval 3, so MailEvery is expected as "2" and MailInterval as "3".
    form.mail = {true, QStringLiteral("2026/12/14 08:00:00"), QStringLiteral("3"), QStringLiteral("日毎")};
    form.report = ReportChoice::Report;
    form.reportSchedule = {true, QStringLiteral("2026/12/15 09:00:00"), QStringLiteral("1"),
                           QStringLiteral("週毎")};
    // Writing into a table with nothing defined must create all 22 fields and one row.
    RecordTable env;  // no fields, no row
    WriteEnvironment(env, form);
    ASSERT_EQ(env.RowCount(), 1);
    EXPECT_EQ(env.FieldCount(), 22);
    EXPECT_EQ(Get(env, f::MailSchedule), "1");
    EXPECT_EQ(Get(env, f::MailEvery), "2");
    EXPECT_EQ(Get(env, f::MailInterval), "3");
    EXPECT_EQ(Get(env, f::MailDueTime), "2026/12/14 08:00:00");
    EXPECT_EQ(Get(env, f::ReportSchedule), "1");
    EXPECT_EQ(Get(env, f::ReportEvery), "3");
    // The default check schedule is stored as off, with empty Every, Interval and DueTime fields.
    EXPECT_EQ(Get(env, f::CheckSchedule), "0");
    EXPECT_EQ(Get(env, f::CheckEvery), "");
    EXPECT_EQ(Get(env, f::CheckInterval), "");
    EXPECT_EQ(Get(env, f::CheckDueTime), "");
    EXPECT_EQ(Get(env, f::PopBeforeSmtp), "0");
    EXPECT_EQ(Get(env, f::AdminCopy), "0");
    // An empty SMTP port in the form is stored as 25.
    EXPECT_EQ(Get(env, f::SmtpPort), "25");

    form.report = ReportChoice::Detailed;
    WriteEnvironment(env, form);
    EXPECT_EQ(Get(env, f::ReportSchedule), "2");
    form.report = ReportChoice::None;
    WriteEnvironment(env, form);
    // Switching the report to None clears its due time as well as setting the flag to "0".
    EXPECT_EQ(Get(env, f::ReportSchedule), "0");
    EXPECT_EQ(Get(env, f::ReportDueTime), "");
}

TEST(EnvironmentSettings, AnEmptySmtpServerStaysEmpty) {
    // The POP server cell holds "pop", yet with PopBeforeSmtp off the form shows the SMTP server's
    // text in its place.
    const RecordTable env = EnvTable({{f::SmtpServer, ""}, {f::PopBeforeSmtp, "0"}, {f::PopServer, "pop"}});
    const std::optional<EnvironmentForm> form = ReadEnvironment(env);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->smtpServer, QString());
    EXPECT_EQ(form->popServer, QString());  // the SMTP server's text, which is empty
    RecordTable copy = env;
    WriteEnvironment(copy, *form);
    // Writing the form back must not put any default into an empty SMTP server.
    EXPECT_EQ(Get(copy, f::SmtpServer), "");
}

TEST(EnvironmentSettings, PopServerShowsTheSmtpServerWhenPopBeforeSmtpIsOff) {
    // Unlike the schedule flags, "Yes" leaves PopBeforeSmtp off, as do "0" and empty. In each case
    // the POP server shown is the SMTP server's.
    for (const char* flag : {"0", "", "Yes"}) {
        const RecordTable env = EnvTable(
            {{f::SmtpServer, "smtp.example"}, {f::PopBeforeSmtp, flag}, {f::PopServer, "pop.example"}});
        const std::optional<EnvironmentForm> form = ReadEnvironment(env);
        ASSERT_TRUE(form);
        EXPECT_FALSE(form->popBeforeSmtp) << flag;
        EXPECT_EQ(form->popServer, QStringLiteral("smtp.example")) << flag;
    }
}

TEST(EnvironmentSettings, ATableWithoutARowReadsAsNothing) {
    RecordTable env;
    SetUpProtectedTable(env);
    DefineFields(env, EnvFields);
    // Without a row there is nothing to read, so the result is empty rather than a form of
    // defaults.
    EXPECT_FALSE(ReadEnvironment(env));
}

TEST(EnvironmentSettings, BadStoredPortsAreShownEmptyAndRefusedAtSave) {
    // A stored port that is not a whole number reads as empty text, and that empty port then fails
    // the save check.
    const RecordTable env = EnvTable({{f::SmtpPort, "25x"}, {f::PopPort, "110"}});
    const std::optional<EnvironmentForm> form = ReadEnvironment(env);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->smtpPort, QString());
    EXPECT_FALSE(CheckEnvironmentForSave(*form));

    struct Case {
        const char* smtp;
        const char* pop;
        bool ok;
    };
    // Both ports must be whole numbers from 1 to 65535. 0, 65536, empty, 2.5 and -1 are each
    // refused, whichever port holds them.
    const Case cases[] = {{"25", "110", true},     {"1", "65535", true}, {"0", "110", false},
                          {"65536", "110", false}, {"25", "", false},    {"2.5", "110", false},
                          {"", "110", false},      {"25", "-1", false}};
    for (const Case& c : cases) {
        EnvironmentForm page;
        page.smtpPort = QString::fromLatin1(c.smtp);
        page.popPort = QString::fromLatin1(c.pop);
        EXPECT_EQ(CheckEnvironmentForSave(page).ok(), c.ok) << c.smtp << " " << c.pop;
    }
}

// ---- schedule dialog rules ----

const QDateTime kNow(QDate(2026, 12, 14), QTime(10, 30, 20));

TEST(ScheduleRules, LargestIntervalPerUnit) {
    // These bounds are what DialogStartFor clamps a stored interval to, as the hours case below
    // shows with 50 becoming 23.
    EXPECT_EQ(LargestInterval(ScheduleUnit::Minutes), 59);
    EXPECT_EQ(LargestInterval(ScheduleUnit::Hours), 23);
    EXPECT_EQ(LargestInterval(ScheduleUnit::Days), 6);
    EXPECT_EQ(LargestInterval(ScheduleUnit::Weeks), 4);
}

TEST(ScheduleRules, TheCurrentMinuteIsPastTheNextIsNot) {
    // kNow is 10:30:20, so a start at 10:30 already lies 20 seconds back and is refused, as is any
    // time on the previous day.
    EXPECT_FALSE(SetSchedule(kNow.date(), QTime(10, 30), 5, ScheduleUnit::Minutes, kNow));
    EXPECT_FALSE(SetSchedule(kNow.date().addDays(-1), QTime(23, 59), 5, ScheduleUnit::Minutes, kNow));
    // A start of 10:31:45 is accepted with its seconds dropped, giving the due text 10:31:00. The
    // interval and unit are turned into their texts as well.
    const std::optional<ScheduleTexts> next =
        SetSchedule(kNow.date(), QTime(10, 31, 45), 5, ScheduleUnit::Hours, kNow);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (ScheduleTexts{true, QStringLiteral("2026/12/14 10:31:00"), QStringLiteral("5"),
                                    QStringLiteral("時間毎")}));
    // Exactly on the minute, a start at that minute is not in the past.
    EXPECT_TRUE(SetSchedule(kNow.date(), QTime(10, 30), 1, ScheduleUnit::Minutes,
                            QDateTime(kNow.date(), QTime(10, 30, 0))));
}

TEST(ScheduleRules, TheDialogStartsFromTheStoredScheduleClampedToItsUnit) {
    // The stored interval 50 exceeds the 23 allowed for hours, so the dialog starts at 23 while
    // the stored date and time are kept.
    const ScheduleDialogStart stored = DialogStartFor(
        {true, QStringLiteral("2027/01/02 03:04:00"), QStringLiteral("50"), QStringLiteral("時間毎")}, kNow);
    EXPECT_EQ(stored.date, QDate(2027, 1, 2));
    EXPECT_EQ(stored.time, QTime(3, 4));
    EXPECT_EQ(stored.unit, ScheduleUnit::Hours);
    EXPECT_EQ(stored.interval, 23);

    // An unreadable date, interval and unit fall back to today's date, interval 1 and the weekly
    // unit.
    const ScheduleDialogStart unreadable =
        DialogStartFor({true, QStringLiteral("garbage"), QStringLiteral("x"), QStringLiteral("?")}, kNow);
    EXPECT_EQ(unreadable.date, kNow.date());
    EXPECT_EQ(unreadable.unit, ScheduleUnit::Weeks);
    EXPECT_EQ(unreadable.interval, 1);

    // An empty schedule starts at now cut to the minute (10:30), every 1 minute.
    const ScheduleDialogStart fresh = DialogStartFor({}, kNow);
    EXPECT_EQ(fresh.date, kNow.date());
    EXPECT_EQ(fresh.time, QTime(10, 30));
    EXPECT_EQ(fresh.interval, 1);
    EXPECT_EQ(fresh.unit, ScheduleUnit::Minutes);
}

// ---- address lists ----

TEST(AddressLists, OneAddressPerLineAndTheFirstThreeBack) {
    // Commas split the addresses, and the spaces around each are trimmed.
    EXPECT_EQ(AddressLines(QStringLiteral("a@x, b@x,c@x ,  d@x")), QStringLiteral("a@x\nb@x\nc@x\nd@x"));
    bool dropped = false;
    // Only the first three lines are joined, and the flag reports that the fourth was dropped.
    EXPECT_EQ(JoinAddressLines(QStringLiteral("a@x\nb@x\nc@x\nd@x"), &dropped),
              QStringLiteral("a@x, b@x, c@x"));
    EXPECT_TRUE(dropped);
    // Blank lines and CRLF endings are skipped, and the flag is reset to false when nothing is
    // dropped.
    EXPECT_EQ(JoinAddressLines(QStringLiteral("\r\na@x\r\n\r\nb@x\r\n"), &dropped),
              QStringLiteral("a@x, b@x"));
    EXPECT_FALSE(dropped);
    // Text made only of line breaks joins to an empty string.
    EXPECT_EQ(JoinAddressLines(QStringLiteral("\n\n"), &dropped), QString());
    EXPECT_FALSE(dropped);
}

}  // namespace
