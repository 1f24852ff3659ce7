// Facts about the console's own host that its pages and the server list show.
#pragma once

#include <QList>
#include <QString>

namespace zentrav::console {

// One network interface as the own-address rule sees it.
struct InterfaceFacts {
    bool up = false;
    bool loopback = false;
    QList<QString> ipv4Addresses;  // dotted form, in the system's order
};

// The first IPv4 address of the first interface that is up and not the
// loopback; "127.0.0.1" when there is none.
[[nodiscard]] QString FirstUsableIPv4(const QList<InterfaceFacts>& interfaces);
// The rule applied to this host's interfaces.
[[nodiscard]] QString OwnIPv4Address();

}  // namespace zentrav::console
