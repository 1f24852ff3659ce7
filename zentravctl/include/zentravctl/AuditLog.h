// Reads the service's audit records (log code 71, detail format in the
// service's TableAudit.h) back out of its daily log files, for
// `zentravctl audit`. Local files only: the protocol carries no log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "zentravctl/EntryJson.h"

namespace zentrav::ctl {

// "2026-12-14", "2026/12/14 17:05", "2026-12-14T17:05:09" and the like as
// the log's "yyyy/mm/dd hh:mm:ss" (missing parts are zeros).
[[nodiscard]] Result<std::string> NormalAuditTime(std::string_view text);

// The records of every yyyymmdd.log under logDir at or after since (a
// NormalAuditTime text; empty: all), oldest first, texts in UTF-8.
[[nodiscard]] std::vector<Json> ReadAuditRecords(const std::string& logDir, const std::string& since);

// One entry's detail (EUC-JP) as a record; time as logged.
[[nodiscard]] Json AuditRecord(const std::string& time, std::string_view detail);

}  // namespace zentrav::ctl
