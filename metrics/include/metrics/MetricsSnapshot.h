// The entries as the last tick left them, in the form a scrape renders, and
// the publisher that makes them.
//
// The tick calls Publish at its end, with the table lock already held: the
// quota rows are copied into a new immutable snapshot and swapped in under a
// lock of the publisher's own that is held only for the pointer swap. A
// scrape takes the current snapshot (Current) and renders it without the
// table lock, without measuring and without waiting for a tick; a tick never
// waits for a scrape beyond that swap.
//
// Every row is published from the first snapshot on, with its stored size and
// state, so a restart or a daily check schedule leaves no entry unseen until
// its next measurement; its measurement time only once a pass of this run has
// measured it. What its path names now (a directory measured as a tree,
// anything else, or nothing) comes from the measurements of the tick, and for
// the rows no pass measured from a look at the path, the same look the check
// takes. Label values
// are converted from EUC-JP to UTF-8 and escaped once, when an entry is first
// seen, and reused while its user_name and dir_name stay the same. Rows whose
// labels come out the same (a repeated row, or names that differ only in bytes
// that do not convert) are published once, the first in table order, since
// Prometheus refuses a scrape that repeats a series.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/RecordTable.h"
#include "metrics/ServiceCounters.h"

namespace zentrav::metrics {

enum class EntryState { Normal = 0, Warning = 1, Over = 2 };

// What a row's dir_name names: a directory measured as a tree, anything else
// that exists (a file, a link, a hidden or read-only directory: measured by
// its own size), or nothing (every pass skips the row and keeps its fields).
enum class PathState { Directory = 0, NotDirectory = 1, Missing = 2 };

// Looks at a path as the check cycle does.
using PathProbe = std::function<PathState(const std::string& path)>;
[[nodiscard]] PathState ProbePath(const std::string& path);

struct EntrySample {
    // user="…",path="…",kind="…",owner_based="…", ready to put between braces
    std::string labels;
    // Bytes; empty when the cell is not a whole number.
    std::optional<double> usedBytes, warningBytes, limitBytes;
    EntryState state = EntryState::Normal;
    bool writeRestricted = false;
    PathState path = PathState::Directory;
    std::optional<double>
        lastMeasured;  // Unix time in seconds; empty before the first measurement of the run
    std::optional<double> daysUntilFull;  // empty when the entry is not growing
};

struct MetricsSnapshot {
    std::vector<EntrySample> entries;
};

// EUC-JP text as a label value of the text format: converted to UTF-8 (bytes
// that do not convert become "?"), then backslash, double quote and line feed
// escaped.
[[nodiscard]] std::string LabelValue(std::string_view euc);
// UTF-8 text with backslash, double quote and line feed escaped.
[[nodiscard]] std::string EscapeLabel(std::string_view utf8);

class SnapshotPublisher {
public:
    using SteadyClock = std::chrono::steady_clock;

    // Starts the measurement journal of counters; the first snapshot is
    // empty and the tick loop counts as on time from now. probe: how rows
    // no pass measured are looked at (ProbePath unless given).
    explicit SnapshotPublisher(ServiceCounters& counters, PathProbe probe = {});
    ~SnapshotPublisher();  // stops the journal
    SnapshotPublisher(const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

    // On the tick, with the table lock held; now stamps the rows the tick
    // measured.
    void Publish(const RecordTable& quota, std::chrono::system_clock::time_point now);
    // Where each entry's days until full come from (the usage history's
    // forecast), by user_name and dir_name; none: not growing. Unset: none.
    using ForecastSource =
        std::function<std::optional<double>(const std::string& user, const std::string& path)>;
    void UseForecasts(ForecastSource source) { m_forecasts = std::move(source); }
    // The end of a tick, whether it published or not.
    void TickFinished(SteadyClock::time_point at = SteadyClock::now());

    // For scrapes, on any thread.
    [[nodiscard]] std::shared_ptr<const MetricsSnapshot> Current() const;
    [[nodiscard]] SteadyClock::time_point LastTick() const;

private:
    struct Known {
        std::string user, path;  // escaped label values
        std::string_view kind;   // label value
        PathState state = PathState::Missing;
        std::optional<double> lastMeasured;
        std::uint64_t measured = 0;  // the last publish whose journal named it
        bool ownerBased = false;
        std::string labels;        // the whole label text, built when first listed
        std::uint64_t listed = 0;  // the last publish that found the row
    };

    ServiceCounters& m_counters;
    PathProbe m_probe;
    ForecastSource m_forecasts;
    // Tick thread only: what the measurements told, by user_name "\0" dir_name.
    std::unordered_map<std::string, Known> m_known;
    std::uint64_t m_generation = 0;
    mutable std::mutex m_swapLock;
    std::shared_ptr<const MetricsSnapshot> m_current;
    std::atomic<SteadyClock::rep> m_lastTick;
};

}  // namespace zentrav::metrics
