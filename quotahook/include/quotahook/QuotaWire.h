// The local request by which zentrav-samba-quota asks the service for the
// figures of one path: one line each way on a Unix stream socket, one request
// per connection.
//
//   request  "user <uid> <path>\n" | "group <gid> <path>\n" | "share <path>\n"
//   reply    "entry <usage> <warning> <maximum> <enforced 0|1>\n"  (bytes)
//            "none\n"    no entry applies (or the caller may not ask)
//
// The path is absolute and normalised (NormalisePath), so it holds no line
// feed; "share" asks whether quotas are on for a share (Samba's volume-wide
// query), answered as "entry 0 0 0 <enforced>" or "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quotahook/CoveringEntry.h"

namespace zentrav::quotahook {

// The default socket of the service and the helper; the helper takes another
// from the environment variable QuotaSocketVariable (smbd passes its own
// environment on to the hooks).
inline constexpr std::string_view DefaultQuotaSocket = "/run/zentrav-quota.sock";
inline constexpr const char* QuotaSocketVariable = "ZENTRAV_QUOTA_SOCKET";

// A request line is never longer: the longest path and the words around it.
inline constexpr std::size_t MaxRequestBytes = 4096 + 64;

enum class QueryKind { User, Group, Share };

struct QuotaRequest {
    QueryKind kind = QueryKind::User;
    std::uint32_t id = 0;  // uid or gid; unused for Share
    std::string path;      // normalised
    friend bool operator==(const QuotaRequest&, const QuotaRequest&) = default;
};

struct QuotaReply {
    std::optional<EntryFigures> entry;  // path and owner are not sent back
};

// The line with its line feed; nothing when the path does not normalise.
[[nodiscard]] std::optional<std::string> FormatRequest(const QuotaRequest& request);
// line without its line feed.
[[nodiscard]] std::optional<QuotaRequest> ParseRequest(std::string_view line);

[[nodiscard]] std::string FormatReply(const QuotaReply& reply);
[[nodiscard]] std::optional<QuotaReply> ParseReply(std::string_view line);

}  // namespace zentrav::quotahook
