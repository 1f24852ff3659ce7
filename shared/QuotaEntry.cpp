/*
 * Converts between QuotaEntry values and rows of a RecordTable in two layouts: the quota table,
 * with columns named in fields::quota, and the user CSV, with columns named in fields::usercsv.
 * The readers find each column by field name through Cell and copy the cell text unchanged into
 * the entry, numeric and flag members included. The writers append a row and then set each value
 * by field name. The user CSV layout has no current size, warned or over columns, so a round trip
 * through it leaves those three members at their defaults. The CurrentRow variants read whichever
 * row the table reports as current.
 */
#include "core/QuotaEntry.h"

#include "core/TableFields.h"

namespace zentrav {

namespace {

// The column is looked up by name on every call, so the order of columns in the table does not
// matter here.
std::string Cell(const RecordTable& table, std::string_view field, int row) {
    return table.GetCell(table.FieldNumber(field), row);
}

}  // namespace

QuotaEntry QuotaEntryFromRow(const RecordTable& table, int row) {
    namespace f = fields::quota;
    QuotaEntry entry;
    entry.userName = Cell(table, f::UserName, row);
    entry.userAlias = Cell(table, f::UserAlias, row);
    entry.path = Cell(table, f::Path, row);
    // Sizes, unit and flags are stored as the cell's text, and nothing here parses or checks them.
    entry.maximum.text = Cell(table, f::Maximum, row);
    entry.warningSize.text = Cell(table, f::WarningSize, row);
    entry.currentSize.text = Cell(table, f::CurrentSize, row);
    entry.unit.text = Cell(table, f::Unit, row);
    entry.mailAddress = Cell(table, f::MailAddress, row);
    entry.restrictWrites.text = Cell(table, f::RestrictWrites, row);
    entry.warned.text = Cell(table, f::Warned, row);
    entry.over.text = Cell(table, f::Over, row);
    entry.ownerBased.text = Cell(table, f::OwnerBased, row);
    entry.messageSet.text = Cell(table, f::MessageSet, row);
    return entry;
}

QuotaEntry QuotaEntryFromCurrentRow(const RecordTable& table) {
    return QuotaEntryFromRow(table, table.CurrentRowNumber());
}

void AppendQuotaRow(RecordTable& table, const QuotaEntry& entry) {
    namespace f = fields::quota;
    // AppendRow comes first because the SetValue calls that follow name only a field, not a row.
    table.AppendRow();
    table.SetValue(f::UserName, entry.userName);
    table.SetValue(f::UserAlias, entry.userAlias);
    table.SetValue(f::Path, entry.path);
    table.SetValue(f::Maximum, entry.maximum.text);
    table.SetValue(f::WarningSize, entry.warningSize.text);
    table.SetValue(f::CurrentSize, entry.currentSize.text);
    table.SetValue(f::Unit, entry.unit.text);
    table.SetValue(f::MailAddress, entry.mailAddress);
    table.SetValue(f::RestrictWrites, entry.restrictWrites.text);
    table.SetValue(f::Warned, entry.warned.text);
    table.SetValue(f::Over, entry.over.text);
    table.SetValue(f::OwnerBased, entry.ownerBased.text);
    table.SetValue(f::MessageSet, entry.messageSet.text);
}

QuotaEntry QuotaEntryFromUserCsvRow(const RecordTable& csv, int row) {
    namespace c = fields::usercsv;
    // Only ten members are read, and currentSize, warned and over keep their default-constructed
    // values.
    QuotaEntry entry;
    entry.userName = Cell(csv, c::UserName, row);
    entry.userAlias = Cell(csv, c::UserAlias, row);
    entry.path = Cell(csv, c::Path, row);
    entry.maximum.text = Cell(csv, c::Maximum, row);
    entry.warningSize.text = Cell(csv, c::WarningSize, row);
    entry.unit.text = Cell(csv, c::Unit, row);
    entry.mailAddress = Cell(csv, c::MailAddress, row);
    entry.restrictWrites.text = Cell(csv, c::RestrictWrites, row);
    entry.ownerBased.text = Cell(csv, c::OwnerBased, row);
    entry.messageSet.text = Cell(csv, c::MessageSet, row);
    return entry;
}

QuotaEntry QuotaEntryFromCurrentUserCsvRow(const RecordTable& csv) {
    return QuotaEntryFromUserCsvRow(csv, csv.CurrentRowNumber());
}

void AppendUserCsvRow(RecordTable& csv, const QuotaEntry& entry) {
    namespace c = fields::usercsv;
    // Writes the same ten members the CSV reader fills, and currentSize, warned and over are not
    // written.
    csv.AppendRow();
    csv.SetValue(c::UserName, entry.userName);
    csv.SetValue(c::UserAlias, entry.userAlias);
    csv.SetValue(c::Path, entry.path);
    csv.SetValue(c::Maximum, entry.maximum.text);
    csv.SetValue(c::WarningSize, entry.warningSize.text);
    csv.SetValue(c::Unit, entry.unit.text);
    csv.SetValue(c::MailAddress, entry.mailAddress);
    csv.SetValue(c::RestrictWrites, entry.restrictWrites.text);
    csv.SetValue(c::OwnerBased, entry.ownerBased.text);
    csv.SetValue(c::MessageSet, entry.messageSet.text);
}

}  // namespace zentrav
