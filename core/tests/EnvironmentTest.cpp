#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Environment.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav {
namespace {

namespace f = fields::env;

RecordTable EnvTable() {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, EnvFields);
    return table;
}

// The row as a console saves it and the service advances its due times,
// every cell different; numbers in texts only one side accepts.
struct StoredCell {
    std::string_view field;
    std::string text;
    std::function<const std::string&(const Environment&)> member;
};
const std::vector<StoredCell>& StoredRow() {
    static const std::vector<StoredCell> row = {
        {f::SmtpServer, "mail.example.com", [](const Environment& e) -> auto& {return e.smtpServer;
}
}  // namespace
, {f::SmtpPort, " 587", [](const Environment& e) -> auto& {return e.smtpPort.text;
}  // namespace zentrav
}
, {f::PopBeforeSmtp, "1", [](const Environment& e) -> auto& {return e.popBeforeSmtp.text;
}
}
, {f::PopServer, "pop.example.com", [](const Environment& e) -> auto& {return e.popServer;
}
}
, {f::PopPort, "110", [](const Environment& e) -> auto& {return e.popPort.text;
}
}
, {f::PopUser, "\xb4\xc9\xcd\xfd\xbc\xd4",  // 管理者 in EUC-JP (Python's euc_jp codec)
   [](const Environment& e) -> auto& {return e.popUser;
}
}
, {f::PopPassword, "p,a\"ss", [](const Environment& e) -> auto& {return e.popPassword;
}
}
, {f::AdminMailAddress, "root@example.com, ops@example.com",
   [](const Environment& e) -> auto& {return e.adminMailAddress;
}
}
, {f::AdminCopy, "0", [](const Environment& e) -> auto& {return e.adminCopy.text;
}
}
, {f::FromMailAddress, "zentrav@localhost", [](const Environment& e) -> auto& {return e.fromMailAddress;
}
}
, {f::MailSchedule, "1", [](const Environment& e) -> auto& {return e.mail.on.text;
}
}
, {f::MailEvery, "1", [](const Environment& e) -> auto& {return e.mail.every.text;
}
}
, {f::MailInterval, "12", [](const Environment& e) -> auto& {return e.mail.interval.text;
}
}
, {f::MailDueTime, "2026/12/14 10:30:00", [](const Environment& e) -> auto& {return e.mail.due;
}
}
, {f::ReportSchedule, "2", [](const Environment& e) -> auto& {return e.report.on.text;
}
}
, {f::ReportEvery, "3", [](const Environment& e) -> auto& {return e.report.every.text;
}
}
, {f::ReportInterval, "04", [](const Environment& e) -> auto& {return e.report.interval.text;
}
}
, {f::ReportDueTime, "2026/12/21 08:00:00", [](const Environment& e) -> auto& {return e.report.due;
}
}
, {f::CheckSchedule, "0", [](const Environment& e) -> auto& {return e.check.on.text;
}
}
, {f::CheckEvery, "", [](const Environment& e) -> auto& {return e.check.every.text;
}
}
, {f::CheckInterval, "x", [](const Environment& e) -> auto& {return e.check.interval.text;
}
}
, {f::CheckDueTime, "", [](const Environment& e) -> auto& {return e.check.due;
}
}
,
}
;
return row;
}

std::string StoredFile() {
    RecordTable table = EnvTable();
    table.AppendRow();
    for (const StoredCell& cell : StoredRow()) table.SetValue(cell.field, cell.text);
    return table.SaveToText();
}

TEST(EnvironmentTest, EveryFieldReachesItsOwnMember) {
    RecordTable table = EnvTable();
    table.LoadFromText(StoredFile());
    const Environment env = EnvironmentFromRow(table, 1);
    for (const StoredCell& cell : StoredRow()) {
        SCOPED_TRACE(std::string(cell.field));
        EXPECT_EQ(cell.member(env), cell.text);
    }
}

TEST(EnvironmentTest, StoredFileRoundTripIsByteIdentical) {
    const std::string stored = StoredFile();
    RecordTable loaded = EnvTable();
    loaded.LoadFromText(stored);
    RecordTable written = EnvTable();
    written.AppendRow();
    WriteEnvironmentRow(written, 1, EnvironmentFromRow(loaded, 1));
    EXPECT_EQ(written.SaveToText(), stored);
}

TEST(EnvironmentTest, MissingRowsAndFieldsReadEmptyAndAreNotWritten) {
    const RecordTable empty = EnvTable();
    EXPECT_EQ(EnvironmentFromRow(empty, 1), Environment{});

    RecordTable few;
    few.AddField(std::string(f::SmtpServer));
    few.AddField(std::string(f::CheckDueTime));
    few.AppendRow();
    Environment env;
    env.smtpServer = "mail";
    env.check.due = "2030/01/02 03:04:00";
    env.popUser = "not stored";
    WriteEnvironmentRow(few, 1, env);
    EXPECT_EQ(few.FieldCount(), 2);
    EXPECT_EQ(few.GetCell(1, 1), "mail");
    EXPECT_EQ(few.GetCell(2, 1), "2030/01/02 03:04:00");
    EXPECT_EQ(EnvironmentFromRow(few, 1).popUser, "");

    WriteEnvironmentRow(few, 2, env);  // no such row: nothing happens
    EXPECT_EQ(few.RowCount(), 1);
}

}  // namespace
}  // namespace zentrav
