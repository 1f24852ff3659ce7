// The work of one tick: reads the mail settings and the three schedules from
// the environment table and runs, in this fixed order, the repeat notices, the
// full check or the light pass, and the usage report (TickPasses).
//
// Due times are naive local date-times stored as "yyyy/mm/dd hh:mm:00". A due
// schedule is advanced from the moment it ran (not from its old due time) and
// the environment table is saved whole after each advance: before the run for
// the repeat notices and the report, after the run for the check.
//
// Threading: RunDuePasses runs on the main thread only, with the table
// lock held and TablesComplete set (the caller's duty). Any failure ends the
// tick with log code 99 "ChkIntervalTimer.\n" + message; later steps wait for
// the next tick.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/ServiceContext.h"
#include "base/TickPasses.h"
#include "core/Environment.h"
#include "core/LogCode.h"
#include "core/Result.h"

namespace zentrav::service {

// base advanced by count units (0 minutes 0-59, 1 hours 0-23, 2 days,
// 3 weeks); an error text on an out-of-range count or an unknown unit.
[[nodiscard]] Result<LocalDateTime> NextIntervalTime(int unit, int count, LocalDateTime base);

// Parses a stored time: year from characters 1-4, month 6-7, day 9-10, time
// of day from the last 8 characters. An error text when it does not name a
// valid date and time.
[[nodiscard]] Result<LocalDateTime> ParseStoredTime(std::string_view text);

class Scheduler {
public:
    // Saves the environment table whole.
    using SaveEnv = std::function<Status()>;

    // ctx, passes and the clock must outlive the scheduler. passes may be
    // null only in a build without the check cycle: ticks then do nothing.
    Scheduler(ServiceContext& ctx, TickPasses* passes, WallClock clock, SaveEnv saveEnv = {});

    void RunDuePasses();

    // Mail settings as last read; kept between ticks.
    [[nodiscard]] const MailSettings& Mail() const { return m_mail; }

    // Parses text like ParseStoredTime; on failure logs code 99
    // "StrToDTError. " + text + "\n" + message and returns now.
    LocalDateTime ParseDueTime(std::string_view text);

    void SetMailInterval(LocalDateTime t);
    void SetCheckInterval(LocalDateTime t);
    void SetReportTime(LocalDateTime t);

private:
    struct Schedule {
        int enabled = 0;
        int every = 0;
        int interval = 0;
        LocalDateTime due = LocalDateTime::min();  // empty text: due at once
    };

    // Success when the tick ran through, else the error ending it.
    Status RunPassesInOrder();
    Status ReadSettings(Schedule& mail, Schedule& check, Schedule& report);
    Status ReadSchedule(const StoredSchedule& stored, Schedule& schedule, int* keepSwitch = nullptr);
    void StoreDueTime(StoredSchedule Environment::*schedule, std::string_view operation, LocalDateTime t);
    void Log(LogCode code, const std::string& detail);

    ServiceContext& m_ctx;
    TickPasses* m_passes;
    WallClock m_clock;
    SaveEnv m_saveEnv;
    MailSettings m_mail;
};

}  // namespace zentrav::service
