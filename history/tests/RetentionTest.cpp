#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "history/Retention.h"

namespace zentrav::history {
namespace {

constexpr std::int64_t kMinute = 60;
// A Monday 00:00 UTC, so bucket starts are easy to write down.
constexpr std::int64_t kStart = 1'767'571'200;

TEST(RetentionTest, BucketOfASampleByItsAge) {
    struct Case {
        const char* name;
        std::int64_t age;
        std::optional<Bucket> expected;  // relative to now = kStart + 1000 days
    };
    const std::int64_t now = kStart + 1000 * kDay;
    const Case cases[] = {
        {"just taken", 0, Bucket{Resolution::Full, now}},
        {"from the future", -kHour, Bucket{Resolution::Full, now + kHour}},
        {"48 hours exactly", 48 * kHour, Bucket{Resolution::Full, now - 48 * kHour}},
        {"48 hours and a minute", 48 * kHour + kMinute, Bucket{Resolution::Hourly, now - 49 * kHour}},
        {"90 days exactly", 90 * kDay, Bucket{Resolution::Hourly, now - 90 * kDay}},
        {"90 days and a minute", 90 * kDay + kMinute, Bucket{Resolution::Daily, now - 91 * kDay}},
        {"5 years exactly", 5 * 365 * kDay, Bucket{Resolution::Daily, now - 5 * 365 * kDay}},
        {"5 years and a minute", 5 * 365 * kDay + kMinute, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BucketAt(now - c.age, now), c.expected);
    }
}

TEST(RetentionTest, TheLatestSampleOfEachBucketStands) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> ages;  // descending: times ascending
        std::vector<std::size_t> dropped;
    };
    const std::int64_t now = kStart + 1000 * kDay;  // an hour boundary
    const Case cases[] = {
        {"recent samples all stay", {3 * kHour, 2 * kHour, kMinute, 0}, {}},
        {"three in one old hour keep the last",
         {50 * kHour - 10, 50 * kHour - 20 * kMinute, 50 * kHour - 40 * kMinute, kMinute},
         {0, 1}},
        {"neighbouring old hours keep one each", {50 * kHour + 30 * kMinute, 50 * kHour - 30 * kMinute}, {}},
        {"a day past 90 days keeps one", {100 * kDay - kHour, 100 * kDay - 2 * kHour * 10, 99 * kDay}, {0}},
        {"past 5 years goes", {6 * 365 * kDay, 2 * kDay}, {0}},
        {"tiers apart are never merged", {90 * kDay + kMinute, 90 * kDay - kMinute}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> times;
        for (std::int64_t age : c.ages) times.push_back(now - age);
        EXPECT_EQ(SamplesToDrop(times, now), c.dropped);
    }
}

// Thinning once an hour over PruneWindows leaves what thinning the whole
// series at once leaves: no bucket keeps two samples, none is lost.
TEST(RetentionTest, HourlyThinningOverASimulatedClockEqualsThinningAtOnce) {
    struct Case {
        const char* name;
        std::int64_t days;         // simulated span, a check every interval
        std::int64_t interval;     // seconds between checks
        std::int64_t pauseFrom;    // day the service stops (0: never)
        std::int64_t pauseDays;    // for so long
        std::size_t expectedRows;  // at the end, hand-counted from the tiers
    };
    // Rows at the end: 2,881 full (48 h of minutes, both ends), one per
    // hour to 90 days, one per day to 5 years.
    const Case cases[] = {
        {"three days of minutes", 3, kMinute, 0, 0, 2881 + 24},
        {"a hundred days of minutes", 100, kMinute, 0, 0, 2881 + 88 * 24 + 10},
        {"ten days of five minutes with a week off", 10, 5 * kMinute, 2, 7, 289 + 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> kept, all;
        std::int64_t lastPruned = 0;
        const std::int64_t end = kStart + c.days * kDay;
        for (std::int64_t now = kStart; now <= end; now += c.interval) {
            if (c.pauseFrom && now >= kStart + c.pauseFrom * kDay &&
                now < kStart + (c.pauseFrom + c.pauseDays) * kDay)
                continue;
            kept.push_back(now);
            all.push_back(now);
            if (!PruneDue(lastPruned, now)) continue;
            for (const TimeRange& window : PruneWindows(lastPruned, now)) {
                std::vector<std::int64_t> inside;
                for (std::int64_t t : kept)
                    if (t >= window.from && t < window.to) inside.push_back(t);
                std::set<std::int64_t> drop;
                for (std::size_t i : SamplesToDrop(inside, now)) drop.insert(inside[i]);
                std::erase_if(kept, [&](std::int64_t t) { return drop.count(t) != 0; });
            }
            lastPruned = now;
        }
        std::vector<std::int64_t> atOnce = all;
        std::vector<std::size_t> drop = SamplesToDrop(all, lastPruned);
        for (auto it = drop.rbegin(); it != drop.rend(); ++it)
            atOnce.erase(atOnce.begin() + static_cast<long>(*it));
        EXPECT_EQ(kept, atOnce);
        EXPECT_EQ(kept.size(), c.expectedRows);
    }
}

}  // namespace
}  // namespace zentrav::history
