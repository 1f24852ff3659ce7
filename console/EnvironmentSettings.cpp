/*
 * Converts between the stored environment table and the console's text form, checks the form
 * before saving, and supplies the schedule dialog's conversions and the address-list helpers.
 * Reading and writing both use row 1. WriteEnvironment first builds the field list and one empty
 * row when the table has no rows. Schedule units are stored as the digits 0 to 3 and shown as the
 * kUnitTexts entries in the same order. A schedule's switch stores 0 for off and a caller-chosen
 * value for on.
 */
#include "console/EnvironmentSettings.h"

#include <algorithm>

#include "console/TableText.h"
#include "core/Environment.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

// This table is indexed both by the stored unit digit and by ScheduleUnit's integer value, so its
// order must match both.
const char* const kUnitTexts[] = {"分毎", "時間毎", "日毎", "週毎"};

// A schedule is own when its switch is neither empty nor "0".
ScheduleTexts ReadSchedule(const StoredSchedule& stored) {
    ScheduleTexts schedule;
    if (stored.on.text.empty() || stored.on.text == "0") return schedule;
    schedule.own = true;
    schedule.start = FromTableText(stored.due);
    schedule.interval = FromTableText(stored.interval.text);
    schedule.unit = UnitText(stored.every.text);
    return schedule;
}

StoredSchedule StoredOf(const ScheduleTexts& schedule, const std::string& onValue) {
    // An off schedule stores only the switch 0. The initializer follows StoredSchedule's member
    // order: switch, unit, interval, then start text.
    if (!schedule.own) return {{"0"}, {}, {}, {}};
    return {
        {onValue}, {UnitField(schedule.unit)}, {ToTableText(schedule.interval)}, ToTableText(schedule.start)};
}

// The trimmed text is shown only when ParseWholeNumber accepts the cell; otherwise the field shows
// empty.
QString PortShown(const StoredNumber& cell) {
    const QString text = FromTableText(cell.text);
    return ParseWholeNumber(ToTableText(text)) ? text.trimmed() : QString();
}

bool PortValid(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The digit check refuses anything toUInt accepts besides plain digits. For example, "080"
    // passes as 80, while "0", "65536" and an empty field fail.
    return ok && port >= 1 && port <= 65535 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

}  // namespace

QString UnitText(const std::string& every) {
    for (int unit = 0; unit < 4; ++unit)
        if (every == std::to_string(unit)) return QString::fromUtf8(kUnitTexts[unit]);
    return {};
}

std::string UnitField(const QString& unitText) {
    for (int unit = 0; unit < 4; ++unit)
        if (unitText == QString::fromUtf8(kUnitTexts[unit])) return std::to_string(unit);
    return {};
}

std::optional<EnvironmentForm> ReadEnvironment(const RecordTable& env) {
    if (env.RowCount() < 1) return std::nullopt;
    const Environment stored = EnvironmentFromRow(env, 1);
    EnvironmentForm form;
    form.smtpServer = FromTableText(stored.smtpServer);
    form.smtpPort = PortShown(stored.smtpPort);
    form.popBeforeSmtp = stored.popBeforeSmtp.IsOn();
    // Without POP-before-SMTP, the POP server field shows the SMTP server, and writing back stores
    // that text as the POP server.
    form.popServer = form.popBeforeSmtp ? FromTableText(stored.popServer) : form.smtpServer;
    form.popPort = PortShown(stored.popPort);
    form.popUser = FromTableText(stored.popUser);
    form.popPassword = FromTableText(stored.popPassword);
    form.adminMail = FromTableText(stored.adminMailAddress);
    form.adminCopy = stored.adminCopy.IsOn();
    form.fromMail = FromTableText(stored.fromMailAddress);
    form.mail = ReadSchedule(stored.mail);
    form.reportSchedule = ReadSchedule(stored.report);
    // A stored report switch of "1" reads as Report and any other non-zero switch as Detailed. An
    // off switch leaves report unset here.
    if (form.reportSchedule.own)
        form.report = stored.report.on.text == "1" ? ReportChoice::Report : ReportChoice::Detailed;
    form.check = ReadSchedule(stored.check);
    return form;
}

void WriteEnvironment(RecordTable& env, const EnvironmentForm& form) {
    // A table with no rows is rebuilt with every field of EnvFields and one row, so that row 1
    // exists for WriteEnvironmentRow.
    if (env.RowCount() < 1) {
        env.ClearRows();
        for (std::string_view field : EnvFields) env.AddField(std::string(field));
        env.AppendRow();
    }
    Environment stored;
    stored.smtpServer = ToTableText(form.smtpServer);
    stored.smtpPort = {ToTableText(form.smtpPort)};
    stored.popBeforeSmtp = StoredFlag::Of(form.popBeforeSmtp);
    stored.popServer = ToTableText(form.popServer);
    stored.popPort = {ToTableText(form.popPort)};
    stored.popUser = ToTableText(form.popUser);
    stored.popPassword = ToTableText(form.popPassword);
    stored.adminMailAddress = ToTableText(form.adminMail);
    stored.adminCopy = StoredFlag::Of(form.adminCopy);
    stored.fromMailAddress = ToTableText(form.fromMail);
    stored.mail = StoredOf(form.mail, "1");
    // The report schedule is stored as own only when reporting was chosen. Its switch then holds 2
    // for Detailed and 1 for Report.
    ScheduleTexts report = form.reportSchedule;
    report.own = report.own && form.report != ReportChoice::None;
    stored.report = StoredOf(report, form.report == ReportChoice::Detailed ? "2" : "1");
    stored.check = StoredOf(form.check, "1");
    WriteEnvironmentRow(env, 1, stored);
}

Status CheckEnvironmentForSave(const EnvironmentForm& form) {
    auto refused = [](const QString& text) { return Failure(text.toStdString()); };
    if (!PortValid(form.smtpPort))
        return refused(QStringLiteral("SMTPサーバのポートには1から65535までの数字を入力してください。"));
    if (!PortValid(form.popPort))
        return refused(QStringLiteral("POPサーバのポートには1から65535までの数字を入力してください。"));
    // The environment table holds EUC-JP.
    for (const QString* text : {&form.smtpServer, &form.popServer, &form.popUser, &form.popPassword,
                                &form.adminMail, &form.fromMail}) {
        if (!ToEucJp(*text))
            return refused(
                QStringLiteral("環境設定にEUC-JPで表せない文字が含まれているため保存できません。"));
    }
    return {};
}

int LargestInterval(ScheduleUnit unit) {
    switch (unit) {
        case ScheduleUnit::Minutes:
            return 59;
        case ScheduleUnit::Hours:
            return 23;
        case ScheduleUnit::Days:
            return 6;
        case ScheduleUnit::Weeks:
            return 4;
    }
    // A value outside the four units falls back to the minutes bound.
    return 59;
}

QString UnitText(ScheduleUnit unit) { return QString::fromUtf8(kUnitTexts[static_cast<int>(unit)]); }

ScheduleUnit UnitOfText(const QString& unitText) {
    if (unitText == UnitText(ScheduleUnit::Minutes)) return ScheduleUnit::Minutes;
    if (unitText == UnitText(ScheduleUnit::Hours)) return ScheduleUnit::Hours;
    if (unitText == UnitText(ScheduleUnit::Days)) return ScheduleUnit::Days;
    // Any text other than the first three unit texts, an empty one included, counts as weeks.
    return ScheduleUnit::Weeks;
}

ScheduleDialogStart DialogStartFor(const ScheduleTexts& schedule, const QDateTime& now) {
    // With no own schedule, the dialog starts at the current minute with interval 1, in minutes.
    ScheduleDialogStart start{now.date(), QTime(now.time().hour(), now.time().minute()), 1,
                              ScheduleUnit::Minutes};
    if (!schedule.own) return start;
    // By position: year 1-4, month 6-7, day 9-10, time in the last 8 characters.
    const QString& text = schedule.start;
    // Expects text in the "yyyy/MM/dd hh:mm:ss" form that SetSchedule writes. A date or time part
    // that does not parse leaves the current date or time in place.
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    if (date.isValid()) start.date = date;
    const QTime time = QTime::fromString(text.right(8), QStringLiteral("hh:mm:ss"));
    if (time.isValid()) start.time = time;
    start.unit = UnitOfText(schedule.unit);
    // The stored interval is clamped to the range from 1 to the unit's bound. For example, "0" or
    // unreadable text becomes 1, and 90 in hours becomes 23.
    start.interval = std::clamp(schedule.interval.toInt(), 1, LargestInterval(start.unit));
    return start;
}

std::optional<ScheduleTexts> SetSchedule(const QDate& date, const QTime& time, int interval,
                                         ScheduleUnit unit, const QDateTime& now) {
    // Seconds are dropped. A start earlier than now returns nothing, while a start equal to now is
    // accepted.
    const QDateTime start(date, QTime(time.hour(), time.minute(), 0));
    if (start < now) return std::nullopt;
    return ScheduleTexts{true, start.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
                         QString::number(interval), UnitText(unit)};
}

QString AddressLines(const QString& field) {
    QString text = field;
    // Strips spaces, tabs and U+3000 ideographic spaces, then puts each comma-separated address on
    // its own line. For example, "a@x, b@y" becomes "a@x" and "b@y" on two lines.
    text.remove(QLatin1Char(' ')).remove(QLatin1Char('\t')).remove(QChar(0x3000));
    return text.replace(QLatin1Char(','), QLatin1Char('\n'));
}

QString JoinAddressLines(const QString& lines, bool* dropped) {
    QStringList kept;
    bool more = false;
    for (const QString& line :
         QString(lines).replace(QLatin1Char('\r'), QString()).split(QLatin1Char('\n'))) {
        const QString address = line.trimmed();
        if (address.isEmpty()) continue;
        // Only the first three non-empty lines are kept. Any later line sets *dropped when a
        // pointer is given.
        if (kept.size() < 3)
            kept << address;
        else
            more = true;
    }
    if (dropped != nullptr) *dropped = more;
    return kept.join(QStringLiteral(", "));
}

}  // namespace zentrav::console
