// The usage history: what every check measured of every entry, kept beside
// the tables in one SQLite file (data/history.db, mode 0600, WAL journal).
//
// The service's check writes each pass's samples with Record, in one
// transaction; readers (the administration protocol, tests) open the file
// read-only with ReadHistory, which WAL lets run beside a write.
//
// An entry is keyed by its path and user, not its alias, so renaming the
// alias keeps the history. A flat stretch costs two rows, its first and its
// latest sample: a third equal sample moves the latest instead of adding one
// (EqualReadings). Retention.h decides what older samples become.
//
// The history must never stop a check: a file that is missing, replaced or
// damaged is logged once (through the sink given) and made anew, empty, and
// a write that still fails is dropped with the failure returned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Result.h"
#include "history/Retention.h"

namespace zentrav::history {

enum class EntryState : int { Normal = 0, Warning = 1, Over = 2 };

struct EntryKey {
    std::string path;  // dir_name, as stored
    std::string user;  // user_name, as stored
};

struct Sample {
    std::int64_t time = 0;  // seconds since the epoch
    std::int64_t bytes = 0;
    std::int64_t warningBytes = 0;
    std::int64_t maximumBytes = 0;
    EntryState state = EntryState::Normal;
    friend bool operator==(const Sample&, const Sample&) = default;
};

struct CheckedEntry {
    EntryKey key;
    int unit = 1;  // tani of the entry, for showing its growth in its unit
    Sample sample;
};

// Same readings apart from the time.
[[nodiscard]] bool EqualReadings(const Sample& a, const Sample& b);

class HistoryStore {
public:
    using LogSink = std::function<void(const std::string&)>;
    // Opens (or creates) the file on the first Record, not here.
    HistoryStore(std::string path, LogSink log, RetentionRules rules = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Stores one pass's samples at now (also the thinning's clock).
    [[nodiscard]] Status Record(std::span<const CheckedEntry> entries, std::int64_t now);

    // The entry's samples of the last week (the forecast's span, see
    // Forecast.h) as stored; none when the file cannot be read.
    [[nodiscard]] std::vector<Sample> LastWeek(const EntryKey& key, std::int64_t now);

private:
    struct Database;
    [[nodiscard]] Status Open();
    [[nodiscard]] Status Write(std::span<const CheckedEntry> entries, std::int64_t now);
    void Close();

    std::string m_path;
    LogSink m_log;
    RetentionRules m_rules;
    std::unique_ptr<Database> m_db;
    bool m_faultLogged = false;
};

struct EntryHistory {
    int unit = 1;
    std::vector<Sample> samples;  // ascending; the last one before since first
};

// An entry's samples from since on, with the one before since (the size the
// entry had then); an unknown entry has none. Fails when the file cannot be
// read.
[[nodiscard]] Result<EntryHistory> ReadHistory(const std::string& path, const EntryKey& key,
                                               std::int64_t since);

}  // namespace zentrav::history
