// The audit trail of table writes: what one completed write transfer changed
// in a table, as the detail of one service log entry (LogCode::TableChanged).
// Pure: the request handler keeps the table as it stood at the start marker
// and asks for the detail at the end marker; an empty detail (nothing
// changed) is not logged.
//
// Detail format, read back by `zentravctl audit` (keep both in step):
//   table=<quota|msg|env> peer=<address> sender=<sender name>[ user=<name>]
//   added<TAB><row key>
//   removed<TAB><row key>
//   changed<TAB><row key><TAB><field><TAB><old><TAB><new>
//   changed<TAB><row key><TAB><field>            (a password: never its value)
// Row keys: quota dir_name, msg msg_no, env "1"; a key that occurs more than
// once gets "#2", "#3" for its later rows. Every text has its control bytes
// escaped (tabs and line feeds too), so a cell cannot forge a line.
#pragma once

#include <string>
#include <string_view>

#include "core/RecordTable.h"

namespace zentrav::service {

struct AuditSubject {
    std::string table;   // "quota", "msg", "env"
    std::string peer;    // the connection's address
    std::string sender;  // the host-name part of the start line, as the client sent it
};

// The user named in a record: for a loopback peer the part of the sender's
// name before "@" (zentravctl sends "<unix user>@<host>"), else "local"; for
// any other peer nothing (a remote name is not believed).
[[nodiscard]] std::string AuditUser(std::string_view peer, std::string_view sender);

// The detail for before -> after of one table; empty when no cell changed.
[[nodiscard]] std::string AuditDetail(const AuditSubject& subject, const RecordTable& before,
                                      const RecordTable& after);

}  // namespace zentrav::service
