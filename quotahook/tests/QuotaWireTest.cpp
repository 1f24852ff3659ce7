// The request and reply lines of the quota socket: what the helper sends is
// read back the same, and lines a peer could make up are refused.
#include <gtest/gtest.h>

#include "quotahook/QuotaWire.h"

namespace zentrav::quotahook {
namespace {

TEST(QuotaWireTest, RequestsRoundTrip) {
    // The cases cover each query kind, the ids 0 and 4294967295 (the ends of the 32-bit range), a
    // path containing a space and the bare root path.
    const QuotaRequest requests[] = {{QueryKind::User, 1001, "/srv/share"},
                                     {QueryKind::Group, 4294967295U, "/srv/with space/x"},
                                     {QueryKind::Share, 0, "/"}};
    for (const QuotaRequest& request : requests) {
        const std::optional<std::string> line = FormatRequest(request);
        ASSERT_TRUE(line);
        // FormatRequest ends the line with a newline, and ParseRequest is given the line without
        // it, as a line reader would hand it over.
        ASSERT_EQ(line->back(), '\n');
        const std::optional<QuotaRequest> parsed = ParseRequest(line->substr(0, line->size() - 1));
        ASSERT_TRUE(parsed) << *line;
        EXPECT_EQ(*parsed, request);
    }
}

TEST(QuotaWireTest, RefusesMalformedRequests) {
    // Each line breaks one rule: missing fields, an id that is negative, over 32 bits or not all
    // digits, a doubled space, an unknown kind, a relative path, "..", an empty component, a
    // trailing slash, a carriage return, or a share query with no absolute path.
    const char* lines[] = {"",
                           "user",
                           "user 1001",
                           "user 1001 ",
                           "user -1 /srv",
                           "user 4294967296 /srv",
                           "user 1x /srv",
                           "user  1001 /srv",
                           "users 1001 /srv",
                           "user 1001 srv",
                           "user 1001 /srv/../etc",
                           "user 1001 /srv//a",
                           "user 1001 /srv/",
                           "user 1001 /srv\r",
                           "share",
                           "share relative"};
    for (const char* line : lines) EXPECT_FALSE(ParseRequest(line)) << line;
}

TEST(QuotaWireTest, RepliesRoundTripAndGarbleIsRefused) {
    // "none" must parse as a reply that has no entry, which is distinct from a failed parse.
    EXPECT_FALSE(ParseReply("none")->entry);
    EntryFigures figures;
    // The largest 64-bit usage must come back whole; one above it appears among the refused lines
    // below.
    figures.usage = 18446744073709551615ULL;
    figures.warning = 2;
    figures.maximum = 3;
    figures.enforced = true;
    const std::string line = FormatReply(QuotaReply{figures});
    const std::optional<QuotaReply> parsed = ParseReply(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed && parsed->entry);
    EXPECT_EQ(*parsed->entry, figures);
    // Refused too are too few figures, a last figure of 2, a non-digit figure, a 64-bit overflow
    // and "none" followed by a trailing space.
    for (const char* bad : {"", "entry", "entry 1 2 3", "entry 1 2 3 2", "entry 1 2 x 0",
                            "entry 18446744073709551616 0 0 0", "none "})
        EXPECT_FALSE(ParseReply(bad)) << bad;
}

}  // namespace
}  // namespace zentrav::quotahook
