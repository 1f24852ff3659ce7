/*
 * Tests the conversion between the environment table row and the Environment struct. One row is
 * filled with a different text in every field and saved as a protected table. The tests then check
 * that EnvironmentFromRow sends each field to its own member and that writing the struct back
 * gives the saved text byte for byte. They also check that missing rows or fields read as empty
 * and are skipped when writing. StoredFile builds the stored text that the first two tests load.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/Environment.h"
#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav {
namespace {

namespace f = fields::env;

// The protected setup (comma, double quote, field encryption on) as used for the stored file, with
// every environment field defined in order.
RecordTable EnvTable() {
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, EnvFields);
    return table;
}

// The row as a console saves it and the service advances its due times,
// every cell different; numbers in texts only one side accepts.
const std::pair<std::string_view, std::string> kStoredRow[] = {
    {f::SmtpServer, "mail.example.com"},
    {f::SmtpPort, " 587"},
    {f::PopBeforeSmtp, "1"},
    {f::PopServer, "pop.example.com"},
    {f::PopPort, "110"},
    {f::PopUser, "\xb4\xc9\xcd\xfd\xbc\xd4"},  // 管理者 in EUC-JP (Python's euc_jp codec)
    {f::PopPassword, "p,a\"ss"},
    {f::AdminMailAddress, "root@example.com, ops@example.com"},
    {f::AdminCopy, "0"},
    {f::FromMailAddress, "zentrav@localhost"},
    {f::MailSchedule, "1"},
    {f::MailEvery, "1"},
    {f::MailInterval, "12"},
    {f::MailDueTime, "2026/12/14 10:30:00"},
    {f::ReportSchedule, "2"},
    {f::ReportEvery, "3"},
    {f::ReportInterval, "04"},
    {f::ReportDueTime, "2026/12/21 08:00:00"},
    {f::CheckSchedule, "0"},
    {f::CheckEvery, ""},
    {f::CheckInterval, "x"},
    {f::CheckDueTime, ""},
};

// Rows count from 1, so the single appended row is row 1, which the tests read back after loading.
std::string StoredFile() {
    RecordTable table = EnvTable();
    table.AppendRow();
    for (const auto& [field, text] : kStoredRow) table.SetValue(field, text);
    return table.SaveToText();
}

// The loaded row is compared member by member against the stored texts. Texts such as " 587" and
// "04" must come through as written, not as numbers.
TEST(EnvironmentTest, EveryFieldReachesItsOwnMember) {
    RecordTable table = EnvTable();
    table.LoadFromText(StoredFile());
    const Environment env = EnvironmentFromRow(table, 1);
    // Written out by hand, so that two fields swapped in the converter show.
    const std::pair<std::string, std::string> members[] = {
        {"smtpServer", env.smtpServer},
        {"smtpPort", env.smtpPort.text},
        {"popBeforeSmtp", env.popBeforeSmtp.text},
        {"popServer", env.popServer},
        {"popPort", env.popPort.text},
        {"popUser", env.popUser},
        {"popPassword", env.popPassword},
        {"adminMailAddress", env.adminMailAddress},
        {"adminCopy", env.adminCopy.text},
        {"fromMailAddress", env.fromMailAddress},
        {"mail.on", env.mail.on.text},
        {"mail.every", env.mail.every.text},
        {"mail.interval", env.mail.interval.text},
        {"mail.due", env.mail.due},
        {"report.on", env.report.on.text},
        {"report.every", env.report.every.text},
        {"report.interval", env.report.interval.text},
        {"report.due", env.report.due},
        {"check.on", env.check.on.text},
        {"check.every", env.check.every.text},
        {"check.interval", env.check.interval.text},
        {"check.due", env.check.due},
    };
    // This checks only the count. Entry i of members is compared with entry i of kStoredRow, so
    // the two lists must also be in the same order.
    static_assert(std::size(members) == std::size(kStoredRow));
    for (std::size_t i = 0; i < std::size(members); ++i) {
        SCOPED_TRACE(std::string(kStoredRow[i].first) + " -> " + members[i].first);
        EXPECT_EQ(members[i].second, kStoredRow[i].second);
    }
}

// The environment is written into a fresh table with one empty row. Any cell the converter drops,
// trims or reformats would then change the saved text.
TEST(EnvironmentTest, StoredFileRoundTripIsByteIdentical) {
    const std::string stored = StoredFile();
    RecordTable loaded = EnvTable();
    loaded.LoadFromText(stored);
    RecordTable written = EnvTable();
    written.AppendRow();
    WriteEnvironmentRow(written, 1, EnvironmentFromRow(loaded, 1));
    EXPECT_EQ(written.SaveToText(), stored);
}

// A table with no rows gives a default Environment. A table with only two fields still has exactly
// those two after writing, and members without a field are neither added nor read back.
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
