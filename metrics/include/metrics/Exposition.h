// The text a scrape gets: Prometheus text exposition format 0.0.4, every
// family with its "# HELP" and "# TYPE" lines. Rendering only reads what it
// is given, so it is tested without sockets and timed by the benchmarks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metrics/MetricsSnapshot.h"
#include "metrics/ServiceCounters.h"

namespace zentrav::metrics {

inline constexpr std::string_view ExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// The standard process_* figures, read from /proc/self; a figure that cannot
// be read is left out of the text.
struct ProcessFigures {
    std::optional<double> cpuSeconds;
    std::optional<double> residentBytes;
    std::optional<double> virtualBytes;
    std::optional<double> openFds;
    std::optional<double> maxFds;
    std::optional<double> startTimeSeconds;  // Unix time
};

[[nodiscard]] ProcessFigures ReadProcessFigures();

struct ExpositionInput {
    const MetricsSnapshot* snapshot = nullptr;  // null: no entry families' samples
    CounterValues counters;
    ProcessFigures process;
    std::string_view version;
};

// Appends the whole text to out: the per-entry families, which change only
// with the snapshot (a server may keep them per snapshot), then the service
// and process families.
void RenderExposition(const ExpositionInput& input, std::string& out);
void RenderEntryFamilies(const MetricsSnapshot* snapshot, std::string& out);
void RenderServiceFamilies(const ExpositionInput& input, std::string& out);
[[nodiscard]] std::string RenderExposition(const ExpositionInput& input);

}  // namespace zentrav::metrics
