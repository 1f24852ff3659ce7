/*
 * Picks the IPv4 address the console reports for its own host. OwnIPv4Address turns each Qt
 * network interface into InterfaceFacts: whether it is up and running, whether it is loopback, and
 * its non-loopback IPv4 strings. FirstUsableIPv4 then takes the first address of the first
 * interface that is up, is not loopback and has an address, and falls back to 127.0.0.1.
 */
#include "console/HostFacts.h"

#include <QNetworkInterface>

namespace zentrav::console {

QString FirstUsableIPv4(const QList<InterfaceFacts>& interfaces) {
    for (const InterfaceFacts& facts : interfaces) {
        if (!facts.up || facts.loopback || facts.ipv4Addresses.isEmpty()) continue;
        return facts.ipv4Addresses.front();
    }
    // The fallback is also returned for an empty list, so callers always get an address string.
    return QStringLiteral("127.0.0.1");
}

QString OwnIPv4Address() {
    QList<InterfaceFacts> interfaces;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        InterfaceFacts facts;
        const auto flags = interface.flags();
        // Being up is not enough: an interface that is up but not running is skipped as well.
        facts.up = flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        facts.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                facts.ipv4Addresses.append(address.toString());
        }
        interfaces.append(facts);
    }
    return FirstUsableIPv4(interfaces);
}

}  // namespace zentrav::console
