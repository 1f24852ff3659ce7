#include "csv/UserCsv.h"

#include <filesystem>
#include <system_error>

namespace zentrav::utility {

namespace {

bool InRange(const StoredNumber& number, std::int64_t low, std::int64_t high) {
    return number.Value({WholeNumberRule::Blanks::Refused, true, low, high}).has_value();
}

bool PathExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

int CheckCsvRow(const QuotaEntry& row, bool localMode) {
    int code = csvcode::Accepted;
    if (row.userName.empty()) code = csvcode::EmptyUserName;
    if (localMode) {
        if (!PathExists(row.path)) {
            code = csvcode::NoSuchPath;
        } else if (!row.restrictWrites.IsValid()) {
            code = csvcode::BadSecurityFlag;
        }
    }
    if (!InRange(row.maximum, 0, 999999)) code = csvcode::BadMaximum;
    if (!InRange(row.warningSize, 0, 999999)) code = csvcode::BadWarningSize;
    if (!InRange(row.unit, 0, 3)) code = csvcode::BadUnit;
    if (!row.ownerBased.IsValid()) code = csvcode::BadOwnerFlag;
    if (!InRange(row.messageSet, 0, 9)) code = csvcode::BadMsgNo;
    return code;
}

std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum) {
    if (maximum == 0) return current == 0 ? "0.00" : "100.00";
    // Hundredths of a percent = current * 10000 / maximum, rounded exactly
    // (halves to even) in integers so no binary fraction decides a tie.
    __extension__ using Wide = __int128;
    Wide numerator = static_cast<Wide>(current) * 10000;
    Wide denominator = maximum;
    const bool negative = (numerator < 0) != (denominator < 0) && numerator != 0;
    if (numerator < 0) numerator = -numerator;
    if (denominator < 0) denominator = -denominator;
    Wide quotient = numerator / denominator;
    const Wide twiceRest = (numerator % denominator) * 2;
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 != 0)) ++quotient;
    if (!negative && quotient > 10000) quotient = 10000;
    if (quotient == 0) return "0.00";
    const auto hundredths = static_cast<int>(quotient % 100);
    std::string text = negative ? "-" : "";
    // Whole part fits: |current| * 10000 / |maximum| <= 2^63 * 10^4.
    std::string whole;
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
