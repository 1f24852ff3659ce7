/*
 * Converts between a vector of string cells and one comma-separated line with double-quote
 * quoting. Also copies cells between those vectors and RecordTable rows by 1-based field number.
 */
#include "protocol/CommaText.h"

#include "core/RecordTable.h"

namespace zentrav::protocol {

namespace {

bool NeedsQuotes(std::string_view cell) {
    for (const char c : cell) {
        const auto byte = static_cast<unsigned char>(c);
        // A cell with a blank, control byte, quote or comma must be quoted, since the parser ends
        // an unquoted cell at any byte up to 0x20: unquoted "a b" would read back as two cells.
        if (byte <= 0x20 || c == '"' || c == ',') return true;
    }
    return false;
}

// Bytes 0x01-0x20; 0x00 ends the text like a terminator.
bool IsBlank(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x01 && byte <= 0x20;
}

}  // namespace

std::string EncodeCommaText(const std::vector<std::string>& cells) {
    // A lone empty cell is written as two quotes because empty text parses to no cells at all.
    if (cells.size() == 1 && cells.front().empty()) return "\"\"";
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) text.push_back(',');
        const std::string& cell = cells[i];
        if (!NeedsQuotes(cell)) {
            text.append(cell);
            continue;
        }
        text.push_back('"');
        for (const char c : cell) {
            // Quotes inside a quoted cell are doubled, so say "hi" becomes "say ""hi""" with outer
            // quotes added.
            if (c == '"') text.push_back('"');
            text.push_back(c);
        }
        text.push_back('"');
    }
    return text;
}

std::vector<std::string> ParseCommaText(std::string_view text) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> cells;
    std::size_t p = 0;
    const std::size_t end = text.size();
    while (p < end && IsBlank(text[p])) ++p;
    while (p < end) {
        std::string cell;
        if (text[p] == '"') {
            ++p;
            while (p < end) {
                if (text[p] == '"') {
                    ++p;
                    if (p < end && text[p] == '"') {
                        cell.push_back('"');
                        ++p;
                        continue;
                    }
                    break;  // closing quote
                }
                cell.push_back(text[p++]);
            }
        } else {
            const std::size_t start = p;
            while (p<end&& static_cast<unsigned char>(text[p])> 0x20 && text[p] != ',') ++p;
            cell.assign(text.substr(start, p - start));
        }
        cells.push_back(std::move(cell));
        while (p < end && IsBlank(text[p])) ++p;
        if (p < end && text[p] == ',') {
            // A comma at the very end yields a final empty cell, so "a," reads as two cells.
            if (p + 1 == end) cells.emplace_back();
            do {
                ++p;
            } while (p < end && IsBlank(text[p]));
        }
    }
    return cells;
}

std::vector<std::string> RowCells(const RecordTable& table, int rowNumber) {
    std::vector<std::string> cells;
    const int fields = table.FieldCount();
    cells.reserve(static_cast<std::size_t>(fields));
    for (int f = 1; f <= fields; ++f) cells.push_back(table.GetCell(f, rowNumber));
    return cells;
}

void StoreCells(RecordTable& table, const std::vector<std::string>& cells) {
    const int fields = table.FieldCount();
    // There is no row argument, so callers position the table first. Extra cells are ignored,
    // missing ones leave fields untouched, and the first refused value stops the copy.
    for (int i = 0; i < fields && i < static_cast<int>(cells.size()); ++i) {
        if (!table.SetValueAt(i + 1, cells[static_cast<std::size_t>(i)])) break;
    }
}

}  // namespace zentrav::protocol
