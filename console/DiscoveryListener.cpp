/*
 * Listens on one IPv4 UDP port and re-emits each valid datagram's payload with its sender address
 * as text. Bind makes a new socket first and swaps it in only when the bind succeeds, so a failed
 * rebind leaves the earlier socket listening. Close drops the socket and resets the port to 0.
 */
#include "console/DiscoveryListener.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace zentrav::console {

DiscoveryListener::~DiscoveryListener() { Close(); }

// On failure the caller learns through addressInUse whether the port was taken, as opposed to some
// other error.
BindResult DiscoveryListener::Bind(quint16 port) {
    auto* socket = new QUdpSocket(this);
    // DontShareAddress without ReuseAddressHint: no SO_REUSEADDR, which on
    // Linux would let two UDP sockets hold the same port.
    if (!socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        BindResult result;
        result.addressInUse = socket->error() == QAbstractSocket::AddressInUseError;
        result.error = socket->errorString();
        delete socket;
        return result;
    }
    Close();
    m_socket = socket;
    m_port = port;
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryListener::ReadPending);
    return {true, false, {}};
}

void DiscoveryListener::Close() {
    if (m_socket == nullptr) return;
    m_socket->close();
    delete m_socket;
    m_socket = nullptr;
    m_port = 0;
}

void DiscoveryListener::ReadPending() {
    // The null check ends the loop if a directly connected receiver of datagramReceived calls
    // Close.
    while (m_socket != nullptr && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (datagram.isValid()) emit datagramReceived(datagram.data(), datagram.senderAddress().toString());
    }
}

}  // namespace zentrav::console
