// Comma-text records (one table row per protocol line): parsing any bytes is
// safe, encoding a parsed record and parsing it again gives the same cells,
// and any cells without a 0x00 byte survive encode then parse.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/RecordTable.h"
#include "protocol/CommaText.h"

using namespace zentrav::protocol;
using zentrav::fuzz::Show;

namespace {

std::string Cells(const std::vector<std::string>& cells) {
    std::string text = std::to_string(cells.size()) + " cells:";
    for (const auto& c : cells) text += " [" + Show(c) + "]";
    return text;
}

void CheckRoundTrip(const std::vector<std::string>& cells) {
    const std::string encoded = EncodeCommaText(cells);
    const auto parsed = ParseCommaText(encoded);
    FUZZ_CHECK(parsed == cells, Cells(cells) + "\nencoded: " + Show(encoded) + "\nparsed: " + Cells(parsed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Any bytes as a received payload.
    const auto parsed = ParseCommaText(text);
    for (const auto& cell : parsed) FUZZ_CHECK(cell.find('\0') == std::string::npos, "0x00 in a cell");
    CheckRoundTrip(parsed);

    // The same bytes cut into cells at 0x00 (cells may hold anything else).
    std::vector<std::string> cells;
    std::string current;
    for (const char c : text) {
        if (c == '\0') {
            cells.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!text.empty()) cells.push_back(current);
    CheckRoundTrip(cells);

    // Through a table as the service stores a record and sends it back: cells
    // beyond the fields are dropped, missing ones read as empty.
    zentrav::RecordTable table;
    const int fields = 1 + static_cast<int>(size % 5);
    for (int f = 1; f <= fields; ++f) (void)table.AddField("f" + std::to_string(f));
    table.AppendRow();
    StoreCells(table, parsed);
    const auto row = RowCells(table, 1);
    FUZZ_CHECK(static_cast<int>(row.size()) == fields, "row width");
    for (int f = 0; f < fields; ++f) {
        const std::string expected =
            f < static_cast<int>(parsed.size()) ? parsed[static_cast<std::size_t>(f)] : "";
        FUZZ_CHECK(row[static_cast<std::size_t>(f)] == expected, "stored cell " + std::to_string(f + 1));
    }
    CheckRoundTrip(row);
    return 0;
}
