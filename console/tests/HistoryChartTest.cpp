// What the usage chart draws: the ranges' starts, the axis unit, the points
// of the usage and limit lines, and the summary of the latest figures.
#include <gtest/gtest.h>

#include <QDateTime>
#include <vector>

#include "console/HistoryChart.h"

using namespace zentrav::console;
using zentrav::protocol::HistoryPoint;

namespace {

// A fixed instant in seconds since the epoch, so range starts and sample times are exact.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// Chart x values are milliseconds since the epoch, so sample times in seconds are scaled by 1000.
double Ms(std::int64_t seconds) { return static_cast<double>(seconds) * 1000.0; }

TEST(HistoryChart, RangesEndNowAndReachBackTheirLength) {
    // Each range reaches back a fixed length from the given now: 24 hours, 30 days or 365 days.
    EXPECT_EQ(RangeStart(HistoryRange::Day, kNow), kNow - kDay);
    EXPECT_EQ(RangeStart(HistoryRange::Month, kNow), kNow - 30 * kDay);
    EXPECT_EQ(RangeStart(HistoryRange::Year, kNow), kNow - 365 * kDay);
}

TEST(HistoryChart, TheAxisUnitKeepsFiguresBelow1024) {
    const struct {
        std::int64_t largest;
        double perUnit;
        const char* name;
    } cases[] = {
        {0, 1, "Byte"},
        {1023, 1, "Byte"},
        {1024, 1024, "KByte"},
        {kMiB - 1, 1024, "KByte"},
        {5 * kMiB, kMiB, "MByte"},
        {3 * 1024 * kMiB, 1024.0 * kMiB, "GByte"},
        {std::int64_t{2} << 40, 1024.0 * 1024 * kMiB, "TByte"},
        {std::int64_t{5000} << 40, 1024.0 * 1024 * kMiB, "TByte"},  // no unit above
    };
    // The unit is the largest one whose byte count does not exceed the largest value. So 1023
    // stays in Bytes, 1024 becomes 1 KByte, and anything from 1 TiB up stays in TByte.
    for (const auto& c : cases) {
        const SizeScale scale = ScaleFor(c.largest);
        EXPECT_EQ(scale.bytesPerUnit, c.perUnit) << c.largest;
        EXPECT_EQ(scale.name.toStdString(), c.name) << c.largest;
    }
}

// A sample with the limits 80 KiB and 100 KiB unless given, and 0 as its last field, the value the
// summary test pairs with the normal state.
HistoryPoint At(std::int64_t time, std::int64_t bytes, std::int64_t warning = 80 * kKiB,
                std::int64_t maximum = 100 * kKiB) {
    return {time, bytes, warning, maximum, 0};
}

TEST(HistoryChart, PointsOfTheLines) {
    using Points = std::vector<QPointF>;
    // The Day range starts here; the latest sample before it is drawn at this x, and older ones
    // are dropped.
    const std::int64_t dayStart = kNow - kDay;
    // A limit line holds points at the first and last sample's times, plus a pair at each time the
    // limit changes. So a warning size going from 2 to 3 MByte draws a vertical step at two hours
    // ago.
    const struct {
        const char* name;
        std::vector<HistoryPoint> points;
        HistoryRange range;
        Points usage, warning, maximum;
        const char* unit;
        std::int64_t end;
    } cases[] = {
        {"no samples: an empty chart over the whole range", {}, HistoryRange::Day, {}, {}, {}, "Byte", kNow},
        {"the sample before the range is drawn at its start, older ones not at all",
         {At(kNow - 3 * kDay, 10 * kKiB), At(kNow - 2 * kDay, 20 * kKiB), At(kNow - 5 * kHour, 30 * kKiB),
          At(kNow - kHour, 40 * kKiB)},
         HistoryRange::Day,
         {{Ms(dayStart), 20}, {Ms(kNow - 5 * kHour), 30}, {Ms(kNow - kHour), 40}},
         {{Ms(dayStart), 80}, {Ms(kNow - kHour), 80}},
         {{Ms(dayStart), 100}, {Ms(kNow - kHour), 100}},
         "KByte",
         kNow},
        {"a longer range keeps the older samples at their times",
         {At(kNow - 3 * kDay, 10 * kKiB), At(kNow - 2 * kDay, 20 * kKiB)},
         HistoryRange::Month,
         {{Ms(kNow - 3 * kDay), 10}, {Ms(kNow - 2 * kDay), 20}},
         {{Ms(kNow - 3 * kDay), 80}, {Ms(kNow - 2 * kDay), 80}},
         {{Ms(kNow - 3 * kDay), 100}, {Ms(kNow - 2 * kDay), 100}},
         "KByte",
         kNow},
        {"a changed limit steps where it changed",
         {At(kNow - 3 * kHour, 1 * kMiB, 2 * kMiB, 4 * kMiB),
          At(kNow - 2 * kHour, 1 * kMiB, 3 * kMiB, 4 * kMiB), At(kNow - kHour, 2 * kMiB, 3 * kMiB, 4 * kMiB)},
         HistoryRange::Day,
         {{Ms(kNow - 3 * kHour), 1}, {Ms(kNow - 2 * kHour), 1}, {Ms(kNow - kHour), 2}},
         {{Ms(kNow - 3 * kHour), 2},
          {Ms(kNow - 2 * kHour), 2},
          {Ms(kNow - 2 * kHour), 3},
          {Ms(kNow - kHour), 3}},
         {{Ms(kNow - 3 * kHour), 4}, {Ms(kNow - kHour), 4}},
         "MByte",
         kNow},
        {"limits that are not set draw no line",
         {At(kNow - 2 * kHour, 512, 0, 0), At(kNow - kHour, 600, 0, 0)},
         HistoryRange::Day,
         {{Ms(kNow - 2 * kHour), 512}, {Ms(kNow - kHour), 600}},
         {},
         {},
         "Byte",
         kNow},
        {"a service clock ahead widens the range to its latest sample",
         {At(kNow - kHour, 10 * kKiB), At(kNow + 60, 11 * kKiB)},
         HistoryRange::Day,
         {{Ms(kNow - kHour), 10}, {Ms(kNow + 60), 11}},
         {{Ms(kNow - kHour), 80}, {Ms(kNow + 60), 80}},
         {{Ms(kNow - kHour), 100}, {Ms(kNow + 60), 100}},
         "KByte",
         kNow + 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sample after now (the service clock ahead) moves the chart's end out to that sample's
        // time.
        const HistoryChartData data = ChartFor(c.points, c.range, kNow);
        EXPECT_EQ(data.usage, c.usage);
        EXPECT_EQ(data.warning, c.warning);
        EXPECT_EQ(data.maximum, c.maximum);
        EXPECT_EQ(data.scale.name.toStdString(), c.unit);
        // The start is always the range's start, even when the first point lies later or there are
        // no points.
        EXPECT_EQ(data.start, RangeStart(c.range, kNow));
        EXPECT_EQ(data.end, c.end);
        // The axis reaches above the highest line (or shows 0 to 1 when empty).
        double highest = 0;
        for (const Points* line : {&data.usage, &data.warning, &data.maximum})
            for (const QPointF& p : *line) highest = std::max(highest, p.y());
        // The top must lie strictly above the highest line and at most 20% over it. With nothing
        // drawn, it lies above 0 and at most 1.
        EXPECT_GT(data.top, highest);
        EXPECT_LE(data.top, highest > 0 ? highest * 1.2 : 1.0);
    }
}

TEST(HistoryChart, TheSummaryTellsTheLatestFigures) {
    // The summary gives the latest sample's local time as year/month/day hour:minute.
    const QString when =
        QDateTime::fromSecsSinceEpoch(kNow - kHour).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    // Only the last point is described. Figures are scaled, with one decimal above Bytes and whole
    // numbers in Bytes, and a warning size of 0 reads as none. The last field 0, 1 or 2 picks the
    // normal, over-warning or over-maximum ending.
    const struct {
        const char* name;
        std::vector<HistoryPoint> points;
        QString text;
    } cases[] = {
        {"none yet", {}, QStringLiteral("この エントリの使用量の履歴はまだありません。")},
        {"normal",
         {At(kNow - 2 * kHour, 1), {kNow - kHour, 1536 * kKiB, 80 * kMiB, 100 * kMiB, 0}},
         QStringLiteral("最新 (%1): 使用量 1.5 MByte、警告サイズ 80.0 MByte、最大サイズ 100.0 MByte、正常。")
             .arg(when)},
        {"over the warning size",
         {{kNow - kHour, 900, 800, 1000, 1}},
         QStringLiteral("最新 (%1): 使用量 900 Byte、警告サイズ 800 Byte、最大サイズ 1000 "
                        "Byte、警告サイズを超えています。")
             .arg(when)},
        {"over the maximum, no warning size",
         {{kNow - kHour, 2 * kKiB, 0, kKiB, 2}},
         QStringLiteral(
             "最新 (%1): 使用量 2.0 KByte、警告サイズ なし、最大サイズ 1.0 KByte、最大サイズを超えています。")
             .arg(when)},
    };
    // With no points, the summary says there is no history yet.
    for (const auto& c : cases) EXPECT_EQ(HistorySummary(c.points), c.text) << c.name;
}

}  // namespace
