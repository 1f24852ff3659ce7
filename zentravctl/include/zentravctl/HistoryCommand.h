// "zentravctl history PATH [--since TIME]": an entry's usage history as the
// service's checks recorded it, read with the request "read history". The
// entry's user and unit come from the service's table (the history is kept
// by path and user). A service that does not know the request never
// answers: the command says the history is not available there.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "protocol/AdminClient.h"
#include "zentravctl/EntryJson.h"

namespace zentrav::ctl {

// --since: a Unix time in seconds, a local "YYYY-MM-DD[THH:MM[:SS]]", or an
// age such as "24h", "30d" or "90m" before now. Without it: the last 24 hours.
[[nodiscard]] Result<std::int64_t> HistorySince(std::string_view text, std::int64_t now);

// The document --json prints: path, user and unit in UTF-8, then one
// object per sample (time as RFC 3339 UTC and as Unix seconds, bytes,
// warning and maximum bytes, state "normal", "warning" or "over").
[[nodiscard]] Json HistoryJson(const std::string& pathEuc, const std::string& userEuc, int unit,
                               const std::vector<protocol::HistoryPoint>& points);

// The whole command; pathUtf8 as given. Exit status as Run's.
[[nodiscard]] int RunHistory(const std::string& pathUtf8, const std::string* since, bool json,
                             const protocol::ClientOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentrav::ctl
