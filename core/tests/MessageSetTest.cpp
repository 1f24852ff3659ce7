/*
 * Checks that message-set rows move between a record table and a MessageSet without loss.
 * StoredRow pairs one distinct text per field of set 3 with an accessor for the member that should
 * hold it. StoredFile builds a protected table with sets 0 to 2 as bare numbers and set 3 filled
 * from that list, then saves it as text. The tests load that text, read rows with
 * MessageSetFromRow or MessageSetNumbered, write them back with WriteMessageSetRow and compare
 * texts, so each field must reach its own member and come back unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/MessageSet.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav {
namespace {

namespace f = fields::msg;

// EUC-JP bytes from Python's euc_jp codec, not from our conversion.
const std::string kSubject =  // ディスク管理者からのお知らせ
    "\xa5\xc7\xa5\xa3\xa5\xb9\xa5\xaf\xb4\xc9\xcd\xfd\xbc\xd4\xa4\xab\xa4\xe9\xa4\xce\xa4\xaa\xc3\xce\xa4\xe9"
    "\xa4\xbb";
const std::string kGreeting =  // %UserAlias%　様にお知らせいたします。
    "%UserAlias%"
    "\xa1\xa1\xcd\xcd\xa4\xcb\xa4\xaa\xc3\xce\xa4\xe9\xa4\xbb\xa4\xa4\xa4\xbf\xa4\xb7\xa4\xde\xa4\xb9"
    "\xa1\xa3";
const std::string kWarning = "\xb7\xd9\xb9\xf0";  // 警告

// Builds an empty table with the protected setup and the message-set fields defined, so every load
// and save in these tests uses the same field layout and cell protection.
RecordTable MsgTable() {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, MsgFields);
    return table;
}

// Set 3 as a console saves it and the service reads it, every cell
// different, some in texts only one side reads as a flag.
struct StoredCell {
    // Field name the cell is stored under; it is set through RecordTable::SetValue by name.
    std::string_view field;
    std::string text;
    // Returns the MessageSet member this field must land in; comparing it with text shows whether
    // the field reached a neighbouring member instead.
    std::function<const std::string&(const MessageSet&)> member;
};
// Built once as a function-local static, so every test sees the same texts. The values include CR
// LF, a flag with a leading blank, an empty flag and a flag of "x", and all of them must survive
// exactly as written.
const std::vector<StoredCell>& StoredRow() {
    static const std::vector<StoredCell> row = {
        {f::MessageSet, "3", [](const MessageSet& s) -> auto& {return s.number.text;
}
}  // namespace
, {f::WarningSubject, kSubject, [](const MessageSet& s) -> auto& {return s.warning.subject;
}  // namespace zentrav
}
, {f::WarningBody, kGreeting + "\n%NowSize% %Unit%\n",
   [](const MessageSet& s) -> auto& {return s.warning.body;
}
}
, {f::WarningCommand, "/usr/local/bin/tell '%UserName%' \"%Directory%\"",
   [](const MessageSet& s) -> auto& {return s.warning.command;
}
}
, {f::WarningCommandOnly, "0", [](const MessageSet& s) -> auto& {return s.warning.commandOnly.text;
}
}
, {f::WarningWithoutDetails, "0", [](const MessageSet& s) -> auto& {return s.warning.withoutDetails.text;
}
}
, {f::OverSubject, kWarning + ", over", [](const MessageSet& s) -> auto& {return s.over.subject;
}
}
, {f::OverBody, "over\r\nbody", [](const MessageSet& s) -> auto& {return s.over.body;
}
}
, {f::OverCommand, "logger over", [](const MessageSet& s) -> auto& {return s.over.command;
}
}
, {f::OverCommandOnly, "", [](const MessageSet& s) -> auto& {return s.over.commandOnly.text;
}
}
, {f::OverWithoutDetails, "1", [](const MessageSet& s) -> auto& {return s.over.withoutDetails.text;
}
}
, {f::ReleaseSubject, "released", [](const MessageSet& s) -> auto& {return s.release.subject;
}
}
, {f::ReleaseBody, "release body", [](const MessageSet& s) -> auto& {return s.release.body;
}
}
, {f::ReleaseCommand, "logger release", [](const MessageSet& s) -> auto& {return s.release.command;
}
}
, {f::ReleaseCommandOnly, "1", [](const MessageSet& s) -> auto& {return s.release.commandOnly.text;
}
}
, {f::WarningPopUp, "1", [](const MessageSet& s) -> auto& {return s.warningPopup.on.text;
}
}
, {f::WarningPopUpText, "warning popup", [](const MessageSet& s) -> auto& {return s.warningPopup.text;
}
}
, {f::OverPopUp, " 1", [](const MessageSet& s) -> auto& {return s.overPopup.on.text;
}
}
, {f::OverPopUpText, "over popup", [](const MessageSet& s) -> auto& {return s.overPopup.text;
}
}
, {f::OverPopUpRepeats, "x", [](const MessageSet& s) -> auto& {return s.overPopupRepeats.text;
}
}
, {f::ReleasePopUp, "0", [](const MessageSet& s) -> auto& {return s.releasePopup.on.text;
}
}
, {f::ReleasePopUpText, "release popup", [](const MessageSet& s) -> auto& {return s.releasePopup.text;
}
}
, {f::ReleaseMail, "1", [](const MessageSet& s) -> auto& {return s.releaseMail.text;
}
}
,
}
;
return row;
}

// The stored file: sets 0-3, set n in row n + 1, set 3 holding StoredRow.
std::string StoredFile() {
    // Sets 0 to 2 get only their number, which puts set 3 in row 4; the set-number-plus-one rule
    // tested below relies on this layout.
    RecordTable table = MsgTable();
    for (int set = 0; set <= 2; ++set) {
        table.AppendRow();
        table.SetValue(f::MessageSet, std::to_string(set));
    }
    table.AppendRow();
    // The fourth row stays current after AppendRow, so SetValue by name fills it with every
    // StoredRow text.
    for (const StoredCell& cell : StoredRow()) table.SetValue(cell.field, cell.text);
    return table.SaveToText();
}

// Reads row 4 and checks each accessor, with SCOPED_TRACE naming the failing field. StoredRow has
// no details field for the release notice, so that member must read as empty.
TEST(MessageSetTest, EveryFieldReachesItsOwnMember) {
    RecordTable table = MsgTable();
    table.LoadFromText(StoredFile());
    const MessageSet set = MessageSetFromRow(table, 4);
    for (const StoredCell& cell : StoredRow()) {
        SCOPED_TRACE(std::string(cell.field));
        EXPECT_EQ(cell.member(set), cell.text);
    }
    EXPECT_EQ(set.release.withoutDetails.text, "") << "the release notice has no details field";
}

TEST(MessageSetTest, StoredFileRoundTripIsByteIdentical) {
    const std::string stored = StoredFile();
    RecordTable loaded = MsgTable();
    loaded.LoadFromText(stored);

    RecordTable written = MsgTable();
    // A row is appended before each write because WriteMessageSetRow does nothing for a row that
    // does not exist. The saved text then equals the original only if every cell, including flags
    // that are neither 0 nor 1, keeps its exact text.
    for (int row = 1; row <= loaded.RowCount(); ++row) {
        written.AppendRow();
        WriteMessageSetRow(written, row, MessageSetFromRow(loaded, row));
    }
    EXPECT_EQ(written.SaveToText(), stored);
}

// With the last argument false, the stored set number stays 3 even though the edited set says 7,
// while the other fields are still written.
TEST(MessageSetTest, WritingKeepsTheSetNumberWhenAskedAndSkipsMissingFields) {
    RecordTable table = MsgTable();
    table.LoadFromText(StoredFile());
    MessageSet edited = MessageSetFromRow(table, 4);
    edited.number = StoredNumber::Of(7);
    edited.over.subject = "new";
    WriteMessageSetRow(table, 4, edited, false);
    EXPECT_EQ(table.GetCell(table.FieldNumber(f::MessageSet), 4), "3");
    EXPECT_EQ(table.GetCell(table.FieldNumber(f::OverSubject), 4), "new");
    EXPECT_EQ(table.CurrentRowNumber(), 4) << "the written row is current";

    // Row 9 is past the four rows, so the table must neither gain rows nor change.
    WriteMessageSetRow(table, 9, edited);  // no such row: nothing happens
    EXPECT_EQ(table.RowCount(), 4);

    // A table with only two fields: writing fills those two and adds no fields for the others, and
    // reading back gives empty text for every member without a field.
    RecordTable few;
    few.AddField(std::string(f::MessageSet));
    few.AddField(std::string(f::OverSubject));
    few.AppendRow();
    WriteMessageSetRow(few, 1, edited);
    EXPECT_EQ(few.FieldCount(), 2);
    EXPECT_EQ(few.GetCell(1, 1), "7");
    EXPECT_EQ(few.GetCell(2, 1), "new");
    EXPECT_EQ(MessageSetFromRow(few, 1).warning.subject, "") << "a missing field reads as empty text";
}

// Set n is looked up as row n plus one. Set 3 gives row 4 with the stored subject; set 0 gives row
// 1, which holds only its number; sets 4 and -1 have no row and give an all-empty set.
TEST(MessageSetTest, NumberedSetIsRowNumberPlusOneOrEmpty) {
    RecordTable table = MsgTable();
    table.LoadFromText(StoredFile());
    struct Case {
        const char* name;
        std::int64_t number;
        std::string subject;
    };
    const Case cases[] = {{"set 3 is row 4", 3, kSubject},
                          {"set 0 is row 1", 0, ""},
                          {"a set past the table is empty", 4, ""},
                          {"a negative set is empty", -1, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageSet set = MessageSetNumbered(table, c.number);
        EXPECT_EQ(set.warning.subject, c.subject);
        // When the subject is empty, the number text separates a row that holds only a number (set
        // 0 reads "0") from no row at all (empty text).
        if (c.subject.empty()) {
            EXPECT_EQ(set.number.text, c.number == 0 ? "0" : "");
        }
    }
}

}  // namespace
}  // namespace zentrav
