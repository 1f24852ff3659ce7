// What the service counts for its metrics: ticks and their durations, notices
// by channel, kind and result, administration connections and requests, and
// the entries the check passes measured.
//
// The counters are process-wide (Counters()), like the process_* figures a
// scrape reports beside them: the tick, the notifier, the administration
// server and the command threads each add to them with one call and no
// plumbing, and a scrape reads a consistent-enough copy (Read) without
// waiting for any of them. Every call is cheap and thread-safe; none blocks
// longer than a few instructions.
//
// The measurement journal (EntryMeasured / TakeMeasured) tells the snapshot
// publisher which rows the passes of a tick actually measured, so it can give
// each entry the time of its last measurement and its kind.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::metrics {

enum class Channel { Mail, Popup, Command };
enum class NoticeKind { Warning, Over, Release, Repeat, Report };
enum class NoticeResult { Ok, Failed };

inline constexpr std::size_t ChannelCount = 3;
inline constexpr std::size_t NoticeKindCount = 5;

[[nodiscard]] std::string_view ChannelName(Channel channel);
[[nodiscard]] std::string_view NoticeKindName(NoticeKind kind);

// Upper bounds (seconds) of the tick duration histogram; +Inf follows.
inline constexpr std::array<double, 10> TickBuckets = {0.01, 0.05, 0.1, 0.5, 1, 5, 10, 30, 60, 300};

// A copy of every counter at one moment.
struct CounterValues {
    std::uint64_t ticks = 0;
    std::uint64_t tickErrors = 0;
    std::array<std::uint64_t, TickBuckets.size()> tickBucketCounts{};  // per bucket, not cumulative
    std::uint64_t tickOverflow = 0;                                    // above the last bucket
    double tickSecondsSum = 0;
    // [channel][kind][0 ok, 1 failed]
    std::array<std::array<std::array<std::uint64_t, 2>, NoticeKindCount>, ChannelCount> notices{};
    std::int64_t adminConnections = 0;
    std::map<std::string, std::uint64_t, std::less<>> adminRequests;  // by request word
    std::uint64_t measuredEntries = 0;
};

// One row a pass measured: its user_name and dir_name (EUC-JP, as stored)
// and what the entry was.
struct MeasuredEntry {
    std::string userName;
    std::string path;
    bool directory = false;
};

class ServiceCounters {
public:
    void TickDone(double seconds, bool failed);
    void Notice(Channel channel, NoticeKind kind, NoticeResult result);
    void Notice(Channel channel, NoticeKind kind, bool ok) {
        Notice(channel, kind, ok ? NoticeResult::Ok : NoticeResult::Failed);
    }
    void SetAdminConnections(std::int64_t open);
    // request: the protocol word of a request the server understood, so the
    // label set stays as small as the protocol.
    void AdminRequest(std::string_view request);
    // Kept only while a publisher drains the journal (KeepJournal(true)), so
    // a service without metrics collects nothing.
    void EntryMeasured(std::string_view userName, std::string_view path, bool directory);
    void KeepJournal(bool keep);

    [[nodiscard]] CounterValues Read() const;
    // The rows measured since the last call, oldest first.
    [[nodiscard]] std::vector<MeasuredEntry> TakeMeasured();

private:
    mutable std::mutex m_lock;  // held only to copy or add a value
    CounterValues m_values;
    std::vector<MeasuredEntry> m_measured;
    bool m_keepJournal = false;
};

// The process's counters.
[[nodiscard]] ServiceCounters& Counters();

}  // namespace zentrav::metrics
