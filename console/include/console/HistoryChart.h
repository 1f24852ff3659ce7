// What the usage chart draws of an entry's history: its samples ("read
// history") turned into the points of the usage line and of the warning and
// maximum lines over one of three spans, in a size unit that keeps the axis
// readable, and the latest figures as text for those who cannot see the
// chart. No widgets here, so the choices are tested as tables.
#pragma once

#include <QPointF>
#include <QString>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/AdminClient.h"

namespace zentrav::console {

enum class HistoryRange { Day, Month, Year };

// The range's length in seconds: 24 hours, 30 days, 365 days.
[[nodiscard]] std::int64_t RangeSeconds(HistoryRange range);
// Where the range that ends at now begins (what "read history" asks from).
[[nodiscard]] std::int64_t RangeStart(HistoryRange range, std::int64_t now);

// The axis unit for sizes up to largest bytes: 1024 to the power that keeps
// the figures below 1024 ("Byte" for under 1 KByte, then KByte, MByte, GByte, TByte).
struct SizeScale {
    double bytesPerUnit = 1;
    QString name;
};
[[nodiscard]] SizeScale ScaleFor(std::int64_t largest);

struct HistoryChartData {
    // x: milliseconds since the epoch (what a date-time axis takes); y: in scale.
    std::vector<QPointF> usage, warning, maximum;
    std::int64_t start = 0, end = 0;  // seconds: the x axis' span
    SizeScale scale;
    double top = 0;  // the y axis' end: above the highest point, in scale
};

// points ascending, as "read history" gives them (the sample before the
// range's start first). The sample before the start is drawn at the start,
// as the size the entry had then; samples after now (a service whose clock
// runs ahead) widen the range rather than vanish. The warning and maximum
// lines step where their value changed; a limit that is 0 throughout the
// range (not set) draws no line.
[[nodiscard]] HistoryChartData ChartFor(std::span<const protocol::HistoryPoint> points, HistoryRange range,
                                        std::int64_t now);

// The latest sample's figures in words, for the summary label.
[[nodiscard]] QString HistorySummary(std::span<const protocol::HistoryPoint> points);

}  // namespace zentrav::console
