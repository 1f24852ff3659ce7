/*
 * Keeps the message-set table in step with the settings form. EnsureMessageSetRows adds any
 * missing set rows and sorts them, ReadMessageSet and WriteMessageSet turn one row into a
 * MessageSetForm and back, and SwitchMessageSet saves the shown set before it loads another.
 * Multi-line texts are held with bare line feeds in both directions. ComputeMessagePageLooks works
 * out from the form's check boxes which controls are enabled or greyed, and CheckMessagesForSave
 * refuses tables whose cells cannot be stored.
 */
#include "console/MessageSettings.h"

#include <QStringList>

#include "console/TableText.h"
#include "core/MessageSet.h"
#include "core/ShellQuote.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

// The row holding set n, or 0.
int RowOfSet(const RecordTable& msg, int set) {
    // Matching is done on the trimmed text, so " 3 " is set 3 but "03" is not; rows count from 1,
    // which leaves 0 free to mean none.
    const std::string wanted = std::to_string(set);
    for (int row = 1; row <= msg.RowCount(); ++row)
        if (TrimSpaces(MessageSetFromRow(msg, row).number.text) == wanted) return row;
    return 0;
}

// An option group's index: a whole number, or a failure naming the field.
Result<int> DetailsIndex(const StoredNumber& cell, std::string_view field) {
    const std::optional<std::int64_t> index = cell.Value();
    if (!index) return Failure(std::string(field) + " is not a whole number");
    // A non-number fails and 0 or 1 pass through; any other whole number, say 2, comes back as -1
    // rather than as a failure.
    return (*index == 0 || *index == 1) ? static_cast<int>(*index) : -1;
}

// Puts single line feeds between the lines and none after the last.
QString Lines(std::initializer_list<const char*> lines) {
    QStringList joined;
    for (const char* line : lines) joined << QString::fromUtf8(line);
    return joined.join(QLatin1Char('\n'));
}

}  // namespace

QString MemoToField(const QString& memo) {
    QString text = memo;
    // CRLF must be replaced before lone CR, or each CRLF would become two line feeds; "a\r\nb\rc"
    // ends as "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void EnsureMessageSetRows(RecordTable& msg) {
    for (std::string_view field : MsgFields) msg.AddField(std::string(field));
    bool added = false;
    // Every set number from 0 through LastMessageSet ends up with at least one row; existing rows,
    // duplicates included, are left as they are.
    for (int set = 0; set <= LastMessageSet; ++set) {
        if (RowOfSet(msg, set) != 0) continue;
        MessageSet fresh;
        fresh.number = StoredNumber::Of(set);
        // The option groups need a whole number to load; "0" is their first item.
        fresh.warning.withoutDetails = StoredNumber::Of(0);
        fresh.over.withoutDetails = StoredNumber::Of(0);
        msg.AppendRow();
        WriteMessageSetRow(msg, msg.RowCount(), fresh);
        added = true;
    }
    // The table is sorted only when rows were added, so an untouched table keeps its order; after
    // sorting, set n sits at row n+1 when each set has exactly one row.
    if (added) msg.SortBy(fields::msg::MessageSet, true);
}

Result<MessageSetForm> ReadMessageSet(const RecordTable& msg, int set) {
    // Row set+1 is taken as the set's row without checking its number, so rows must be ordered by
    // set from 0 with none missing; a set past the last row is a failure.
    const int row = set + 1;
    if (row > msg.RowCount()) return Failure("message set " + std::to_string(set) + " has no row");
    const MessageSet stored = MessageSetFromRow(msg, row);
    // If either option group holds something other than a whole number, the whole read fails and
    // names that field.
    const Result<int> warningDetails =
        DetailsIndex(stored.warning.withoutDetails, fields::msg::WarningWithoutDetails);
    if (!warningDetails) return Failure(warningDetails.error());
    const Result<int> overDetails = DetailsIndex(stored.over.withoutDetails, fields::msg::OverWithoutDetails);
    if (!overDetails) return Failure(overDetails.error());
    // Memo cells are decoded and then given bare line feeds; subjects and commands are only
    // decoded.
    auto memo = [](const std::string& cell) { return MemoToField(FromTableText(cell)); };
    MessageSetForm form;
    form.warningSubject = FromTableText(stored.warning.subject);
    form.warningBody = memo(stored.warning.body);
    form.warningCommand = FromTableText(stored.warning.command);
    form.warningCommandOnly = stored.warning.commandOnly.IsOn();
    form.warningDetails = warningDetails.value();
    form.overSubject = FromTableText(stored.over.subject);
    form.overBody = memo(stored.over.body);
    form.overCommand = FromTableText(stored.over.command);
    form.overCommandOnly = stored.over.commandOnly.IsOn();
    form.overDetails = overDetails.value();
    form.releaseMail = stored.releaseMail.IsOn();
    form.releaseSubject = FromTableText(stored.release.subject);
    form.releaseBody = memo(stored.release.body);
    form.releaseCommand = FromTableText(stored.release.command);
    form.releaseCommandOnly = stored.release.commandOnly.IsOn();
    form.warningPopUp = stored.warningPopup.on.IsOn();
    form.warningPopUpText = memo(stored.warningPopup.text);
    form.overPopUp = stored.overPopup.on.IsOn();
    form.overPopUpText = memo(stored.overPopup.text);
    form.overPopUpRepeats = stored.overPopupRepeats.IsOn();
    form.releasePopUp = stored.releasePopup.on.IsOn();
    form.releasePopUpText = memo(stored.releasePopup.text);
    return form;
}

void WriteMessageSet(RecordTable& msg, int set, const MessageSetForm& form) {
    // Memo texts get bare line feeds before encoding, so what is stored matches what
    // ReadMessageSet expects.
    auto memo = [](const QString& text) { return ToTableText(MemoToField(text)); };
    MessageSet stored;
    stored.warning = {ToTableText(form.warningSubject), memo(form.warningBody),
                      ToTableText(form.warningCommand), StoredFlag::Of(form.warningCommandOnly),
                      StoredNumber::Of(form.warningDetails)};
    stored.over = {ToTableText(form.overSubject), memo(form.overBody), ToTableText(form.overCommand),
                   StoredFlag::Of(form.overCommandOnly), StoredNumber::Of(form.overDetails)};
    // The release group has no details option, so its last member stays empty.
    stored.release = {ToTableText(form.releaseSubject),
                      memo(form.releaseBody),
                      ToTableText(form.releaseCommand),
                      StoredFlag::Of(form.releaseCommandOnly),
                      {}};
    stored.releaseMail = StoredFlag::Of(form.releaseMail);
    stored.warningPopup = {StoredFlag::Of(form.warningPopUp), memo(form.warningPopUpText)};
    stored.overPopup = {StoredFlag::Of(form.overPopUp), memo(form.overPopUpText)};
    stored.overPopupRepeats = StoredFlag::Of(form.overPopUpRepeats);
    stored.releasePopup = {StoredFlag::Of(form.releasePopUp), memo(form.releasePopUpText)};
    // msg_no stays as it is: the row is the set.
    WriteMessageSetRow(msg, set + 1, stored, false);
}

Result<MessageSetForm> SwitchMessageSet(RecordTable& msg, int shown, const MessageSetForm& shownForm,
                                        int chosen) {
    // Rows are ensured first so that row shown+1 exists for the write. The shown set is saved
    // before the read, so choosing the same set returns what was just written, and a failed read
    // still leaves that write in place.
    EnsureMessageSetRows(msg);
    WriteMessageSet(msg, shown, shownForm);
    return ReadMessageSet(msg, chosen);
}

// Every blank inside these texts is an ideographic space (U+3000).
QString DefaultNoticeSubject() { return QStringLiteral("ディスク管理者からのお知らせ"); }

// Each body is one string with line feeds between its lines; the %...% tokens are kept exactly as
// written.
QString DefaultWarningBody() {
    return Lines({"%UserAlias%　様にお知らせいたします。",
                  "%UserAlias%　様に割り当てたディスク領域が、残りわずかとなりました。",
                  "現在の使用容量と割り当て容量は、", "　　　割り当て領域　　　%Directory%",
                  "　　　現在の使用容量　　%NowSize%　%Unit%",
                  "　　　割り当て容量　　　%MaximumSize%　%Unit%", "です。"});
}

// Same layout as the warning body, with one closing line added.
QString DefaultOverBody() {
    return Lines({"%UserAlias%　様にお知らせいたします。",
                  "%UserAlias%　様に割り当てたディスク領域が使用限度を超えております。",
                  "現在の使用容量と割り当て容量は、", "　　　割り当て領域　　　%Directory%",
                  "　　　現在の使用容量　　%NowSize%　%Unit%",
                  "　　　割り当て容量　　　%MaximumSize%　%Unit%", "です。",
                  "至急、ファイル整理をしてくださいますようお願い申し上げます。"});
}

QString DefaultReleaseBody() {
    return Lines({"%UserAlias%　様にお知らせいたします。", "%UserAlias%　様の書込制限を解除いたしました。",
                  "現在の使用容量と割り当て容量は、", "　　　割り当て領域　　　%Directory%",
                  "　　　現在の使用容量　　%NowSize%　%Unit%",
                  "　　　割り当て容量　　　%MaximumSize%　%Unit%", "です。"});
}

// The first member of ControlLook is enabled and the second is the greyed look, as the three
// constants below show.
MessagePageLooks ComputeMessagePageLooks(const MessageSetForm& form) {
    const ControlLook on{true, false};
    const ControlLook off{false, false};    // disabled, colour unchanged
    const ControlLook greyed{false, true};  // the disabled look
    MessagePageLooks looks;
    // ChkKeikokuCmd, ChkOverCmd.
    auto commandOnly = [&](bool checked, ControlLook& subject, ControlLook& body, ControlLook& details,
                           ControlLook& byDefault, ControlLook& clear) {
        // A checked command-only box disables every mail control of that kind but greys only the
        // body, so the subject keeps its normal colour while it cannot be edited.
        subject = checked ? off : on;
        body = checked ? greyed : on;
        details = byDefault = clear = checked ? off : on;
    };
    commandOnly(form.warningCommandOnly, looks.warningSubject, looks.warningBody, looks.warningDetails,
                looks.warningDefault, looks.warningClear);
    commandOnly(form.overCommandOnly, looks.overSubject, looks.overBody, looks.overDetails, looks.overDefault,
                looks.overClear);
    // ChkRelease, then ChkReleaseCmd while the release mail is on.
    if (form.releaseMail) {
        // With release mail on, every release control starts enabled; command-only then greys
        // subject and body and disables default and clear, leaving the command and its box usable.
        looks.releaseSubject = looks.releaseBody = looks.releaseCommand = on;
        looks.releaseDefault = looks.releaseClear = looks.releaseCommandOnly = on;
        if (form.releaseCommandOnly) {
            looks.releaseSubject = looks.releaseBody = greyed;
            looks.releaseDefault = looks.releaseClear = off;
        }
    } else {
        // With release mail off, every release control is disabled, the command-only box included,
        // and subject, body and command are greyed.
        looks.releaseSubject = looks.releaseBody = looks.releaseCommand = greyed;
        looks.releaseDefault = looks.releaseClear = looks.releaseCommandOnly = off;
    }
    looks.releasePopUpText = form.releasePopUp ? on : greyed;
    // Without the over pop-up, its repeat box is disabled without greying, while each pop-up text
    // is greyed when its pop-up is off.
    looks.overPopUpRepeats = form.overPopUp ? on : off;
    looks.overPopUpText = form.overPopUp ? on : greyed;
    looks.warningPopUpText = form.warningPopUp ? on : greyed;
    return looks;
}

// Checks every row and every MsgFields cell in order and reports only the first problem; an empty
// table passes.
Status CheckMessagesForSave(const RecordTable& msg) {
    auto refused = [](const QString& text) { return Failure(text.toStdString()); };
    for (int row = 1; row <= msg.RowCount(); ++row) {
        const QString set = QString::fromStdString(MessageSetFromRow(msg, row).number.text);
        std::size_t total = 0;
        for (std::string_view field : MsgFields) {
            const std::string cell = msg.GetCell(msg.FieldNumber(field), row);
            total += cell.size();
            const QString fieldName = QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size()));
            // A bar is refused before the encoding check, and both messages name the set and the
            // field.
            if (cell.find('|') != std::string::npos)
                return refused(QStringLiteral("メッセージ %1 の %2 に「|」が含まれているため保存できません。")
                                   .arg(set, fieldName));
            if (!IsTableText(cell))
                return refused(
                    QStringLiteral(
                        "メッセージ %1 の %2 にEUC-JPで表せない文字が含まれているため保存できません。")
                        .arg(set, fieldName));
        }
        // The byte limit applies to the whole row once every field has passed, so short cells
        // still fail if their sum exceeds MaxMessageSetBytes.
        if (total > MaxMessageSetBytes)
            return refused(QStringLiteral("メッセージ %1 の文字列が長すぎるため保存できません。").arg(set));
    }
    return {};
}

QString ShellQuotedPath(const QString& path) {
    // Quotes the UTF-8 bytes and decodes the result as UTF-8 again.
    return QString::fromUtf8(ShellWord(path.toUtf8().toStdString()));
}

}  // namespace zentrav::console
