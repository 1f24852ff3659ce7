#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/Forecast.h"

namespace zentrav::history {
namespace {

constexpr std::int64_t kNow = 1'767'571'200 + 10 * kDay;
constexpr std::int64_t MiB = 1 << 20;

// One sample an hour over the 7 days before now (169 of them), bytes by the
// hour's index; warning none, maximum as given.
std::vector<Sample> Hourly(const std::function<std::int64_t(std::int64_t)>& bytes, std::int64_t maximum) {
    std::vector<Sample> samples;
    for (std::int64_t hour = 0; hour <= 7 * 24; ++hour)
        samples.push_back({kNow - kForecastSpan + hour * kHour, bytes(hour), 0, maximum, EntryState::Normal});
    return samples;
}

TEST(ForecastTest, GrowthAndDaysUntilFullAgainstHandComputedAnswers) {
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        std::optional<double> mibPerDay;  // none: no forecast
        std::string growthText;           // in MByte
        std::string daysText;
    };
    const Case cases[] = {
        // 1 MiB an hour: 24 MiB a day; 70 MiB left at the end: 70/24 = 2.92 days.
        {"linear growth", Hourly([](std::int64_t h) { return (h - 68) * MiB; }, 170 * MiB), 24, "24.0", "2"},
        {"flat", Hourly([](std::int64_t) { return 50 * MiB; }, 170 * MiB), std::nullopt, "", ""},
        {"shrinking", Hourly([](std::int64_t h) { return (500 - h) * MiB; }, 170 * MiB), std::nullopt, "",
         ""},
        // A copy of 30 MiB at hour 24, flat before and after: of the 14,196
        // pairs only 24 * 145 = 3,480 straddle it, so the median slope is 0.
        {"a step long ago", Hourly([](std::int64_t h) { return (h < 24 ? 50 : 80) * MiB; }, 170 * MiB),
         std::nullopt, "", ""},
        // 1 MiB an hour with 256 KiB up and down every other hour: the 7,056
        // pairs an even number of hours apart see exactly 1 MiB an hour and
        // sit between the 3,570 below and the 3,570 above, so the median is it.
        {"noise around linear growth",
         Hourly([](std::int64_t h) { return h * MiB + (h % 2 == 0 ? MiB / 4 : -MiB / 4); }, 1000 * MiB), 24,
         "24.0", "34"},
        // Over its maximum and still growing: full now.
        {"already over", Hourly([](std::int64_t h) { return (200 + h) * MiB; }, 170 * MiB), 24, "24.0", "0"},
        // No maximum (0): a growth, no day.
        {"no maximum", Hourly([](std::int64_t h) { return h * MiB; }, 0), 24, "24.0", ""},
        {"two points are too few",
         {{kNow - kHour, 1 * MiB, 0, 170 * MiB, EntryState::Normal},
          {kNow, 2 * MiB, 0, 170 * MiB, EntryState::Normal}},
         std::nullopt,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Growth> growth = ForecastGrowth(c.samples, kNow);
        ASSERT_EQ(growth.has_value(), c.mibPerDay.has_value());
        if (growth) {
            EXPECT_NEAR(growth->bytesPerDay / MiB, *c.mibPerDay, 1e-9);
        }
        EXPECT_EQ(GrowthPerDayText(growth, 1), c.growthText);
        EXPECT_EQ(DaysUntilFullText(growth), c.daysText);
    }
}

// Only the last 7 days count, each hour by the size it ended with.
TEST(ForecastTest, HourlyPointsTakeTheLatestSampleOfTheLastSevenDays) {
    const std::vector<Sample> samples{
        {kNow - 30 * kDay, 5, 0, 0, EntryState::Normal},    // before the span: the size it starts at
        {kNow - kHour - 600, 7, 0, 0, EntryState::Normal},  // superseded within its hour
        {kNow - kHour - 60, 9, 0, 0, EntryState::Normal},
        {kNow - 30, 11, 0, 0, EntryState::Normal},
    };
    const auto points = HourlyPoints(samples, kNow);
    ASSERT_EQ(points.size(), 7u * 24 + 1);
    EXPECT_EQ(points.front(), std::make_pair(kNow - kForecastSpan, std::int64_t{5}));
    EXPECT_EQ(points[points.size() - 2], std::make_pair(kNow - kHour, std::int64_t{9}));
    EXPECT_EQ(points.back(), std::make_pair(kNow, std::int64_t{11}));
}

}  // namespace
}  // namespace zentrav::history
