#include "console/MessageSettings.h"

#include <QStringList>

#include "console/TableText.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

namespace f = fields::msg;

QString Cell(const RecordTable& msg, std::string_view field, int row) {
    return FromTableText(msg.GetCell(msg.FieldNumber(field), row));
}

std::string Bytes(const QString& text) { return ToTableText(text); }

// The row holding set n, or 0.
int RowOfSet(const RecordTable& msg, int set) {
    const int field = msg.FieldNumber(f::MessageSet);
    if (field == 0) return 0;
    const std::string wanted = std::to_string(set);
    for (int row = 1; row <= msg.RowCount(); ++row)
        if (TrimSpaces(msg.GetCell(field, row)) == wanted) return row;
    return 0;
}

// An option group's index: a whole number, or a failure naming the field.
Result<int> DetailsIndex(const RecordTable& msg, std::string_view field, int row) {
    const std::optional<std::int64_t> index = ParseWholeNumber(msg.GetCell(msg.FieldNumber(field), row));
    if (!index) return Failure(std::string(field) + " is not a whole number");
    return (*index == 0 || *index == 1) ? static_cast<int>(*index) : -1;
}

QString Lines(std::initializer_list<const char*> lines) {
    QStringList joined;
    for (const char* line : lines) joined << QString::fromUtf8(line);
    return joined.join(QLatin1Char('\n'));
}

}  // namespace

bool FlagChecked(const std::string& cell) { return cell == "1"; }
std::string FlagText(bool checked) { return checked ? "1" : "0"; }

QString MemoToField(const QString& memo) {
    QString text = memo;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void EnsureMessageSetRows(RecordTable& msg) {
    for (std::string_view field : MsgFields) msg.AddField(std::string(field));
    bool added = false;
    for (int set = 0; set <= LastMessageSet; ++set) {
        if (RowOfSet(msg, set) != 0) continue;
        msg.AppendRow();
        msg.SetValue(f::MessageSet, std::to_string(set));
        // The option groups need a whole number to load; "0" is their first item.
        msg.SetValue(f::WarningWithoutDetails, "0");
        msg.SetValue(f::OverWithoutDetails, "0");
        added = true;
    }
    if (added) msg.SortBy(f::MessageSet, true);
}

Result<MessageSetForm> ReadMessageSet(const RecordTable& msg, int set) {
    const int row = set + 1;
    if (row > msg.RowCount()) return Failure("message set " + std::to_string(set) + " has no row");
    auto flag = [&](std::string_view field) { return FlagChecked(msg.GetCell(msg.FieldNumber(field), row)); };
    auto text = [&](std::string_view field) { return Cell(msg, field, row); };
    auto memo = [&](std::string_view field) { return MemoToField(Cell(msg, field, row)); };
    const Result<int> warningDetails = DetailsIndex(msg, f::WarningWithoutDetails, row);
    if (!warningDetails) return Failure(warningDetails.error());
    const Result<int> overDetails = DetailsIndex(msg, f::OverWithoutDetails, row);
    if (!overDetails) return Failure(overDetails.error());
    MessageSetForm form;
    form.warningSubject = text(f::WarningSubject);
    form.warningBody = memo(f::WarningBody);
    form.warningCommand = text(f::WarningCommand);
    form.warningCommandOnly = flag(f::WarningCommandOnly);
    form.warningDetails = warningDetails.value();
    form.overSubject = text(f::OverSubject);
    form.overBody = memo(f::OverBody);
    form.overCommand = text(f::OverCommand);
    form.overCommandOnly = flag(f::OverCommandOnly);
    form.overDetails = overDetails.value();
    form.releaseMail = flag(f::ReleaseMail);
    form.releaseSubject = text(f::ReleaseSubject);
    form.releaseBody = memo(f::ReleaseBody);
    form.releaseCommand = text(f::ReleaseCommand);
    form.releaseCommandOnly = flag(f::ReleaseCommandOnly);
    form.warningPopUp = flag(f::WarningPopUp);
    form.warningPopUpText = memo(f::WarningPopUpText);
    form.overPopUp = flag(f::OverPopUp);
    form.overPopUpText = memo(f::OverPopUpText);
    form.overPopUpRepeats = flag(f::OverPopUpRepeats);
    form.releasePopUp = flag(f::ReleasePopUp);
    form.releasePopUpText = memo(f::ReleasePopUpText);
    return form;
}

void WriteMessageSet(RecordTable& msg, int set, const MessageSetForm& form) {
    if (!msg.GoToRow(set + 1)) return;
    auto text = [&](std::string_view field, const QString& value) { msg.SetValue(field, Bytes(value)); };
    auto memo = [&](std::string_view field, const QString& value) {
        msg.SetValue(field, Bytes(MemoToField(value)));
    };
    auto flag = [&](std::string_view field, bool value) { msg.SetValue(field, FlagText(value)); };
    text(f::WarningSubject, form.warningSubject);
    memo(f::WarningBody, form.warningBody);
    text(f::WarningCommand, form.warningCommand);
    flag(f::WarningCommandOnly, form.warningCommandOnly);
    msg.SetValue(f::WarningWithoutDetails, std::to_string(form.warningDetails));
    text(f::OverSubject, form.overSubject);
    memo(f::OverBody, form.overBody);
    text(f::OverCommand, form.overCommand);
    flag(f::OverCommandOnly, form.overCommandOnly);
    msg.SetValue(f::OverWithoutDetails, std::to_string(form.overDetails));
    flag(f::ReleaseMail, form.releaseMail);
    text(f::ReleaseSubject, form.releaseSubject);
    memo(f::ReleaseBody, form.releaseBody);
    text(f::ReleaseCommand, form.releaseCommand);
    flag(f::ReleaseCommandOnly, form.releaseCommandOnly);
    flag(f::WarningPopUp, form.warningPopUp);
    memo(f::WarningPopUpText, form.warningPopUpText);
    flag(f::OverPopUp, form.overPopUp);
    memo(f::OverPopUpText, form.overPopUpText);
    flag(f::OverPopUpRepeats, form.overPopUpRepeats);
    flag(f::ReleasePopUp, form.releasePopUp);
    memo(f::ReleasePopUpText, form.releasePopUpText);
}

Result<MessageSetForm> SwitchMessageSet(RecordTable& msg, int shown, const MessageSetForm& shownForm,
                                        int chosen) {
    EnsureMessageSetRows(msg);
    WriteMessageSet(msg, shown, shownForm);
    return ReadMessageSet(msg, chosen);
}

// Every blank inside these texts is an ideographic space (U+3000).
QString DefaultNoticeSubject() { return QStringLiteral("ディスク管理者からのお知らせ"); }

QString DefaultWarningBody() {
    return Lines({"%UserAlias%　様にお知らせいたします。",
                  "%UserAlias%　様に割り当てたディスク領域が、残りわずかとなりました。",
                  "現在の使用容量と割り当て容量は、", "　　　割り当て領域　　　%Directory%",
                  "　　　現在の使用容量　　%NowSize%　%Unit%",
                  "　　　割り当て容量　　　%MaximumSize%　%Unit%", "です。"});
}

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

MessagePageLooks ComputeMessagePageLooks(const MessageSetForm& form) {
    const ControlLook on{true, false};
    const ControlLook off{false, false};    // disabled, colour unchanged
    const ControlLook greyed{false, true};  // the disabled look
    MessagePageLooks looks;
    // ChkKeikokuCmd, ChkOverCmd.
    auto commandOnly = [&](bool checked, ControlLook& subject, ControlLook& body, ControlLook& details,
                           ControlLook& byDefault, ControlLook& clear) {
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
        looks.releaseSubject = looks.releaseBody = looks.releaseCommand = on;
        looks.releaseDefault = looks.releaseClear = looks.releaseCommandOnly = on;
        if (form.releaseCommandOnly) {
            looks.releaseSubject = looks.releaseBody = greyed;
            looks.releaseDefault = looks.releaseClear = off;
        }
    } else {
        looks.releaseSubject = looks.releaseBody = looks.releaseCommand = greyed;
        looks.releaseDefault = looks.releaseClear = looks.releaseCommandOnly = off;
    }
    looks.releasePopUpText = form.releasePopUp ? on : greyed;
    looks.overPopUpRepeats = form.overPopUp ? on : off;
    looks.overPopUpText = form.overPopUp ? on : greyed;
    looks.warningPopUpText = form.warningPopUp ? on : greyed;
    return looks;
}

std::optional<QString> MessageSaveProblem(const RecordTable& msg) {
    for (int row = 1; row <= msg.RowCount(); ++row) {
        const QString set = QString::fromStdString(msg.GetCell(msg.FieldNumber(f::MessageSet), row));
        std::size_t total = 0;
        for (std::string_view field : MsgFields) {
            const std::string cell = msg.GetCell(msg.FieldNumber(field), row);
            total += cell.size();
            const QString fieldName = QString::fromLatin1(field.data(), static_cast<qsizetype>(field.size()));
            if (cell.find('|') != std::string::npos)
                return QStringLiteral("メッセージ %1 の %2 に「|」が含まれているため保存できません。")
                    .arg(set, fieldName);
            if (!IsTableText(cell))
                return QStringLiteral(
                           "メッセージ %1 の %2 にEUC-JPで表せない文字が含まれているため保存できません。")
                    .arg(set, fieldName);
        }
        if (total > MaxMessageSetBytes)
            return QStringLiteral("メッセージ %1 の文字列が長すぎるため保存できません。").arg(set);
    }
    return std::nullopt;
}

QString ShellQuotedPath(const QString& path) {
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%=");
    bool needsQuotes = path.isEmpty();
    for (const QChar c : path)
        if (c.unicode() < 0x80 && !plain.contains(c)) needsQuotes = true;
    if (!needsQuotes) return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

}  // namespace zentrav::console
