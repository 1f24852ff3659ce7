// A service as the clients know it: the host name it answered with, the
// address it is reached at and the version text it reported. The console's
// server table (./data/server.csv), its list of found services, the
// discovery replies and the connections of the console and the utilities
// all hold this one model; the converters below are the only places that
// know the shapes it is stored in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/RecordTable.h"
#include "core/Result.h"
#include "protocol/AdminClient.h"

namespace zentrav::protocol {

struct ServerEntry {
    std::string hostName;     // as the service named itself (the address when it named none)
    std::string address;      // dotted IPv4 address or host name it is reached at
    std::string versionText;  // "Win..." peers get their conversions

    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// The options of one exchange with server: the version text decides the
// Windows conversions, so a slot's tables travel as its service expects.
[[nodiscard]] ClientOptions ConnectionTo(const ServerEntry& server, int port, std::string ownHostName,
                                         std::chrono::milliseconds timeLimit);

// What an address must look like to be tried at all: a dotted IPv4 address
// or a host name (letters, digits, ".", "-", "_"; at most 253 bytes). Text
// that no name look-up can take (empty, blanks, control bytes, "|", other
// punctuation) fails with the reason.
[[nodiscard]] Status CheckServerAddress(std::string_view address);

// A row of the server table (fields looked up by name; a missing field reads
// as empty text). Fails when the row's address cannot name a server: the
// console drops such a row as it drops one whose service does not answer.
[[nodiscard]] Result<ServerEntry> ServerEntryFromRow(const RecordTable& servers, int row);
// Appends server as a row of the server table, adding the table's fields
// first where they are missing, and makes it current.
void AppendServerRow(RecordTable& servers, const ServerEntry& server);

// The service behind a discovery datagram from senderAddress (an IPv4 peer
// reached through a dual-stack socket shows as ::ffff:a.b.c.d and is listed
// by its IPv4 address). Fails unless the datagram is a "Yes Here!" answer.
[[nodiscard]] Result<ServerEntry> ServerEntryFromDiscoveryReply(std::string_view datagram,
                                                                std::string_view senderAddress);

}  // namespace zentrav::protocol
