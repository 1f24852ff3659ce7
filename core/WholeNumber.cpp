/*
 * Parses a decimal int64 under a rule: spaces refused, allowed before, or allowed on both sides;
 * an optional sign; and an inclusive minimum and maximum. WholeNumberOr gives the fallback on any
 * refusal.
 */
#include "core/WholeNumber.h"

namespace zentrav {

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, const WholeNumberRule& rule) {
    using Blanks = WholeNumberRule::Blanks;
    // Only the space character counts as a blank; a tab makes the parse fail.
    if (rule.blanks != Blanks::Refused) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    if (rule.blanks == Blanks::Around) {
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (!rule.signAllowed) return std::nullopt;
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, whose range reaches one further than
    // the positive one, so the smallest 64-bit value parses too.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // C++ division truncates toward zero, so this holds exactly when value * 10 - digit stays
        // at or above the lowest value.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" reaches the lowest value here, and its negation would overflow, so
        // it is refused.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    if (value < rule.minimum || value > rule.maximum) return std::nullopt;
    return value;
}

std::int64_t WholeNumberOr(std::string_view text, std::int64_t fallback, const WholeNumberRule& rule) {
    return ParseWholeNumber(text, rule).value_or(fallback);
}

}  // namespace zentrav
