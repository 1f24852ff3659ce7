// The error text that ends a pass when a number cell of the service's tables
// (dir_max, tani, msg_no, a measured size) is not a number. The reading
// itself, CellNumber, is the one every program shares (core/QuotaEntry.h).
#pragma once

#include <string>
#include <string_view>

#include "core/QuotaEntry.h"

namespace zentrav::service {

// The error text for a cell that is not a whole number.
[[nodiscard]] inline std::string NotANumberText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

}  // namespace zentrav::service
