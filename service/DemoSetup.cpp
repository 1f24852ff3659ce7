// zentrav-demo-setup ROOT WATCHED_DIR: writes the settings tables of a demo
// installation (one monitored directory, default schedules, no mail) with the
// same store the service reads them with. Existing tables are left alone.
#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/TableFields.h"
#include "core/jcode.h"
#include "core/protection.h"
#include "core/records.h"

namespace {

using namespace zentrav;

// Builds a record table with the given field names, appends one row per entry of rows and saves it
// with PrivateFileMode. SetUpProtectedTable runs before the fields are defined, and all of this
// happens only when no file exists at path yet.
template <std::size_t N>
bool WriteTable(const std::string& path, const std::array<std::string_view, N>& fields,
                const std::vector<std::vector<std::string>>& rows) {
    // An existing file is reported as kept and counts as success. Rerunning the tool therefore
    // leaves tables that were already written or edited untouched, and the following tables are
    // still created.
    if (std::filesystem::exists(path)) {
        std::cout << "kept " << path << "\n";
        return true;
    }
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, fields);
    for (const auto& row : rows) {
        table.AppendRow();
        // Table columns are numbered from 1, so row[0] goes to column 1. A row shorter than the
        // field list leaves its last columns unset.
        for (std::size_t i = 0; i < row.size(); ++i) table.SetValueAt(static_cast<int>(i + 1), row[i]);
    }
    // A failed save prints the table's error text and returns false. In main this stops the &&
    // chain, so the tables after it are not written.
    if (!table.SaveToFile(path, PrivateFileMode)) {
        std::cerr << "cannot write " << path << ": " << table.LastErrorText() << "\n";
        return false;
    }
    std::cout << "wrote " << path << "\n";
    return true;
}

// A row of a table with the given fields: each named field gets its value,
// the others stay empty.
template <std::size_t N>
std::vector<std::string> RowOf(const std::array<std::string_view, N>& fields,
                               std::initializer_list<std::pair<std::string_view, std::string>> values) {
    // The row starts as N empty strings and is filled by field position. A name not in fields is
    // dropped silently, and a repeated name keeps its last value. For example, fields {A,B,C} with
    // values {{C,x},{Z,y}} give {"", "", "x"}.
    std::vector<std::string> row(N);
    for (const auto& [name, value] : values) {
        const auto at = std::find(fields.begin(), fields.end(), name);
        if (at != fields.end()) row[static_cast<std::size_t>(at - fields.begin())] = value;
    }
    return row;
}

// Builds one row of the message table, numbered by number. The subjects and bodies pass through
// Utf8ToEuc before they are stored, and every command-only, details, pop-up and mail flag is "0".
std::vector<std::string> MessageSet(const std::string& number) {
    namespace msg = fields::msg;
    return RowOf(MsgFields, {{msg::MessageSet, number},
                             {msg::WarningSubject, Utf8ToEuc("ディスク使用量の警告")},
                             {msg::WarningBody, Utf8ToEuc("使用量が警告容量を超えました。")},
                             {msg::WarningCommandOnly, "0"},
                             {msg::WarningWithoutDetails, "0"},
                             {msg::OverSubject, Utf8ToEuc("ディスク使用量の超過")},
                             {msg::OverBody, Utf8ToEuc("使用量が最大割当容量を超えました。")},
                             {msg::OverCommandOnly, "0"},
                             {msg::OverWithoutDetails, "0"},
                             {msg::ReleaseSubject, Utf8ToEuc("書込制限の解除")},
                             {msg::ReleaseBody, Utf8ToEuc("使用量が最大割当容量を下回りました。")},
                             {msg::ReleaseCommandOnly, "0"},
                             {msg::WarningPopUp, "0"},
                             {msg::OverPopUp, "0"},
                             {msg::OverPopUpRepeats, "0"},
                             {msg::ReleasePopUp, "0"},
                             {msg::ReleaseMail, "0"}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zentrav-demo-setup ROOT WATCHED_DIR\n";
        return 2;
    }
    std::string root = argv[1];
    // Table paths are appended directly to root, so it must end in '/'. An empty root becomes "/".
    if (root.empty() || root.back() != '/') root += '/';
    const std::string watched = argv[2];
    // The key comes from the license file under root and is set before the first table is built.
    SetProtectionKey(ReadLicense(root + std::string(paths::License)).protectionKey);

    namespace quota = fields::quota;
    namespace env = fields::env;
    // A single quota entry covers the watched directory: maximum 10 and warning at 5, in unit 1.
    // Its MessageSet "0" refers to the first of the two message rows written last.
    const std::vector<std::string> entry = RowOf(QuotaFields, {{quota::UserName, "root"},
                                                               {quota::UserAlias, "demo"},
                                                               {quota::Path, watched},
                                                               {quota::Maximum, "10"},
                                                               {quota::WarningSize, "5"},
                                                               {quota::CurrentSize, "0"},
                                                               {quota::Unit, "1"},  // MByte
                                                               {quota::RestrictWrites, "0"},
                                                               {quota::Warned, "0"},
                                                               {quota::Over, "0"},
                                                               {quota::OwnerBased, "0"},
                                                               {quota::MessageSet, "0"}});
    // Default schedules, no SMTP server: every tick checks, nothing is mailed.
    const std::vector<std::string> settings = RowOf(EnvFields, {{env::SmtpPort, "25"},
                                                                {env::PopBeforeSmtp, "0"},
                                                                {env::PopPort, "110"},
                                                                {env::AdminCopy, "0"},
                                                                {env::MailSchedule, "0"},
                                                                {env::ReportSchedule, "0"},
                                                                {env::CheckSchedule, "0"}});

    // The three tables are written in order: quota, environment, then messages with sets "0" and
    // "1". The first failure skips the remaining tables.
    bool ok = WriteTable(root + std::string(paths::Quota), QuotaFields, {entry}) &&
              WriteTable(root + std::string(paths::Env), EnvFields, {settings}) &&
              WriteTable(root + std::string(paths::Msg), MsgFields, {MessageSet("0"), MessageSet("1")});
    // Exit status is 0 when every table was written or kept, 1 after a failed write, and 2 for
    // wrong arguments.
    return ok ? 0 : 1;
}
