// The metrics port's request head parser: what a buffer holds so far, under
// the head limits, as a table of named cases.
#include <gtest/gtest.h>

#include "metrics/HttpRequestHead.h"

namespace zentrav::metrics {
namespace {

// Builds count header lines, each "X-<i>: " then valueBytes copies of 'v' and a CRLF, with no
// closing blank line, so each case decides whether the head ends; a line is 7 + valueBytes bytes
// for i below 10 and one byte longer after that.
std::string Headers(int count, std::size_t valueBytes = 10) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return lines;
}

// Only status is checked for every case; method, path, close, bodyBytes and unreadBody are
// compared only when status is Complete, so failing cases give a name, a buffer and a status and
// leave the rest at their defaults.
struct HeadCase {
    const char* name;
    std::string buffered;
    HeadStatus status;
    std::string method = {};
    std::string path = {};
    bool close = false;
    std::size_t bodyBytes = 0;
    bool unreadBody = false;
};

TEST(HttpRequestHeadTest, ParsesWhatIsBufferedUnderTheLimits) {
    // The cases sit on both sides of each limit: 64 header lines pass and 65 fail, and
    // Content-Length 4096 passes while 4097 fails.
    const HeadLimits limits;  // 8192 bytes, 64 header lines, 4096 body bytes
    const std::string get = "GET /healthz HTTP/1.1\r\n";
    // Sizes in the limit cases: the request line is 23 bytes and Headers(40, 200) adds 10×207 +
    // 30×208 = 8310, so the 8333-byte head is cut to 8192 with no blank line (HeadTooLarge); "GET
    // /" plus 8187 bytes is also exactly 8192 but has no CRLF at all, which gives UriTooLong
    // instead.
    const HeadCase cases[] = {
        {"nothing yet", "", HeadStatus::Incomplete},
        {"half a request line", "GET /hea", HeadStatus::Incomplete},
        {"request line only", get, HeadStatus::Incomplete},
        {"header lines, no blank line", get + Headers(10), HeadStatus::Incomplete},
        {"whole head", get + "Host: x\r\n\r\n", HeadStatus::Complete, "GET", "/healthz"},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", HeadStatus::Complete, "GET", "/metrics"},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", HeadStatus::Complete, "HEAD", "/metrics"},
        {"other known method", "DELETE /metrics HTTP/1.1\r\n\r\n", HeadStatus::Complete, "DELETE",
         "/metrics"},
        {"query dropped", "GET /healthz?x=1 HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/healthz"},
        {"percent-decoded", "GET /%68ealthz HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/healthz"},
        {"stray percent kept", "GET /a%zz% HTTP/1.1\r\n\r\n", HeadStatus::Complete, "GET", "/a%zz%"},
        {"Connection: close", get + "connection:  Close \r\n\r\n", HeadStatus::Complete, "GET", "/healthz",
         true},
        {"Connection: keep-alive", get + "Connection: keep-alive\r\n\r\n", HeadStatus::Complete, "GET",
         "/healthz"},
        {"line without a colon ignored", get + "nocolon\r\n\r\n", HeadStatus::Complete, "GET", "/healthz"},
        {"body to skip", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HeadStatus::Complete,
         "POST", "/metrics", false, 3},
        {"body at the limit", get + "Content-Length: 4096\r\n\r\n", HeadStatus::Complete, "GET", "/healthz",
         false, 4096},
        {"chunked body", get + "Transfer-Encoding: chunked\r\n\r\n", HeadStatus::Complete, "GET", "/healthz",
         false, 0, true},
        {"64 header lines", get + Headers(64) + "\r\n", HeadStatus::Complete, "GET", "/healthz"},
        {"65 header lines", get + Headers(65) + "\r\n", HeadStatus::TooManyHeaders},
        {"65 header lines, head not ended", get + Headers(65, 1), HeadStatus::TooManyHeaders},
        {"head fills the limit", (get + Headers(40, 200)).substr(0, 8192), HeadStatus::HeadTooLarge},
        {"request line fills the limit", "GET /" + std::string(8187, 'a'), HeadStatus::UriTooLong},
        {"body over the limit", get + "Content-Length: 4097\r\n\r\n", HeadStatus::BodyTooLarge},
        {"Content-Length not a number", get + "Content-Length: 3x\r\n\r\n", HeadStatus::BadRequest},
        {"negative Content-Length", get + "Content-Length: -1\r\n\r\n", HeadStatus::BadRequest},
        {"unknown method", "FOO /healthz HTTP/1.1\r\n\r\n", HeadStatus::BadRequest},
        {"lower-case method", "get /healthz HTTP/1.1\r\n\r\n", HeadStatus::BadRequest},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\n\r\n", HeadStatus::BadRequest},
        {"no version", "GET /healthz\r\n\r\n", HeadStatus::BadRequest},
        {"two spaces", "GET  /healthz HTTP/1.1\r\n\r\n", HeadStatus::BadRequest},
        {"bare LF in the request line", "GET /healthz HTTP/1.1\n", HeadStatus::BadRequest},
        {"bare LF in a header", get + "Host: x\n", HeadStatus::BadRequest},
        {"garbage", "hello\r\n\r\n", HeadStatus::BadRequest},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The two "fills the limit" cases are built to exactly 8192 bytes, so this assertion holds
        // each buffer to the largest input the parser is given.
        ASSERT_LE(c.buffered.size(), limits.maxHeadBytes) << "the caller never buffers more";
        const HeadParse parse = ParseRequestHead(c.buffered, limits);
        EXPECT_EQ(parse.status, c.status);
        if (c.status != HeadStatus::Complete) continue;
        EXPECT_EQ(parse.head.method, c.method);
        EXPECT_EQ(parse.head.path, c.path);
        EXPECT_EQ(parse.head.close, c.close);
        EXPECT_EQ(parse.head.bodyBytes, c.bodyBytes);
        EXPECT_EQ(parse.head.unreadBody, c.unreadBody);
        // headBytes runs up to and including the first CRLF CRLF, for example 21 + 4 = 25 for the
        // HTTP/1.0 case; in "body to skip" the three body bytes that follow are not counted in it.
        EXPECT_EQ(parse.head.headBytes, c.buffered.find("\r\n\r\n") + 4);
    }
}

// With two requests in one buffer, the parse stops at the first blank line: it reports /healthz
// and a headBytes of 25 (a 23-byte request line plus the 2-byte blank line), so the second
// request's bytes stay outside the head.
TEST(HttpRequestHeadTest, AHeadEndsAtItsBlankLineWhateverFollows) {
    const std::string first = "GET /healthz HTTP/1.1\r\n\r\n";
    const HeadParse parse = ParseRequestHead(first + "GET /metrics HTTP/1.1\r\n\r\n", HeadLimits{});
    ASSERT_EQ(parse.status, HeadStatus::Complete);
    EXPECT_EQ(parse.head.path, "/healthz");
    EXPECT_EQ(parse.head.headBytes, first.size());
}

}  // namespace
}  // namespace zentrav::metrics
