/*
 * Decides on each tick which of three periodic passes run (repeat mail notices, the full or light
 * quota check, and the report), using schedules stored as text in the environment table.
 * RunDuePasses calls RunPassesInOrder. That reads the current environment row into the shared mail
 * settings m_mail and three Schedule values, then runs each due pass and writes its next due time
 * back into the table, saving it through the m_saveEnv hook. ToInt and ParseStoredTime parse
 * stored numbers and times. A bad due time is logged and replaced by the clock's time, while any
 * other error stops the remaining passes of that tick and is logged once by RunDuePasses.
 */
#include "frame/Scheduler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <vector>

#include "core/Environment.h"
#include "core/Result.h"
#include "core/WholeNumber.h"
#include "core/records.h"

namespace zentrav::service {
namespace {

using namespace std::chrono;

// Integer text as the settings hold it: leading blanks, an optional sign,
// decimal digits, within int. Anything else is a conversion error with the
// usual wording.
Result<int> ToInt(std::string_view text) {
    // The sign is allowed and the bounds are int's own, so the cast below cannot truncate.
    constexpr WholeNumberRule rule{WholeNumberRule::Blanks::Leading, true, std::numeric_limits<int>::min(),
                                   std::numeric_limits<int>::max()};
    if (const auto value = ParseWholeNumber(text, rule)) return static_cast<int>(*value);
    return Failure("'" + std::string(text) + "' is not a valid integer value");
}

// Starting past the end yields an empty view instead of the exception substr would throw; substr
// also clamps the length, so "12" sliced from 0 for 4 gives "12".
std::string_view Slice(std::string_view text, std::size_t from, std::size_t length) {
    if (from >= text.size()) return {};
    return text.substr(from, length);
}

// "hh:mm:ss" or "hh:mm", blanks around allowed.
std::optional<seconds> ParseTimeOfDay(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Splits on colons, and each field must be one or two decimal digits: "7:05" gives {7, 5},
    // while "07:" or "123:00" is rejected. With at most two digits, from_chars cannot fail or
    // overflow.
    std::vector<int> parts;
    while (true) {
        std::size_t colon = text.find(':');
        std::string_view part = text.substr(0, colon);
        if (part.empty() || part.size() > 2 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        parts.push_back(value);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    // Seconds default to 0, so "23:59" gives 86340 seconds.
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    int h = parts[0], m = parts[1], s = parts.size() == 3 ? parts[2] : 0;
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return hours{h} + minutes{m} + seconds{s};
}

}  // namespace

// unit 0 adds minutes (0-59) and unit 1 adds hours (0-23). Units 2 and 3 add days and weeks with
// no bound on count: unit 3 with count 2 adds 14 days, multiplied in long long.
Result<LocalDateTime> NextIntervalTime(int unit, int count, LocalDateTime base) {
    switch (unit) {
        case 0:
            if (count < 0 || count > 59) return Failure("Invalid argument to time encode");
            return base + minutes{count};
        case 1:
            if (count < 0 || count > 23) return Failure("Invalid argument to time encode");
            return base + hours{count};
        case 2:
            return base + days{count};
        case 3:
            return base + days{7LL * count};
        default:
            return Failure("Invalid interval unit " + std::to_string(unit));
    }
}

// Year, month and day are read at fixed positions 0-3, 5-6 and 8-9, and the separators at 4 and 7
// are not checked. The time is taken from the last eight characters, so the text must end in an
// "hh:mm:ss" form.
Result<LocalDateTime> ParseStoredTime(std::string_view text) {
    const Result<int> yearPart = ToInt(Slice(text, 0, 4));
    if (!yearPart) return Failure(yearPart.error());
    const Result<int> monthPart = ToInt(Slice(text, 5, 2));
    if (!monthPart) return Failure(monthPart.error());
    const Result<int> dayPart = ToInt(Slice(text, 8, 2));
    if (!dayPart) return Failure(dayPart.error());
    const int y = yearPart.value(), m = monthPart.value(), d = dayPart.value();
    year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    // date.ok() rejects days past the month's end, such as day 31 in month 4.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || !date.ok())
        return Failure("Invalid argument to date encode");
    std::string_view clock = text.size() >= 8 ? text.substr(text.size() - 8) : text;
    auto time = ParseTimeOfDay(clock);
    if (!time) return Failure("'" + std::string(clock) + "' is not a valid time");
    return LocalDateTime{local_days{date} + *time};
}

Scheduler::Scheduler(ServiceContext& ctx, TickPasses* passes, WallClock clock, SaveEnv saveEnv)
    : m_ctx(ctx), m_passes(passes), m_clock(std::move(clock)), m_saveEnv(std::move(saveEnv)) {
    if (!m_clock) m_clock = SystemWallClock();
    m_mail.security = m_ctx.mailSecurity;  // fixed for the run; the table does not hold it
    if (!m_saveEnv) {
        // The default saver writes the environment table to its data file with private
        // permissions. It captures this, so it is valid only while the Scheduler lives.
        m_saveEnv = [this] { return m_ctx.env.SaveToFile(m_ctx.DataPath(paths::Env), PrivateFileMode); };
    }
}

void Scheduler::Log(LogCode code, const std::string& detail) {
    if (m_ctx.log) m_ctx.log->WriteLog(code, detail);
}

void Scheduler::RunDuePasses() {
    if (m_passes == nullptr) return;
    if (Status run = RunPassesInOrder(); !run) Log(LogCode::SystemError, "ChkIntervalTimer.\n" + run.error());
}

// A stored due time that cannot be parsed is logged and replaced by the clock's current reading,
// so one bad value does not stop the tick.
LocalDateTime Scheduler::ParseDueTime(std::string_view text) {
    const Result<LocalDateTime> parsed = ParseStoredTime(text);
    if (parsed) return parsed.value();
    Log(LogCode::SystemError, "StrToDTError. " + std::string(text) + "\n" + parsed.error());
    return ToLocal(m_clock());
}

// enabled is read first. A disabled schedule returns before every, interval and due are touched,
// so those keep whatever the caller's Schedule held.
Status Scheduler::ReadSchedule(const StoredSchedule& stored, Schedule& schedule, int* keepSwitch) {
    const Result<int> enabled = ToInt(stored.on.text);
    if (!enabled) return Failure(enabled.error());
    schedule.enabled = enabled.value();
    // keepSwitch receives the switch even when it is 0, which is how m_mail.report always reflects
    // the report setting.
    if (keepSwitch) *keepSwitch = enabled.value();
    if (schedule.enabled == 0) return {};
    const Result<int> every = ToInt(stored.every.text);
    if (!every) return Failure(every.error());
    schedule.every = every.value();
    const Result<int> interval = ToInt(stored.interval.text);
    if (!interval) return Failure(interval.error());
    schedule.interval = interval.value();
    // An empty due text becomes the earliest time, so that pass is due on the first tick that
    // reads it.
    schedule.due = stored.due.empty() ? LocalDateTime::min() : ParseDueTime(stored.due);
    return {};
}

// Process-wide settings are assigned as they are read, so those read before a
// conversion error stay in force, as the tick's failure rule wants.
Status Scheduler::ReadSettings(Schedule& mail, Schedule& check, Schedule& report) {
    const Environment env = EnvironmentFromRow(m_ctx.env, m_ctx.env.CurrentRowNumber());
    m_mail.smtpHost = env.smtpServer;
    const Result<int> smtpPort = ToInt(env.smtpPort.text);
    if (!smtpPort) return Failure(smtpPort.error());
    m_mail.smtpPort = smtpPort.value();
    m_mail.popBeforeSmtp = !env.popBeforeSmtp.IsOff();
    m_mail.popHost = env.popServer;
    const Result<int> popPort = ToInt(env.popPort.text);
    if (!popPort) return Failure(popPort.error());
    m_mail.popPort = popPort.value();
    m_mail.popUser = env.popUser;
    m_mail.popPassword = env.popPassword;
    m_mail.fromAddress = env.fromMailAddress;
    m_mail.adminAddress = env.adminMailAddress;
    const Result<int> adminCopy = ToInt(env.adminCopy.text);
    if (!adminCopy) return Failure(adminCopy.error());
    m_mail.adminCopy = adminCopy.value();
    if (Status read = ReadSchedule(env.mail, mail); !read) return read;
    if (Status read = ReadSchedule(env.check, check); !read) return read;
    return ReadSchedule(env.report, report, &m_mail.report);
}

// now is read once, so all three passes compare against the same instant. With no environment row,
// the schedules stay default-built and the last read mail settings are kept.
Status Scheduler::RunPassesInOrder() {
    LocalDateTime now = ToLocal(m_clock());
    Schedule mail, check, report;
    m_ctx.env.First();
    if (!m_ctx.env.Eof()) {
        if (Status read = ReadSettings(mail, check, report); !read) return read;
    }

    // The next due time is stored before the send, so a failing send still moves the schedule on.
    // Counting from max(now, due) skips missed runs: due 10:00, now 10:07, unit 0 with count 15
    // gives 10:22.
    if (!m_mail.smtpHost.empty() && mail.enabled != 0 && now >= mail.due) {
        const Result<LocalDateTime> next =
            NextIntervalTime(mail.every, mail.interval, std::max(now, mail.due));
        if (!next) return Failure(next.error());
        SetMailInterval(next.value());
        if (Status run = m_passes->SendRepeatNotices(m_mail); !run) return run;
    }

    // A disabled check schedule means a full check on every tick. An enabled one alternates
    // between a full check when due and a light check otherwise.
    if (check.enabled == 0) {
        if (Status run = m_passes->FullCheck(m_mail); !run) return run;
    } else if (now >= check.due) {
        Log(LogCode::CheckStarted, "ChkIntervalTimer.");
        // The next due time is stored only after FullCheck succeeds, so a failed full check is
        // tried again on the next tick.
        if (Status run = m_passes->FullCheck(m_mail); !run) return run;
        const Result<LocalDateTime> next =
            NextIntervalTime(check.every, check.interval, std::max(now, check.due));
        if (!next) return Failure(next.error());
        SetCheckInterval(next.value());
    } else {
        if (Status run = m_passes->LightCheck(m_mail); !run) return run;
    }

    // Reached only when the mail and check passes returned no failure. It is gated like the mail
    // pass.
    if (!m_mail.smtpHost.empty() && report.enabled != 0 && now >= report.due) {
        const Result<LocalDateTime> next =
            NextIntervalTime(report.every, report.interval, std::max(now, report.due));
        if (!next) return Failure(next.error());
        SetReportTime(next.value());
        if (Status run = m_passes->SendReport(m_mail); !run) return run;
    }
    return {};
}

// The pointer to member picks which schedule's due text is rewritten, always in row 1. An empty
// table stores nothing. A failed save is logged under the operation's name rather than returned,
// so the passes go on.
void Scheduler::StoreDueTime(StoredSchedule Environment::*schedule, std::string_view operation,
                             LocalDateTime t) {
    RecordTable& table = m_ctx.env;
    table.First();
    if (table.Eof()) return;
    Environment env = EnvironmentFromRow(table, 1);
    (env.*schedule).due = FormatDateTime(t, true);
    WriteEnvironmentRow(table, 1, env);
    if (Status saved = m_saveEnv(); !saved)
        Log(LogCode::SystemError, std::string(operation) + ".\n" + saved.error());
}

// Each setter differs only in the schedule it writes and the operation name shown in a failed-save
// log entry.
void Scheduler::SetMailInterval(LocalDateTime t) { StoreDueTime(&Environment::mail, "SetMailInterval", t); }
void Scheduler::SetCheckInterval(LocalDateTime t) {
    StoreDueTime(&Environment::check, "SetCheckInterval", t);
}
void Scheduler::SetReportTime(LocalDateTime t) { StoreDueTime(&Environment::report, "SetReportTime", t); }

}  // namespace zentrav::service
