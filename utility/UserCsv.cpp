/*
 * Validates user rows read from CSV, copies the current table into a row, parses whole numbers and
 * formats usage percentages. CheckCsvRow relies on the number parser for its range checks.
 * FormatUsagePercentage works in exact integer arithmetic so that rounding never depends on
 * floating point.
 */
#include "UserCsv.h"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace zentrav::utility {

namespace {

// Text that does not parse becomes -1. That fails every range used here, since each lower bound is
// 0.
bool InRange(std::string_view text, std::int64_t low, std::int64_t high) {
    const std::int64_t value = WholeNumberOr(text, -1);
    return value >= low && value <= high;
}

bool IsFlag(std::string_view text) { return text == "0" || text == "1"; }

// The error_code overload makes a filesystem error report "absent" instead of throwing.
bool PathExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

// Later checks overwrite earlier codes, so the last failing check wins. For example, an empty user
// name together with Msg_No "12" returns BadMsgNo. The security flag is checked only in local mode
// and only when the path exists.
int CheckCsvRow(const CsvRow& row, bool localMode) {
    int code = csvcode::Accepted;
    if (row.userName.empty()) code = csvcode::EmptyUserName;
    if (localMode) {
        if (!PathExists(row.dirName)) {
            code = csvcode::NoSuchPath;
        } else if (!IsFlag(row.flgSecurity)) {
            code = csvcode::BadSecurityFlag;
        }
    }
    if (!InRange(row.dirMax, 0, 999999)) code = csvcode::BadDirMax;
    if (!InRange(row.dirKeikoku, 0, 999999)) code = csvcode::BadDirKeikoku;
    if (!InRange(row.tani, 0, 3)) code = csvcode::BadTani;
    if (!IsFlag(row.flgUser)) code = csvcode::BadOwnerFlag;
    if (!InRange(row.msgNo, 0, 9)) code = csvcode::BadMsgNo;
    return code;
}

// Copies each field from the table's column of the same meaning, by name.
CsvRow CsvRow::FromCurrent(const TMlb2& table) {
    CsvRow row;
    row.userName = table.GetValue("User_Name");
    row.userAlias = table.GetValue("User_Alias");
    row.dirName = table.GetValue("Dir_Name");
    row.dirMax = table.GetValue("Dir_Max");
    row.dirKeikoku = table.GetValue("Dir_Keikoku");
    row.tani = table.GetValue("Tani");
    row.mailAddress = table.GetValue("Mail_Address");
    row.flgSecurity = table.GetValue("Flg_Security");
    row.flgUser = table.GetValue("Flg_User");
    row.msgNo = table.GetValue("Msg_No");
    return row;
}

// from_chars rejects a leading '+', so it is stripped here, and a digit must follow ("+" and "+-5"
// fail). The whole text must be consumed ("3KB" fails). Empty text, spaces and out-of-range values
// give nullopt.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::int64_t WholeNumberOr(std::string_view text, std::int64_t fallback) {
    return ParseWholeNumber(text).value_or(fallback);
}

std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum) {
    // A zero maximum gives "0.00" for zero usage and "100.00" otherwise, whatever the sign.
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
    // Worked values: 1 of 3 gives 10000/3, quotient 3333 with twiceRest 2 < 3, so "33.33". 3 of
    // 20000 gives quotient 1 with twiceRest equal to the denominator, and 1 is odd, so it becomes
    // 2, "0.02".
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 != 0)) ++quotient;
    // Only positive results are capped at 100.00; negative ones pass through.
    if (!negative && quotient > 10000) quotient = 10000;
    // This check keeps a small negative that rounds to zero from printing "-0.00".
    if (quotient == 0) return "0.00";
    const auto hundredths = static_cast<int>(quotient % 100);
    std::string text = negative ? "-" : "";
    // Whole part fits: |current| * 10000 / |maximum| <= 2^63 * 10^4.
    std::string whole;
    // Digits are prepended least significant first. The loop body runs at least once, so a zero
    // whole part still writes "0".
    for (Wide w = quotient / 100;; w /= 10) {
        whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
        if (w < 10) break;
    }
    text += whole;
    text += '.';
    // Writes the hundredths as exactly two digits, so 5 becomes "05".
    text += static_cast<char>('0' + hundredths / 10);
    text += static_cast<char>('0' + hundredths % 10);
    return text;
}

}  // namespace zentrav::utility
