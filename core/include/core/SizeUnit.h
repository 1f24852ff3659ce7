// Size units of the quota entries. The stored code (field "tani", CSV column
// "Tani") is 0 GByte (2^30 bytes), 1 MByte (2^20), 2 KByte (1024), 3 Byte;
// sizes are whole numbers in the entry's unit, converted from bytes by
// truncation.
#pragma once

#include <cstdint>
#include <string>

namespace zentrav {

enum class SizeUnit : int { GByte = 0, MByte = 1, KByte = 2, Byte = 3 };

// True for the stored codes 0 to 3.
[[nodiscard]] constexpr bool IsUnitCode(std::int64_t code) { return code >= 0 && code <= 3; }

// The unit's name as reports, mails and the console show it: "GByte",
// "MByte", "KByte", "Byte". Any other code is named "MByte", as the service
// has always named it (its sizes are still converted as bytes, see
// BytesToUnits), so existing reports and mails keep their text.
[[nodiscard]] std::string UnitName(std::int64_t code);

// bytes in the unit of code, the fraction dropped; any code other than 0 to
// 2 counts bytes.
[[nodiscard]] std::uint64_t BytesToUnits(std::uint64_t bytes, std::int64_t code);

}  // namespace zentrav
