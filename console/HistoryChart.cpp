/*
 * Turns a time-ordered list of usage history samples into chart data and a one-line text summary.
 * ChartFor keeps the samples inside the chosen range and picks one byte scale for all three lines
 * from the largest value. It converts times to milliseconds for the axis and draws the warning and
 * maximum limits as step lines. HistorySummary describes only the last sample, taken as the
 * newest.
 */
#include "console/HistoryChart.h"

#include <QDateTime>
#include <algorithm>
#include <array>

namespace zentrav::console {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

double MillisecondsOf(std::int64_t seconds) { return static_cast<double>(seconds) * 1000.0; }

// A limit line: flat between samples, a vertical step where the value
// changed, so the line never slants as if the limit grew gradually.
std::vector<QPointF> StepLine(const std::vector<std::pair<std::int64_t, std::int64_t>>& values,
                              double bytesPerUnit) {
    std::vector<QPointF> line;
    // A limit that is never above zero produces no line at all.
    const bool set = std::any_of(values.begin(), values.end(), [](const auto& v) { return v.second > 0; });
    if (!set) return line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = MillisecondsOf(values[i].first);
        const double y = static_cast<double>(values[i].second) / bytesPerUnit;
        // Where the value changes, a point at the old value and the same time makes the vertical
        // step. For example, (t1,5),(t2,5),(t3,8) gives (t1,5),(t3,5),(t3,8): unchanged middle
        // samples add nothing, and the first and last samples always add a point.
        if (i > 0 && values[i].second != values[i - 1].second)
            line.emplace_back(x, static_cast<double>(values[i - 1].second) / bytesPerUnit);
        if (i == 0 || i + 1 == values.size() || values[i].second != values[i - 1].second)
            line.emplace_back(x, y);
    }
    return line;
}

QString Figure(std::int64_t bytes) {
    const SizeScale scale = ScaleFor(bytes);
    // Plain bytes are shown without decimals and larger units with one, so 1536 bytes becomes "1.5
    // KByte".
    if (scale.bytesPerUnit == 1) return QStringLiteral("%1 %2").arg(bytes).arg(scale.name);
    return QStringLiteral("%1 %2")
        .arg(static_cast<double>(bytes) / scale.bytesPerUnit, 0, 'f', 1)
        .arg(scale.name);
}

}  // namespace

std::int64_t RangeSeconds(HistoryRange range) {
    switch (range) {
        case HistoryRange::Day:
            return kDay;
        case HistoryRange::Month:
            return 30 * kDay;
        case HistoryRange::Year:
            return 365 * kDay;
    }
    return kDay;
}

std::int64_t RangeStart(HistoryRange range, std::int64_t now) { return now - RangeSeconds(range); }

SizeScale ScaleFor(std::int64_t largest) {
    static const std::array<const char*, 5> names = {"Byte", "KByte", "MByte", "GByte", "TByte"};
    double per = 1;
    std::size_t step = 0;
    // Multiplies by 1024 while the value reaches the next unit, stopping at TByte. For example,
    // 5,000,000 gives MByte with 1,048,576 bytes per unit, and 0 gives Byte.
    while (step + 1 < names.size() && static_cast<double>(largest) >= per * 1024) {
        per *= 1024;
        ++step;
    }
    return {per, QString::fromLatin1(names[step])};
}

HistoryChartData ChartFor(std::span<const protocol::HistoryPoint> points, HistoryRange range,
                          std::int64_t now) {
    HistoryChartData data;
    data.start = RangeStart(range, now);
    // The axis runs to now, or further if the last sample lies after now.
    data.end = points.empty() ? now : std::max(now, points.back().time);
    // The samples inside the range, the one before it moved to its start.
    std::vector<protocol::HistoryPoint> shown;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].time >= data.start) {
            shown.push_back(points[i]);
        } else if (i + 1 == points.size() || points[i + 1].time > data.start) {
            shown.push_back(points[i]);
            shown.back().time = data.start;
        }
    }
    std::int64_t largest = 0;
    for (const protocol::HistoryPoint& p : shown)
        largest = std::max({largest, p.bytes, p.warningBytes, p.maximumBytes});
    data.scale = ScaleFor(largest);
    std::vector<std::pair<std::int64_t, std::int64_t>> warnings, maximums;
    for (const protocol::HistoryPoint& p : shown) {
        data.usage.emplace_back(MillisecondsOf(p.time),
                                static_cast<double>(p.bytes) / data.scale.bytesPerUnit);
        warnings.emplace_back(p.time, p.warningBytes);
        maximums.emplace_back(p.time, p.maximumBytes);
    }
    data.warning = StepLine(warnings, data.scale.bytesPerUnit);
    data.maximum = StepLine(maximums, data.scale.bytesPerUnit);
    // A tenth of headroom above the highest line, and an axis for an empty chart.
    const double highest = static_cast<double>(largest) / data.scale.bytesPerUnit;
    // For example, a largest value of 2.0 units gives a top of 2.2. With nothing above zero, the
    // axis spans 0 to 1.
    data.top = highest > 0 ? highest * 1.1 : 1.0;
    return data;
}

QString HistorySummary(std::span<const protocol::HistoryPoint> points) {
    if (points.empty()) return QStringLiteral("この エントリの使用量の履歴はまだありません。");
    const protocol::HistoryPoint& last = points.back();
    const QString when =
        QDateTime::fromSecsSinceEpoch(last.time).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    QString state;
    // States 1 and 2 each have their own text; any other value gets the default text.
    switch (last.state) {
        case 1:
            state = QStringLiteral("警告サイズを超えています");
            break;
        case 2:
            state = QStringLiteral("最大サイズを超えています");
            break;
        default:
            state = QStringLiteral("正常");
            break;
    }
    // A limit of zero or below is shown as "none" rather than as a size.
    const auto limit = [](std::int64_t bytes) { return bytes > 0 ? Figure(bytes) : QStringLiteral("なし"); };
    return QStringLiteral("最新 (%1): 使用量 %2、警告サイズ %3、最大サイズ %4、%5。")
        .arg(when, Figure(last.bytes), limit(last.warningBytes), limit(last.maximumBytes), state);
}

}  // namespace zentrav::console
