// zentrav-demo-setup ROOT WATCHED_DIR: writes the settings tables of a demo
// installation (one monitored directory, default schedules, no mail) with the
// same store the service reads them with. Existing tables are left alone.
#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/jcode.h"
#include "core/protection.h"
#include "core/records.h"

namespace {

using namespace zentrav;

template <std::size_t N>
bool WriteTable(const std::string& path, const std::array<std::string_view, N>& fields,
                const std::vector<std::vector<std::string>>& rows) {
    if (std::filesystem::exists(path)) {
        std::cout << "kept " << path << "\n";
        return true;
    }
    RecordTable table;
    SetUpProtectedTable(table);
    DefineFields(table, fields);
    for (const auto& row : rows) {
        table.AppendRow();
        for (std::size_t i = 0; i < row.size(); ++i) table.SetValueAt(static_cast<int>(i + 1), row[i]);
    }
    if (!table.SaveToFile(path, PrivateFileMode)) {
        std::cerr << "cannot write " << path << ": " << table.LastErrorText() << "\n";
        return false;
    }
    std::cout << "wrote " << path << "\n";
    return true;
}

std::vector<std::string> MessageSet(const std::string& number) {
    std::vector<std::string> row(MsgFields.size());
    row[0] = number;
    row[1] = Utf8ToEuc("ディスク使用量の警告");
    row[2] = Utf8ToEuc("使用量が警告容量を超えました。");
    row[4] = row[5] = "0";
    row[6] = Utf8ToEuc("ディスク使用量の超過");
    row[7] = Utf8ToEuc("使用量が最大割当容量を超えました。");
    row[9] = row[10] = "0";
    row[11] = Utf8ToEuc("書込制限の解除");
    row[12] = Utf8ToEuc("使用量が最大割当容量を下回りました。");
    row[14] = row[15] = row[17] = row[19] = row[20] = row[22] = "0";
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zentrav-demo-setup ROOT WATCHED_DIR\n";
        return 2;
    }
    std::string root = argv[1];
    if (root.empty() || root.back() != '/') root += '/';
    const std::string watched = argv[2];
    SetProtectionKey(ReadLicense(root + std::string(paths::License)).protectionKey);

    // user, alias, dir, max, warning, now, unit (MByte), mail, security,
    // warning flag, over flag, owner-based, message set
    std::vector<std::string> entry = {"root", "demo", watched, "10", "5", "0", "1",
                                      "",     "0",    "0",     "0",  "0", "0"};
    // Default schedules, no SMTP server: every tick checks, nothing is mailed.
    std::vector<std::string> env(EnvFields.size());
    env[1] = "25";
    env[2] = "0";
    env[4] = "110";
    env[8] = "0";
    env[10] = "0";
    env[14] = "0";
    env[18] = "0";

    bool ok = WriteTable(root + std::string(paths::Quota), QuotaFields, {entry}) &&
              WriteTable(root + std::string(paths::Env), EnvFields, {env}) &&
              WriteTable(root + std::string(paths::Msg), MsgFields, {MessageSet("0"), MessageSet("1")});
    return ok ? 0 : 1;
}
