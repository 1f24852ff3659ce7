// How long the usage history keeps what, as pure functions over times in
// seconds since the epoch (UTC), so a simulated clock can test them.
//
// A sample is kept at full resolution for 48 hours, then one per hour for
// 90 days, then one per day for 5 years, then dropped. Within an hour or a
// day the latest sample stands for the bucket: it is the size the entry had
// when the bucket closed, the same reading a chart or a forecast takes of it.
//
// The store thins an entry in place, once an hour, over the windows of
// PruneWindows only: a sample ages into the next tier once, so looking at
// the samples that crossed a boundary since the last thinning is enough,
// and a thinning that is repeated or interrupted leaves the same result.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zentrav::history {

inline constexpr std::int64_t kHour = 3600;
inline constexpr std::int64_t kDay = 24 * kHour;

struct RetentionRules {
    std::int64_t fullFor = 48 * kHour;
    std::int64_t hourlyFor = 90 * kDay;
    std::int64_t dailyFor = 5 * 365 * kDay;
};

enum class Resolution { Full, Hourly, Daily };

struct Bucket {
    Resolution resolution = Resolution::Full;
    std::int64_t start = 0;  // the sample's own time at full resolution
    friend bool operator==(const Bucket&, const Bucket&) = default;
};

// The bucket a sample taken at time belongs to when looked at now; none once
// it is older than every tier. A sample from the future (a clock set back)
// counts as new.
[[nodiscard]] std::optional<Bucket> BucketAt(std::int64_t time, std::int64_t now,
                                             const RetentionRules& rules = {});

// Of one entry's sample times, ascending, the indices to delete at now:
// those past retention and all but the latest of every hourly or daily
// bucket.
[[nodiscard]] std::vector<std::size_t> SamplesToDrop(const std::vector<std::int64_t>& times, std::int64_t now,
                                                     const RetentionRules& rules = {});

// The time ranges [from, to) whose samples may have changed bucket since the
// thinning at lastPruned (0: never), each widened to whole buckets so that a
// bucket's earlier representative is looked at with its newcomers.
struct TimeRange {
    std::int64_t from = 0;
    std::int64_t to = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};
[[nodiscard]] std::vector<TimeRange> PruneWindows(std::int64_t lastPruned, std::int64_t now,
                                                  const RetentionRules& rules = {});

// Whether the store thins at now, having last thinned at lastPruned: once
// per clock hour.
[[nodiscard]] bool PruneDue(std::int64_t lastPruned, std::int64_t now);

}  // namespace zentrav::history
