/*
 * Carries out the read, change, re-read, write and read-back cycle from the header, retrying for
 * up to maxAttempts rounds. SameContent is the equality test for two checks: whether a change does
 * nothing, and whether another writer moved the table between the first and second reads. After
 * the write, the change's own landed predicate decides success, not equality. Each early return
 * hands back the store's or the change's failure unchanged.
 */
#include "zentravctl/TableUpdate.h"

#include <chrono>
#include <random>
#include <thread>

namespace zentrav::ctl {

// Fields and rows are numbered from 1 here. Names are compared before cells, so equal cells under
// renamed fields still count as different content.
bool SameContent(const RecordTable& a, const RecordTable& b) {
    if (a.FieldCount() != b.FieldCount() || a.RowCount() != b.RowCount()) return false;
    for (int f = 1; f <= a.FieldCount(); ++f)
        if (a.FieldName(f) != b.FieldName(f)) return false;
    for (int r = 1; r <= a.RowCount(); ++r)
        for (int f = 1; f <= a.FieldCount(); ++f)
            if (a.GetCell(f, r) != b.GetCell(f, r)) return false;
    return true;
}

Result<UpdateOutcome> UpdateTable(TableStore& store, const TableChange& change, int maxAttempts) {
    // A fresh seed from the system's random device on every call makes separate processes unlikely
    // to share delays; each retry waits between 20 and 99 ms.
    std::minstd_rand jitter(std::random_device{}());
    std::string lastTrouble = "the table kept changing";
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        if (attempt > 1) {
            // Writers that crossed once should not cross again in lock step.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + jitter() % 80));
        }
        Result<RecordTable> base = store.Read();
        if (!base) return Failure(base.error());
        RecordTable target = base.value();
        if (Status applied = change.apply(target); !applied) return Failure(applied.error());
        // There is nothing to write, so this round does no second read and no write; written is
        // false and attempts is this round.
        if (SameContent(target, base.value())) return UpdateOutcome{false, attempt};

        Result<RecordTable> again = store.Read();
        if (!again) return Failure(again.error());
        // Compared against base, not target, so any move by another writer restarts the round with
        // fresh content.
        if (!SameContent(again.value(), base.value())) {
            lastTrouble = "another writer changed the table while this change was prepared";
            continue;
        }
        if (Status written = store.Write(target); !written) {
            lastTrouble = written.error();
            continue;
        }
        Result<RecordTable> after = store.Read();
        if (!after) return Failure(after.error());
        if (change.landed(after.value())) return UpdateOutcome{true, attempt};
        lastTrouble = "another writer replaced the table right after this change was written";
    }
    return Failure("gave up after " + std::to_string(maxAttempts) + " attempts: " + lastTrouble);
}

}  // namespace zentrav::ctl
