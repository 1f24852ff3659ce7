/*
 * Turns the one-row version tables into Versions and derives the texts the window shows from them.
 * ReadVersionFile and ParseVersions each set up a plain CSV RecordTable, load it from a file or
 * from bytes, and share FirstRow to copy the six named columns. CompareVersions then chooses
 * between Current and Offer and builds each offered program's caption through Offer. StatusText
 * and ProgressText give the status and progress labels.
 */
#include "updater/Versions.h"

#include "core/RecordTable.h"
#include "core/records.h"

namespace zentrav::updater {
namespace {

Versions FirstRow(RecordTable& table) {
    Versions v;
    // A table with no row leaves every field empty.
    if (!table.First()) return v;
    v.console = table.GetValue("ZentravAS");
    v.service = table.GetValue("ZentravService");
    v.consoleSize = table.GetValue("size1");
    v.serviceSize = table.GetValue("size2");
    v.consoleSha256 = table.GetValue("sha256_1");
    v.serviceSha256 = table.GetValue("sha256_2");
    return v;
}

ProgramOffer Offer(std::string_view name, const std::string& version, const std::string& size) {
    return {true, std::string(name) + " " + version + " (" + size + " Byte) Update."};
}

}  // namespace

Versions ReadVersionFile(const std::string& path) {
    RecordTable table;
    SetUpPlainCsvTable(table);
    // A file that cannot be loaded gives empty Versions, the same as a file with no row, rather
    // than an error.
    if (!table.LoadFromFile(path)) return {};
    return FirstRow(table);
}

Versions ParseVersions(std::string_view bytes) {
    RecordTable table;
    SetUpPlainCsvTable(table);
    table.LoadFromText(bytes);
    return FirstRow(table);
}

std::string NormaliseLineEnds(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A CR is dropped only when an LF follows it, so a lone or trailing CR is kept: "a\r\nb\r"
        // becomes "a\nb\r".
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

CheckResult CompareVersions(const Versions& installed, const Versions& latest) {
    CheckResult result;
    // std::string compares as unsigned bytes, like the table store's operators.
    if (latest.console <= installed.console && latest.service <= installed.service) {
        result.outcome = CheckOutcome::Current;
        return result;
    }
    result.outcome = CheckOutcome::Offer;
    if (latest.console != installed.console)
        result.console = Offer("ZentravAS", latest.console, latest.consoleSize);
    if (latest.service != installed.service)
        result.service = Offer("ZentravService", latest.service, latest.serviceSize);
    return result;
}

std::string_view StatusText(CheckOutcome outcome) {
    switch (outcome) {
        case CheckOutcome::Current:
            return "ご利用のプログラムは最新バージョンです。";
        case CheckOutcome::Error:
            return ErrorText;
        case CheckOutcome::Offer:
            break;
    }
    // Offer has no status text of its own, so an empty view is returned.
    return {};
}

std::string ProgressText(std::int64_t count, std::int64_t total) {
    return std::to_string(count) + " of " + std::to_string(total) + " retrieved";
}

}  // namespace zentrav::updater
