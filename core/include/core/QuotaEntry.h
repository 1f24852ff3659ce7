// One monitored entry: the model that the service, dalvek and the console
// share, and its converters to and from a quota table row and a user CSV
// row.
//
// Numbers and flags keep the exact text they were stored with, because the
// system passes cells on unchanged: an import accepts "007" or "+5" as a
// maximum and sends it to the service as written, a client sends back the
// state cells it read, and callers read flags differently (the check cycle
// acts on "1" and on "0" and leaves any other text alone; owner-based
// sizing in dalvek is on unless the flag is "0"). The typed readings are one
// call away: Value() with the caller's number rule, IsOn()/IsOff().
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/RecordTable.h"
#include "core/SizeUnit.h"
#include "core/WholeNumber.h"

namespace zentrav {

// How every program reads a number cell of a settings table (dir_max, tani,
// msg_no, ...): blanks around the digits are allowed, since the record table
// store and older consoles pad cells with spaces; everything else follows
// WholeNumber.h (a sign is allowed, no fractions, nothing beyond 64 bits).
// The service, the metrics and the console's user grid must agree on which
// cells are numbers, or an entry the service checks would show as broken.
inline constexpr WholeNumberRule CellNumber{WholeNumberRule::Blanks::Around};

// A whole number as a cell holds it.
struct StoredNumber {
    std::string text;

    [[nodiscard]] static StoredNumber Of(std::int64_t value) { return {std::to_string(value)}; }
    [[nodiscard]] std::optional<std::int64_t> Value(const WholeNumberRule& rule = {}) const {
        return ParseWholeNumber(text, rule);
    }
    friend bool operator==(const StoredNumber&, const StoredNumber&) = default;
};

// A flag as a cell holds it: "1" on, "0" off; any other text is neither.
struct StoredFlag {
    std::string text;

    [[nodiscard]] static StoredFlag Of(bool on) { return {on ? "1" : "0"}; }
    [[nodiscard]] bool IsOn() const { return text == "1"; }
    [[nodiscard]] bool IsOff() const { return text == "0"; }
    // "0" or "1", the only texts an import or an editor may store.
    [[nodiscard]] bool IsValid() const { return IsOn() || IsOff(); }
    friend bool operator==(const StoredFlag&, const StoredFlag&) = default;
};

struct QuotaEntry {
    std::string userName;       // account or group the entry belongs to
    std::string userAlias;      // display name
    std::string path;           // monitored directory or single file
    StoredNumber maximum;       // in unit
    StoredNumber warningSize;   // in unit
    StoredNumber currentSize;   // in unit, found by the service's last check
    StoredNumber unit;          // size unit code, see SizeUnit.h
    std::string mailAddress;    // receives the user's notices; empty: none
    StoredFlag restrictWrites;  // withdraw write permission while over the maximum
    StoredFlag warned;          // state: above the warning size
    StoredFlag over;            // state: above the maximum
    StoredFlag ownerBased;      // count only files owned by userName
    StoredNumber messageSet;    // notices' message set: 0 none, 1-9 a message table row

    friend bool operator==(const QuotaEntry&, const QuotaEntry&) = default;
};

// Quota table rows (fields of QuotaFields, looked up by name without regard
// to case; a missing field reads as empty text).
[[nodiscard]] QuotaEntry QuotaEntryFromRow(const RecordTable& table, int row);
[[nodiscard]] QuotaEntry QuotaEntryFromCurrentRow(const RecordTable& table);
// Reads many rows of one table with the field numbers looked up once (a
// scrape reads every row of a large table). The table must keep its fields
// while the reader lives.
class QuotaRowReader {
public:
    explicit QuotaRowReader(const RecordTable& table);
    [[nodiscard]] QuotaEntry Row(int row) const;

private:
    const RecordTable& m_table;
    std::array<int, 13> m_fields{};
};
// Appends a row holding entry and makes it current; fields the table lacks
// are skipped.
void AppendQuotaRow(RecordTable& table, const QuotaEntry& entry);
// Writes into the current row the cells in which entry differs from stored,
// the row as it was read; the others are left as they are.
void UpdateCurrentQuotaRow(RecordTable& table, const QuotaEntry& stored, const QuotaEntry& entry);

// User CSV rows (columns of UserCsvColumns, found by name without regard to
// case, in any order; a missing column reads as empty text). The file holds
// no current size and no state: they read as empty text.
[[nodiscard]] QuotaEntry QuotaEntryFromUserCsvRow(const RecordTable& csv, int row);
[[nodiscard]] QuotaEntry QuotaEntryFromCurrentUserCsvRow(const RecordTable& csv);
// Appends a row of the ten columns and makes it current.
void AppendUserCsvRow(RecordTable& csv, const QuotaEntry& entry);

}  // namespace zentrav
