/*
 * Decides which stored samples the thinning removes. BucketAt places a sample by age at full
 * resolution, in an hour or day bucket, or past keeping; SamplesToDrop keeps only the last sample
 * of each hour or day bucket. PruneWindows limits the scan to the time ranges a boundary crossed
 * since the last thinning, and PruneDue allows one thinning per clock hour.
 */
#include "history/Retention.h"

#include <algorithm>
#include <limits>

namespace zentrav::history {

namespace {

std::int64_t FloorTo(std::int64_t time, std::int64_t step) {
    // C++ remainder keeps the sign of time, so negative times are corrected to round down rather
    // than toward zero. Example: time -5, step 3600 gives -3600; time 7300 gives 7200.
    const std::int64_t rest = time % step;
    return rest < 0 ? time - rest - step : time - rest;
}

}  // namespace

std::optional<Bucket> BucketAt(std::int64_t time, std::int64_t now, const RetentionRules& rules) {
    const std::int64_t age = now - time;
    // Each full-resolution sample is its own bucket; a future time, with negative age, also counts
    // as full.
    if (age <= rules.fullFor) return Bucket{Resolution::Full, time};
    if (age <= rules.hourlyFor) return Bucket{Resolution::Hourly, FloorTo(time, kHour)};
    if (age <= rules.dailyFor) return Bucket{Resolution::Daily, FloorTo(time, kDay)};
    return std::nullopt;
}

std::vector<std::size_t> SamplesToDrop(const std::vector<std::int64_t>& times, std::int64_t now,
                                       const RetentionRules& rules) {
    std::vector<std::size_t> drop;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::optional<Bucket> bucket = BucketAt(times[i], now, rules);
        if (!bucket) {
            drop.push_back(i);
            continue;
        }
        if (bucket->resolution == Resolution::Full) continue;
        // Ascending times: a later sample in the same bucket outranks this one.
        if (i + 1 < times.size() && BucketAt(times[i + 1], now, rules) == bucket) drop.push_back(i);
    }
    return drop;
}

std::vector<TimeRange> PruneWindows(std::int64_t lastPruned, std::int64_t now, const RetentionRules& rules) {
    // Where each boundary stood at the last thinning and where it stands now;
    // a sample between the two has crossed it.
    const std::int64_t previous = std::min(lastPruned, now);
    std::vector<TimeRange> windows;
    // Each window starts at the bucket start of the old boundary, so samples already past it that
    // share a bucket with newly crossed ones are thinned with them.
    windows.push_back({FloorTo(previous - rules.fullFor, kHour), now - rules.fullFor});
    windows.push_back({FloorTo(previous - rules.hourlyFor, kDay), now - rules.hourlyFor});
    windows.push_back({FloorTo(previous - rules.dailyFor, kDay), now - rules.dailyFor});
    // With no earlier thinning, everything older than full resolution is scanned.
    if (lastPruned <= 0) windows = {{std::numeric_limits<std::int64_t>::min(), now - rules.fullFor}};
    // Empty windows go, as when a boundary has not moved.
    std::erase_if(windows, [](const TimeRange& range) { return range.from >= range.to; });
    return windows;
}

bool PruneDue(std::int64_t lastPruned, std::int64_t now) {
    // Due whenever now lies in another hour than the last thinning, including an earlier hour
    // after a clock set back.
    return FloorTo(now, kHour) != FloorTo(lastPruned, kHour);
}

}  // namespace zentrav::history
