/*
 * Runs one search for servers as a small phase machine. Start broadcasts a discovery request and
 * enters the collecting phase, during which OnDatagram lists each accepted reply. A single-shot
 * timer then calls FinishCollecting, which reloads the saved-server table and probes as many saved
 * servers as there are free slots through RunInBackground. Its completion callback applies the
 * results and reports removals. Every path out of FinishCollecting ends in Finish, which returns
 * to Idle and emits finished, so another search can then start.
 */
#include "console/ServerSearch.h"

#include <QTimer>
#include <optional>
#include <utility>
#include <vector>

#include "console/BackgroundWork.h"
#include "console/ConsoleState.h"
#include "core/records.h"
#include "protocol/ServerEntry.h"

namespace zentrav::console {

namespace {

QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ServerSearch::ServerSearch(ConsoleState& state, QObject* parent) : QObject(parent), m_state(state) {}

// Start reads both values, so they take effect from the next search.
void ServerSearch::SetDiscovery(std::string broadcastAddress, std::chrono::milliseconds collectTime) {
    m_broadcastAddress = std::move(broadcastAddress);
    m_collectTime = collectTime;
}

bool ServerSearch::Start() {
    // A search already under way is left alone and the caller learns it was refused.
    if (IsSearching()) return false;
    m_phase = Phase::Collecting;
    (void)SendDiscoveryCall(m_broadcastAddress, m_state.Port(), m_state.OwnHostName().toStdString());
    QTimer::singleShot(m_collectTime, this, &ServerSearch::FinishCollecting);
    return true;
}

void ServerSearch::OnDatagram(const QByteArray& datagram, const QString& sender) {
    // Replies arriving after the collecting phase are dropped.
    if (!IsCollecting()) return;
    RecordTable& found = m_state.FoundServices();
    const std::optional<protocol::ServerEntry> server = AcceptBroadcastReply(datagram, sender, found);
    if (!server) return;
    // Row and slot together; the listener shows the node.
    AppendFoundRow(found, *server);
    // The signal carries the new found-row number, which is its slot + 1.
    emit serviceListed(found.RowCount(), ServerMark::Found);
}

void ServerSearch::FinishCollecting() {
    m_phase = Phase::Probing;
    RecordTable& servers = m_state.ServerTable();
    // If the saved table cannot be read, no probing happens and the search ends at once.
    if (const Status loaded = LoadServerTable(servers, m_state.DataPath(paths::Server)); !loaded.ok()) {
        emit serverTableFailed(FromBytes(loaded.error()));
        Finish();
        return;
    }
    // A row whose address cannot name a server goes the way of a server
    // that does not answer, without a name look-up.
    std::vector<Result<protocol::ClientOptions>> targets;
    // Only free slots are worth probing: with 3 slots left, only the first 3 saved rows get
    // targets.
    const int room = ServiceSlotCount - m_state.FoundServices().RowCount();
    for (int row = 1; row <= servers.RowCount() && static_cast<int>(targets.size()) < room; ++row) {
        const Result<protocol::ServerEntry> server = protocol::ServerEntryFromRow(servers, row);
        if (!server) {
            targets.emplace_back(Failure(server.error()));
            continue;
        }
        targets.emplace_back(protocol::ConnectionTo(server.value(), m_state.Port(),
                                                    m_state.OwnHostName().toStdString(), SearchProbeLimit));
    }
    // targets is captured by copy, so the background work holds its own list.
    RunInBackground(
        *this, [targets] { return ProbeAll(targets); },
        [this](const std::vector<protocol::VersionResult>& results) {
            const ProbeOutcome outcome = ApplyProbes(m_state.ServerTable(), m_state.FoundServices(), results);
            for (const int row : outcome.listedRows) emit serviceListed(row, ServerMark::Added);
            // The saved table is written back only when rows were removed, and a save error is
            // appended to the same message.
            if (!outcome.unreachable.isEmpty()) {
                const Status saved = SaveServerTable(m_state.ServerTable(), m_state.DataPath(paths::Server));
                QString text = UnreachableText(outcome.unreachable);
                if (!saved.ok()) text += QStringLiteral("\r\n") + FromBytes(saved.error());
                emit unreachableRemoved(text);
            }
            Finish();
        });
}

void ServerSearch::Finish() {
    m_phase = Phase::Idle;
    emit finished();
}

}  // namespace zentrav::console
