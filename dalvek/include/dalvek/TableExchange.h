// The three protocol exchanges dalvek makes with a service, one connection
// each: the version probe, reading the quota table and replacing it.
//
// Each call blocks for at most the exchange time limit and reports by its
// result whether the exchange completed; it never prints. A failure carries
// the protocol client's detail (refused, timed out, closed) for logs; a
// completed table exchange gives its record count, so the caller can word a
// mismatch. Implementations: ProtocolExchange (TCP) and fakes in the tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/RecordTable.h"
#include "core/Result.h"

namespace zentrav::utility {

class TableExchange {
public:
    virtual ~TableExchange() = default;

    // "read ver": the version text (first cell of the last version line's
    // comma text), or a failure (with a system detail for logs) when
    // "read ver end" did not arrive in time.
    [[nodiscard]] virtual Result<std::string> ReadVersion() = 0;

    // "read user": appends one row per record to userTable (cells stored
    // into fields 1, 2, ... in order; extra cells dropped). Windows peers send
    // Shift_JIS with CR LF (IsWindowsPeer in Peer.h); windowsPeer turns their records into EUC-JP.
    // The count the start line announced (0 when none did) once "read user
    // end" arrived in time; records stored before a failure stay.
    [[nodiscard]] virtual Result<std::int64_t> ReadUsers(RecordTable& userTable, bool windowsPeer) = 0;

    // "write user": start marker, one record per row of userTable (fields 1
    // to FieldCount), end marker. windowsPeer sends the cells as Shift_JIS.
    // The rows the service holds now (-1 when it named none) once it
    // answered the end marker in time.
    [[nodiscard]] virtual Result<std::int64_t> WriteUsers(const RecordTable& userTable, bool windowsPeer) = 0;
};

}  // namespace zentrav::utility
