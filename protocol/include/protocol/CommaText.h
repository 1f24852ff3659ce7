// Comma text: how one table row travels as the payload of a protocol line.
//
// Writing: cells joined by ","; a cell holding a byte 0x00-0x20, a double
// quote or a comma is enclosed in double quotes with inner quotes doubled;
// an empty cell is written as nothing, and a row of exactly one empty cell as
// "" so that it is not mistaken for a row without cells.
//
// Reading follows the classic string-list rules: bytes 0x01-0x20 between
// cells are skipped, a bare cell ends at a byte 0x00-0x20 or ",", text after a
// closing quote starts another cell, a trailing "," adds one empty cell, and a
// 0x00 byte ends the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrav {
class RecordTable;
}

namespace zentrav::protocol {

[[nodiscard]] std::string EncodeCommaText(const std::vector<std::string>& cells);
[[nodiscard]] std::vector<std::string> ParseCommaText(std::string_view text);

// Cells 1..FieldCount of one row (1-based; empty cells past the last row).
[[nodiscard]] std::vector<std::string> RowCells(const RecordTable& table, int rowNumber);
// Stores cells into the current row with SetValueAt(1..); cells beyond the
// table's fields are dropped.
void StoreCells(RecordTable& table, const std::vector<std::string>& cells);

}  // namespace zentrav::protocol
