// The head of an HTTP/1.x request on the metrics port, parsed from what a
// connection has buffered so far. The caller never buffers more than
// HeadLimits::maxHeadBytes: a head that does not end within them, or that
// has too many header lines, is an error as soon as it shows, so a peer
// cannot make the service hold more than that per connection whatever it
// sends. Pure: no sockets, no clock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentrav::metrics {

struct HeadLimits {
    std::size_t maxHeadBytes = 8192;  // request line, header lines and the blank line
    int maxHeaderLines = 64;
    std::size_t maxBodyBytes = 4096;  // a body is skipped, never kept
};

enum class HeadStatus {
    Incomplete,      // more bytes may complete it
    Complete,        // head holds the request
    BadRequest,      // 400: not an HTTP/1.x request line, bare LF, bad Content-Length
    UriTooLong,      // 414: the request line alone fills the limit
    HeadTooLarge,    // 431: the head does not end within the limit
    TooManyHeaders,  // 431: more header lines than the limit
    BodyTooLarge,    // 413
};

struct RequestHead {
    std::string method;
    std::string path;         // percent-decoded, without the query
    bool close = false;       // "Connection: close" asked
    bool unreadBody = false;  // a chunked body: the connection ends after the answer
    std::size_t bodyBytes = 0;
    std::size_t headBytes = 0;  // bytes of the buffer up to the blank line
};

struct HeadParse {
    HeadStatus status = HeadStatus::Incomplete;
    RequestHead head;  // filled when Complete
};

[[nodiscard]] HeadParse ParseRequestHead(std::string_view buffered, const HeadLimits& limits);

}  // namespace zentrav::metrics
