// The one reading of whole numbers stored as text: table cells, CSV values,
// settings. Callers that need a narrower reading say so with a rule instead
// of writing their own parser.
//
// The text is an optional sign ("+" or "-") followed by one or more decimal
// digits, and the value must lie within the rule's range. Leading zeros are
// allowed ("007" is 7); nothing else is: no fractions, exponents, hex or
// thousands separators. Blanks are spaces (0x20) only, as the record table
// store trims them; tabs are never blanks.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zentrav {

struct WholeNumberRule {
    enum class Blanks {
        Refused,  // " 5" and "5 " are not numbers (user CSV values, dalvek)
        Leading,  // " 5" is 5, "5 " is not (the service's schedule settings)
        Around,   // " 5 " is 5 (cells the service reads back, account ids)
    };
    Blanks blanks = Blanks::Refused;
    bool signAllowed = true;  // false: "+5" and "-5" are not numbers (account and group ids)
    std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
};

// The value of text under rule; nullopt when text is not such a number or
// lies outside the range.
[[nodiscard]] std::optional<std::int64_t> ParseWholeNumber(std::string_view text,
                                                           const WholeNumberRule& rule = {});

// The value, or fallback when text is not a number under rule.
[[nodiscard]] std::int64_t WholeNumberOr(std::string_view text, std::int64_t fallback,
                                         const WholeNumberRule& rule = {});

}  // namespace zentrav
