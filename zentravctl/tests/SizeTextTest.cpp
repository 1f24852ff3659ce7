/*
 * Table tests of SizeText. ParseSize maps suffixes to unit codes (G 0, M 1, K 2, B 3, bare digits
 * none) and refuses signs, fractions, blanks, empty text and 64-bit overflow. SizeInUnit accepts
 * only whole multiples of the unit up to LargestStoredSize. StoredSizeBytes turns a stored number
 * and unit code back into bytes.
 */
#include <gtest/gtest.h>

#include "zentravctl/SizeText.h"

namespace zentrav::ctl {
namespace {

TEST(SizeTextTest, TypedSizes) {
    const struct {
        const char* name;
        const char* text;
        bool ok;
        std::uint64_t bytes;
        std::optional<int> unit;
    } cases[] = {
        {"megabytes", "500M", true, 500ull << 20, 1},
        {"gigabytes", "2G", true, 2ull << 30, 0},
        {"kilobytes lower case", "750k", true, 750ull << 10, 2},
        {"plain bytes name no unit", "1024", true, 1024, std::nullopt},
        {"bytes with B", "1024B", true, 1024, 3},
        {"zero", "0M", true, 0, 1},
        {"unknown suffix", "5T", false, 0, std::nullopt},
        {"fraction", "1.5G", false, 0, std::nullopt},
        {"negative", "-5M", false, 0, std::nullopt},
        {"sign", "+5M", false, 0, std::nullopt},
        {"empty", "", false, 0, std::nullopt},
        {"suffix only", "M", false, 0, std::nullopt},
        {"blank", " 5M", false, 0, std::nullopt},
        {"overflow", "99999999999999G", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = ParseSize(c.text);
        ASSERT_EQ(size.ok(), c.ok);
        // A refused parse has no value, so bytes and unit are checked only for accepted texts.
        if (!c.ok) continue;
        EXPECT_EQ(size.value().bytes, c.bytes);
        EXPECT_EQ(size.value().unit, c.unit);
    }
}

TEST(SizeTextTest, StoredInTheEntrysUnit) {
    const struct {
        const char* name;
        std::uint64_t bytes;
        int unit;
        bool ok;
        std::int64_t stored;
    } cases[] = {
        {"megabytes in MByte", 500ull << 20, 1, true, 500},
        {"gigabytes in MByte", 2ull << 30, 1, true, 2048},
        {"kilobytes in MByte not whole", 750ull << 10, 1, false, 0},
        {"kilobytes in KByte", 750ull << 10, 2, true, 750},
        {"bytes in Byte", 1024, 3, true, 1024},
        {"largest the console holds", 999999ull << 20, 1, true, 999999},
        {"beyond the console's field", 1000000ull << 20, 1, false, 0},
    };
    // The console limit counts units, not bytes: 999999 MByte is stored as 999999, and one MByte
    // more is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = SizeInUnit(c.bytes, c.unit);
        ASSERT_EQ(stored.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(stored.value(), c.stored);
        }
    }
    // Unit "1" is MByte, so a stored 100 is 100 × 2^20 bytes. The next check shows that
    // surrounding spaces are tolerated and that "0" counts GByte.
    EXPECT_EQ(StoredSizeBytes("100", "1"), 100ull << 20);
    EXPECT_EQ(StoredSizeBytes(" 7 ", "0"), 7ull << 30);
    EXPECT_EQ(StoredSizeBytes("5", "9"), 5u);  // an unknown unit counts bytes, as the service does
    // Non-numeric stored text gives nullopt rather than zero bytes.
    EXPECT_EQ(StoredSizeBytes("abc", "1"), std::nullopt);
}

}  // namespace
}  // namespace zentrav::ctl
