/*
 * Fixes the comma-text form that carries rows of cells on the wire. EncodeCommaText quotes only
 * the cells that need it, ParseCommaText follows the classic string-list reading rules, and the
 * two must round-trip. StoreCells and RowCells move cells into and out of a RecordTable row,
 * fitted to its fields.
 */
#include <gtest/gtest.h>

#include "core/RecordTable.h"
#include "core/records.h"
#include "protocol/CommaText.h"

namespace zentrav::protocol {
namespace {

using Cells = std::vector<std::string>;

struct EncodeCase {
    const char* name;
    Cells cells;
    std::string text;
};

TEST(CommaTextTest, EncodesCellsAsTheWireExpects) {
    // A cell is quoted when it holds a comma, a quote, a space or a control byte, while bytes from
    // 0x80 up stay bare, so EUC-JP text passes unchanged. A lone empty cell must be written as two
    // quotes, because empty text parses to no cells at all. Among other cells an empty one is just
    // nothing between commas.
    const EncodeCase cases[] = {
        {"no cells", {}, ""},
        {"bare cells", {"abc", "12"}, "abc,12"},
        {"one empty cell is two quotes", {""}, "\"\""},
        {"empty cells are nothing", {"", "a", ""}, ",a,"},
        {"comma quoted", {"a,b"}, "\"a,b\""},
        {"quote doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {"space quoted", {"a b"}, "\"a b\""},
        {"line feed quoted", {"a\nb"}, "\"a\nb\""},
        {"control byte quoted",
         {std::string("a\x01") + "b"},
         "\"a\x01"
         "b\""},
        {"high bytes bare", {"\xa4\xa2\xff\x80"}, "\xa4\xa2\xff\x80"},
        {"version text", {"Zentrav Advanced Server 3.02"}, "\"Zentrav Advanced Server 3.02\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeCommaText(c.cells), c.text);
    }
}

struct ParseCase {
    const char* name;
    std::string text;
    Cells cells;
};

// Outside quotes, blanks separate cells just as commas do. A trailing comma adds an empty cell,
// text after a closing quote starts a new cell, and a zero byte ends the text, so "a,b\0,c" gives
// two cells.
TEST(CommaTextTest, ParsesTheClassicStringListRules) {
    const ParseCase cases[] = {
        {"empty text has no cells", "", {}},
        {"blanks only", "  \n ", {}},
        {"two quotes are one empty cell", "\"\"", {""}},
        {"leading blanks skipped", "  a,b", {"a", "b"}},
        {"blanks around separators", "a ,  b", {"a", "b"}},
        {"trailing comma adds an empty cell", "a,", {"a", ""}},
        {"two commas enclose an empty cell", "a,,b", {"a", "", "b"}},
        {"leading comma", ",a", {"", "a"}},
        {"bare cell ends at a space", "a b", {"a", "b"}},
        {"doubled quote inside quotes", "\"x\"\"y\"", {"x\"y"}},
        {"text after the closing quote starts a cell", "\"ab\"cd,e", {"ab", "cd", "e"}},
        {"unterminated quote runs to the end", "\"abc", {"abc"}},
        {"zero byte ends the text", std::string("a,b\0,c", 6), {"a", "b"}},
        {"high bytes in a bare cell", "\xb0\xa1,\xff", {"\xb0\xa1", "\xff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseCommaText(c.text), c.cells);
    }
}

// allHigh holds every byte from 0x80 to 0xff. Leading and trailing blanks and CR/LF survive only
// because the encoder quotes them.
TEST(CommaTextTest, AwkwardCellsSurviveARoundTrip) {
    std::string allHigh;
    for (int b = 0x80; b <= 0xff; ++b) allHigh.push_back(static_cast<char>(b));
    // The all-empty row is encoded as ",," and must parse back to three empty cells.
    const std::vector<Cells> rows = {
        {"a,b", "say \"hi\"", " lead", "trail ", "line1\nline2\n", allHigh, ""},
        {"", "", ""},
        {"\"", ",", "\"\"", " "},
        {"tab\there", "cr\r\nlf", "\x1f"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ParseCommaText(EncodeCommaText(row)), row) << EncodeCommaText(row);
    }
}

TEST(CommaTextTest, StoreCellsDropsCellsBeyondTheFields) {
    RecordTable table;
    table.AddField("a");
    table.AddField("b");
    table.AppendRow();
    // With two fields, the third and fourth cells are dropped. Values are read by 1-based field
    // index.
    StoreCells(table, {"1", "2", "3", "4"});
    EXPECT_EQ(table.FieldCount(), 2);
    EXPECT_EQ(table.GetValueAt(1), "1");
    EXPECT_EQ(table.GetValueAt(2), "2");
    EXPECT_EQ(RowCells(table, 1), (Cells{"1", "2"}));
    // Row 2 was never appended, yet RowCells gives one empty cell per field instead of failing.
    EXPECT_EQ(RowCells(table, 2), (Cells{"", ""})) << "a missing row reads as empty cells";
}

}  // namespace
}  // namespace zentrav::protocol
