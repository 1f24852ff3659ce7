/*
 * Checks the discovery datagrams. A call is "host|call name" and an answer is "host|Yes
 * Here!|quoted version", each encrypted whole with the shared ProtectionKey. Parsing decrypts,
 * accepts either product's call name, and gives nothing for anything else.
 */
#include <gtest/gtest.h>

#include "core/protection.h"
#include "protocol/DiscoveryDatagram.h"

namespace zentrav::protocol {
namespace {

TEST(DiscoveryDatagramTest, RequestCarriesHostAndCallName) {
    const std::string datagram = BuildDiscoveryRequest("console1");
    EXPECT_EQ(DecryptStr(datagram, ProtectionKey()).value(), "console1|ZentravAS Server Call");
    EXPECT_EQ(ParseDiscoveryRequest(datagram), std::optional<std::string>("console1"));
    EXPECT_EQ(ParseDiscoveryRequest(BuildDiscoveryRequest("winpc", DiscoveryCallSibling)),
              std::optional<std::string>("winpc"))
        << "the sibling product's call is answered too";
    // A call text that is neither known name is ignored, even though it decrypts.
    EXPECT_FALSE(ParseDiscoveryRequest(BuildDiscoveryRequest("pc", "Who is there")));
    EXPECT_FALSE(ParseDiscoveryRequest("garbage!")) << "undecryptable datagrams get no answer";
    // With no '|', the whole text is taken as the call name and the host name comes back empty.
    EXPECT_EQ(ParseDiscoveryRequest(EncryptStr("ZentravAS Server Call", ProtectionKey()).value()),
              std::optional<std::string>(""))
        << "a call without a host name is still a call";
}

TEST(DiscoveryDatagramTest, ReplyCarriesTheQuotedVersion) {
    const std::string datagram = BuildDiscoveryReply("svc1", "Zentrav Advanced Server 3.02");
    EXPECT_EQ(DecryptStr(datagram, ProtectionKey()).value(),
              "svc1|Yes Here!|\"Zentrav Advanced Server 3.02\"");
    const auto reply = ParseDiscoveryReply(datagram);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hostName, "svc1");
    // The version comes back without its comma-text quotes.
    EXPECT_EQ(reply->versionText, "Zentrav Advanced Server 3.02");
    EXPECT_FALSE(ParseDiscoveryReply(BuildDiscoveryRequest("pc"))) << "a call is not an answer";
}

}  // namespace
}  // namespace zentrav::protocol
