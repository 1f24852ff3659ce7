// The two files dalvek writes and reads: the user CSV file (export/import)
// and the usage report file, plus the pure rules applied to their values.
// The console reads and writes the same user CSV layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace zentrav::utility {

// User CSV columns, in file order.
inline constexpr std::array<std::string_view, 10> UserCsvColumns = {
    "User_Name", "User_Alias",   "Dir_Name",     "Dir_Max",  "Dir_Keikoku",
    "Tani",      "Mail_Address", "Flg_Security", "Flg_User", "Msg_No"};

// Usage report column headers (UTF-8; written as EUC-JP), in file order.
inline constexpr std::array<std::string_view, 7> ReportColumns = {
    "ユーザ名", "別名", "設定フォルダ", "現在容量", "最大容量", "警告容量", "使用率(%)"};

// One import row, by column.
struct CsvRow {
    std::string userName;
    std::string userAlias;
    std::string dirName;
    std::string dirMax;
    std::string dirKeikoku;
    std::string tani;
    std::string mailAddress;
    std::string flgSecurity;
    std::string flgUser;
    std::string msgNo;

    // The current row of a user CSV table, by column name.
    [[nodiscard]] static CsvRow FromCurrent(const TMlb2& table);
};

// Reasons a row is refused; 0 accepts it.
namespace csvcode {
inline constexpr int Accepted = 0;
inline constexpr int EmptyUserName = -1;
inline constexpr int NoSuchPath = -3;
inline constexpr int BadDirMax = -4;
inline constexpr int BadDirKeikoku = -5;
inline constexpr int BadTani = -6;
inline constexpr int BadSecurityFlag = -7;
inline constexpr int BadOwnerFlag = -8;
inline constexpr int BadMsgNo = -9;
}  // namespace csvcode

// Every check runs and the last failing one gives the code, so a row with
// several faults reports the one furthest down the list. The path and
// security-flag checks apply in local mode only (the path must exist on this
// host, and an unknown path skips the flag check).
[[nodiscard]] int CheckCsvRow(const CsvRow& row, bool localMode);

// Decimal whole number with an optional sign; nullopt for anything else
// (blanks, fractions, hex, overflow).
[[nodiscard]] std::optional<std::int64_t> ParseWholeNumber(std::string_view text);
// The import's reading: -1 for text that is not a whole number.
[[nodiscard]] std::int64_t WholeNumberOr(std::string_view text, std::int64_t fallback);

// "##0.00" of current/maximum in percent, rounded to two decimals with halves
// to the even neighbour and capped at 100.00. A maximum of 0 gives "0.00"
// for an empty entry and "100.00" otherwise.
[[nodiscard]] std::string FormatUsagePercentage(std::int64_t current, std::int64_t maximum);

}  // namespace zentrav::utility
