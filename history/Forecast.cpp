/*
 * Turns an entry's usage samples into a growth forecast and its texts. HourlyPoints walks the
 * ascending samples once and takes the size in force at each hour step of the span. ForecastGrowth
 * takes the median of the slopes between every pair of those points and scales it to a day, using
 * the newest sample's maximum for the days left. The two text functions format a Growth and give
 * empty text when there is none.
 */
#include "history/Forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zentrav::history {

std::int64_t BytesPerUnit(int unit) {
    switch (unit) {
        case 0:
            // Code 0 is 2^30 bytes, 1 is 2^20 and 2 is 1024; every other code, including 3, counts
            // single bytes.
            return std::int64_t{1} << 30;
        case 1:
            return std::int64_t{1} << 20;
        case 2:
            return 1024;
        default:
            return 1;
    }
}

std::vector<std::pair<std::int64_t, std::int64_t>> HourlyPoints(const std::vector<Sample>& samples,
                                                                std::int64_t now) {
    std::vector<std::pair<std::int64_t, std::int64_t>> points;
    std::size_t next = 0;
    std::optional<std::int64_t> size;
    // Both ends are included, so a span of whole hours gives one more point than it has hours.
    for (std::int64_t at = now - kForecastSpan; at <= now; at += kHour) {
        while (next < samples.size() && samples[next].time <= at) size = samples[next++].bytes;
        if (size) points.emplace_back(at, *size);
    }
    return points;
}

std::optional<Growth> ForecastGrowth(const std::vector<Sample>& samples, std::int64_t now) {
    const auto points = HourlyPoints(samples, now);
    // Point times are strictly increasing, so no slope below divides by zero.
    if (points.size() < 3) return std::nullopt;
    std::vector<double> slopes;
    slopes.reserve(points.size() * (points.size() - 1) / 2);
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j)
            slopes.push_back(static_cast<double>(points[j].second - points[i].second) /
                             static_cast<double>(points[j].first - points[i].first));
    // For an even count the median averages the two middle slopes; after nth_element every slope
    // before half is no larger, so the lower middle is their maximum. Example: slopes 1, 2, 3, 4
    // give half 2, slopes[2] 3, lower middle 2, median 2.5.
    const std::size_t half = slopes.size() / 2;
    std::nth_element(slopes.begin(), slopes.begin() + static_cast<long>(half), slopes.end());
    double median = slopes[half];
    if (slopes.size() % 2 == 0) {
        const double below = *std::max_element(slopes.begin(), slopes.begin() + static_cast<long>(half));
        median = (median + below) / 2;
    }
    // Written as a negation so a NaN median is rejected too.
    if (!(median > 0)) return std::nullopt;
    Growth growth;
    growth.bytesPerDay = median * static_cast<double>(kDay);
    // Not empty here, since three points need at least one sample.
    const Sample& latest = samples.back();
    if (latest.maximumBytes > 0)
        growth.daysUntilFull =
            std::max(0.0, static_cast<double>(latest.maximumBytes - latest.bytes) / growth.bytesPerDay);
    return growth;
}

std::string GrowthPerDayText(const std::optional<Growth>& growth, int unit) {
    if (!growth) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", growth->bytesPerDay / static_cast<double>(BytesPerUnit(unit)));
    return text;
}

std::string DaysUntilFullText(const std::optional<Growth>& growth) {
    if (!growth || !growth->daysUntilFull) return {};
    // Rounded down before the integer cast, so 6.9 days gives "6".
    return std::to_string(static_cast<long long>(std::floor(*growth->daysUntilFull)));
}

}  // namespace zentrav::history
