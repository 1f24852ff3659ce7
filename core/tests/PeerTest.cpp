/*
 * Tests how this host's own name is derived and how a peer's version text marks it as Windows.
 * OwnHostNameFrom is checked against fixed cases, and OwnHostName against the live uname node name
 * passed through the same rule.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "core/Peer.h"

namespace zentrav {
namespace {

TEST(PeerTest, OwnHostNameRule) {
    struct Case {
        const char* name;
        std::string systemName;
        std::string expected;
    };
    // At most the first 15 bytes are kept, so a 25-byte name keeps only its first 15. If those
    // bytes are empty or only spaces the fallback is returned, while tabs and spaces around other
    // text are kept.
    const Case cases[] = {
        {"short name kept", "fs1", "fs1"},
        {"fifteen bytes kept", "abcdefghijklmno", "abcdefghijklmno"},
        {"longer name keeps its start", "fileserver-01.example.com", "fileserver-01.e"},
        {"empty gives the fallback", "", "fallback"},
        {"blanks give the fallback", "   ", "fallback"},
        {"blank within the first 15 bytes", std::string(15, ' ') + "x", "fallback"},
        {"spaces around a name stay", " fs1 ", " fs1 "},
        {"a tab is not blank", "\t", "\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OwnHostNameFrom(c.systemName, "fallback"), c.expected);
    }
}

TEST(PeerTest, OwnHostNameIsThisHostsNameByTheRule) {
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    // The error text starts non-empty, so the test can see that a successful call clears it. The
    // final check shows that the fallback is "localhost" when none is given.
    std::string error = "stale";
    const std::string name = OwnHostName("fallback", &error);
    EXPECT_EQ(name, OwnHostNameFrom(names.nodename, "fallback"));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), HostNameMaxBytes);
    EXPECT_EQ(OwnHostName(), OwnHostNameFrom(names.nodename, "localhost"));
}

// Only text beginning with "Win" in that exact case, with no leading quote or blank, counts as a
// Windows peer.
TEST(PeerTest, WindowsPeerIsToldByItsVersionText) {
    struct Case {
        const char* versionText;
        bool windows;
    };
    const Case cases[] = {
        {"WinZentrav 3.02", true},      {"Win", true},          {"Zentrav Advanced Server 3.02", false},
        {"\"WinZentrav 3.02\"", false},  // the version text, not the quoted payload
        {"win lower case", false},      {" WinZentrav", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.versionText);
        EXPECT_EQ(IsWindowsPeer(c.versionText), c.windows);
    }
}

}  // namespace
}  // namespace zentrav
