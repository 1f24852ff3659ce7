// The two files dalvek writes and reads: the user CSV file (export/import)
// and the usage report file, plus the pure rules applied to their values.
// The console reads and writes the same user CSV layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/QuotaEntry.h"
#include "core/TableFields.h"  // UserCsvColumns

namespace zentrav::utility {

// Usage report column headers (UTF-8; written as EUC-JP), in file order.
inline constexpr std::array<std::string_view, 7> ReportColumns = {
    "ユーザ名", "別名", "設定フォルダ", "現在容量", "最大容量", "警告容量", "使用率(%)"};

// Why an imported row is refused, in the order the checks run.
enum class CsvRowFault {
    None,
    EmptyUserName,
    NoSuchPath,
    BadMaximum,
    BadWarningSize,
    BadUnit,
    BadSecurityFlag,
    BadOwnerFlag,
    BadMessageSet,
};

// The import summaries branch on the fault and print its number, so this is
// more than a text.
struct CsvRowCheck {
    CsvRowFault fault = CsvRowFault::None;
    std::string detail;  // the refused column and its text ("Dir_Max: 10MB"); empty when accepted
    [[nodiscard]] bool ok() const { return fault == CsvRowFault::None; }
};

// The check of one imported row (an entry read with QuotaEntryFromUserCsvRow;
// numbers are read strictly, without blanks). Every check runs and the last
// failing one gives the fault, so a row with several faults reports the one
// furthest down the list. The path and security-flag checks apply in local
// mode only (the path must exist on this host, and an unknown path skips the
// flag check).
[[nodiscard]] CsvRowCheck CheckCsvRow(const QuotaEntry& row, bool localMode);

// The error code dalvek's and the console's import summaries print for the
// last refused row ("エラーコード"): users and their scripts read these
// numbers, so they stay as they have always been (-1, -3 to -9; 0 for none).
[[nodiscard]] int ImportErrorCode(CsvRowFault fault);

// "##0.00" of current/maximum in percent, rounded to two decimals with halves
// to the even neighbour and capped at 100.00. A maximum of 0 gives "0.00"
// for an empty entry and "100.00" otherwise.
[[nodiscard]] std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum);

}  // namespace zentrav::utility
