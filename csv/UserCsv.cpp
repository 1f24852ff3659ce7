/*
 * Validates one imported user CSV row, maps its fault to the printed import error code, and
 * formats a usage percentage. CheckCsvRow runs every column check in a fixed order, and each
 * failure overwrites the previous one, so the last failing check decides. ImportErrorCode then
 * turns that fault into its number.
 */
#include "csv/UserCsv.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace zentrav::utility {

namespace {

bool InRange(const StoredNumber& number, std::int64_t low, std::int64_t high) {
    // Accepts only when the text reads as a whole number under a rule that refuses blanks, with
    // low and high accepted inclusively (0 and 999999 pass, -1 and 1000000 fail for Maximum).
    return number.Value({WholeNumberRule::Blanks::Refused, true, low, high}).has_value();
}

bool PathExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The error_code overload makes an inaccessible path count as missing instead of throwing.
    // Regular files also count, not just directories.
    return std::filesystem::exists(path, error);
}

}  // namespace

CsvRowCheck CheckCsvRow(const QuotaEntry& row, bool localMode) {
    namespace column = fields::usercsv;
    CsvRowCheck check;
    // Each call overwrites fault and detail, which is what makes the last failing check win.
    auto refuse = [&check](CsvRowFault fault, std::string_view name, const std::string& text) {
        check.fault = fault;
        check.detail = std::string(name) + ": " + text;
    };
    if (row.userName.empty()) refuse(CsvRowFault::EmptyUserName, column::UserName, row.userName);
    // The else-if means an invalid security flag is reported only when the path exists.
    if (localMode) {
        if (!PathExists(row.path)) {
            refuse(CsvRowFault::NoSuchPath, column::Path, row.path);
        } else if (!row.restrictWrites.IsValid()) {
            refuse(CsvRowFault::BadSecurityFlag, column::RestrictWrites, row.restrictWrites.text);
        }
    }
    // The checks run in this order: user name, path, security flag, maximum, warning size, unit,
    // owner flag, message set. For example, a bad security flag together with a bad maximum gives
    // BadMaximum.
    if (!InRange(row.maximum, 0, 999999)) refuse(CsvRowFault::BadMaximum, column::Maximum, row.maximum.text);
    if (!InRange(row.warningSize, 0, 999999))
        refuse(CsvRowFault::BadWarningSize, column::WarningSize, row.warningSize.text);
    if (!InRange(row.unit, 0, 3)) refuse(CsvRowFault::BadUnit, column::Unit, row.unit.text);
    if (!row.ownerBased.IsValid()) refuse(CsvRowFault::BadOwnerFlag, column::OwnerBased, row.ownerBased.text);
    if (!InRange(row.messageSet, 0, 9))
        refuse(CsvRowFault::BadMessageSet, column::MessageSet, row.messageSet.text);
    return check;
}

int ImportErrorCode(CsvRowFault fault) {
    // By CsvRowFault, None first; -2 was never given.
    static constexpr std::array<int, 9> codes = {0, -1, -3, -4, -5, -6, -7, -8, -9};
    // This catches a change in the enumerator count as long as BadMessageSet stays last.
    static_assert(codes.size() == static_cast<std::size_t>(CsvRowFault::BadMessageSet) + 1);
    return codes[static_cast<std::size_t>(fault)];
}

std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum) {
    if (maximum == 0) return current == 0 ? "0.00" : "100.00";
    // Hundredths of a percent = current * 10000 / maximum, rounded exactly
    // (halves to even) in integers so no binary fraction decides a tie.
    __extension__ using Wide = __int128;
    // 128-bit arithmetic, because current * 10000 can exceed the int64 range.
    Wide numerator = static_cast<Wide>(current) * 10000;
    Wide denominator = maximum;
    // The sign is negative when exactly one operand is negative; a zero numerator is never
    // negative.
    const bool negative = (numerator < 0) != (denominator < 0) && numerator != 0;
    if (numerator < 0) numerator = -numerator;
    if (denominator < 0) denominator = -denominator;
    Wide quotient = numerator / denominator;
    const Wide twiceRest = (numerator % denominator) * 2;
    // Example 1/800: 10000/800 is 12 with remainder 400, so twiceRest equals 800, a tie, and even
    // 12 stays, giving "0.12". For 3/800 the quotient 37 is odd and rounds up to 38, giving
    // "0.38".
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 != 0)) ++quotient;
    // Only non-negative results are capped; a negative ratio keeps its full size.
    if (!negative && quotient > 10000) quotient = 10000;
    // Returning here also prevents "-0.00" when a negative ratio rounds to zero.
    if (quotient == 0) return "0.00";
    const auto hundredths = static_cast<int>(quotient % 100);
    std::string text = negative ? "-" : "";
    // Whole part fits: |current| * 10000 / |maximum| <= 2^63 * 10^4.
    std::string whole;
    // Digits are prepended from the least significant end, and the loop always emits at least one:
    // 1234 hundredths gives whole "12" and then "12.34".
    for (Wide w = quotient / 100;; w /= 10) {
        whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
        if (w < 10) break;
    }
    text += whole;
    text += '.';
    text += static_cast<char>('0' + hundredths / 10);
    text += static_cast<char>('0' + hundredths % 10);
    return text;
}

}  // namespace zentrav::utility
