/*
 * Maps an Environment record to and from one row of the env table by field name.
 * ForEachEnvironmentCell lists every stored cell once. The reader fills each text member with
 * GetCell, and the writer sets each field with SetValue after moving the cursor, so a member added
 * to that list is both read and written. Writing leaves the table's cursor on the written row.
 */
#include "core/Environment.h"

#include "core/TableFields.h"

namespace zentrav {
namespace {

// One list serves reading and writing: visit(field, text) for every stored
// cell, Env being Environment or const Environment.
template <class Env, class Visit>
void ForEachEnvironmentCell(Env& e, Visit&& visit) {
    namespace f = fields::env;
    visit(f::SmtpServer, e.smtpServer);
    visit(f::SmtpPort, e.smtpPort.text);
    visit(f::PopBeforeSmtp, e.popBeforeSmtp.text);
    visit(f::PopServer, e.popServer);
    visit(f::PopPort, e.popPort.text);
    visit(f::PopUser, e.popUser);
    visit(f::PopPassword, e.popPassword);
    visit(f::AdminMailAddress, e.adminMailAddress);
    visit(f::AdminCopy, e.adminCopy.text);
    visit(f::FromMailAddress, e.fromMailAddress);
    // The mail, report and check schedules share the same four cells, and the lambda visits them
    // in the order on, every, interval, due.
    auto schedule = [&](auto& s, std::string_view on, std::string_view every, std::string_view interval,
                        std::string_view due) {
        visit(on, s.on.text);
        visit(every, s.every.text);
        visit(interval, s.interval.text);
        visit(due, s.due);
    };
    schedule(e.mail, f::MailSchedule, f::MailEvery, f::MailInterval, f::MailDueTime);
    schedule(e.report, f::ReportSchedule, f::ReportEvery, f::ReportInterval, f::ReportDueTime);
    schedule(e.check, f::CheckSchedule, f::CheckEvery, f::CheckInterval, f::CheckDueTime);
}

}  // namespace

Environment EnvironmentFromRow(const RecordTable& env, int row) {
    Environment environment;
    ForEachEnvironmentCell(environment, [&](std::string_view field, std::string& text) {
        // A field missing from the table gives FieldNumber 0, and GetCell returns empty text for
        // it, as it does for a row outside 1..RowCount.
        text = env.GetCell(env.FieldNumber(field), row);
    });
    return environment;
}

void WriteEnvironmentRow(RecordTable& env, int row, const Environment& environment) {
    // A row outside 1..RowCount sets Eof and writes nothing, and the caller gets no sign of it.
    if (!env.GoToRow(row)) return;
    ForEachEnvironmentCell(
        environment, [&](std::string_view field, const std::string& text) { env.SetValue(field, text); });
}

}  // namespace zentrav
