/*
 * Pins ParseWholeNumber to a table of texts under four caller rules. A WholeNumberRule is made of
 * a blank policy, whether a sign is allowed, and a minimum and maximum. A text that is refused, or
 * out of range including past int64, gives nullopt. WholeNumberOr returns its fallback when the
 * parse fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/WholeNumber.h"

namespace zentrav {
namespace {

using Blanks = WholeNumberRule::Blanks;
// These bounds are the edges of the Strict rule, whose range is all of int64.
constexpr auto Min64 = std::numeric_limits<std::int64_t>::min();
constexpr auto Max64 = std::numeric_limits<std::int64_t>::max();

// The callers' rules, as they use them.
const WholeNumberRule Strict{};                                              // user CSV values, dalvek
// Only spaces count as blanks: a leading tab is refused even under this rule.
const WholeNumberRule StoredCell{Blanks::Around};                            // cells the service reads back
// The int limits refuse rather than clamp: "2147483648" gives nullopt, not INT32_MAX.
const WholeNumberRule Setting{Blanks::Leading, true, INT32_MIN, INT32_MAX};  // schedule settings (int)
// The false refuses both signs, so "+5" fails just like "-5".
const WholeNumberRule Id{Blanks::Around, false, 0, UINT32_MAX};              // account and group ids

TEST(WholeNumberTest, RulesTable) {
    struct Case {
        const char* name;
        const char* text;
        WholeNumberRule rule;
        std::optional<std::int64_t> value;
    };
    // Worked rows: "007" gives 7 and "-0" gives 0. Twenty-five digits of leading zeros still give
    // 1, so length alone does not cause a refusal, while one past either int64 limit is refused
    // instead of wrapping around.
    const Case cases[] = {
        {"zero", "0", Strict, 0},
        {"plain", "42", Strict, 42},
        {"plus sign", "+7", Strict, 7},
        {"minus sign", "-3", Strict, -3},
        {"minus zero", "-0", Strict, 0},
        {"leading zeros", "007", Strict, 7},
        {"many leading zeros", "0000000000000000000000001", Strict, 1},
        {"empty", "", Strict, std::nullopt},
        {"sign alone", "-", Strict, std::nullopt},
        {"plus alone", "+", Strict, std::nullopt},
        {"two signs", "+-5", Strict, std::nullopt},
        {"minus plus", "-+5", Strict, std::nullopt},
        {"leading blank refused", " 5", Strict, std::nullopt},
        {"trailing blank refused", "5 ", Strict, std::nullopt},
        {"fraction", "1.0", Strict, std::nullopt},
        {"exponent", "1e3", Strict, std::nullopt},
        {"hex", "0x10", Strict, std::nullopt},
        {"letters", "abc", Strict, std::nullopt},
        {"digits then letters", "10MB", Strict, std::nullopt},
        {"largest", "9223372036854775807", Strict, Max64},
        {"one past largest", "9223372036854775808", Strict, std::nullopt},
        {"smallest", "-9223372036854775808", Strict, Min64},
        {"one past smallest", "-9223372036854775809", Strict, std::nullopt},
        {"far too long", "99999999999999999999999", Strict, std::nullopt},
        {"blanks around", "  12  ", StoredCell, 12},
        {"blanks around a sign", " -12 ", StoredCell, -12},
        {"blank between sign and digits", "- 12", StoredCell, std::nullopt},
        {"only blanks", "   ", StoredCell, std::nullopt},
        {"tab is not a blank", "\t12", StoredCell, std::nullopt},
        {"leading blank taken", "  25", Setting, 25},
        {"trailing blank refused by Leading", "25 ", Setting, std::nullopt},
        {"int range top", "2147483647", Setting, 2147483647},
        {"int range overflow", "2147483648", Setting, std::nullopt},
        {"int range bottom", "-2147483648", Setting, -2147483648LL},
        {"id", " 1000 ", Id, 1000},
        {"id with plus", "+5", Id, std::nullopt},
        {"id with minus", "-5", Id, std::nullopt},
        {"largest id", "4294967295", Id, 4294967295LL},
        {"id overflow", "4294967296", Id, std::nullopt},
        {"below minimum", "-1", WholeNumberRule{Blanks::Refused, true, 0, 999999}, std::nullopt},
        {"above maximum", "1000000", WholeNumberRule{Blanks::Refused, true, 0, 999999}, std::nullopt},
        {"at maximum", "999999", WholeNumberRule{Blanks::Refused, true, 0, 999999}, 999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused text must give nullopt, not 0 or any other value.
        EXPECT_EQ(ParseWholeNumber(c.text, c.rule), c.value);
    }
}

// Without a rule, WholeNumberOr refuses the leading blank in " 17" and returns the fallback; with
// StoredCell the same text gives 17.
TEST(WholeNumberTest, FallbackForNonNumbers) {
    EXPECT_EQ(WholeNumberOr("x", -1), -1);
    EXPECT_EQ(WholeNumberOr("17", -1), 17);
    EXPECT_EQ(WholeNumberOr(" 17", -1), -1);
    EXPECT_EQ(WholeNumberOr(" 17", -1, StoredCell), 17);
}

}  // namespace
}  // namespace zentrav
