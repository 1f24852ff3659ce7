// The server search without a window: the discovery call, the replies
// listed while the collect time runs, then the rows of ./data/server.csv
// probed on a worker and applied in file order. The window starts it, lists
// what it announces and says what it reports; it holds none of its state.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <string>

#include "console/ServerList.h"

namespace zentrav::console {

class ConsoleState;

// How long a search lists broadcast replies.
inline constexpr std::chrono::milliseconds DiscoveryCollectTime{3000};

class ServerSearch : public QObject {
    Q_OBJECT

public:
    explicit ServerSearch(ConsoleState& state, QObject* parent = nullptr);

    // Where the discovery call goes and how long replies are listed
    // (255.255.255.255 and 3 s unless set).
    void SetDiscovery(std::string broadcastAddress, std::chrono::milliseconds collectTime);
    [[nodiscard]] const std::string& BroadcastAddress() const { return m_broadcastAddress; }

    [[nodiscard]] bool IsSearching() const { return m_phase != Phase::Idle; }
    [[nodiscard]] bool IsCollecting() const { return m_phase == Phase::Collecting; }

    // Sends the discovery call and collects replies; the found list is
    // expected to hold the own host alone. False, and nothing done, while a
    // search runs. A network without a broadcast route just finds nobody.
    bool Start();

    // A datagram on the console's port: listed while collecting, else ignored.
    void OnDatagram(const QByteArray& datagram, const QString& sender);

signals:
    // A new row of the found list, to be shown with mark.
    void serviceListed(int row, ServerMark mark);
    // The server table could not be read (its error); no row was probed.
    void serverTableFailed(const QString& error);
    // Rows that gave no complete reply were removed from the server table
    // and the table saved; text is the message for the user (with the
    // save's error when that failed too).
    void unreachableRemoved(const QString& text);
    // The search is over: every service it found is listed.
    void finished();

private:
    enum class Phase { Idle, Collecting, Probing };

    void FinishCollecting();
    void Finish();

    ConsoleState& m_state;
    std::string m_broadcastAddress = "255.255.255.255";
    std::chrono::milliseconds m_collectTime = DiscoveryCollectTime;
    Phase m_phase = Phase::Idle;
};

}  // namespace zentrav::console
