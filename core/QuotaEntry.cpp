/*
 * Converts QuotaEntry records to and from rows of the quota table and of the user CSV, whose
 * layout has no current size and no warned or over cells. Each layout has one visitor template
 * that lists its cells in a fixed order. Readers, writers and QuotaRowReader all follow that
 * order, so a cell's place in the walk identifies it. QuotaRowReader resolves field names once and
 * then reads rows by position. The writers fill the table's current row.
 */
#include "core/QuotaEntry.h"

#include <vector>

#include "core/TableFields.h"

namespace zentrav {

namespace {

std::string Cell(const RecordTable& table, std::string_view field, int row) {
    return table.GetCell(table.FieldNumber(field), row);
}

// One list per layout serves reading and writing: visit(field, text) for
// every stored cell, Entry being QuotaEntry or const QuotaEntry.
template <class Entry, class Visit>
void ForEachQuotaCell(Entry& e, Visit&& visit) {
    namespace f = fields::quota;
    visit(f::UserName, e.userName);
    visit(f::UserAlias, e.userAlias);
    visit(f::Path, e.path);
    visit(f::Maximum, e.maximum.text);
    visit(f::WarningSize, e.warningSize.text);
    visit(f::CurrentSize, e.currentSize.text);
    visit(f::Unit, e.unit.text);
    visit(f::MailAddress, e.mailAddress);
    visit(f::RestrictWrites, e.restrictWrites.text);
    visit(f::Warned, e.warned.text);
    visit(f::Over, e.over.text);
    visit(f::OwnerBased, e.ownerBased.text);
    visit(f::MessageSet, e.messageSet.text);
}

// The user CSV carries no current size and no state flags.
template <class Entry, class Visit>
void ForEachUserCsvCell(Entry& e, Visit&& visit) {
    namespace c = fields::usercsv;
    visit(c::UserName, e.userName);
    visit(c::UserAlias, e.userAlias);
    visit(c::Path, e.path);
    visit(c::Maximum, e.maximum.text);
    visit(c::WarningSize, e.warningSize.text);
    visit(c::Unit, e.unit.text);
    visit(c::MailAddress, e.mailAddress);
    visit(c::RestrictWrites, e.restrictWrites.text);
    visit(c::OwnerBased, e.ownerBased.text);
    visit(c::MessageSet, e.messageSet.text);
}

}  // namespace

// This builds a reader for a single row. Callers that read many rows can keep one QuotaRowReader
// and avoid repeating the FieldNumber lookups.
QuotaEntry QuotaEntryFromRow(const RecordTable& table, int row) { return QuotaRowReader(table).Row(row); }

QuotaRowReader::QuotaRowReader(const RecordTable& table) : m_table(table) {
    QuotaEntry names;
    std::size_t cell = 0;
    // A throwaway entry only drives the walk. Each of the 13 cells stores its field number at its
    // walk position, and a field absent from the table is stored as 0.
    ForEachQuotaCell(
        names, [&](std::string_view field, std::string&) { m_fields.at(cell++) = table.FieldNumber(field); });
}

QuotaEntry QuotaRowReader::Row(int row) const {
    QuotaEntry entry;
    std::size_t cell = 0;
    ForEachQuotaCell(entry, [&](std::string_view, std::string& text) {
        // This walks the same order as the constructor, so cell n reads field m_fields[n]. A 0
        // field number or a row out of range yields empty text.
        text = m_table.GetCell(m_fields.at(cell++), row);
    });
    return entry;
}

QuotaEntry QuotaEntryFromCurrentRow(const RecordTable& table) {
    return QuotaEntryFromRow(table, table.CurrentRowNumber());
}

void AppendQuotaRow(RecordTable& table, const QuotaEntry& entry) {
    // AppendRow makes the new row current, so each SetValue below fills it.
    table.AppendRow();
    ForEachQuotaCell(entry,
                     [&](std::string_view field, const std::string& text) { table.SetValue(field, text); });
}

void UpdateCurrentQuotaRow(RecordTable& table, const QuotaEntry& stored, const QuotaEntry& entry) {
    std::vector<const std::string*> before;
    // before points into stored, and both walks run in the same order, so index cell pairs the old
    // and new text of the same field.
    ForEachQuotaCell(stored, [&](std::string_view, const std::string& text) { before.push_back(&text); });
    std::size_t cell = 0;
    ForEachQuotaCell(entry, [&](std::string_view field, const std::string& text) {
        // Only cells whose text changed are written. For example, if only currentSize differs, a
        // single SetValue call runs.
        if (*before[cell++] != text) table.SetValue(field, text);
    });
}

QuotaEntry QuotaEntryFromUserCsvRow(const RecordTable& csv, int row) {
    QuotaEntry entry;
    // Cells with no CSV column, namely currentSize, warned and over, keep the values of a default
    // QuotaEntry.
    ForEachUserCsvCell(entry,
                       [&](std::string_view field, std::string& text) { text = Cell(csv, field, row); });
    return entry;
}

QuotaEntry QuotaEntryFromCurrentUserCsvRow(const RecordTable& csv) {
    return QuotaEntryFromUserCsvRow(csv, csv.CurrentRowNumber());
}

void AppendUserCsvRow(RecordTable& csv, const QuotaEntry& entry) {
    csv.AppendRow();
    // As with the quota table, AppendRow makes the new row current for these SetValue calls.
    ForEachUserCsvCell(entry,
                       [&](std::string_view field, const std::string& text) { csv.SetValue(field, text); });
}

}  // namespace zentrav
