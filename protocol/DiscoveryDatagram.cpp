/*
 * Builds and parses the encrypted discovery call and reply, each one datagram holding a single
 * host|request or host|request|payload line with no line end.
 */
#include "protocol/DiscoveryDatagram.h"

#include "core/protection.h"
#include "protocol/CommaText.h"
#include "protocol/Protocol.h"

namespace zentrav::protocol {

std::string BuildDiscoveryRequest(std::string_view ownHostName, std::string_view requestName) {
    // An encryption failure yields an empty datagram.
    return EncryptStr(JoinLine(ownHostName, requestName), ProtectionKey()).value_or({});
}

std::optional<std::string> ParseDiscoveryRequest(std::string_view datagram) {
    // Data without the Base64 shape is rejected before decryption is tried; either call name is
    // accepted.
    if (!LooksProtected(datagram)) return std::nullopt;
    const Line line = SplitLine(DecryptStr(datagram, ProtectionKey()).value_or({}));
    if (line.request != DiscoveryCall && line.request != DiscoveryCallSibling) return std::nullopt;
    return line.hostName;
}

std::string BuildDiscoveryReply(std::string_view ownHostName, std::string_view versionText) {
    return EncryptStr(JoinLine(ownHostName, DiscoveryAnswer, EncodeCommaText({std::string(versionText)})),
                      ProtectionKey())
        .value_or({});
}

std::optional<DiscoveryReplyText> ParseDiscoveryReply(std::string_view datagram) {
    if (!LooksProtected(datagram)) return std::nullopt;
    const Line line = SplitLine(DecryptStr(datagram, ProtectionKey()).value_or({}));
    if (line.request != DiscoveryAnswer) return std::nullopt;
    const auto cells = ParseCommaText(line.payload);
    // The version is the first comma-text cell, or empty when there are none.
    return DiscoveryReplyText{line.hostName, cells.empty() ? std::string() : cells.front()};
}

}  // namespace zentrav::protocol
