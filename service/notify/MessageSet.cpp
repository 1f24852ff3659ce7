/*
 * Holds one row of the message table as pairs of field name and value; Get finds a value by its
 * name.
 */
#include "notify/MessageSet.h"

namespace zentrav::service {

MessageSet::MessageSet(const RecordTable& msg, std::int64_t setNumber) {
    // An out-of-range set number leaves the set empty, so Get returns the empty string for every
    // field.
    if (setNumber < 0 || setNumber >= msg.RowCount()) return;
    int row = static_cast<int>(setNumber) + 1;
    for (int field = 1; field <= msg.FieldCount(); ++field)
        m_cells.emplace_back(msg.FieldName(field), msg.GetCell(field, row));
}

const std::string& MessageSet::Get(std::string_view field) const {
    static const std::string empty;
    for (const auto& [name, value] : m_cells)
        if (name == field) return value;
    return empty;
}

}  // namespace zentrav::service
