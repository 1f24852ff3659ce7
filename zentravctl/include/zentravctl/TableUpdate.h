// A change to one table of a service, made the only way the protocol allows:
// read the whole table, change it, write the whole table back. The protocol
// has no conditional write, so two writers can cross; this is how a change
// still lands without losing another writer's:
//
//   1. read the table, apply the change to a copy (a change that is refused
//      ends here; one that changes nothing writes nothing);
//   2. read again just before writing; if the table moved, start over on the
//      new content (re-read and retry);
//   3. write, then read back: when the change is visible the update is done,
//      otherwise (another writer's table replaced ours, or the write was cut
//      off) start over.
//
// After MaxAttempts rounds the update is refused. Between step 2 and the
// write another writer can still slip in; step 3 then finds our change
// missing and retries. Writers of the same installation's zentravctl also
// take turns on a lock (Commands.cpp), so they never cross at all.
#pragma once

#include <functional>

#include "core/RecordTable.h"
#include "core/Result.h"

namespace zentrav::ctl {

// Where the table comes from and goes to: the protocol client in the
// program, a fake in tests.
class TableStore {
public:
    virtual ~TableStore() = default;
    [[nodiscard]] virtual Result<RecordTable> Read() = 0;
    [[nodiscard]] virtual Status Write(const RecordTable& table) = 0;
};

struct TableChange {
    // Changes table in place; a failure refuses the update with its text.
    std::function<Status(RecordTable&)> apply;
    // True when table (as read back) shows the change.
    std::function<bool(const RecordTable&)> landed;
};

struct UpdateOutcome {
    bool written = false;  // false: the table already read as asked
    int attempts = 0;
};

inline constexpr int MaxAttempts = 5;

// Cells of both tables compared field by field (field names and rows).
[[nodiscard]] bool SameContent(const RecordTable& a, const RecordTable& b);

[[nodiscard]] Result<UpdateOutcome> UpdateTable(TableStore& store, const TableChange& change,
                                                int maxAttempts = MaxAttempts);

}  // namespace zentrav::ctl
