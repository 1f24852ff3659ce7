// Discovery datagrams on the UDP port of the service (same number as TCP).
//
// Request: EncryptStr(own host name + "|" + "ZentravAS Server Call"); the
// sibling product's name "OskavelAS Server Call" is answered the same way.
// Reply:   EncryptStr(service host name + "|Yes Here!|" + comma text of the
// one-item list holding the version text). No line end in either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrav::protocol {

inline constexpr std::string_view DiscoveryCall = "ZentravAS Server Call";
inline constexpr std::string_view DiscoveryCallSibling = "OskavelAS Server Call";
inline constexpr std::string_view DiscoveryAnswer = "Yes Here!";

[[nodiscard]] std::string BuildDiscoveryRequest(std::string_view ownHostName,
                                                std::string_view requestName = DiscoveryCall);
// The sender's host name when the datagram is one of the two calls.
[[nodiscard]] std::optional<std::string> ParseDiscoveryRequest(std::string_view datagram);

[[nodiscard]] std::string BuildDiscoveryReply(std::string_view ownHostName, std::string_view versionText);
struct DiscoveryReplyText {
    std::string hostName;
    std::string versionText;  // first cell of the payload's comma text
};
// Empty unless the datagram decrypts to a "Yes Here!" answer.
[[nodiscard]] std::optional<DiscoveryReplyText> ParseDiscoveryReply(std::string_view datagram);

}  // namespace zentrav::protocol
