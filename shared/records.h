// Record layouts and data files shared by every program.
//
// The installation root is the program's directory with every "bin/" removed;
// data paths are the root text followed by a relative path such as
// "./data/quota.csv", with no separator inserted. The settings file
// ./data/license is an INI file with section [System].
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "TableFields.h"  // field lists of every table
#include "protection.h"
#include "store.h"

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
inline constexpr std::string_view Log = "./log/";
}  // namespace paths

// Directory part of programPath (up to and including the last "/") with every
// "bin/" path component removed: /opt/q/bin/ZentravService gives /opt/q/.
[[nodiscard]] std::string InstallationRootFromProgram(std::string_view programPath);
// The same for the running program (/proc/self/exe); empty text when that
// cannot be read, so data paths become relative to the working directory.
[[nodiscard]] std::string InstallationRoot();

// Table set-ups: separator, quote, protection.
void SetUpProtectedTable(TMlb2& table);  // quota, msg, env: "," '"' protected
void SetUpPlainCsvTable(TMlb2& table);   // server table, CSV files, version tables
void SetUpAccountTable(TMlb2& table);    // ":" separator
// Gives an empty table exactly the given fields.
template <std::size_t N>
void DefineFields(TMlb2& table, const std::array<std::string_view, N>& fields) {
    for (auto f : fields) table.AddField(std::string(f));
}

// Writes the snapshot (header line, then the unchanged bytes of systemFile)
// whole and loads it into table (set up with SetUpAccountTable). False, table
// unchanged, when the system file cannot be read or the snapshot cannot be
// written.
[[nodiscard]] bool LoadAccountSnapshot(TMlb2& table, const std::string& systemFile,
                                       const std::string& snapshotPath, std::string_view headerLine);
extern const std::string_view PasswdHeaderLine;  // "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh"
extern const std::string_view GroupHeaderLine;   // "GroupName:Passwd:GroupID:GroupUser"
// Loads a system file into table (set up with SetUpAccountTable) with the
// header line prepended in memory, so every account (the first one too) is a
// row. False, table unchanged, when the file cannot be read.
[[nodiscard]] bool LoadAccountFile(TMlb2& table, const std::string& systemFile, std::string_view headerLine);

inline constexpr std::string_view DefaultPelnorSite = "http://localhost";

// The settings file ./data/license, section [System]. Keys: RootDir, Port,
// PelnorProxy, PidFile, ProtectionKey, AllowFrom, PelnorSite, PelnorPublicKey,
// CommandTimeout, MaxConnectionsPerPeer; a key that is absent keeps the default below.
struct LicenseSettings {
    std::optional<std::string> rootDir;
    std::string port = "4006";
    std::optional<std::string> pelnorProxy;
    std::string pidFile = "/var/run/ZentravService.pid";
    std::string protectionKey = std::string(DefaultProtectionKey);
    std::string allowFrom;  // comma-separated addresses and CIDR ranges; empty: everyone
    // Download site of the updater: scheme and host (optionally ":port"),
    // without a trailing "/"; the updater appends paths such as
    // "/ZentravAS/latest.txt".
    std::string pelnorSite = std::string(DefaultPelnorSite);
    // Ed25519 key that signs the site's latest.txt (base64 of the DER public
    // key); empty: updates are not authenticated.
    std::string pelnorPublicKey;
    // Seconds a configured notice command may run before the service ends
    // it; "0": no limit. Text as stored; the service checks it.
    std::string commandTimeout = "600";
    // Connections one peer address may hold open on the administration port.
    std::string maxConnectionsPerPeer = "8";
};

// Reads [System] of the INI file at path; a missing file gives the defaults.
[[nodiscard]] LicenseSettings ReadLicense(const std::string& path);

// Sets (or, with nullopt, deletes) one key of [System] and writes the file
// whole; ok is false with an error text when it cannot be written.
struct FileResult {
    bool ok = false;
    bool created = false;  // the file (its temp file) could be created; the failure came later
    std::string error;
};
[[nodiscard]] FileResult WriteLicenseValue(const std::string& path, std::string_view key,
                                           const std::optional<std::string>& value);

// Writes bytes to path whole: temp file in the same directory, fsync, rename
// over the name itself. A symbolic link at path is never followed: one the
// caller owns is replaced by the file (its target stays as it was), one
// another user owns is refused (ok false, nothing written). A new file gets
// createMode less the umask; an existing one keeps its mode.
[[nodiscard]] FileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                             mode_t createMode = 0666);
// Mode of new files that hold secrets (mail password, settings): owner only.
inline constexpr mode_t PrivateFileMode = 0600;
// Removes the temp files WriteFileAtomically left beside path when its
// process was killed between creating and renaming them (".<name>.tmp<pid>-<n>"
// of a process that no longer exists). Returns how many were removed.
int RemoveStaleTempFiles(const std::string& path);

}  // namespace zentrav
