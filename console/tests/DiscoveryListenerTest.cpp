// The UDP listener holds its port alone: a second listener on the same port
// is refused with "address in use", and a failed rebind keeps the old port.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QUdpSocket>

#include "TempRoot.h"
#include "console/DiscoveryListener.h"

using namespace zentrav::console;

namespace {

// Narrows the helper's int port to the quint16 that Bind takes.
quint16 FreePort() { return static_cast<quint16>(zentrav::testing::FreePort()); }

TEST(DiscoveryListener, SecondListenerOnThePortIsRefusedAsAddressInUse) {
    DiscoveryListener first;
    const quint16 port = FreePort();
    ASSERT_TRUE(first.Bind(port).ok);
    DiscoveryListener second;
    // The port is already held by `first`, so the bind fails with addressInUse set, and the
    // refused listener is left unbound.
    const BindResult refused = second.Bind(port);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.addressInUse) << refused.error.toStdString();
    EXPECT_FALSE(second.IsBound());
}

TEST(DiscoveryListener, FailedRebindKeepsTheOldPort) {
    DiscoveryListener holder;
    const quint16 taken = FreePort();
    ASSERT_TRUE(holder.Bind(taken).ok);
    DiscoveryListener listener;
    const quint16 mine = FreePort();
    ASSERT_TRUE(listener.Bind(mine).ok);
    // A bound listener that fails to rebind to a taken port keeps its old socket: it is still
    // bound, still on `mine`, and still receiving.
    EXPECT_FALSE(listener.Bind(taken).ok);
    EXPECT_TRUE(listener.IsBound());
    EXPECT_EQ(listener.Port(), mine);

    // Still receiving on the old port.
    QByteArray received;
    QObject::connect(&listener, &DiscoveryListener::datagramReceived,
                     [&](const QByteArray& datagram, const QString&) { received = datagram; });
    QUdpSocket sender;
    sender.writeDatagram(QByteArrayLiteral("hello"), QHostAddress::LocalHost, mine);
    // The datagram to the old port must arrive through datagramReceived within 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
    EXPECT_EQ(received, QByteArrayLiteral("hello"));
}

TEST(DiscoveryListener, ClosedPortIsFreeForTheService) {
    DiscoveryListener listener;
    const quint16 port = FreePort();
    ASSERT_TRUE(listener.Bind(port).ok);
    listener.Close();
    QUdpSocket service;
    // DontShareAddress makes this bind fail if any socket still held the port, so success shows
    // that Close released it.
    EXPECT_TRUE(service.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

}  // namespace

int main(int argc, char** argv) {
    // The sockets and QTest::qWaitFor need a Qt application object, so it is created before any
    // test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
