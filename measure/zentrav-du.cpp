// zentrav-du PATH [--unit N] [--owner NAME] [--threads N] [--breakdown] [--compare SECONDS]
//
// Measures one quota entry exactly as the service does and prints its size in
// the unit and the byte total; --breakdown adds the detailed lines of notices.
// --compare checks the incremental measurement on PATH's file systems: it
// indexes PATH as the service does, follows its changes for SECONDS, then
// prints the index's total and a fresh walk's side by side (exit status 1
// when they differ). It needs what the service's index needs (root).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "core/SizeUnit.h"
#include "measure/DiskUsage.h"
#include "measure/MonitoredEntry.h"
#include "measure/UsageIndex.h"

namespace {

int Usage() {
    std::fputs(
        "usage: zentrav-du PATH [--unit 0|1|2|3] [--owner NAME] [--threads N] [--breakdown] [--compare "
        "SECONDS]\n",
        stderr);
    return 2;
}

bool ParseInt(std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

int Compare(const std::string& path, bool ownerBased, const std::string& owner,
            const zentrav::measure::DiskUsageOptions& options, int seconds) {
    using namespace zentrav::measure;
    std::string why;
    auto index = UsageIndex::Open({}, [&why](zentrav::LogCode, std::string_view detail) { why = detail; });
    if (!index) {
        std::fprintf(stderr, "zentrav-du: no usage index: %s\n", why.c_str());
        return 1;
    }
    DiskUsage indexed(SystemOwnerLookup(), options);
    indexed.UseIndex(std::move(index));
    (void)indexed.MeasureBytes(MonitoredEntry(path), ownerBased, owner);  // indexes it
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::uint64_t fromIndex = indexed.MeasureBytes(MonitoredEntry(path), ownerBased, owner);
    const bool answered = indexed.Index()->FromIndexCount() > 0;
    DiskUsage walked(SystemOwnerLookup(), options);
    const std::uint64_t fromWalk = walked.MeasureBytes(MonitoredEntry(path), ownerBased, owner);
    std::printf("index %llu bytes%s\nwalk  %llu bytes\n%s\n", static_cast<unsigned long long>(fromIndex),
                answered ? "" : " (walked again: its directories changed, or see below)",
                static_cast<unsigned long long>(fromWalk), fromIndex == fromWalk ? "same" : "DIFFERENT");
    if (!why.empty()) std::printf("%s\n", why.c_str());
    return fromIndex == fromWalk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::string owner;
    bool ownerBased = false;
    bool breakdown = false;
    int unit = 3;
    int compareSeconds = -1;
    zentrav::measure::DiskUsageOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--unit" && hasValue) {
            if (!ParseInt(argv[++i], unit)) return Usage();
        } else if (arg == "--owner" && hasValue) {
            owner = argv[++i];
            ownerBased = true;
        } else if (arg == "--threads" && hasValue) {
            if (!ParseInt(argv[++i], options.threads) || options.threads < 1) return Usage();
        } else if (arg == "--compare" && hasValue) {
            if (!ParseInt(argv[++i], compareSeconds) || compareSeconds < 0) return Usage();
        } else if (arg == "--breakdown") {
            breakdown = true;
        } else if (path.empty() && !arg.starts_with("--")) {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();

    if (compareSeconds >= 0) return Compare(path, ownerBased, owner, options, compareSeconds);

    zentrav::measure::DiskUsage usage(zentrav::measure::SystemOwnerLookup(), options);
    std::uint64_t bytes = usage.MeasureBytes(path, ownerBased, owner);
    std::printf("%llu %s\n%llu bytes\n", static_cast<unsigned long long>(zentrav::BytesToUnits(bytes, unit)),
                zentrav::UnitName(unit).c_str(), static_cast<unsigned long long>(bytes));
    if (!usage.LatestFileName().empty()) std::printf("latest: %s\n", usage.LatestFileName().c_str());
    if (breakdown) {
        for (const auto& line : usage.SubFolderLines(path, ownerBased, unit, owner))
            std::printf("%s\n", line.c_str());
    }
    return 0;
}
