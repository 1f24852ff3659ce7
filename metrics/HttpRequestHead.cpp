/*
 * Parses an HTTP/1.x request head from the bytes buffered so far, keeping no state between calls,
 * so it can be called again as more bytes arrive. ParseRequestHead walks CRLF-ended lines: the
 * first goes to ParseRequestLine, each later one to TakeHeader, until an empty line completes the
 * head. Any status but Complete returns an empty RequestHead.
 */
#include "metrics/HttpRequestHead.h"

#include <algorithm>
#include <array>

#include "core/WholeNumber.h"

namespace zentrav::metrics {
namespace {

// The methods an HTTP/1.1 server knows; others are a bad request, these
// are answered (404 unless GET or HEAD of a served path).
constexpr std::array<std::string_view, 9> kMethods = {"GET",     "HEAD",  "POST",  "PUT",    "DELETE",
                                                      "OPTIONS", "PATCH", "TRACE", "CONNECT"};

bool SameText(std::string_view a, std::string_view b) {
    // Sets bit 0x20 on both sides before comparing, so 'C' (0x43) matches 'c' (0x63); lengths must
    // match first.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string DecodedPath(std::string_view target) {
    // The query is cut off before decoding, so "/metrics?x=1" yields "/metrics".
    target = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded ("/a%2Fb" gives "/a/b"); "%zz" or a '%'
        // too near the end is copied as it stands.
        if (target[i] == '%' && i + 2 < target.size() && HexDigit(target[i + 1]) >= 0 &&
            HexDigit(target[i + 2]) >= 0) {
            path += static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
            i += 2;
        } else {
            path += target[i];
        }
    }
    return path;
}

// "METHOD SP target SP HTTP/1.x"
bool ParseRequestLine(std::string_view line, RequestHead& head) {
    const auto first = line.find(' ');
    // A line with fewer than two spaces has no second space and is refused.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) return false;
    // Two adjacent spaces leave an empty target, and a space inside the target pushes text into
    // the version; both are refused here.
    if (target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) return false;
    head.method = std::string(method);
    head.path = DecodedPath(target);
    return true;
}

// False for a header that makes the request bad.
bool TakeHeader(std::string_view line, const HeadLimits& limits, RequestHead& head, HeadStatus& status) {
    const auto colon = line.find(':');
    // A line without a colon is skipped rather than refused.
    if (colon == std::string_view::npos) return true;  // not a header: ignored
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (SameText(name, "Connection")) {
        // Once any Connection header says close, later ones cannot clear it.
        head.close = head.close || SameText(value, "close");
    } else if (SameText(name, "Content-Length")) {
        const auto bytes = ParseWholeNumber(value, WholeNumberRule{WholeNumberRule::Blanks::Refused, false, 0,
                                                                   static_cast<std::int64_t>(1) << 40});
        // A value the number rule refuses makes the whole request bad.
        if (!bytes) {
            status = HeadStatus::BadRequest;
            return false;
        }
        if (static_cast<std::size_t>(*bytes) > limits.maxBodyBytes) {
            status = HeadStatus::BodyTooLarge;
            return false;
        }
        // With several Content-Length headers, the last accepted one sets bodyBytes.
        head.bodyBytes = static_cast<std::size_t>(*bytes);
    } else if (SameText(name, "Transfer-Encoding")) {
        // Any coding other than identity marks a body this parser cannot measure.
        head.unreadBody = head.unreadBody || !SameText(value, "identity");
    }
    return true;
}

}  // namespace

HeadParse ParseRequestHead(std::string_view buffered, const HeadLimits& limits) {
    HeadParse parse;
    RequestHead& head = parse.head;
    std::size_t start = 0;
    int headerLines = 0;
    bool requestLine = true;
    while (true) {
        const auto end = buffered.find('\n', start);
        if (end == std::string_view::npos) break;
        // Every line must end in CRLF; a bare LF makes the request bad.
        if (end == start || buffered[end - 1] != '\r') return {HeadStatus::BadRequest, {}};
        const std::string_view line = buffered.substr(start, end - 1 - start);
        start = end + 1;
        if (requestLine) {
            if (!ParseRequestLine(line, head)) return {HeadStatus::BadRequest, {}};
            requestLine = false;
            continue;
        }
        if (line.empty()) {
            // Offset just past the blank line, so the caller can erase exactly the head: "GET /
            // HTTP/1.1\r\n\r\n" gives 18.
            head.headBytes = start;
            parse.status = HeadStatus::Complete;
            return parse;
        }
        // Only header lines count; the request line does not.
        if (++headerLines > limits.maxHeaderLines) return {HeadStatus::TooManyHeaders, {}};
        // Stays Incomplete unless TakeHeader refuses the header and sets a reason.
        HeadStatus bad = HeadStatus::Incomplete;
        if (!TakeHeader(line, limits, head, bad)) return {bad, {}};
    }
    // No blank line has arrived and the buffer has reached the limit: without a full request line
    // this is UriTooLong, otherwise HeadTooLarge.
    if (buffered.size() >= limits.maxHeadBytes)
        return {requestLine ? HeadStatus::UriTooLong : HeadStatus::HeadTooLarge, {}};
    return {HeadStatus::Incomplete, {}};
}

}  // namespace zentrav::metrics
