// zentrav-du PATH [--unit N] [--owner NAME] [--threads N] [--breakdown]
//
// Measures one quota entry exactly as the service does and prints its size in
// the unit and the byte total; --breakdown adds the detailed lines of notices.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/SizeUnit.h"
#include "measure/DiskUsage.h"

namespace {

int Usage() {
    std::fputs("usage: zentrav-du PATH [--unit 0|1|2|3] [--owner NAME] [--threads N] [--breakdown]\n",
               stderr);
    return 2;
}

// Succeeds only if the whole text is a number. For "8x", from_chars stops before the end and the
// end check rejects it. Out-of-range values come back as an error.
bool ParseInt(std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::string owner;
    bool ownerBased = false;
    bool breakdown = false;
    int unit = 3;
    zentrav::service::DiskUsageOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An option written as the last argument has no value, so it falls through to the later
        // branches. A trailing "--unit" starts with "--" and ends in Usage.
        bool hasValue = i + 1 < argc;
        if (arg == "--unit" && hasValue) {
            if (!ParseInt(argv[++i], unit)) return Usage();
        } else if (arg == "--owner" && hasValue) {
            owner = argv[++i];
            ownerBased = true;
        } else if (arg == "--threads" && hasValue) {
            if (!ParseInt(argv[++i], options.threads) || options.threads < 1) return Usage();
        } else if (arg == "--breakdown") {
            breakdown = true;
        } else if (path.empty() && !arg.starts_with("--")) {
            path = arg;
        } else {
            return Usage();
        }
    }
    if (path.empty()) return Usage();

    zentrav::service::DiskUsage usage(zentrav::service::SystemOwnerLookup(), options);
    // ownerBased is set only by --owner; without it the owner name stays empty.
    std::uint64_t bytes = usage.MeasureBytes(path, ownerBased, owner);
    std::printf("%llu %s\n%llu bytes\n", static_cast<unsigned long long>(zentrav::BytesToUnits(bytes, unit)),
                zentrav::UnitName(unit).c_str(), static_cast<unsigned long long>(bytes));
    // Printed only when the usage object holds a name after measuring.
    if (!usage.LatestFileName().empty()) std::printf("latest: %s\n", usage.LatestFileName().c_str());
    if (breakdown) {
        // The lines use the same path, owner choice and unit as the total printed above.
        for (const auto& line : usage.SubFolderLines(path, ownerBased, unit, owner))
            std::printf("%s\n", line.c_str());
    }
    return 0;
}
