// The server list's rules without a window: the marks of the server nodes,
// which broadcast replies are listed, probing the rows of ./data/server.csv
// (all at once, results applied in file order), the add dialog's address
// parsing, and removing a server together with its slot.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleState.h"
#include "console/RemoteSession.h"
#include "core/Result.h"
#include "protocol/ServerEntry.h"

namespace zentrav::console {

// A server node's mark; the number is the node's image in the tree.
enum class ServerMark { Local = 5, Found = 6, FoundLoaded = 7, Added = 8, AddedLoaded = 9 };
[[nodiscard]] inline bool IsRemote(ServerMark mark) { return mark != ServerMark::Local; }
[[nodiscard]] inline bool IsAdded(ServerMark mark) {
    return mark == ServerMark::Added || mark == ServerMark::AddedLoaded;
}
[[nodiscard]] inline bool IsLoaded(ServerMark mark) {
    return mark == ServerMark::Local || mark == ServerMark::FoundLoaded || mark == ServerMark::AddedLoaded;
}
[[nodiscard]] ServerMark LoadedMark(ServerMark mark);
// What a mark's picture says, in words: the node's tooltip and the
// description a screen reader reads after the server's name (two nodes of
// one server, found and added, are otherwise heard alike).
[[nodiscard]] QString MarkDescription(ServerMark mark);

// A broadcast reply worth listing: a "Yes Here!" answer with an accepted
// version, from another address than the row listed last, while the list
// has room. Anything else (garbage included) gives nullopt.
[[nodiscard]] std::optional<protocol::ServerEntry> AcceptBroadcastReply(const QByteArray& datagram,
                                                                        const QString& sender,
                                                                        const RecordTable& found);

// Sends the discovery call to target:port from a free local port (with the
// broadcast permission, so 255.255.255.255 works).
[[nodiscard]] Status SendDiscoveryCall(const std::string& target, int port, const std::string& ownHostName);

// ./data/server.csv into servers (fields only when the file is missing).
[[nodiscard]] Status LoadServerTable(RecordTable& servers, const std::string& path);
[[nodiscard]] Status SaveServerTable(const RecordTable& servers, const std::string& path);

// "read ver" to every target at once (each with its own limit); results in
// the targets' order. A target that is a failure (a server table row whose
// address cannot name a server) is not tried and reads as a connection that
// failed with that text. Blocks: run it on a worker.
[[nodiscard]] std::vector<protocol::VersionResult> ProbeAll(
    const std::vector<Result<protocol::ClientOptions>>& targets);

struct ProbeOutcome {
    std::vector<int> listedRows;  // new rows of the found list (mark added), in file order
    QStringList unreachable;      // "サーバ名\t<name>\r\nIPアドレス\t<address>" per removed row
};
// Applies the probes of the server table's rows in file order: an accepted
// version lists the service (while the list has room), an older one is left
// out and keeps its row, no complete reply removes the row.
[[nodiscard]] ProbeOutcome ApplyProbes(RecordTable& servers, RecordTable& found,
                                       const std::vector<protocol::VersionResult>& results);
// The one message for the rows removed by a search (empty when none).
[[nodiscard]] QString UnreachableText(const QStringList& unreachable);

// The add dialog's four fields: digits only (blanks removed), each 0-255.
[[nodiscard]] std::optional<std::string> ParseAddressParts(const QStringList& parts);
[[nodiscard]] bool ServerTableHolds(const RecordTable& servers, const std::string& address);

// Removes slot's found row and the server table's row of its address; the
// slots after it move down with their tables. Returns the new selected
// service: one less when it was after the removed slot, 0 when it was the
// removed one.
[[nodiscard]] int RemoveServer(ConsoleState& state, int slot);

}  // namespace zentrav::console
