/*
 * Converts a server's three texts (host name, address, version text) between the server table's
 * rows, discovery reply datagrams and the options of one client exchange. Rows enter through
 * ServerEntryFromRow and replies through ServerEntryFromDiscoveryReply, AppendServerRow writes an
 * entry back as a new row, and ConnectionTo turns an entry into ClientOptions. CheckServerAddress
 * screens a row's address by length and byte set, and its reason is carried into the row's failure
 * text.
 */
#include "protocol/ServerEntry.h"

#include <cstdio>

#include "core/Peer.h"
#include "core/TableFields.h"
#include "protocol/DiscoveryDatagram.h"

namespace zentrav::protocol {
namespace {

// Longest host name a name look-up takes.
constexpr std::size_t HostNameLimit = 253;

// Only ASCII letters, digits, ".", "-" and "_" pass, so "|", blanks and any byte above 0x7F fail.
bool IsHostNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// The address as an error may quote it: bytes that would break a line or a
// message box are shown as \xNN.
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes 0x00-0x1F and DEL become two uppercase hex digits, e.g. a tab shows as
        // \x09; bytes 0x80 and up are copied unchanged. "\xNN" plus its terminator fits the 8-byte
        // buffer.
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The field is looked up by name on each call, so the table's field order does not matter.
std::string CellOf(const RecordTable& table, std::string_view field, int row) {
    return table.GetCell(table.FieldNumber(field), row);
}

}  // namespace

ClientOptions ConnectionTo(const ServerEntry& server, int port, std::string ownHostName,
                           std::chrono::milliseconds timeLimit) {
    ClientOptions options;
    options.server = server.address;
    options.port = port;
    options.ownHostName = std::move(ownHostName);
    options.timeLimit = timeLimit;
    // Only the version text decides windowsPeer; every other option comes straight from the
    // arguments.
    options.windowsPeer = IsWindowsPeer(server.versionText);
    return options;
}

Status CheckServerAddress(std::string_view address) {
    if (address.empty()) return Failure("no address");
    // For example, a 254-byte address fails with "an address of 254 bytes is longer than 253".
    if (address.size() > HostNameLimit)
        return Failure("an address of " + std::to_string(address.size()) + " bytes is longer than " +
                       std::to_string(HostNameLimit));
    for (const char c : address)
        if (!IsHostNameByte(c)) return Failure(Quoted(address) + " is not an IPv4 address or a host name");
    return Status::Success();
}

Result<ServerEntry> ServerEntryFromRow(const RecordTable& servers, int row) {
    // Rows are 1-based: row 0 or RowCount()+1 fails before any cell is read.
    if (row < 1 || row > servers.RowCount())
        return Failure("the server table has no row " + std::to_string(row));
    ServerEntry server{CellOf(servers, fields::server::ServerName, row),
                       CellOf(servers, fields::server::Address, row),
                       CellOf(servers, fields::server::Version, row)};
    // The row number prefixes the reason, e.g. "server table row 3: no address" for an empty
    // address cell.
    if (const Status address = CheckServerAddress(server.address); !address.ok())
        return Failure("server table row " + std::to_string(row) + ": " + address.error());
    return server;
}

void AppendServerRow(RecordTable& servers, const ServerEntry& server) {
    // A field is added only when FieldNumber returns 0, so a table that already has the fields
    // gains none; this runs before AppendRow so each SetValue by name finds its field.
    for (const std::string_view field : ServerFields)
        if (servers.FieldNumber(field) == 0) servers.AddField(std::string(field));
    servers.AppendRow();
    // SetValue writes into the row AppendRow just made current.
    servers.SetValue(fields::server::ServerName, server.hostName);
    servers.SetValue(fields::server::Address, server.address);
    servers.SetValue(fields::server::Version, server.versionText);
}

Result<ServerEntry> ServerEntryFromDiscoveryReply(std::string_view datagram, std::string_view senderAddress) {
    const std::optional<DiscoveryReplyText> reply = ParseDiscoveryReply(datagram);
    if (!reply) return Failure("not a discovery answer");
    if (senderAddress.starts_with("::ffff:")) senderAddress.remove_prefix(7);
    return ServerEntry{reply->hostName, std::string(senderAddress), reply->versionText};
}

}  // namespace zentrav::protocol
