// The environment: the mail server, the addresses and the three schedules
// (repeat notices, report, check), as the one row of the environment table
// stores them. The model the service, the console and their tests share,
// with its converters to and from that row.
//
// Cells keep the exact text they were stored with, because each side reads
// them its own way: the service turns numbers into ints and fails the tick
// on one that is not (naming the text), the console shows a port that is
// not a number as empty and asks for a valid one at the save.
#pragma once

#include <string>

#include "core/QuotaEntry.h"
#include "core/RecordTable.h"

namespace zentrav {

// One schedule: <name>, <name>_every, <name>_interval, <name>_interval_time.
struct StoredSchedule {
    // "0" or empty: the default; the report's "1" a report, "2" a detailed
    // one; anything else an own schedule.
    StoredNumber on;
    StoredNumber every;     // "0" minutes, "1" hours, "2" days, "3" weeks
    StoredNumber interval;  // units between two runs
    std::string due;        // "yyyy/mm/dd hh:mm:ss"; empty: due at once
    friend bool operator==(const StoredSchedule&, const StoredSchedule&) = default;
};

struct Environment {
    std::string smtpServer;  // empty: no mail at all
    StoredNumber smtpPort;
    StoredFlag popBeforeSmtp;
    std::string popServer;
    StoredNumber popPort;
    std::string popUser;
    std::string popPassword;
    std::string adminMailAddress;
    StoredFlag adminCopy;  // notices without an address of their own go to the administrator
    std::string fromMailAddress;
    StoredSchedule mail;  // the repeat notices
    StoredSchedule report;
    StoredSchedule check;
    friend bool operator==(const Environment&, const Environment&) = default;
};

// Environment table rows (fields of EnvFields, looked up by name without
// regard to case; a missing field or row reads as empty text).
[[nodiscard]] Environment EnvironmentFromRow(const RecordTable& env, int row);
// Writes every cell of environment into row and makes it current; fields
// the table lacks are skipped.
void WriteEnvironmentRow(RecordTable& env, int row, const Environment& environment);

}  // namespace zentrav
