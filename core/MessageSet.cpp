/*
 * Maps a MessageSet to and from one row of the msg table by field name. ForEachWordingCell lists
 * every wording cell once, with the notice lambda covering the four cells the warning, over and
 * release notices share. The reader and the writer each pass it their own visit lambda. The set's
 * number lies outside that list, so the reader always fills it and the writer stores it only on
 * request.
 */
#include "core/MessageSet.h"

#include "core/TableFields.h"

namespace zentrav {
namespace {

// One list serves reading and writing: visit(field, text) for every stored
// cell but msg_no, Set being MessageSet or const MessageSet.
template <class Set, class Visit>
void ForEachWordingCell(Set& s, Visit&& visit) {
    namespace f = fields::msg;
    auto notice = [&](auto& wording, std::string_view subject, std::string_view body,
                      std::string_view command, std::string_view commandOnly) {
        visit(subject, wording.subject);
        visit(body, wording.body);
        visit(command, wording.command);
        visit(commandOnly, wording.commandOnly.text);
    };
    notice(s.warning, f::WarningSubject, f::WarningBody, f::WarningCommand, f::WarningCommandOnly);
    // Only the warning and over notices have a withoutDetails cell, so it is visited after notice
    // for those two and not for release.
    visit(f::WarningWithoutDetails, s.warning.withoutDetails.text);
    notice(s.over, f::OverSubject, f::OverBody, f::OverCommand, f::OverCommandOnly);
    visit(f::OverWithoutDetails, s.over.withoutDetails.text);
    notice(s.release, f::ReleaseSubject, f::ReleaseBody, f::ReleaseCommand, f::ReleaseCommandOnly);
    visit(f::WarningPopUp, s.warningPopup.on.text);
    visit(f::WarningPopUpText, s.warningPopup.text);
    visit(f::OverPopUp, s.overPopup.on.text);
    visit(f::OverPopUpText, s.overPopup.text);
    visit(f::OverPopUpRepeats, s.overPopupRepeats.text);
    visit(f::ReleasePopUp, s.releasePopup.on.text);
    visit(f::ReleasePopUpText, s.releasePopup.text);
    visit(f::ReleaseMail, s.releaseMail.text);
}

}  // namespace

MessageSet MessageSetFromRow(const RecordTable& msg, int row) {
    MessageSet set;
    auto read = [&](std::string_view field, std::string& text) {
        text = msg.GetCell(msg.FieldNumber(field), row);
    };
    read(fields::msg::MessageSet, set.number.text);
    // The same read lambda serves the number and the wordings. A field the table lacks gives
    // FieldNumber 0, and GetCell then returns empty text.
    ForEachWordingCell(set, read);
    return set;
}

MessageSet MessageSetNumbered(const RecordTable& msg, std::int64_t setNumber) {
    // Set numbers count from 0 and rows from 1. With 3 rows, set 2 reads row 3, while set 3 or -1
    // gives a default MessageSet. The range check runs before the cast, so the int fits.
    if (setNumber < 0 || setNumber >= msg.RowCount()) return {};
    return MessageSetFromRow(msg, static_cast<int>(setNumber) + 1);
}

void WriteMessageSetRow(RecordTable& msg, int row, const MessageSet& set, bool writeNumber) {
    if (!msg.GoToRow(row)) return;
    auto write = [&](std::string_view field, const std::string& text) { msg.SetValue(field, text); };
    // When writeNumber is false, the row's stored number cell is left as it was.
    if (writeNumber) write(fields::msg::MessageSet, set.number.text);
    ForEachWordingCell(set, write);
}

}  // namespace zentrav
