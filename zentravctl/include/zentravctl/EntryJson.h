// The JSON form of quota entries, audit records and the service's status, as
// zentravctl --json prints them and zentravctl.schema.json describes them.
// Texts are converted from the tables' EUC-JP to UTF-8 here.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/RecordTable.h"

namespace zentrav::ctl {

using Json = nlohmann::ordered_json;

// "over", "warning" or "normal", from the entry's state flags.
[[nodiscard]] std::string EntryState(const RecordTable& quota, int row);

// Row row of the quota table: path, user, unit, the three sizes in bytes and
// in the unit, state, restricted, and every stored cell under its stored name.
[[nodiscard]] Json EntryJson(const RecordTable& quota, int row);

// Serialised as one line of UTF-8 (never throws on odd bytes).
[[nodiscard]] std::string JsonText(const Json& document, bool indented);

}  // namespace zentrav::ctl
