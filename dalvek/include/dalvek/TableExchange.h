// The three protocol exchanges dalvek makes with a service, one connection
// each: the version probe, reading the quota table and replacing it.
//
// Each call blocks for at most the exchange time limit and reports by its
// result whether the exchange completed; it never prints. Record counts come
// back so the caller can word a mismatch. Implementations: ProtocolExchange
// (TCP) and fakes in the tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/RecordTable.h"
#include "core/Result.h"

namespace zentrav::utility {

struct ReadOutcome {
    bool completed = false;          // "read user end" arrived in time
    std::int64_t expectedCount = 0;  // the count the start line announced
};

struct WriteOutcome {
    bool acknowledged = false;      // the service answered the end marker in time
    std::int64_t serviceCount = 0;  // rows the service holds now
};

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
    [[nodiscard]] virtual ReadOutcome ReadUsers(RecordTable& userTable, bool windowsPeer) = 0;

    // "write user": start marker, one record per row of userTable (fields 1
    // to FieldCount), end marker. windowsPeer sends the cells as Shift_JIS.
    [[nodiscard]] virtual WriteOutcome WriteUsers(const RecordTable& userTable, bool windowsPeer) = 0;
};

}  // namespace zentrav::utility
