// The own address: the first IPv4 address of the first interface that is up
// and not the loopback.
#include <gtest/gtest.h>

#include "console/HostFacts.h"

using namespace zentrav::console;

namespace {

TEST(HostFacts, FirstUsableIPv4) {
    const InterfaceFacts loopback{true, true, {QStringLiteral("127.0.0.1")}};
    const InterfaceFacts down{false, false, {QStringLiteral("10.0.0.9")}};
    const InterfaceFacts noAddress{true, false, {}};
    const InterfaceFacts lan{true, false, {QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.21")}};
    const InterfaceFacts second{true, false, {QStringLiteral("172.16.0.2")}};
    struct Case {
        const char* name;
        QList<InterfaceFacts> interfaces;
        const char* expected;
    };
    const Case cases[] = {
        {"none", {}, "127.0.0.1"},
        {"loopback only", {loopback}, "127.0.0.1"},
        {"loopback and a down interface", {loopback, down}, "127.0.0.1"},
        {"skips loopback, down and address-less", {loopback, down, noAddress, lan, second}, "192.168.1.20"},
        {"first of the first", {second, lan}, "172.16.0.2"},
    };
    // Each case's name is streamed into the failure message, so a failing row is named in the
    // output.
    for (const Case& c : cases)
        EXPECT_EQ(FirstUsableIPv4(c.interfaces), QString::fromLatin1(c.expected)) << c.name;
}

// The real host's interfaces decide the value, so only its form is checked: exactly four
// dot-separated parts, each a decimal number from 0 to 255.
TEST(HostFacts, OwnAddressIsADottedIPv4Address) {
    const QStringList parts = OwnIPv4Address().split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 4);
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        EXPECT_TRUE(ok && value >= 0 && value <= 255) << part.toStdString();
    }
}

}  // namespace
