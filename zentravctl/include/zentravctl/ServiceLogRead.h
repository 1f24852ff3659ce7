// Reads the service's daily log files back as UTF-8 entries with their
// codes, for `zentravctl log` (the browser console shows them; the files are
// EUC-JP and carry a title line, not the code). Local files only: the
// protocol carries no log.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zentravctl/EntryJson.h"

namespace zentrav::ctl {

struct LogQuery {
    std::string since;        // a NormalAuditTime text; empty: every file
    std::optional<int> code;  // only entries of this code
    std::size_t limit = 0;    // at most this many, the newest; 0: all
};

// The entries of one day file's text (EUC-JP), oldest first, each
// {"time", "code", "title", "detail"} in UTF-8. A line that starts an entry
// is a time and a known title; what follows up to the blank line is its
// detail.
[[nodiscard]] std::vector<Json> ParseServiceLog(std::string_view eucText);

// The entries of every yyyymmdd.log under logDir that match query, newest first.
[[nodiscard]] std::vector<Json> ReadServiceLog(const std::string& logDir, const LogQuery& query);

// As one {"log": [...]} document (json), one entry a line (jsonl), or as
// text: each entry's time, code and title, its detail indented below.
void PrintServiceLog(const std::vector<Json>& entries, bool json, bool jsonl, std::ostream& out);

}  // namespace zentrav::ctl
