/*
 * Tests the mapping between QuotaEntry and table rows in two layouts: the protected quota table
 * with thirteen fields, and the plain user CSV export, which has no current size and no warned or
 * over state. Rows are read by field name in any order and case, missing fields or values read as
 * empty text, and stored texts pass through unchanged. It also pins the StoredFlag and
 * StoredNumber readings and the shared CellNumber rule, and checks that QuotaRowReader gives the
 * same entry as the one-row reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "core/QuotaEntry.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav {

// Readable failures: the cells in field order.
void PrintTo(const QuotaEntry& e, std::ostream* out) {
    *out << "{" << e.userName << "|" << e.userAlias << "|" << e.path << "|" << e.maximum.text << "|"
         << e.warningSize.text << "|" << e.currentSize.text << "|" << e.unit.text << "|" << e.mailAddress
         << "|" << e.restrictWrites.text << "|" << e.warned.text << "|" << e.over.text << "|"
         << e.ownerBased.text << "|" << e.messageSet.text << "}";
}

namespace {

// Every cell different, some of them in texts the system passes on as
// written (leading zeros, a plus sign, a flag that is neither "0" nor "1").
QuotaEntry OddEntry() {
    // Each member gets a distinct text, so a field mapped to the wrong member shows up. The path
    // holds a comma and quotes to exercise CSV quoting.
    QuotaEntry e;
    e.userName = "taro";
    e.userAlias = "\xc2\xc0\xcf\xba";  // EUC-JP
    e.path = "/home/taro, \"quoted\"";
    e.maximum = {"007"};
    e.warningSize = {"+5"};
    e.currentSize = {" 3"};
    e.unit = {"1"};
    e.mailAddress = "taro@example.com";
    e.restrictWrites = {"1"};
    e.warned = {"x"};
    e.over = {"0"};
    e.ownerBased = {""};
    e.messageSet = {"2"};
    return e;
}

// Uses the same setup as the quota file: protected cells and the QuotaFields layout, which gives
// the 13 fields checked below in order.
RecordTable QuotaTable() {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
    return table;
}

TEST(QuotaEntryTest, QuotaRowRoundTripKeepsEveryText) {
    RecordTable table = QuotaTable();
    // A default entry goes in first so the odd entry sits in row 2, and reads of rows 1 and 2
    // cannot be mistaken for each other.
    AppendQuotaRow(table, QuotaEntry{});
    AppendQuotaRow(table, OddEntry());
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.CurrentRowNumber(), 2) << "the appended row is current";

    const std::string expected[] = {"taro",
                                    "\xc2\xc0\xcf\xba",
                                    "/home/taro, \"quoted\"",
                                    "007",
                                    "+5",
                                    " 3",
                                    "1",
                                    "taro@example.com",
                                    "1",
                                    "x",
                                    "0",
                                    "",
                                    "2"};
    // Fields 1 to 13 follow the member order used in OddEntry and PrintTo, so field i holds
    // expected[i - 1].
    for (int field = 1; field <= 13; ++field) {
        SCOPED_TRACE(table.FieldName(field));
        EXPECT_EQ(table.GetCell(field, 2), expected[field - 1]);
    }
    EXPECT_EQ(QuotaEntryFromRow(table, 2), OddEntry());
    EXPECT_EQ(QuotaEntryFromCurrentRow(table), OddEntry());
    EXPECT_EQ(QuotaEntryFromRow(table, 1), QuotaEntry{});

    // Through a protected file and back.
    RecordTable loaded = QuotaTable();
    // Saving protects each cell and loading opens it again, so the entry must come back equal.
    loaded.LoadFromText(table.SaveToText());
    EXPECT_EQ(QuotaEntryFromRow(loaded, 2), OddEntry());
}

// A plain CSV table takes its fields from the header. Here the names differ in case from the
// defined ones, one column is unknown and ignored, and fields not in the file read as empty.
TEST(QuotaEntryTest, RowsAreReadByFieldNameInAnyOrderAndCase) {
    RecordTable table;
    SetUpPlainCsvTable(table);
    table.LoadFromText(
        "\"MSG_NO\",\"Owner_Flg\",\"User_Name\",\"dir_max\",\"unknown\"\n"
        "\"3\",\"1\",\"hanako\",\"500\",\"ignored\"\n");
    QuotaEntry expected;
    expected.messageSet = {"3"};
    expected.ownerBased = {"1"};
    expected.userName = "hanako";
    expected.maximum = {"500"};
    EXPECT_EQ(QuotaEntryFromRow(table, 1), expected) << "missing fields read as empty text";
    // Row 2 does not exist, so the default entry comes back.
    EXPECT_EQ(QuotaEntryFromRow(table, 2), QuotaEntry{}) << "a row that does not exist";
    ASSERT_TRUE(table.First());
    EXPECT_EQ(QuotaEntryFromCurrentRow(table), expected);
    RecordTable empty = QuotaTable();
    // A table with fields but no rows has no current row, which reads as a default entry.
    EXPECT_EQ(QuotaEntryFromCurrentRow(empty), QuotaEntry{}) << "no current row";
}

// The export has ten columns in UserCsvColumns order. The quote in the path is doubled, and the
// Flg_User column is empty because OddEntry's ownerBased is empty.
TEST(QuotaEntryTest, UserCsvRowIsTheExportFileLayout) {
    RecordTable csv;
    SetUpPlainCsvTable(csv);
    DefineFields(csv, UserCsvColumns);
    AppendUserCsvRow(csv, OddEntry());
    EXPECT_EQ(csv.SaveToText(),
              "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
              "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\n"
              "\"taro\",\"\xc2\xc0\xcf\xba\",\"/home/taro, \"\"quoted\"\"\",\"007\",\"+5\",\"1\","
              "\"taro@example.com\",\"1\",\"\",\"2\"\n")
        << "no current size and no state in the file";
}

// The header is reversed and in mixed case. The second data row has a single value, so only the
// first column, the message set, is filled.
TEST(QuotaEntryTest, UserCsvRowIsReadByColumnNameInAnyOrderAndCase) {
    RecordTable csv;
    SetUpPlainCsvTable(csv);
    csv.LoadFromText(
        "\"msg_no\",\"FLG_USER\",\"flg_security\",\"mail_address\",\"tani\",\"dir_keikoku\",\"dir_max\","
        "\"dir_name\",\"user_alias\",\"user_name\"\n"
        "\"1\",\"0\",\"1\",\"a@b\",\"2\",\"80\",\"100\",\"/d\",\"Alias\",\"u\"\n"
        "\"9\"\n");
    QuotaEntry first;
    first.userName = "u";
    first.userAlias = "Alias";
    first.path = "/d";
    first.maximum = {"100"};
    first.warningSize = {"80"};
    first.unit = {"2"};
    first.mailAddress = "a@b";
    first.restrictWrites = {"1"};
    first.ownerBased = {"0"};
    first.messageSet = {"1"};
    EXPECT_EQ(QuotaEntryFromUserCsvRow(csv, 1), first);
    QuotaEntry shortRow;
    shortRow.messageSet = {"9"};
    EXPECT_EQ(QuotaEntryFromUserCsvRow(csv, 2), shortRow) << "missing values read as empty text";
    ASSERT_TRUE(csv.First());
    EXPECT_EQ(QuotaEntryFromCurrentUserCsvRow(csv), first);
}

// Only exactly "1" and "0" are valid flags; anything else, " 1" included, is neither on nor off.
// StoredNumber::Value rejects blanks unless a rule allows them around the number.
TEST(QuotaEntryTest, TypedReadings) {
    struct FlagCase {
        const char* text;
        bool on, off, valid;
    };
    const FlagCase flags[] = {
        {"1", true, false, true},   {"0", false, true, true},    {"", false, false, false},
        {"2", false, false, false}, {" 1", false, false, false}, {"yes", false, false, false},
    };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.text);
        const StoredFlag flag{c.text};
        EXPECT_EQ(flag.IsOn(), c.on);
        EXPECT_EQ(flag.IsOff(), c.off);
        EXPECT_EQ(flag.IsValid(), c.valid);
    }
    EXPECT_EQ(StoredFlag::Of(true).text, "1");
    EXPECT_EQ(StoredFlag::Of(false).text, "0");

    EXPECT_EQ(StoredNumber::Of(-42).text, "-42");
    EXPECT_EQ(StoredNumber{"007"}.Value(), 7);
    EXPECT_EQ(StoredNumber{" 7 "}.Value(), std::nullopt) << "strict by default";
    EXPECT_EQ(StoredNumber{" 7 "}.Value({WholeNumberRule::Blanks::Around}), 7);
}

// The service (a failure that ends the pass), the metrics (no figure) and
// the console's user grid (a marked row) all read number cells this way, so
// an entry is a number to all of them or to none.
TEST(CellNumberTest, OneReadingForEveryNumberCell) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Spaces are allowed before and after, but not tabs or inner blanks. A sign must sit directly
    // before the digits, leading zeros are accepted, and anything outside the signed 64-bit range
    // gives no value.
    const Case cases[] = {
        {"plain", "42", 42},
        {"leading zeros", "007", 7},
        {"plus sign", "+5", 5},
        {"negative", "-3", -3},
        {"blanks around", "  12  ", 12},
        {"blank before", " 3", 3},
        {"blank after", "3 ", 3},
        {"blanks around a negative", " -12 ", -12},
        {"empty", "", std::nullopt},
        {"only blanks", "   ", std::nullopt},
        {"blank inside", "1 2", std::nullopt},
        {"blank between sign and digits", "- 12", std::nullopt},
        {"tab", "\t12", std::nullopt},
        {"largest", "9223372036854775807", INT64_MAX},
        {"overflow", "9223372036854775808", std::nullopt},
        {"negative overflow", "-9223372036854775809", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"unit suffix", "10MB", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"full-width digits", "\xa3\xb1", std::nullopt},  // EUC-JP "1"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StoredNumber{c.text}.Value(CellNumber), c.value);
    }
}

TEST(QuotaRowReaderTest, ReadsEveryRowAsTheOneRowReaderDoes) {
    RecordTable table;
    SetUpProtectedTable(table);
    // Fields in another order and case, one missing: found by name, the
    // missing one read as empty text.
    for (const std::string_view field : QuotaFields)
        if (field != fields::quota::MailAddress)
            table.AddField(std::string(field == fields::quota::Over ? "OVER_FLG" : field));
    AppendQuotaRow(table, OddEntry());
    QuotaEntry second = OddEntry();
    second.userName = "hanako";
    second.over = {"1"};
    AppendQuotaRow(table, second);

    // The reader is built once over the table and must return, for every row, what
    // QuotaEntryFromRow gives. Row 2 is also compared with a fixed entry so both readers cannot
    // agree on a wrong result.
    const QuotaRowReader rows(table);
    for (int row = 1; row <= table.RowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rows.Row(row), QuotaEntryFromRow(table, row));
    }
    // The mail-address field was never added, so that member is expected to be empty.
    QuotaEntry expected = second;
    expected.mailAddress.clear();
    EXPECT_EQ(rows.Row(2), expected);
}

}  // namespace
}  // namespace zentrav
