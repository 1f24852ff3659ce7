/*
 * Helpers behind the server search: they turn broadcast replies into found entries, send the
 * discovery broadcast, load and save the saved-server table, probe saved servers and fold the
 * probe results into the found-services table. Two tables are shared. The found table's rows map
 * to display slots (row = slot + 1) and are kept to ServiceSlotCount. The saved-server table is
 * matched by its address column. Both tables count rows from 1. ApplyProbes pairs each result with
 * a saved row by position, so results must come in the order of the rows their targets were built
 * from.
 */
#include "console/ServerList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "console/BackgroundWork.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "protocol/DiscoveryDatagram.h"
#include "protocol/Protocol.h"

namespace zentrav::console {
namespace {

// Qt text and the std::string bytes used by the protocol and tables convert through UTF-8 in both
// directions.
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }
QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The column number is looked up by field name on every call, so a caller needs no column indices.
std::string CellOf(const RecordTable& table, std::string_view field, int row) {
    return table.GetCell(table.FieldNumber(field), row);
}

}  // namespace

// Found becomes FoundLoaded and Added becomes AddedLoaded; Local and marks that are already loaded
// come back unchanged.
ServerMark LoadedMark(ServerMark mark) {
    switch (mark) {
        case ServerMark::Found:
            return ServerMark::FoundLoaded;
        case ServerMark::Added:
            return ServerMark::AddedLoaded;
        default:
            return mark;
    }
}

// Gives the label shown for each of the five marks; any other value falls through to an empty
// QString.
QString MarkDescription(ServerMark mark) {
    switch (mark) {
        case ServerMark::Local:
            return QStringLiteral("このコンピュータのサーバ（読込済み）");
        case ServerMark::Found:
            return QStringLiteral("検索で見つかったサーバ");
        case ServerMark::FoundLoaded:
            return QStringLiteral("検索で見つかったサーバ（読込済み）");
        case ServerMark::Added:
            return QStringLiteral("追加したサーバ");
        case ServerMark::AddedLoaded:
            return QStringLiteral("追加したサーバ（読込済み）");
    }
    return {};
}

// Returns an entry only for a reply worth listing: the found table must have room, the datagram
// must parse with the sender as its address, and its version text must be accepted.
std::optional<protocol::ServerEntry> AcceptBroadcastReply(const QByteArray& datagram, const QString& sender,
                                                          const RecordTable& found) {
    if (found.RowCount() >= ServiceSlotCount) return std::nullopt;
    Result<protocol::ServerEntry> server = protocol::ServerEntryFromDiscoveryReply(
        std::string_view(datagram.constData(), static_cast<std::size_t>(datagram.size())), ToBytes(sender));
    if (!server || !protocol::AcceptedVersion(server.value().versionText)) return std::nullopt;
    // Only the last found row is compared, so a reply repeating the previous one's address is
    // dropped. With an empty table there is no last row to read, hence the RowCount check first.
    if (found.RowCount() > 0 && FoundRowAt(found, found.RowCount()).address == server.value().address)
        return std::nullopt;
    return std::move(server).value();
}

// Sends one IPv4 UDP discovery request to target:port, which may be a broadcast address; any
// replies come in elsewhere (ServerSearch::OnDatagram).
Status SendDiscoveryCall(const std::string& target, int port, const std::string& ownHostName) {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Failure(std::strerror(errno));
    // SO_BROADCAST is what lets sendto go to a broadcast address; without it the kernel refuses
    // that send.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 1 only for a dotted IPv4 address, so host names are refused here rather
    // than looked up.
    if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1)
        return Failure("Not an IPv4 address: " + target);
    // The request carries the console's own host name.
    const std::string call = protocol::BuildDiscoveryRequest(ownHostName);
    if (::sendto(fd.get(), call.data(), call.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0)
        return Failure(std::strerror(errno));
    return Status::Success();
}

// Rebuilds the saved-server table from the file at path. A missing file (ENOENT) is not an error
// and leaves an empty table. Any other read failure still defines the server fields, so callers
// get a usable empty table along with the Failure.
Status LoadServerTable(RecordTable& servers, const std::string& path) {
    servers.Clear();
    SetUpPlainCsvTable(servers);
    const Result<std::string> bytes = ReadWholeFile(path);
    // errno is consulted only after a failed read, to tell a file that is absent from one that
    // cannot be read.
    if (bytes.ok()) {
        servers.LoadFromText(bytes.value());
    } else if (errno != ENOENT) {
        DefineFields(servers, ServerFields);
        return Failure("Cannot read " + path);
    }
    for (const std::string_view field : ServerFields)
        if (servers.FieldNumber(field) == 0) servers.AddField(std::string(field));
    // By here every ServerFields column exists: fields absent from the file's header were appended
    // by the loop above, so later CellOf lookups by field name find a column.
    servers.First();
    return Status::Success();
}

// The whole table is written as text in a single WriteFiles call with one path.
Status SaveServerTable(const RecordTable& servers, const std::string& path) {
    return WriteFiles({{path, servers.SaveToText()}});
}

// Probes every target through EachAtOnce and keeps one result per target. A target that could not
// be built becomes a ConnectFailed result carrying its error, so it is treated like a server that
// did not answer.
std::vector<protocol::VersionResult> ProbeAll(const std::vector<Result<protocol::ClientOptions>>& targets) {
    return EachAtOnce(targets, [](const Result<protocol::ClientOptions>& target) {
        if (target) return ProbeVersion(target.value());
        protocol::VersionResult refused;
        refused.status = protocol::ExchangeStatus::ConnectFailed;
        refused.error = target.error();
        return refused;
    });
}

// Walks the probe results alongside the saved rows, starting at row 1. Servers that did not answer
// are recorded in unreachable and deleted from the saved table. Those with an accepted version are
// appended to the found table while slots remain. Their new found-row numbers go to listedRows.
ProbeOutcome ApplyProbes(RecordTable& servers, RecordTable& found,
                         const std::vector<protocol::VersionResult>& results) {
    ProbeOutcome outcome;
    int row = 1;
    for (const protocol::VersionResult& result : results) {
        // There may be fewer saved rows than results after deletions; the loop also ends when
        // results run out, leaving later rows untouched.
        if (row > servers.RowCount()) break;
        const std::string name = CellOf(servers, fields::server::ServerName, row);
        const std::string address = CellOf(servers, fields::server::Address, row);
        if (!result.Complete()) {
            outcome.unreachable
                << QStringLiteral("サーバ名\t%1\r\nIPアドレス\t%2").arg(FromBytes(name), FromBytes(address));
            // row is not advanced after a deletion: the next row shifts up into this number and
            // pairs with the next result. With rows A, B, C and A unreachable, the second result
            // is read against B, now at row 1.
            servers.DeleteRow(row);
            continue;
        }
        // A reachable server with an unaccepted version, or one arriving when the found table is
        // full, stays saved but is not listed.
        if (protocol::AcceptedVersion(result.versionText) && found.RowCount() < ServiceSlotCount) {
            // The name the server reports wins; the saved name is used only when that reply name
            // is empty.
            AppendFoundRow(found, {result.peerHostName.empty() ? name : result.peerHostName, address,
                                   result.versionText});
            outcome.listedRows.push_back(found.RowCount());
        }
        ++row;
    }
    return outcome;
}

// An empty list gives an empty text. Otherwise a heading line is followed by each entry, with CRLF
// between them.
QString UnreachableText(const QStringList& unreachable) {
    if (unreachable.isEmpty()) return {};
    return QStringLiteral("リモートサーバとの接続ができませんでした。\r\n") +
           unreachable.join(QStringLiteral("\r\n"));
}

std::optional<std::string> ParseAddressParts(const QStringList& parts) {
    if (parts.size() != 4) return std::nullopt;
    QStringList numbers;
    for (QString part : parts) {
        part.remove(QLatin1Char(' '));
        if (part.isEmpty() || part.size() > 3) return std::nullopt;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int value = part.toInt();
        if (value > 255) return std::nullopt;
        numbers << QString::number(value);
    }
    return ToBytes(numbers.join(QLatin1Char('.')));
}

// Linear scan comparing the address cell byte for byte; an empty table holds nothing.
bool ServerTableHolds(const RecordTable& servers, const std::string& address) {
    for (int row = 1; row <= servers.RowCount(); ++row)
        if (CellOf(servers, fields::server::Address, row) == address) return true;
    return false;
}

// Removes the server in found slot slot (0-based, found row slot + 1) from both tables and from
// the state's slots. Returns the selection to keep: 0 when the removed slot was selected,
// otherwise the old selection shifted down past the gap.
int RemoveServer(ConsoleState& state, int slot) {
    RecordTable& found = state.FoundServices();
    RecordTable& servers = state.ServerTable();
    // The address is read before the found row is deleted, since it is the key for the saved
    // table.
    const std::string address = FoundRowAt(found, slot + 1).address;
    // Only the first saved row with that address is deleted.
    for (int row = 1; row <= servers.RowCount(); ++row) {
        if (CellOf(servers, fields::server::Address, row) == address) {
            servers.DeleteRow(row);
            break;
        }
    }
    found.DeleteRow(slot + 1);
    state.RemoveSlot(slot);
    const int selected = state.SelectedService();
    if (selected == slot) return 0;
    // With slot 1 removed, a selection of 3 becomes 2, and a selection of 0 stays 0.
    return selected > slot ? selected - 1 : selected;
}

}  // namespace zentrav::console
