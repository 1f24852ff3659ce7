/*
 * Checks AllowList, which reads a comma-separated setting of IPv4 addresses and CIDR ranges, and
 * checks ParseIPv4 and FormatIPv4 directly. The cases fix how blanks are trimmed, how prefixes
 * match, that an empty setting lets every address through, and that bad entries are collected
 * without widening the list.
 */
#include <gtest/gtest.h>

#include "protocol/AllowList.h"

namespace zentrav::protocol {
namespace {

TEST(AllowListTest, MatchesAddressesAndRanges) {
    const AllowList list(" 192.168.1.10, 10.1.0.0/16 ,\t172.16.5.1/32,127.0.0.0/8");
    EXPECT_FALSE(list.AllowsEveryone());
    EXPECT_TRUE(list.BadEntries().empty());
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"192.168.1.10", true}, {"192.168.1.11", false}, {"10.1.255.3", true}, {"10.2.0.1", false},
        {"172.16.5.1", true},   {"127.0.0.1", true},     {"8.8.8.8", false},   {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Text that does not parse as an address is simply refused, not treated as an error.
        EXPECT_EQ(list.Allows(std::string_view(c.address)), c.allowed);
    }
}

TEST(AllowListTest, EmptySettingAllowsEveryone) {
    for (const char* setting : {"", "  ", " , "}) {
        const AllowList list(setting);
        EXPECT_TRUE(list.AllowsEveryone()) << '"' << setting << '"';
        EXPECT_TRUE(list.Allows(std::string_view("203.0.113.9")));
    }
    // A /0 range matches every address through its zero-length prefix.
    EXPECT_TRUE(AllowList("0.0.0.0/0").Allows(std::string_view("203.0.113.9")));
}

TEST(AllowListTest, BadEntriesAreReportedAndOpenNothing) {
    // Each of the five entries fails in its own way: a prefix over 32, only three parts, a name,
    // an octet over 255, and a slash with nothing after it.
    const AllowList list("10.0.0.0/33, 1.2.3, host.example, 300.1.1.1, 10.0.0.1/");
    EXPECT_EQ(list.BadEntries().size(), 5u);
    EXPECT_FALSE(list.AllowsEveryone()) << "a mistyped setting must not open the port to all";
    EXPECT_FALSE(list.Allows(std::string_view("10.0.0.1")));
}

TEST(AllowListTest, ParsesAndFormatsDottedAddresses) {
    std::uint32_t address = 0;
    EXPECT_TRUE(ParseIPv4("192.168.0.255", address));
    // 192, 168, 0 and 255 become C0, A8, 00 and FF, with the first part in the highest byte.
    EXPECT_EQ(address, 0xC0A800FFu);
    EXPECT_EQ(FormatIPv4(address), "192.168.0.255");
    // These are refused: empty text, five parts, a trailing or doubled dot, leading zeros, an
    // octet over 255 and a leading blank, so the parser itself does no trimming.
    for (const char* bad : {"", "1.2.3.4.5", "1.2.3.", "1..2.3", "0001.2.3.4", "1.2.3.256", " 1.2.3.4"}) {
        EXPECT_FALSE(ParseIPv4(bad, address)) << bad;
    }
}

}  // namespace
}  // namespace zentrav::protocol
