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
// An entry is published once a pass of this run has measured it: only a
// measurement tells its kind (directory or file) and its time. Label values
// are converted from EUC-JP to UTF-8 and escaped once, when an entry is first
// seen, and reused while its user_name and dir_name stay the same. Rows whose
// labels come out the same (a repeated row, or names that differ only in bytes
// that do not convert) are published once, the first in table order, since
// Prometheus refuses a scrape that repeats a series.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

struct EntrySample {
    // user="…",path="…",kind="…",owner_based="…", ready to put between braces
    std::string labels;
    // Bytes; empty when the cell is not a whole number.
    std::optional<double> usedBytes, warningBytes, limitBytes;
    EntryState state = EntryState::Normal;
    bool writeRestricted = false;
    double lastMeasured = 0;  // Unix time in seconds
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
    // empty and the tick loop counts as on time from now.
    explicit SnapshotPublisher(ServiceCounters& counters);
    ~SnapshotPublisher();  // stops the journal
    SnapshotPublisher(const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator=(const SnapshotPublisher&) = delete;

    // On the tick, with the table lock held; now stamps the rows the tick
    // measured.
    void Publish(const RecordTable& quota, std::chrono::system_clock::time_point now);
    // The end of a tick, whether it published or not.
    void TickFinished(SteadyClock::time_point at = SteadyClock::now());

    // For scrapes, on any thread.
    [[nodiscard]] std::shared_ptr<const MetricsSnapshot> Current() const;
    [[nodiscard]] SteadyClock::time_point LastTick() const;

private:
    struct Known {
        std::string user, path;  // escaped label values
        bool directory = false;
        double lastMeasured = 0;
        bool ownerBased = false;
        std::string labels;        // the whole label text, built when first listed
        std::uint64_t listed = 0;  // the last publish that found the row
    };

    ServiceCounters& m_counters;
    // Tick thread only: what the measurements told, by user_name "\0" dir_name.
    std::unordered_map<std::string, Known> m_known;
    std::uint64_t m_generation = 0;
    mutable std::mutex m_swapLock;
    std::shared_ptr<const MetricsSnapshot> m_current;
    std::atomic<SteadyClock::rep> m_lastTick;
};

}  // namespace zentrav::metrics
