#include "core/MessageSet.h"

#include "core/TableFields.h"

namespace zentrav {
namespace {

// One list serves reading and writing: visit(field, text) for every stored
// cell but msg_no, Set being MessageSet or const MessageSet.
template <class Set, class Visit>
void ForEachWordingCell(Set& s, Visit&& visit) {
    namespace f = fields::msg;
    visit(f::WarningSubject, s.warning.subject);
    visit(f::WarningBody, s.warning.body);
    visit(f::WarningCommand, s.warning.command);
    visit(f::WarningCommandOnly, s.warning.commandOnly.text);
    visit(f::WarningWithoutDetails, s.warning.withoutDetails.text);
    visit(f::OverSubject, s.over.subject);
    visit(f::OverBody, s.over.body);
    visit(f::OverCommand, s.over.command);
    visit(f::OverCommandOnly, s.over.commandOnly.text);
    visit(f::OverWithoutDetails, s.over.withoutDetails.text);
    visit(f::ReleaseSubject, s.release.subject);
    visit(f::ReleaseBody, s.release.body);
    visit(f::ReleaseCommand, s.release.command);
    visit(f::ReleaseCommandOnly, s.release.commandOnly.text);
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
    ForEachWordingCell(set, read);
    return set;
}

MessageSet MessageSetNumbered(const RecordTable& msg, std::int64_t setNumber) {
    if (setNumber < 0 || setNumber >= msg.RowCount()) return {};
    return MessageSetFromRow(msg, static_cast<int>(setNumber) + 1);
}

void WriteMessageSetRow(RecordTable& msg, int row, const MessageSet& set, bool writeNumber) {
    if (!msg.GoToRow(row)) return;
    auto write = [&](std::string_view field, const std::string& text) { msg.SetValue(field, text); };
    if (writeNumber) write(fields::msg::MessageSet, set.number.text);
    ForEachWordingCell(set, write);
}

}  // namespace zentrav
