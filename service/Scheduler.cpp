/*
 * Parses the integer and date-time text kept in the settings table and runs one periodic tick of
 * the service. RunTick reads the mail account and three schedules (mail, check, report) from the
 * first row of the environment table. It runs the matching TickPasses passes when their due time
 * has come and writes each new due time back into that row, saving it through the SaveEnv
 * callback. Errors travel up as optional strings and end the tick at the first failure, and
 * ChkIntervalTimer logs them with code 99.
 */
#include "service/Scheduler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/records.h"

namespace zentrav::service {
namespace {

using namespace std::chrono;

// Integer text as the settings hold it: leading blanks, an optional sign,
// decimal digits. Anything else is a conversion error with the usual wording.
std::optional<int> ToInt(std::string_view text, std::string& error) {
    // from_chars accepts a leading minus but not a plus, so the plus is dropped here. For example,
    // " 25" gives 25, while "25x" and "" fail.
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        error = "'" + std::string(text) + "' is not a valid integer value";
        return std::nullopt;
    }
    return value;
}

// Returns an empty view when the text does not reach the field, so ToInt reports it as invalid and
// substr never throws. A length that runs past the end is clipped by substr.
std::string_view Slice(std::string_view text, std::size_t from, std::size_t length) {
    if (from >= text.size()) return {};
    return text.substr(from, length);
}

// "hh:mm:ss" or "hh:mm", blanks around allowed.
std::optional<seconds> ParseTimeOfDay(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Splits on colons, and each part must be one or two decimal digits. For example, "9:05"
    // becomes {9, 5} and then 32700 seconds, while "9::05" or "123:00" fail.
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
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    int h = parts[0], m = parts[1], s = parts.size() == 3 ? parts[2] : 0;
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return hours{h} + minutes{m} + seconds{s};
}

}  // namespace

// unit chooses the step: 0 for minutes (count 0–59), 1 for hours (count 0–23), 2 for days and 3
// for weeks, and any other unit is an error. ok stays false on every error path. For example, unit
// 1 with count 6 gives base plus six hours.
NextTime NextIntervalTime(int unit, int count, LocalDateTime base) {
    NextTime result;
    switch (unit) {
        case 0:
            if (count < 0 || count > 59) {
                result.error = "Invalid argument to time encode";
                return result;
            }
            result.time = base + minutes{count};
            break;
        case 1:
            if (count < 0 || count > 23) {
                result.error = "Invalid argument to time encode";
                return result;
            }
            result.time = base + hours{count};
            break;
        case 2:
            result.time = base + days{count};
            break;
        case 3:
            result.time = base + days{7LL * count};
            break;
        default:
            result.error = "Invalid interval unit " + std::to_string(unit);
            return result;
    }
    result.ok = true;
    return result;
}

// The date comes from fixed columns: year at 0–3, month at 5–6 and day at 8–9. The clock comes
// from the last eight characters, which fits a trailing "hh:mm:ss". Each ToInt runs only after the
// one before it succeeds, so error holds the first failure.
ParsedTime ParseStoredTime(std::string_view text) {
    ParsedTime result;
    std::string error;
    auto y = ToInt(Slice(text, 0, 4), error);
    auto m = y ? ToInt(Slice(text, 5, 2), error) : std::nullopt;
    auto d = m ? ToInt(Slice(text, 8, 2), error) : std::nullopt;
    if (!d) {
        result.error = error;
        return result;
    }
    year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    // year_month_day::ok rejects a day past the month's length, such as the 31st of a 30-day
    // month.
    if (*y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || !date.ok()) {
        result.error = "Invalid argument to date encode";
        return result;
    }
    std::string_view clock = text.size() >= 8 ? text.substr(text.size() - 8) : text;
    auto time = ParseTimeOfDay(clock);
    if (!time) {
        result.error = "'" + std::string(clock) + "' is not a valid time";
        return result;
    }
    result.time = local_days{date} + *time;
    return result;
}

// Without a clock the system clock is used. Without a save callback, the default writes the
// environment table to its data file in private mode, and it captures this.
Scheduler::Scheduler(ServiceContext& ctx, TickPasses* passes, WallClock clock, SaveEnv saveEnv)
    : m_ctx(ctx), m_passes(passes), m_clock(std::move(clock)), m_saveEnv(std::move(saveEnv)) {
    if (!m_clock) m_clock = SystemWallClock();
    if (!m_saveEnv) {
        m_saveEnv = [this](std::string& error) {
            if (m_ctx.env.SaveToFile(m_ctx.DataPath(paths::Env), PrivateFileMode)) return true;
            error = m_ctx.env.LastErrorText();
            return false;
        };
    }
}

void Scheduler::Log(int code, const std::string& detail) {
    if (m_ctx.log) m_ctx.log->WriteLog(code, detail);
}

void Scheduler::ChkIntervalTimer() {
    if (m_passes == nullptr) return;
    if (auto error = RunTick()) Log(99, "ChkIntervalTimer.\n" + *error);
}

// An unreadable stored time is logged and replaced by the current time, so that schedule counts as
// due on this tick.
LocalDateTime Scheduler::StrToDTError(std::string_view text) {
    ParsedTime parsed = ParseStoredTime(text);
    if (parsed.time) return *parsed.time;
    Log(99, "StrToDTError. " + std::string(text) + "\n" + parsed.error);
    return ToLocal(m_clock());
}

// Reads prefix, prefix_every, prefix_interval and prefix_interval_time from the current row.
// keepSwitch receives the switch even when it is 0. A disabled schedule returns before the other
// keys are read. An empty due time becomes the earliest possible time, so that schedule is due at
// once.
std::optional<std::string> Scheduler::ReadSchedule(std::string_view prefix, Schedule& schedule,
                                                   int* keepSwitch) {
    std::string error;
    std::string name(prefix);
    auto enabled = ToInt(m_ctx.env.GetValue(name), error);
    if (!enabled) return error;
    schedule.enabled = *enabled;
    if (keepSwitch) *keepSwitch = *enabled;
    if (schedule.enabled == 0) return std::nullopt;
    auto every = ToInt(m_ctx.env.GetValue(name + "_every"), error);
    if (!every) return error;
    schedule.every = *every;
    auto interval = ToInt(m_ctx.env.GetValue(name + "_interval"), error);
    if (!interval) return error;
    schedule.interval = *interval;
    std::string due = m_ctx.env.GetValue(name + "_interval_time");
    schedule.due = due.empty() ? LocalDateTime::min() : StrToDTError(due);
    return std::nullopt;
}

// Process-wide settings are assigned as they are read, so those read before a
// conversion error stay in force, as the tick's failure rule wants.
std::optional<std::string> Scheduler::ReadSettings(Schedule& mail, Schedule& check, Schedule& report) {
    RecordTable& env = m_ctx.env;
    std::string error;
    m_mail.smtpHost = env.GetValue("smtp_svr");
    auto smtpPort = ToInt(env.GetValue("smtp_port"), error);
    if (!smtpPort) return error;
    m_mail.smtpPort = *smtpPort;
    // Any text other than "0", including an empty value, turns POP before SMTP on.
    m_mail.popBeforeSmtp = env.GetValue("pop_flg") != "0";
    m_mail.popHost = env.GetValue("pop_server");
    auto popPort = ToInt(env.GetValue("pop_port"), error);
    if (!popPort) return error;
    m_mail.popPort = *popPort;
    m_mail.popUser = env.GetValue("pop_user");
    m_mail.popPassword = env.GetValue("pop_passwd");
    m_mail.fromAddress = env.GetValue("from_mail_addr");
    m_mail.adminAddress = env.GetValue("admin_mail_addr");
    auto adminCopy = ToInt(env.GetValue("admin_mail_flg"), error);
    if (!adminCopy) return error;
    m_mail.adminCopy = *adminCopy;
    if (auto failed = ReadSchedule("mail", mail)) return failed;
    if (auto failed = ReadSchedule("check", check)) return failed;
    return ReadSchedule("report", report, &m_mail.report);
}

// Runs the due passes in the order mail, check, report, and returns the first error without
// running what follows it. m_passes is used unchecked here.
std::optional<std::string> Scheduler::RunTick() {
    LocalDateTime now = ToLocal(m_clock());
    Schedule mail, check, report;
    m_ctx.env.First();
    // With no rows, no settings are read and the three schedules keep their default values.
    if (!m_ctx.env.Eof()) {
        if (auto error = ReadSettings(mail, check, report)) return error;
    }

    if (!m_mail.smtpHost.empty() && mail.enabled != 0 && now >= mail.due) {
        // Here now is never earlier than due, so the base is now and missed intervals are not made
        // up. For example, every 1 with interval 6 gives six hours from now. The due time is
        // stored before sending, so a failed send waits for the next interval.
        NextTime next = NextIntervalTime(mail.every, mail.interval, std::max(now, mail.due));
        if (!next.ok) return next.error;
        SetMailInterval(next.time);
        if (PassResult run = m_passes->SendRepeatNotices(m_mail); !run.ok) return run.error;
    }

    // A disabled check schedule means a full check on every tick. An enabled one runs the full
    // check only when it is due and a light check otherwise. The next due time is stored after the
    // full check, so a failed check is retried on the next tick.
    if (check.enabled == 0) {
        if (PassResult run = m_passes->FullCheck(m_mail); !run.ok) return run.error;
    } else if (now >= check.due) {
        Log(66, "ChkIntervalTimer.");
        if (PassResult run = m_passes->FullCheck(m_mail); !run.ok) return run.error;
        NextTime next = NextIntervalTime(check.every, check.interval, std::max(now, check.due));
        if (!next.ok) return next.error;
        SetCheckInterval(next.time);
    } else {
        if (PassResult run = m_passes->LightCheck(m_mail); !run.ok) return run.error;
    }

    if (!m_mail.smtpHost.empty() && report.enabled != 0 && now >= report.due) {
        NextTime next = NextIntervalTime(report.every, report.interval, std::max(now, report.due));
        if (!next.ok) return next.error;
        SetReportTime(next.time);
        if (PassResult run = m_passes->SendReport(m_mail); !run.ok) return run.error;
    }
    return std::nullopt;
}

// Writes only to the first row, and stores nothing when there are no rows. A failed save is only
// logged, so the new due time stays in memory.
void Scheduler::StoreDueTime(std::string_view field, std::string_view operation, LocalDateTime t) {
    RecordTable& env = m_ctx.env;
    env.First();
    if (env.Eof()) return;
    env.SetValue(field, FormatDateTime(t, true));
    std::string error;
    if (!m_saveEnv(error)) Log(99, std::string(operation) + ".\n" + error);
}

void Scheduler::SetMailInterval(LocalDateTime t) { StoreDueTime("mail_interval_time", "SetMailInterval", t); }
void Scheduler::SetCheckInterval(LocalDateTime t) {
    StoreDueTime("check_interval_time", "SetCheckInterval", t);
}
void Scheduler::SetReportTime(LocalDateTime t) { StoreDueTime("report_interval_time", "SetReportTime", t); }

}  // namespace zentrav::service
