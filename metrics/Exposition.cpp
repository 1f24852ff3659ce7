/*
 * Renders the service's metrics as Prometheus text exposition into one string. Per-entry gauge
 * families come from an optional snapshot, then tick, notice, administration, build and process
 * families from counters and process figures. Each family is a HELP and TYPE header followed by
 * samples, all appended to the same output string. ReadProcessFigures gathers process figures from
 * /proc and the descriptor limit, leaving unreadable ones empty so that their families are left
 * out. RenderExposition always writes the entry part before the service part.
 */
#include "metrics/Exposition.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "metrics/MetricsSnapshot.h"

namespace zentrav::metrics {
namespace {

// Non-finite values take the exposition format's spellings NaN, +Inf and -Inf rather than what
// to_chars would write for them.
void AppendNumber(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    char text[32];
    // Whole numbers (bytes, timestamps, counts) are written out in full:
    // the shortest form would give "1.7e+09" for a time.
    if (value == std::trunc(value) && std::fabs(value) < 9.0e18) {
        // The 9.0e18 bound keeps the cast inside the int64 range, whose maximum is about 9.22e18;
        // 1700000000.0 goes out as "1700000000".
        const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value));
        if (error == std::errc()) out.append(text, end);
        return;
    }
    // Fractions use to_chars' shortest round-trip form, so 0.25 is written as "0.25".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error == std::errc()) out.append(text, end);
}

void AppendNumber(std::string& out, std::uint64_t value) {
    // Counters are written exactly as integers; 24 characters hold the 20 digits of the largest
    // uint64.
    char text[24];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error == std::errc()) out.append(text, end);
}

// Writes the two header lines a family needs before its samples; name, type and help are appended
// as given.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Number picks the AppendNumber overload, either double or uint64; empty labels leave out the
// braces, giving for example "name 5".
template <typename Number>
void Sample(std::string& out, std::string_view name, std::string_view labels, Number value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    AppendNumber(out, value);
    out += '\n';
}

// One per-entry family: a sample for each entry whose value is known.
template <typename Value>
void EntryFamily(std::string& out, const MetricsSnapshot* snapshot, std::string_view name,
                 std::string_view help, Value value) {
    // The header is written even with a null snapshot or when no entry has a value, so the family
    // then appears with no samples.
    Family(out, name, "gauge", help);
    if (snapshot == nullptr) return;
    for (const EntrySample& entry : snapshot->entries) {
        const std::optional<double> v = value(entry);
        // An entry whose value is empty is skipped rather than written as zero.
        if (!v) continue;
        out += name;
        out += '{';
        // The entry's labels are pasted between the braces as they stand, so they must already be
        // a finished label list.
        out += entry.labels;
        out += "} ";
        AppendNumber(out, *v);
        out += '\n';
    }
}

void EntryFamilies(std::string& out, const MetricsSnapshot* snapshot) {
    EntryFamily(out, snapshot, "zentrav_entry_used_bytes", "Bytes the entry used at its last measurement.",
                [](const EntrySample& e) { return e.usedBytes; });
    EntryFamily(out, snapshot, "zentrav_entry_warning_bytes", "Warning size of the entry in bytes.",
                [](const EntrySample& e) { return e.warningBytes; });
    EntryFamily(out, snapshot, "zentrav_entry_limit_bytes", "Maximum size of the entry in bytes.",
                [](const EntrySample& e) { return e.limitBytes; });
    EntryFamily(out, snapshot, "zentrav_entry_state", "State of the entry: 0 normal, 1 warning, 2 over.",
                [](const EntrySample& e) { return std::optional<double>(static_cast<double>(e.state)); });
    EntryFamily(out, snapshot, "zentrav_entry_write_restricted",
                "1 while write permission on the entry is withdrawn.",
                [](const EntrySample& e) { return std::optional<double>(e.writeRestricted ? 1.0 : 0.0); });
    EntryFamily(out, snapshot, "zentrav_entry_path_state",
                "What the entry's path names: 0 a directory measured as a tree, 1 anything else (measured by "
                "its own size), 2 nothing (not measured; size and state are those stored).",
                [](const EntrySample& e) { return std::optional<double>(static_cast<double>(e.path)); });
    EntryFamily(out, snapshot, "zentrav_entry_last_measured_timestamp_seconds",
                "Unix time of the entry's last measurement since the service started.",
                [](const EntrySample& e) { return e.lastMeasured; });
    EntryFamily(
        out, snapshot, "zentrav_entry_days_until_full",
        "Days until the entry reaches its maximum at its growth of the last 7 days; absent when it is "
        "not growing.",
        [](const EntrySample& e) { return e.daysUntilFull; });
}

void TickFamilies(std::string& out, const CounterValues& c) {
    Family(out, "zentrav_ticks_total", "counter", "Ticks run since the service started.");
    Sample(out, "zentrav_ticks_total", {}, c.ticks);
    Family(out, "zentrav_tick_duration_seconds", "histogram", "Duration of the ticks.");
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < TickBuckets.size(); ++i) {
        // Histogram buckets are cumulative: each le bucket counts ticks at or below its bound.
        // Per-bucket counts 3, 2 and 0 are therefore written as 3, 5 and 5.
        cumulative += c.tickBucketCounts[i];
        std::string labels = "le=\"";
        AppendNumber(labels, TickBuckets[i]);
        labels += '"';
        Sample(out, "zentrav_tick_duration_seconds_bucket", labels, cumulative);
    }
    // The +Inf bucket adds ticks beyond the last bound, and _count must equal it, so both use
    // cumulative plus tickOverflow.
    Sample(out, "zentrav_tick_duration_seconds_bucket", "le=\"+Inf\"", cumulative + c.tickOverflow);
    Sample(out, "zentrav_tick_duration_seconds_sum", {}, c.tickSecondsSum);
    Sample(out, "zentrav_tick_duration_seconds_count", {}, cumulative + c.tickOverflow);
    Family(out, "zentrav_tick_errors_total", "counter", "Ticks in which a step failed and was logged.");
    Sample(out, "zentrav_tick_errors_total", {}, c.tickErrors);
    Family(out, "zentrav_measured_entries_total", "counter", "Entries measured by the check passes.");
    Sample(out, "zentrav_measured_entries_total", {}, c.measuredEntries);
}

void NoticeFamily(std::string& out, const CounterValues& c) {
    Family(out, "zentrav_notices_total", "counter", "Notices by channel, kind and result.");
    // Every channel, kind and result combination is written, zero counts included. Result index 0
    // is labelled ok and 1 failed.
    for (std::size_t channel = 0; channel < ChannelCount; ++channel) {
        for (std::size_t kind = 0; kind < NoticeKindCount; ++kind) {
            for (std::size_t result = 0; result < 2; ++result) {
                std::string labels = "channel=\"";
                labels += ChannelName(static_cast<Channel>(channel));
                labels += "\",kind=\"";
                labels += NoticeKindName(static_cast<NoticeKind>(kind));
                labels += result == 0 ? "\",result=\"ok\"" : "\",result=\"failed\"";
                Sample(out, "zentrav_notices_total", labels, c.notices[channel][kind][result]);
            }
        }
    }
}

void AdminFamilies(std::string& out, const CounterValues& c) {
    Family(out, "zentrav_admin_connections", "gauge", "Open connections on the administration port.");
    // A negative connection count is clamped to 0 before the unsigned cast, which would otherwise
    // wrap to a huge number.
    Sample(out, "zentrav_admin_connections", {},
           static_cast<std::uint64_t>(c.adminConnections < 0 ? 0 : c.adminConnections));
    Family(out, "zentrav_admin_requests_total", "counter",
           "Request lines handled on the administration port, by request.");
    for (const auto& [request, count] : c.adminRequests) {
        // Request words come from the protocol's fixed list; escaped all the same.
        const std::string labels = "request=\"" + EscapeLabel(request) + '"';
        Sample(out, "zentrav_admin_requests_total", labels, count);
    }
}

void ProcessFamilies(std::string& out, const ProcessFigures& p) {
    auto one = [&out](std::string_view name, std::string_view type, std::string_view help,
                      const std::optional<double>& value) {
        // An absent figure drops its whole family, header included, so no header is left without a
        // sample.
        if (!value) return;
        Family(out, name, type, help);
        Sample(out, name, {}, *value);
    };
    one("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
        p.cpuSeconds);
    one("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", p.residentBytes);
    one("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", p.virtualBytes);
    one("process_open_fds", "gauge", "Number of open file descriptors.", p.openFds);
    one("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.maxFds);
    one("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
        p.startTimeSeconds);
}

}  // namespace

ProcessFigures ReadProcessFigures() {
    ProcessFigures figures;
    // sysconf gives -1 on failure; the ticksPerSecond > 0 test below keeps that out of every
    // division.
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));

    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: fields are counted
    // from the last ")" (field 2's end); the next is field 3.
    if (const auto close = stat.rfind(')'); close != std::string::npos && ticksPerSecond > 0) {
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
        bool complete = false;
        // Numbering starts at 3 after the last ")". Fields 14 and 15 are user and system time in
        // clock ticks, 22 is the start time in ticks after boot, 23 is the virtual size in bytes
        // and 24 is the resident size in pages. Reading stops at 24, so complete stays false on a
        // shorter line and no figure is set from partial data.
        for (int number = 3; fields >> field; ++number) {
            if (number == 14) utime = std::strtod(field.c_str(), nullptr);
            if (number == 15) stime = std::strtod(field.c_str(), nullptr);
            if (number == 22) start = std::strtod(field.c_str(), nullptr);
            if (number == 23) vsize = std::strtod(field.c_str(), nullptr);
            if (number == 24) {
                rss = std::strtod(field.c_str(), nullptr);
                complete = true;
                break;
            }
        }
        if (complete) {
            figures.cpuSeconds = (utime + stime) / ticksPerSecond;
            figures.virtualBytes = vsize;
            // Resident size is counted in pages, so 1000 pages of 4096 bytes give 4096000 bytes.
            figures.residentBytes = rss * pageBytes;
            std::ifstream systemStat("/proc/stat");
            std::string line;
            while (std::getline(systemStat, line)) {
                // btime is the boot time in seconds since the epoch; the start ticks converted to
                // seconds are added to it. btime 1000 with start 250 at 100 ticks per second gives
                // 1002.5.
                if (line.rfind("btime ", 0) == 0) {
                    figures.startTimeSeconds =
                        std::strtod(line.c_str() + 6, nullptr) + start / ticksPerSecond;
                    break;
                }
            }
        }
    }

    // If /proc/self/fd cannot be opened, openFds stays empty and its family is left out.
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        double count = 0;
        while (const dirent* e = ::readdir(fds)) {
            // Names starting with '.' are skipped, so "." and ".." are not counted as descriptors.
            if (e->d_name[0] != '.') ++count;
        }
        ::closedir(fds);
        // While it is being listed, the open directory stream's own descriptor shows up in the
        // listing, hence the minus one.
        figures.openFds = count - 1;  // the listing's own descriptor
    }
    rlimit limit{};
    // An unlimited descriptor limit gives no maxFds figure, so that family is omitted.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figures.maxFds = static_cast<double>(limit.rlim_cur);
    return figures;
}

void RenderEntryFamilies(const MetricsSnapshot* snapshot, std::string& out) {
    const std::size_t entries = snapshot ? snapshot->entries.size() : 0;
    std::size_t labelBytes = 0;
    if (snapshot)
        for (const EntrySample& e : snapshot->entries) labelBytes += e.labels.size();
    // The reservation is an estimate from label lengths and entry count to limit regrowth; it
    // changes only capacity, never the text written.
    out.reserve(out.size() + 2048 + 6 * (labelBytes + entries * 64));
    EntryFamilies(out, snapshot);
}

void RenderServiceFamilies(const ExpositionInput& input, std::string& out) {
    TickFamilies(out, input.counters);
    NoticeFamily(out, input.counters);
    AdminFamilies(out, input.counters);
    Family(out, "zentrav_build_info", "gauge", "Version of the running service; always 1.");
    const std::string version = "version=\"" + EscapeLabel(input.version) + '"';
    Sample(out, "zentrav_build_info", version, std::uint64_t{1});
    ProcessFamilies(out, input.process);
}

// Appends to out without clearing it, so a caller can reuse one buffer or build on text already in
// it.
void RenderExposition(const ExpositionInput& input, std::string& out) {
    RenderEntryFamilies(input.snapshot, out);
    RenderServiceFamilies(input, out);
}

// A convenience form that starts from an empty string.
std::string RenderExposition(const ExpositionInput& input) {
    std::string out;
    RenderExposition(input, out);
    return out;
}

}  // namespace zentrav::metrics
