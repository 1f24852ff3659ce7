/*
 * Reads the service's daily log files and returns their entries as JSON objects, newest first.
 * ParseServiceLog splits one file's EUC text into entries: each is a header line holding a time
 * and a known title, followed by detail lines. ReadServiceLog walks a directory's day files from
 * newest to oldest, filters by since and code, and stops at a limit. PrintServiceLog writes the
 * result as JSON lines, as one JSON document, or as indented text.
 */
#include "zentravctl/ServiceLogRead.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "core/LogTitles.h"
#include "core/WholeFile.h"
#include "core/jcode.h"

namespace zentrav::ctl {

namespace {

// Built once on first use, this maps each log title, converted to EUC to match the log text, to
// its code; emplace keeps the first code if two titles convert to the same text.
const std::map<std::string, int>& CodesByTitle() {
    static const std::map<std::string, int> codes = [] {
        std::map<std::string, int> byTitle;
        for (const auto& [code, title] : LogTitles()) byTitle.emplace(Utf8ToEuc(title), code);
        return byTitle;
    }();
    return codes;
}

// The code of an entry that line starts (a time, a blank and a known
// title); none for any other line.
std::optional<int> EntryCode(std::string_view line) {
    static const std::regex form(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
    // The time takes 19 characters and a blank follows it, so the title starts at offset 20; a
    // line of 20 characters or fewer has no title.
    if (line.size() <= 20 || !std::regex_match(line.begin(), line.end(), form)) return std::nullopt;
    const auto known = CodesByTitle().find(std::string(line.substr(20)));
    if (known == CodesByTitle().end()) return std::nullopt;
    return known->second;
}

}  // namespace

std::vector<Json> ParseServiceLog(std::string_view eucText) {
    std::vector<std::string_view> lines;
    // A last line without a line feed is kept, and text that ends in a line feed adds no empty
    // line after it.
    for (std::size_t from = 0; from <= eucText.size();) {
        const auto at = eucText.find('\n', from);
        if (at == std::string_view::npos) {
            if (from < eucText.size()) lines.push_back(eucText.substr(from));
            break;
        }
        lines.push_back(eucText.substr(from, at - from));
        from = at + 1;
    }
    std::vector<Json> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view head = lines[i];
        const auto code = EntryCode(head);
        if (!code) continue;
        std::string detail;
        // A detail ends at the entry's blank lines; a line that starts an
        // entry cannot be in one (line feeds in names are escaped), so a
        // torn entry does not swallow the next.
        while (i + 1 < lines.size() && !lines[i + 1].empty() && !EntryCode(lines[i + 1]))
            detail += (detail.empty() ? "" : "\n") + std::string(lines[++i]);
        Json entry = Json::object();
        entry["time"] = std::string(head.substr(0, 19));
        entry["code"] = *code;
        entry["title"] = EucToUtf8(head.substr(20));
        entry["detail"] = EucToUtf8(detail);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Json> ReadServiceLog(const std::string& logDir, const LogQuery& query) {
    namespace fs = std::filesystem;
    // Only files named by eight digits and .log are read; a directory that cannot be opened leaves
    // the list empty, because the error-code form of the iterator ends instead of throwing.
    static const std::regex dayFile(R"(\d{8}\.log)");
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(logDir, ec)) {
        const std::string name = item.path().filename().string();
        if (std::regex_match(name, dayFile)) names.push_back(name);
    }
    // Newest day first; a day before the one of since holds nothing newer.
    std::sort(names.rbegin(), names.rend());
    // since is compared as text with entry times, so it must use the log's form YYYY/MM/DD
    // HH:MM:SS; its characters 0-3, 5-6 and 8-9 build the YYYYMMDD file stem that allows stopping
    // early.
    const std::string sinceDay =
        query.since.size() >= 10
            ? query.since.substr(0, 4) + query.since.substr(5, 2) + query.since.substr(8, 2)
            : std::string();
    std::vector<Json> result;
    for (const auto& name : names) {
        if (!sinceDay.empty() && name.substr(0, 8) < sinceDay) break;
        // Names are appended to logDir directly, so logDir must end with a separator; a file that
        // cannot be read is skipped.
        auto text = ReadWholeFile(logDir + name);
        if (!text) continue;
        auto day = ParseServiceLog(text.value());
        // Each day is walked backwards, so the results stay newest first across files.
        for (auto entry = day.rbegin(); entry != day.rend(); ++entry) {
            if (!query.since.empty() && (*entry)["time"].get<std::string>() < query.since) continue;
            if (query.code && (*entry)["code"].get<int>() != *query.code) continue;
            result.push_back(std::move(*entry));
            // A limit of 0 means no limit.
            if (query.limit != 0 && result.size() >= query.limit) return result;
        }
    }
    return result;
}

void PrintServiceLog(const std::vector<Json>& entries, bool json, bool jsonl, std::ostream& out) {
    // jsonl wins when both flags are set.
    if (jsonl) {
        for (const auto& entry : entries) out << JsonText(entry, false) << "\n";
        return;
    }
    if (json) {
        Json doc = Json::object();
        doc["log"] = entries;
        out << JsonText(doc, false) << "\n";
        return;
    }
    for (const auto& entry : entries) {
        out << entry["time"].get<std::string>() << "  " << entry["code"].get<int>() << "  "
            << entry["title"].get<std::string>() << "\n";
        const std::string detail = entry["detail"].get<std::string>();
        std::size_t from = 0;
        while (!detail.empty() && from <= detail.size()) {
            const auto at = detail.find('\n', from);
            out << "    " << detail.substr(from, at == std::string::npos ? std::string::npos : at - from)
                << "\n";
            if (at == std::string::npos) break;
            from = at + 1;
        }
    }
}

}  // namespace zentrav::ctl
