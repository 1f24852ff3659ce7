/*
 * Converts between size text typed by a user, byte counts, and sizes stored in an entry as a whole
 * number of GByte, MByte, KByte or Byte units. ParseSize reads user input into bytes plus an
 * optional unit. SizeInUnit turns bytes back into a storable count, and StoredSizeBytes scales a
 * stored count by its unit code.
 */
#include "zentravctl/SizeText.h"

#include <cctype>

#include "core/SizeUnit.h"
#include "core/WholeNumber.h"

namespace zentrav::ctl {

namespace {

// Any code not matched below counts as plain bytes.
std::uint64_t UnitBytes(int unit) {
    switch (unit) {
        case static_cast<int>(SizeUnit::GByte):
            return std::uint64_t{1} << 30;
        case static_cast<int>(SizeUnit::MByte):
            return std::uint64_t{1} << 20;
        case static_cast<int>(SizeUnit::KByte):
            return 1024;
        default:
            return 1;
    }
}

const char* UnitWord(int unit) {
    switch (unit) {
        case 0:
            return "GByte";
        case 1:
            return "MByte";
        case 2:
            return "KByte";
        default:
            return "Byte";
    }
}

}  // namespace

// The letter is case-insensitive; text of any length other than one character is refused.
std::optional<int> ParseUnitLetter(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(text[0]))) {
        case 'G':
            return static_cast<int>(SizeUnit::GByte);
        case 'M':
            return static_cast<int>(SizeUnit::MByte);
        case 'K':
            return static_cast<int>(SizeUnit::KByte);
        case 'B':
            return static_cast<int>(SizeUnit::Byte);
        default:
            return std::nullopt;
    }
}

// A trailing letter selects the unit: 2G gives 2 times 1073741824, which is 2147483648 bytes, with
// unit GByte. With no letter the count is in bytes and no unit is set.
Result<TypedSize> ParseSize(std::string_view text) {
    std::string_view digits = text;
    std::optional<int> unit;
    if (!digits.empty() && std::isalpha(static_cast<unsigned char>(digits.back()))) {
        unit = ParseUnitLetter(digits.substr(digits.size() - 1));
        if (!unit)
            return Failure("\"" + std::string(text) + "\" is not a size (use 500M, 2G, 750K or bytes)");
        digits.remove_suffix(1);
    }
    WholeNumberRule rule;
    rule.signAllowed = false;
    rule.minimum = 0;
    const auto number = ParseWholeNumber(digits, rule);
    if (!number) return Failure("\"" + std::string(text) + "\" is not a size (use 500M, 2G, 750K or bytes)");
    const std::uint64_t scale = UnitBytes(unit.value_or(static_cast<int>(SizeUnit::Byte)));
    const auto value = static_cast<std::uint64_t>(*number);
    // Comparing against the quotient rejects products that would wrap past 64 bits, without
    // computing them.
    if (value > UINT64_MAX / scale) return Failure("\"" + std::string(text) + "\" is too large");
    // A plain byte count names no unit: the entry keeps or picks its own.
    return TypedSize{value * scale, unit};
}

Result<std::int64_t> SizeInUnit(std::uint64_t bytes, int unit) {
    const std::uint64_t scale = UnitBytes(unit);
    // Only exact multiples convert: 3072 bytes in KByte gives 3, while 1536 bytes is refused
    // instead of rounded.
    if (bytes % scale != 0)
        return Failure(std::to_string(bytes) + " bytes is not a whole number of " + UnitWord(unit));
    const std::uint64_t units = bytes / scale;
    if (units > static_cast<std::uint64_t>(LargestStoredSize))
        return Failure(std::to_string(units) + " " + UnitWord(unit) + " is more than an entry holds (" +
                       std::to_string(LargestStoredSize) + ")");
    return static_cast<std::int64_t>(units);
}

std::optional<std::uint64_t> StoredSizeBytes(std::string_view stored, std::string_view unit) {
    WholeNumberRule rule;
    rule.blanks = WholeNumberRule::Blanks::Around;
    rule.minimum = 0;
    const auto number = ParseWholeNumber(stored, rule);
    if (!number) return std::nullopt;
    // Blanks around either number are allowed; a missing or unreadable unit, or one outside 0 to
    // 2, is scaled as code 3.
    const std::int64_t code = WholeNumberOr(unit, 3, rule);
    const std::uint64_t scale = UnitBytes(code >= 0 && code <= 2 ? static_cast<int>(code) : 3);
    const auto value = static_cast<std::uint64_t>(*number);
    if (value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
}

}  // namespace zentrav::ctl
