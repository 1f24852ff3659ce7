// The console's UDP socket on the administration port (0.0.0.0:port). It
// receives the discovery replies, and holding the port is also what keeps a
// second console (or the local service) from running beside this one: the
// socket is bound without address sharing, so a second bind of the port
// fails with "address in use" instead of silently sharing it.
//
// Lives on the window thread; datagrams arrive through the event loop.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QUdpSocket;

namespace zentrav::console {

struct BindResult {
    bool ok = false;
    bool addressInUse = false;  // the port is held by another socket
    QString error;
};

class DiscoveryListener : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DiscoveryListener() override;

    // Binds the port. When a socket is bound already it stays bound until
    // the new one is: a failed rebind keeps the old port.
    [[nodiscard]] BindResult Bind(quint16 port);
    void Close();
    [[nodiscard]] bool IsBound() const { return m_socket != nullptr; }
    [[nodiscard]] quint16 Port() const { return m_port; }

signals:
    void datagramReceived(const QByteArray& datagram, const QString& senderAddress);

private:
    void ReadPending();

    QUdpSocket* m_socket = nullptr;
    quint16 m_port = 0;
};

}  // namespace zentrav::console
