/*
 * Checks the size-unit helpers against one table: each unit code gives a display name and a
 * divisor for bytes, codes outside 0 to 3 are named "MByte" but left in bytes, and conversions
 * drop any remainder instead of rounding.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/SizeUnit.h"

namespace zentrav {
namespace {

TEST(SizeUnitTest, NamesAndConversions) {
    struct Case {
        const char* name;
        std::int64_t code;
        const char* unitName;
        // One byte over 3 GiB shows the truncation: GByte gives 3, MByte 3072, KByte 3145728, and
        // only Byte keeps the extra byte.
        std::uint64_t unitsOf3GiBPlusOne;  // 3 * 2^30 + 1 bytes
    };
    const Case cases[] = {
        {"GByte", 0, "GByte", 3},
        {"MByte", 1, "MByte", 3 * 1024},
        {"KByte", 2, "KByte", 3 * 1024 * 1024},
        {"Byte", 3, "Byte", 3ULL * 1024 * 1024 * 1024 + 1},
        // Unknown codes: measured in bytes but named "MByte", as reports and
        // mails have always shown them.
        {"code 4", 4, "MByte", 3ULL * 1024 * 1024 * 1024 + 1},
        {"code 7", 7, "MByte", 3ULL * 1024 * 1024 * 1024 + 1},
        {"negative code", -1, "MByte", 3ULL * 1024 * 1024 * 1024 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnitName(c.code), c.unitName);
        EXPECT_EQ(BytesToUnits(3ULL * 1024 * 1024 * 1024 + 1, c.code), c.unitsOf3GiBPlusOne);
    }
    // UnitName and BytesToUnits take raw integer codes, so the enum values have to match those
    // codes.
    EXPECT_EQ(static_cast<int>(SizeUnit::GByte), 0);
    EXPECT_EQ(static_cast<int>(SizeUnit::Byte), 3);
    EXPECT_TRUE(IsUnitCode(0) && IsUnitCode(3));
    EXPECT_FALSE(IsUnitCode(-1) || IsUnitCode(4));
}

TEST(SizeUnitTest, TruncatesTowardZero) {
    EXPECT_EQ(BytesToUnits(1023, 2), 0u);
    EXPECT_EQ(BytesToUnits(1024, 2), 1u);
    EXPECT_EQ(BytesToUnits((1ULL << 20) - 1, 1), 0u);
    // The largest input for GByte comes out as UINT64_MAX >> 30, so the division works at full
    // 64-bit width without wrapping.
    EXPECT_EQ(BytesToUnits(UINT64_MAX, 0), UINT64_MAX >> 30);
}

}  // namespace
}  // namespace zentrav
