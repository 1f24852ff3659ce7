// The environment page's side that needs no window: reading the
// environment row (the core's Environment) into the page's values and
// writing them back, the
// schedule texts, the checks a save makes, the schedule dialog's rules with
// an injected clock, and the address list of the address dialog.
//
// Table cells hold UTF-8 text here (the console's in-memory form).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/RecordTable.h"
#include "core/Result.h"

namespace zentrav::console {

// The placeholder text an empty SMTP server field shows (never a value).
inline constexpr char16_t SmtpServerPlaceholder[] = u"smtp_server_name";

// One schedule as the page shows it: an own schedule has the three texts
// beside its "..." button; the default has none.
struct ScheduleTexts {
    bool own = false;
    QString start;     // "yyyy/mm/dd hh:mm:ss"
    QString interval;  // decimal text
    QString unit;      // "分毎", "時間毎", "日毎", "週毎" or empty
    friend bool operator==(const ScheduleTexts&, const ScheduleTexts&) = default;
};

enum class ReportChoice { None = 0, Report = 1, Detailed = 2 };

struct EnvironmentForm {
    QString smtpServer;
    QString smtpPort = QStringLiteral("25");
    bool popBeforeSmtp = false;
    QString popServer;
    QString popPort = QStringLiteral("110");
    QString popUser, popPassword;
    QString adminMail;
    bool adminCopy = false;
    QString fromMail;
    ScheduleTexts mail;
    ReportChoice report = ReportChoice::None;
    ScheduleTexts reportSchedule;
    ScheduleTexts check;
    friend bool operator==(const EnvironmentForm&, const EnvironmentForm&) = default;
};

// The unit text of a stored unit ("0" "分毎" ... "3" "週毎", else empty) and back.
[[nodiscard]] QString UnitText(const std::string& every);
[[nodiscard]] std::string UnitField(const QString& unitText);

// The environment row as the page shows it; nothing when the table has no
// row (the page then keeps its content). A stored port that is not a whole
// number is shown empty, so that the save asks for a valid one.
[[nodiscard]] std::optional<EnvironmentForm> ReadEnvironment(const RecordTable& env);
// Stores the page into row 1, giving an empty table its 22 fields and a row.
void WriteEnvironment(RecordTable& env, const EnvironmentForm& form);
// What a save checks first: both ports 1-65535 and text EUC-JP can hold. A
// failure's text is the message to show (UTF-8).
[[nodiscard]] Status CheckEnvironmentForSave(const EnvironmentForm& form);

// ---- schedule dialog ----

enum class ScheduleUnit { Minutes = 0, Hours = 1, Days = 2, Weeks = 3 };
[[nodiscard]] int LargestInterval(ScheduleUnit unit);  // 59, 23, 6, 4
[[nodiscard]] QString UnitText(ScheduleUnit unit);
// The unit an own schedule's text selects ("週" for any other text).
[[nodiscard]] ScheduleUnit UnitOfText(const QString& unitText);

// What the dialog starts from for a schedule: its stored start (today and
// now when the date cannot be read), interval and unit; or today, now, 1 and
// minutes for a default schedule. The interval is clamped to the unit.
struct ScheduleDialogStart {
    QDate date;
    QTime time;
    int interval = 1;
    ScheduleUnit unit = ScheduleUnit::Minutes;
};
[[nodiscard]] ScheduleDialogStart DialogStartFor(const ScheduleTexts& schedule, const QDateTime& now);

// "設定": the schedule texts for a start at date and time (seconds "00"), or
// nothing when that start is earlier than now.
[[nodiscard]] std::optional<ScheduleTexts> SetSchedule(const QDate& date, const QTime& time, int interval,
                                                       ScheduleUnit unit, const QDateTime& now);

// ---- address dialog ----

// The field's addresses one per line: blanks removed, split at ",".
[[nodiscard]] QString AddressLines(const QString& field);
// The first three non-empty lines joined with ", "; dropped tells whether
// further non-empty lines were left out.
[[nodiscard]] QString JoinAddressLines(const QString& lines, bool* dropped = nullptr);

}  // namespace zentrav::console
