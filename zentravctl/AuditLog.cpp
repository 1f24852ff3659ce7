/*
 * Reads the service's audit records of table changes out of its daily log files and turns each one
 * into JSON. ReadAuditRecords reads files named by eight digits and ".log" in name order. It looks
 * for title lines made of a 19-character timestamp followed by the EUC-JP audit title, and
 * collects the non-blank lines after each one as that record's detail. AuditRecord splits the
 * detail into the key=value words of its first line and one change per later tab-separated line.
 * NormalAuditTime turns a user's --since text into the same 19-character timestamp form, so times
 * can be compared as plain strings.
 */
#include "zentravctl/AuditLog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

#include "core/WholeFile.h"
#include "core/jcode.h"

namespace zentrav::ctl {

namespace {

// The service log's title line of code 71 (service/ServiceLog.cpp).
const std::string& AuditTitle() {
    // Converted once on first use; the log lines are matched as raw EUC-JP bytes, so the title
    // must be in that encoding too.
    static const std::string title = Utf8ToEuc("設定テーブルが変更されました。");
    return title;
}

// Always returns at least one part: empty text gives one empty string, and a trailing separator
// gives a trailing empty part ("a\n" gives "a" and "").
std::vector<std::string> SplitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.emplace_back(
            text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

}  // namespace

Result<std::string> NormalAuditTime(std::string_view text) {
    // Accepts "-" or "/" between date parts, then an optional time after a space or "T", with
    // seconds optional; the two separators need not match each other.
    static const std::regex form(R"((\d{4})[-/](\d{2})[-/](\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, form))
        return Failure("\"" + std::string(text) +
                       "\" is not a time such as 2026-12-14 or \"2026-12-14 17:05\"");
    // Missing time parts become "00", so "2026-12-14" becomes "2026/12/14 00:00:00".
    auto part = [&](int i) { return m[i].matched ? m[i].str() : std::string("00"); };
    return part(1) + "/" + part(2) + "/" + part(3) + " " + part(4) + ":" + part(5) + ":" + part(6);
}

Json AuditRecord(const std::string& time, std::string_view detail) {
    // lines[0] always exists because SplitAt never returns an empty list.
    const auto lines = SplitAt(detail, '\n');
    Json record = Json::object();
    record["time"] = time;
    // Words without "=" are skipped; a repeated key keeps its last value. Keys stay as written,
    // and only the values are converted from EUC-JP.
    for (const auto& word : SplitAt(lines[0], ' ')) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) record[word.substr(0, eq)] = EucToUtf8(word.substr(eq + 1));
    }
    Json changes = Json::array();
    // Each later line is action, row, then optionally field, old value and new value; lines with
    // fewer than two cells are skipped.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto cells = SplitAt(lines[i], '\t');
        if (cells.size() < 2) continue;
        Json change = Json::object();
        change["action"] = cells[0];
        change["row"] = EucToUtf8(cells[1]);
        if (cells.size() >= 3) change["field"] = cells[2];
        if (cells.size() >= 5) {
            change["old"] = EucToUtf8(cells[3]);
            change["new"] = EucToUtf8(cells[4]);
        } else if (cells.size() == 3) {
            // A line with exactly three cells names a field but carries no values; it is recorded
            // as a password change without any value.
            change["password"] = "changed";
        }
        changes.push_back(change);
    }
    record["changes"] = changes;
    return record;
}

std::vector<Json> ReadAuditRecords(const std::string& logDir, const std::string& since) {
    namespace fs = std::filesystem;
    static const std::regex dayFile(R"(\d{8}\.log)");
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable log folder gives no files instead of
    // throwing.
    for (const auto& item : fs::directory_iterator(logDir, ec)) {
        const std::string name = item.path().filename().string();
        if (std::regex_match(name, dayFile)) files.push_back(item.path().string());
    }
    // The names are all eight digits plus ".log", so name order is date order, oldest first.
    std::sort(files.begin(), files.end());
    std::vector<Json> records;
    const std::string marker = " " + AuditTitle();
    for (const auto& file : files) {
        auto text = ReadWholeFile(file);
        if (!text) continue;
        const auto lines = SplitAt(text.value(), '\n');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // The size test comes first, so compare never starts at position 19 on a line shorter
            // than that.
            if (line.size() != 19 + marker.size() || line.compare(19, std::string::npos, marker) != 0)
                continue;
            const std::string time = line.substr(0, 19);
            std::string detail;
            std::size_t j = i + 1;
            // The detail runs to the next blank line or the end of the file; its lines are joined
            // with "\n".
            for (; j < lines.size() && !lines[j].empty(); ++j)
                detail += (detail.empty() ? "" : "\n") + lines[j];
            // Moving i to the blank line, and then the loop's ++i past it, keeps detail lines from
            // being scanned again as titles.
            i = j;
            // Filtering comes after the skip. Both strings have the fixed "YYYY/MM/DD hh:mm:ss"
            // width, so "<" orders them by time.
            if (!since.empty() && time < since) continue;
            // A title with no detail lines yields no record.
            if (!detail.empty()) records.push_back(AuditRecord(time, detail));
        }
    }
    return records;
}

}  // namespace zentrav::ctl
