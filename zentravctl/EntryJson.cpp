/*
 * Turns one row of the quota record table into a JSON object: names converted from EUC to UTF-8,
 * each size given both as stored units and as bytes, a derived state, a write-restriction flag and
 * a raw copy of every quota field. JsonText renders such documents as text.
 */
#include "zentravctl/EntryJson.h"

#include "core/QuotaEntry.h"
#include "core/SizeUnit.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"
#include "zentravctl/SizeText.h"

namespace zentrav::ctl {

namespace q = fields::quota;

namespace {

std::string Cell(const RecordTable& table, std::string_view field, int row) {
    return table.GetCell(table.FieldNumber(field), row);
}

// Both members become null instead of failing when the stored text is not a whole number; bytes is
// also null when scaling by the row's unit would overflow 64 bits.
Json SizeJson(const RecordTable& quota, std::string_view field, int row) {
    const std::string stored = Cell(quota, field, row);
    const std::string unit = Cell(quota, q::Unit, row);
    Json size = Json::object();
    const auto bytes = StoredSizeBytes(stored, unit);
    size["bytes"] = bytes ? Json(*bytes) : Json(nullptr);
    const auto units = ParseWholeNumber(stored, CellNumber);
    size["units"] = units ? Json(*units) : Json(nullptr);
    return size;
}

}  // namespace

std::string EntryState(const RecordTable& quota, int row) {
    // Over is checked before Warned, so a row with both flags set reports over.
    if (Cell(quota, q::Over, row) == "1") return "over";
    if (Cell(quota, q::Warned, row) == "1") return "warning";
    return "normal";
}

Json EntryJson(const RecordTable& quota, int row) {
    Json entry = Json::object();
    entry["path"] = EucToUtf8(Cell(quota, q::Path, row));
    entry["user"] = EucToUtf8(Cell(quota, q::UserName, row));
    entry["unit"] = UnitName(WholeNumberOr(Cell(quota, q::Unit, row), 1));
    entry["maximum"] = SizeJson(quota, q::Maximum, row);
    entry["warning"] = SizeJson(quota, q::WarningSize, row);
    entry["current"] = SizeJson(quota, q::CurrentSize, row);
    entry["state"] = EntryState(quota, row);
    // Write permission is withdrawn while an entry that asks for it is over.
    entry["restricted"] = Cell(quota, q::Over, row) == "1" && Cell(quota, q::RestrictWrites, row) == "1";
    Json stored = Json::object();
    for (std::string_view field : QuotaFields)
        stored[std::string(field)] = EucToUtf8(Cell(quota, field, row));
    entry["stored"] = stored;
    return entry;
}

// The indent is 2, or -1 for one compact line; invalid UTF-8 is replaced instead of raising an
// error, and non-ASCII is written as it is.
std::string JsonText(const Json& document, bool indented) {
    return document.dump(indented ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zentrav::ctl
