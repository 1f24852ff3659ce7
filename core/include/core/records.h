// Record layouts and data files shared by every program: where each data
// file lies below the installation root (InstallationRoot.h), how each kind
// of table is set up, and the account snapshots.
//
// Data paths are the root text followed by a relative path such as
// "./data/quota.csv", with no separator inserted.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/RecordTable.h"
#include "core/TableFields.h"  // field lists of every table

// Until every caller includes what it uses, this header still brings the
// installation root, the settings file and the whole-file helpers along.
#include "core/InstallationRoot.h"
#include "core/LicenseSettings.h"
#include "core/WholeFile.h"

namespace zentrav {

// Relative data paths (append to the installation root).
namespace paths {
inline constexpr std::string_view Quota = "./data/quota.csv";
inline constexpr std::string_view Msg = "./data/msg.csv";
inline constexpr std::string_view Env = "./data/env.csv";
inline constexpr std::string_view Server = "./data/server.csv";
inline constexpr std::string_view Passwd = "./data/passwd";
inline constexpr std::string_view Group = "./data/group";
inline constexpr std::string_view License = "./data/license";
inline constexpr std::string_view NowVersions = "./data/now.txt";
inline constexpr std::string_view LatestVersions = "./data/latest.txt";
inline constexpr std::string_view History = "./data/history.db";
inline constexpr std::string_view Log = "./log/";
}  // namespace paths

// Table set-ups: separator, quote, protection.
void SetUpProtectedTable(RecordTable& table);  // quota, msg, env: "," '"' protected
void SetUpPlainCsvTable(RecordTable& table);   // server table, CSV files, version tables
void SetUpAccountTable(RecordTable& table);    // ":" separator
// Gives an empty table exactly the given fields.
template <std::size_t N>
void DefineFields(RecordTable& table, const std::array<std::string_view, N>& fields) {
    for (auto f : fields) table.AddField(std::string(f));
}

// Writes the snapshot (header line, then the unchanged bytes of systemFile)
// whole and loads it into table (set up with SetUpAccountTable). False, table
// unchanged, when the system file cannot be read or the snapshot cannot be
// written.
[[nodiscard]] bool LoadAccountSnapshot(RecordTable& table, const std::string& systemFile,
                                       const std::string& snapshotPath, std::string_view headerLine);
extern const std::string_view PasswdHeaderLine;  // "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh"
extern const std::string_view GroupHeaderLine;   // "GroupName:Passwd:GroupID:GroupUser"
// Loads a system file into table (set up with SetUpAccountTable) with the
// header line prepended in memory, so every account (the first one too) is a
// row. False, table unchanged, when the file cannot be read.
[[nodiscard]] bool LoadAccountFile(RecordTable& table, const std::string& systemFile,
                                   std::string_view headerLine);

}  // namespace zentrav
