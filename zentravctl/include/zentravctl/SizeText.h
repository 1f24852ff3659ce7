// Sizes as administrators type them ("500M", "2G", "750K", "1024") and as a
// quota entry stores them: a whole number in the entry's unit (SizeUnit.h),
// kept within the console's size field range, so an entry written here reads
// back in the console's editor exactly as if it had been typed there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav::ctl {

// Largest number the console's size fields hold, in the entry's unit.
inline constexpr std::int64_t LargestStoredSize = 999999;

struct TypedSize {
    std::uint64_t bytes = 0;
    std::optional<int> unit;  // the unit its suffix named; none for plain bytes
};

// "500M", "2G", "750K", "1024" or "1024B" (suffixes in either case); fails
// naming the text when it is none of these or overflows 64 bits.
[[nodiscard]] Result<TypedSize> ParseSize(std::string_view text);

// The unit code a --unit value names: "G", "M", "K", "B" (either case).
[[nodiscard]] std::optional<int> ParseUnitLetter(std::string_view text);

// bytes as the stored number in unit; fails when it is not a whole number of
// that unit or is larger than LargestStoredSize.
[[nodiscard]] Result<std::int64_t> SizeInUnit(std::uint64_t bytes, int unit);

// Bytes of a stored size; nullopt when the stored text is not a number.
[[nodiscard]] std::optional<std::uint64_t> StoredSizeBytes(std::string_view stored, std::string_view unit);

}  // namespace zentrav::ctl
