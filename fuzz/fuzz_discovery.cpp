// Discovery datagrams reach the service from anyone on the network: any
// datagram is handled without fault, only the two call names get an answer,
// and the answer (built as the service builds it) parses back on the console
// side to the host name and version sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "core/protection.h"
#include "protocol/CommaText.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Protocol.h"

using namespace zentrav;
using namespace zentrav::protocol;
using zentrav::fuzz::Show;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string host = provider.ConsumeRandomLengthString(32);
    const std::string name = provider.ConsumeRandomLengthString(32);
    const std::string datagram = provider.ConsumeRemainingBytesAsString();

    // Raw bytes, on both sides.
    const auto call = ParseDiscoveryRequest(datagram);
    if (call) {
        const Line line = SplitLine(DecryptStr(datagram, ProtectionKey()).value_or({}));
        FUZZ_CHECK(line.request == DiscoveryCall || line.request == DiscoveryCallSibling, Show(datagram));
    }
    (void)ParseDiscoveryReply(datagram);

    // The same bytes as the plain text of a datagram.
    const std::string sealed = EncryptStr(datagram, ProtectionKey()).value_or({});
    const auto sealedCall = ParseDiscoveryRequest(sealed);
    const Line plain = SplitLine(datagram);
    const bool isCall = plain.request == DiscoveryCall || plain.request == DiscoveryCallSibling;
    FUZZ_CHECK(sealedCall.has_value() == isCall, Show(datagram));
    if (isCall) FUZZ_CHECK(*sealedCall == plain.hostName, Show(datagram));

    // A request built by a console is recognised with its host name when
    // neither text holds a "|".
    if (host.find('|') == std::string::npos && name.find('|') == std::string::npos) {
        const auto request = ParseDiscoveryRequest(BuildDiscoveryRequest(host, name));
        FUZZ_CHECK(request.has_value() == (name == DiscoveryCall || name == DiscoveryCallSibling),
                   Show(host) + " / " + Show(name));
        if (request) FUZZ_CHECK(*request == host, Show(host));

        // The reply carries any version text without "|" or 0x00.
        if (name.find('\0') == std::string::npos) {
            const auto reply = ParseDiscoveryReply(BuildDiscoveryReply(host, name));
            FUZZ_CHECK(reply.has_value(), Show(host) + " / " + Show(name));
            FUZZ_CHECK(reply->hostName == host, Show(host));
            const auto cells = ParseCommaText(EncodeCommaText({name}));
            FUZZ_CHECK(reply->versionText == cells.front(), Show(name) + " -> " + Show(reply->versionText));
        }
    }
    return 0;
}
