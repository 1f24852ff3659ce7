// An entry's growth and the days until it is full, from its usage history:
// a pure function over its samples, so it is tested as a table.
//
// The fit is Theil-Sen over hourly points of the last 7 days: the median of
// the slopes between every two points. A one-off copy (a step) or a noisy
// size moves the median little, where a least-squares line would follow
// them. Flat or shrinking usage has no forecast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"

namespace zentrav::history {

// Bytes in one of the entry's units (tani: 0 GByte, 1 MByte, 2 KByte, 3
// Byte; any other code counts bytes, as the check converts them).
[[nodiscard]] std::int64_t BytesPerUnit(int unit);

struct Growth {
    double bytesPerDay = 0;               // > 0
    std::optional<double> daysUntilFull;  // none without a maximum; 0 when at or over it
};

inline constexpr std::int64_t kForecastSpan = 7 * kDay;

// The size at each hour's end over the span before now: the latest sample
// taken by then; hours before the first sample have none.
[[nodiscard]] std::vector<std::pair<std::int64_t, std::int64_t>> HourlyPoints(
    const std::vector<Sample>& samples, std::int64_t now);

// None when there are fewer than three hourly points or the median slope
// is not positive. The maximum is the latest sample's.
[[nodiscard]] std::optional<Growth> ForecastGrowth(const std::vector<Sample>& samples, std::int64_t now);

// The placeholders' texts: growth per day in the entry's unit with one
// decimal ("1.5"), whole days until full, rounded down ("6"); empty without
// a forecast.
[[nodiscard]] std::string GrowthPerDayText(const std::optional<Growth>& growth, int unit);
[[nodiscard]] std::string DaysUntilFullText(const std::optional<Growth>& growth);

}  // namespace zentrav::history
