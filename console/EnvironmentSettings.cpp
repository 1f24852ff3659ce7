#include "console/EnvironmentSettings.h"

#include <algorithm>

#include "console/TableText.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

namespace f = fields::env;

QString Text(const RecordTable& env, std::string_view field) {
    return FromTableText(env.GetCell(env.FieldNumber(field), 1));
}

std::string Bytes(const QString& text) { return ToTableText(text); }

const char* const kUnitTexts[] = {"分毎", "時間毎", "日毎", "週毎"};

// A schedule is own when its switch is neither empty nor "0".
ScheduleTexts ReadSchedule(const RecordTable& env, std::string_view on, std::string_view every,
                           std::string_view interval, std::string_view time) {
    ScheduleTexts schedule;
    const std::string value = env.GetCell(env.FieldNumber(on), 1);
    if (value.empty() || value == "0") return schedule;
    schedule.own = true;
    schedule.start = Text(env, time);
    schedule.interval = Text(env, interval);
    schedule.unit = UnitText(env.GetCell(env.FieldNumber(every), 1));
    return schedule;
}

void WriteSchedule(RecordTable& env, const ScheduleTexts& schedule, const std::string& onValue,
                   std::string_view on, std::string_view every, std::string_view interval,
                   std::string_view time) {
    env.SetValue(on, schedule.own ? onValue : "0");
    env.SetValue(every, schedule.own ? UnitField(schedule.unit) : "");
    env.SetValue(interval, schedule.own ? Bytes(schedule.interval) : "");
    env.SetValue(time, schedule.own ? Bytes(schedule.start) : "");
}

QString PortShown(const RecordTable& env, std::string_view field) {
    const QString text = Text(env, field);
    return ParseWholeNumber(Bytes(text)) ? text.trimmed() : QString();
}

bool PortValid(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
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
    EnvironmentForm form;
    form.smtpServer = Text(env, f::SmtpServer);
    form.smtpPort = PortShown(env, f::SmtpPort);
    form.popBeforeSmtp = env.GetCell(env.FieldNumber(f::PopBeforeSmtp), 1) == "1";
    form.popServer = form.popBeforeSmtp ? Text(env, f::PopServer) : form.smtpServer;
    form.popPort = PortShown(env, f::PopPort);
    form.popUser = Text(env, f::PopUser);
    form.popPassword = Text(env, f::PopPassword);
    form.adminMail = Text(env, f::AdminMailAddress);
    form.adminCopy = env.GetCell(env.FieldNumber(f::AdminCopy), 1) == "1";
    form.fromMail = Text(env, f::FromMailAddress);
    form.mail = ReadSchedule(env, f::MailSchedule, f::MailEvery, f::MailInterval, f::MailDueTime);
    form.reportSchedule =
        ReadSchedule(env, f::ReportSchedule, f::ReportEvery, f::ReportInterval, f::ReportDueTime);
    if (form.reportSchedule.own)
        form.report = env.GetCell(env.FieldNumber(f::ReportSchedule), 1) == "1" ? ReportChoice::Report
                                                                                : ReportChoice::Detailed;
    form.check = ReadSchedule(env, f::CheckSchedule, f::CheckEvery, f::CheckInterval, f::CheckDueTime);
    return form;
}

void WriteEnvironment(RecordTable& env, const EnvironmentForm& form) {
    if (env.RowCount() < 1) {
        env.ClearRows();
        for (std::string_view field : EnvFields) env.AddField(std::string(field));
        env.AppendRow();
    }
    env.First();
    env.SetValue(f::SmtpServer, Bytes(form.smtpServer));
    env.SetValue(f::SmtpPort, Bytes(form.smtpPort));
    env.SetValue(f::PopBeforeSmtp, form.popBeforeSmtp ? "1" : "0");
    env.SetValue(f::PopServer, Bytes(form.popServer));
    env.SetValue(f::PopPort, Bytes(form.popPort));
    env.SetValue(f::PopUser, Bytes(form.popUser));
    env.SetValue(f::PopPassword, Bytes(form.popPassword));
    env.SetValue(f::AdminMailAddress, Bytes(form.adminMail));
    env.SetValue(f::AdminCopy, form.adminCopy ? "1" : "0");
    env.SetValue(f::FromMailAddress, Bytes(form.fromMail));
    WriteSchedule(env, form.mail, "1", f::MailSchedule, f::MailEvery, f::MailInterval, f::MailDueTime);
    ScheduleTexts report = form.reportSchedule;
    report.own = report.own && form.report != ReportChoice::None;
    WriteSchedule(env, report, form.report == ReportChoice::Detailed ? "2" : "1", f::ReportSchedule,
                  f::ReportEvery, f::ReportInterval, f::ReportDueTime);
    WriteSchedule(env, form.check, "1", f::CheckSchedule, f::CheckEvery, f::CheckInterval, f::CheckDueTime);
}

std::optional<QString> EnvironmentSaveProblem(const EnvironmentForm& form) {
    if (!PortValid(form.smtpPort))
        return QStringLiteral("SMTPサーバのポートには1から65535までの数字を入力してください。");
    if (!PortValid(form.popPort))
        return QStringLiteral("POPサーバのポートには1から65535までの数字を入力してください。");
    // The environment table holds EUC-JP.
    for (const QString* text : {&form.smtpServer, &form.popServer, &form.popUser, &form.popPassword,
                                &form.adminMail, &form.fromMail}) {
        if (!ToEucJp(*text))
            return QStringLiteral("環境設定にEUC-JPで表せない文字が含まれているため保存できません。");
    }
    return std::nullopt;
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
    return 59;
}

QString UnitText(ScheduleUnit unit) { return QString::fromUtf8(kUnitTexts[static_cast<int>(unit)]); }

ScheduleUnit UnitOfText(const QString& unitText) {
    if (unitText == UnitText(ScheduleUnit::Minutes)) return ScheduleUnit::Minutes;
    if (unitText == UnitText(ScheduleUnit::Hours)) return ScheduleUnit::Hours;
    if (unitText == UnitText(ScheduleUnit::Days)) return ScheduleUnit::Days;
    return ScheduleUnit::Weeks;
}

ScheduleDialogStart DialogStartFor(const ScheduleTexts& schedule, const QDateTime& now) {
    ScheduleDialogStart start{now.date(), QTime(now.time().hour(), now.time().minute()), 1,
                              ScheduleUnit::Minutes};
    if (!schedule.own) return start;
    // By position: year 1-4, month 6-7, day 9-10, time in the last 8 characters.
    const QString& text = schedule.start;
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    if (date.isValid()) start.date = date;
    const QTime time = QTime::fromString(text.right(8), QStringLiteral("hh:mm:ss"));
    if (time.isValid()) start.time = time;
    start.unit = UnitOfText(schedule.unit);
    start.interval = std::clamp(schedule.interval.toInt(), 1, LargestInterval(start.unit));
    return start;
}

std::optional<ScheduleTexts> SetSchedule(const QDate& date, const QTime& time, int interval,
                                         ScheduleUnit unit, const QDateTime& now) {
    const QDateTime start(date, QTime(time.hour(), time.minute(), 0));
    if (start < now) return std::nullopt;
    return ScheduleTexts{true, start.toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")),
                         QString::number(interval), UnitText(unit)};
}

QString AddressLines(const QString& field) {
    QString text = field;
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
        if (kept.size() < 3)
            kept << address;
        else
            more = true;
    }
    if (dropped != nullptr) *dropped = more;
    return kept.join(QStringLiteral(", "));
}

}  // namespace zentrav::console
