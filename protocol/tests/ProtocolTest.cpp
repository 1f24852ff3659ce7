/*
 * Covers the line layer of the protocol. LineSplitter cuts a byte stream into lines at the
 * two-byte end 0x11 0x12, SplitLine and JoinLine handle the host|request|payload grammar, and
 * ProtectLine and UnprotectLine encrypt each line as Base64. AcceptedVersion gates peers by
 * version number, and the Windows helpers convert EUC-JP to Shift_JIS and change line breaks. Only
 * the splitter holds state: it keeps the unended tail between Feed calls, and once a line is too
 * long it fails for good.
 */
#include <gtest/gtest.h>

#include "core/protection.h"
#include "protocol/Protocol.h"

namespace zentrav::protocol {
namespace {

using Lines = std::vector<std::string>;

TEST(LineSplitterTest, CutsAtTheLineEndAndStripsTrailingMarkerBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
        std::size_t pending;
    };
    // pending is the number of bytes held back for the next Feed. For example,
    // "ab\x11\x11\x12\x12\x11\x12" is first cut after "ab\x11", which is stripped to "ab"; the
    // "\x12" left before the last end strips to an empty line.
    const Case cases[] = {
        {"two lines in one chunk",
         {"ab\x11\x12"
          "cd\x11\x12"},
         {"ab", "cd"},
         0},
        {"line end split across chunks",
         {"ab\x11",
          "\x12"
          "cd"},
         {"ab"},
         2},
        {"partial line stays pending", {"abc"}, {}, 3},
        {"extra marker bytes stripped", {"ab\x11\x11\x12\x12\x11\x12"}, {"ab", ""}, 0},
        {"lone 0x12 is ordinary until stripped",
         {"a\x12"
          "b\x11\x12"},
         {"a\x12"
          "b"},
         0},
        {"empty line", {"\x11\x12"}, {""}, 0},
        {"one byte at a time", {"x", "y", "\x11", "\x12", "z"}, {"xy"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter;
        Lines lines;
        for (const auto& chunk : c.chunks) ASSERT_TRUE(splitter.Feed(chunk, lines));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.Pending(), c.pending);
    }
}

TEST(LineSplitterTest, RefusesALineOverTheLimitWhetherEndedOrNot) {
    // The limit of 8 counts the line without its end, so exactly 8 bytes pass and 9 are refused.
    LineSplitter ended(8);
    Lines lines;
    EXPECT_TRUE(ended.Feed("12345678\x11\x12", lines));
    EXPECT_FALSE(ended.Feed("123456789\x11\x12", lines));
    // Once it has refused, the splitter refuses every later chunk, even a short one with a proper
    // end.
    EXPECT_FALSE(ended.Feed("a\x11\x12", lines)) << "stays failed";
    EXPECT_EQ(lines, Lines{"12345678"});

    LineSplitter open(8);
    EXPECT_TRUE(open.Feed("1234567", lines));
    // The 7 pending bytes plus 6 new ones pass 8, so the failure comes before any line end
    // arrives.
    EXPECT_FALSE(open.Feed("890123", lines)) << "an unended line over the limit fails at once";
}

TEST(LineGrammarTest, SplitsHostRequestAndPayload) {
    struct Case {
        const char* text;
        Line line;
    };
    // Only the first two '|' split the text, so later ones stay in the payload. With fewer parts
    // the request doubles as the payload, and text with no '|' is all request with an empty host.
    const Case cases[] = {
        {"pc1|read user", {"pc1", "read user", "read user"}},
        {"pc1|write user|a,b", {"pc1", "write user", "a,b"}},
        {"svc|read user|read user start|12", {"svc", "read user", "read user start|12"}},
        {"|read ver", {"", "read ver", "read ver"}},
        {"read ver", {"", "read ver", "read ver"}},
        {"anything at all|read ver", {"anything at all", "read ver", "read ver"}},
        {"a||b|c", {"a", "", "b|c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Line line = SplitLine(c.text);
        EXPECT_EQ(line.hostName, c.line.hostName);
        EXPECT_EQ(line.request, c.line.request);
        EXPECT_EQ(line.payload, c.line.payload);
    }
    // JoinLine leaves out the third part when no payload is given.
    EXPECT_EQ(JoinLine("h", "write env", "write env end"), "h|write env|write env end");
    EXPECT_EQ(JoinLine("h", "read env"), "h|read env");
    EXPECT_EQ(StartMarker("write msg"), "write msg start");
    EXPECT_EQ(EndMarker("read user"), "read user end");
}

TEST(LineProtectionTest, ProtectedLinesRoundTripAndJunkIsEmpty) {
    // The plain line holds a quoted line feed and EUC-JP bytes, which protection must carry
    // unchanged.
    const std::string plain = "pc1|write msg|\"line1\nline2\",\xa4\xa2";
    const std::string line = ProtectLine(plain);
    ASSERT_TRUE(line.ends_with(LineEnd));
    const std::string body = line.substr(0, line.size() - 2);
    // The body must not contain 0x11, because that byte would start a line end inside it.
    EXPECT_EQ(body.find('\x11'), std::string::npos);
    EXPECT_TRUE(LooksProtected(body));
    EXPECT_EQ(UnprotectLine(body), plain);
    // A protected line is therefore exactly EncryptStr of the plain text under ProtectionKey, with
    // the line end appended.
    EXPECT_EQ(body, EncryptStr(plain, ProtectionKey()).value()) << "the shared key protects every line";

    // A long message row still travels as one unbroken Base64 line.
    const std::string longPlain = "pc1|write msg|" + std::string(6000, '\xa4');
    const std::string longLine = ProtectLine(longPlain);
    EXPECT_TRUE(LooksProtected(longLine.substr(0, longLine.size() - 2)));
    EXPECT_EQ(UnprotectLine(longLine.substr(0, longLine.size() - 2)), longPlain);

    // Both greetings come back as they are, while any other line that fails to decode yields empty
    // text.
    EXPECT_EQ(UnprotectLine("Welcome to ZentravAS Server"), "Welcome to ZentravAS Server");
    EXPECT_EQ(UnprotectLine("Welcome to OskavelAS Server"), "Welcome to OskavelAS Server");
    EXPECT_EQ(UnprotectLine("not base64 at all!"), "");
    EXPECT_EQ(UnprotectLine("abc"), "") << "length not a multiple of four";
    EXPECT_EQ(UnprotectLine(""), "");
}

TEST(VersionRulesTest, AcceptsVersionsFromThreeOn) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // The cases show 2.99 refused, 3.00 and 13.0 accepted, and both a non-numeric tail and a bare
    // 3 after several blanks refused.
    const Case cases[] = {
        {"Zentrav Advanced Server 3.02", true},
        {"Zentrav Advanced Server 2.10", false},
        {"Win Server 4.00", true},
        {"Server 3.00", true},
        {"Server 2.99", false},
        {"Server v3.x", false},
        {"3.5", true},
        {"", false},
        {"Server 13.0", true},
        {"Server   3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AcceptedVersion(c.text), c.accepted);
    }
}

TEST(WindowsPeerTest, ConvertsCodesAndLineBreaks) {
    // "あ" is A4 A2 in EUC-JP and 82 A0 in Shift_JIS (JIS X 0208 row 4, cell 2).
    EXPECT_EQ(ToWindowsUserCell("\xa4\xa2\n"), "\x82\xa0\n") << "quota cells keep their line feeds";
    // Message cells also turn each LF into CR LF.
    EXPECT_EQ(ToWindowsMsgCell("\xa4\xa2\nx\n"), "\x82\xa0\r\nx\r\n");
    // FromWindowsRecord reverses both conversions, Shift_JIS back to EUC-JP and CR LF back to LF,
    // and leaves the quotes as they are.
    EXPECT_EQ(FromWindowsRecord("\"\x82\xa0\r\nx\""), "\"\xa4\xa2\nx\"");
}

}  // namespace
}  // namespace zentrav::protocol
