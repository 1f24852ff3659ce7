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

// Reasons a row is refused; 0 accepts it.
namespace csvcode {
inline constexpr int Accepted = 0;
inline constexpr int EmptyUserName = -1;
inline constexpr int NoSuchPath = -3;
inline constexpr int BadMaximum = -4;
inline constexpr int BadWarningSize = -5;
inline constexpr int BadUnit = -6;
inline constexpr int BadSecurityFlag = -7;
inline constexpr int BadOwnerFlag = -8;
inline constexpr int BadMsgNo = -9;
}  // namespace csvcode

// The check of one imported row (an entry read with QuotaEntryFromUserCsvRow;
// numbers are read strictly, without blanks). Every check runs and the last
// failing one gives the code, so a row with several faults reports the one
// furthest down the list. The path and security-flag checks apply in local
// mode only (the path must exist on this host, and an unknown path skips the
// flag check).
[[nodiscard]] int CheckCsvRow(const QuotaEntry& row, bool localMode);

// "##0.00" of current/maximum in percent, rounded to two decimals with halves
// to the even neighbour and capped at 100.00. A maximum of 0 gives "0.00"
// for an empty entry and "100.00" otherwise.
[[nodiscard]] std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum);

}  // namespace zentrav::utility
