// How the service reads the number cells of its tables (dir_max, tani,
// msg_no, a measured size), and the error text that ends a pass when a cell
// is not such a number.
#pragma once

#include <string>
#include <string_view>

#include "core/WholeNumber.h"

namespace zentrav::service {

// The reading of a quota cell the service stored or reads back: blanks
// around the digits are allowed.
inline constexpr WholeNumberRule CellNumber{WholeNumberRule::Blanks::Around};

// The error text for a cell that is not a whole number.
[[nodiscard]] inline std::string NotANumberText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

}  // namespace zentrav::service
