// Writes settings tables with the same store (and the same key from
// ROOT/data/license) the service reads them with:
//
//   zentrav-demo-setup ROOT                  the default tables of a new
//                                            installation: no entries, the
//                                            default message sets, default
//                                            schedules, no mail server
//   zentrav-demo-setup ROOT WATCHED_DIR      a demo: WATCHED_DIR monitored for
//                                            root (warning 5 MB, maximum 10 MB)
//     [--smtp HOST:PORT --mail ADDRESS]      ... with notices mailed through
//                                            HOST:PORT to ADDRESS and writes
//                                            restricted while over
//     [--replace]                            rewrite tables that exist
//   [--settings TEMPLATE --root-dir DIR]     first a settings file for a root
//                                            that has none: TEMPLATE with
//                                            RootDir=DIR and a random
//                                            ProtectionKey
//
// Existing tables are left alone unless --replace is given; an existing
// settings file always is. The package installs it as bin/zentrav-init-data
// for the first installation; make install writes the settings file with it.
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TableFields.h"
#include "core/WholeFile.h"
#include "core/jcode.h"
#include "core/protection.h"
#include "core/records.h"

namespace {

using namespace zentrav;

bool g_replace = false;

template <std::size_t N>
bool WriteTable(const std::string& path, const std::array<std::string_view, N>& fields,
                const std::vector<std::vector<std::string>>& rows) {
    if (!g_replace && std::filesystem::exists(path)) {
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
    if (const Status saved = table.SaveToFile(path, PrivateFileMode); !saved) {
        std::cerr << "cannot write " << path << ": " << saved.error() << "\n";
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
    std::vector<std::string> row(N);
    for (const auto& [name, value] : values) {
        const auto at = std::find(fields.begin(), fields.end(), name);
        if (at != fields.end()) row[static_cast<std::size_t>(at - fields.begin())] = value;
    }
    return row;
}

// The default notices: the placeholders name the entry, its sizes and its
// unit, so one message set serves every entry.
std::vector<std::string> MessageSet(const std::string& number, bool releaseMail) {
    namespace msg = fields::msg;
    return RowOf(MsgFields,
                 {{msg::MessageSet, number},
                  {msg::WarningSubject, Utf8ToEuc("ディスク使用量の警告")},
                  {msg::WarningBody,
                   Utf8ToEuc("%UserAlias% 様\n\n%Directory% の使用量 %NowSize% %Unit% が警告容量 "
                             "%WarningSize% %Unit% を超えました。\n不要なファイルを削除してください。")},
                  {msg::WarningCommandOnly, "0"},
                  {msg::WarningWithoutDetails, "0"},
                  {msg::OverSubject, Utf8ToEuc("ディスク使用量の超過")},
                  {msg::OverBody,
                   Utf8ToEuc("%UserAlias% 様\n\n%Directory% の使用量 %NowSize% %Unit% が最大割当容量 "
                             "%MaximumSize% %Unit% を超えました。\n書込みが制限されることがあります。")},
                  {msg::OverCommandOnly, "0"},
                  {msg::OverWithoutDetails, "0"},
                  {msg::ReleaseSubject, Utf8ToEuc("書込制限の解除")},
                  {msg::ReleaseBody,
                   Utf8ToEuc("%UserAlias% 様\n\n%Directory% の使用量 %NowSize% %Unit% が最大割当容量 "
                             "%MaximumSize% %Unit% を下回りました。書込制限を解除しました。")},
                  {msg::ReleaseCommandOnly, "0"},
                  {msg::WarningPopUp, "0"},
                  {msg::OverPopUp, "0"},
                  {msg::OverPopUpRepeats, "0"},
                  {msg::ReleasePopUp, "0"},
                  {msg::ReleaseMail, releaseMail ? "1" : "0"}});
}

// A site key of 24 random bytes, as hex digits (the package's postinst
// makes the same kind).
std::optional<std::string> RandomKey() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t more = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (more < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(more);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char byte : bytes) {
        key.push_back(digits[byte >> 4]);
        key.push_back(digits[byte & 15]);
    }
    return key;
}

// Puts replacement in place of the line that is exactly line; false when
// there is none.
bool ReplaceLine(std::string& text, std::string_view line, const std::string& replacement) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(start, end - start) == line) {
            text.replace(start, end - start, replacement);
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The settings file of a new root, from the template with the root's
// RootDir and a key of its own. It holds the site key, so it is created
// owner-only (a temp file made 0600 and renamed), never made private only
// after it was written: someone watching data/ could open it in between
// and read the key later.
bool WriteNewSettings(const std::string& path, const std::string& templatePath, std::string rootDir) {
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
        std::cout << "kept " << path << "\n";
        return true;
    }
    Result<std::string> text = ReadWholeFile(templatePath);
    if (!text.ok()) {
        std::cerr << text.error() << "\n";
        return false;
    }
    if (rootDir.empty() || rootDir.back() != '/') rootDir += '/';
    const std::optional<std::string> key = RandomKey();
    if (!key) {
        std::cerr << "cannot make a random key: " << std::strerror(errno) << "\n";
        return false;
    }
    std::string settings = text.value();
    (void)ReplaceLine(settings, "RootDir=/opt/zentrav/", "RootDir=" + rootDir);
    if (!ReplaceLine(settings, ";ProtectionKey=", "ProtectionKey=" + *key)) {
        std::cerr << templatePath << " has no line \";ProtectionKey=\" to set the key on\n";
        return false;
    }
    if (const Status written = WriteFileAtomically(path, settings, PrivateFileMode); !written.ok()) {
        std::cerr << "cannot write " << path << ": " << written.error() << "\n";
        return false;
    }
    std::cout << "wrote " << path << "\n";
    return true;
}

int Usage() {
    std::cerr
        << "usage: zentrav-demo-setup ROOT [WATCHED_DIR [--smtp HOST:PORT --mail ADDRESS] [--replace]]\n"
           "                          [--settings TEMPLATE --root-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string smtp;
    std::string mailAddress;
    std::string settingsTemplate;
    std::string rootDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--replace") {
            g_replace = true;
        } else if ((arg == "--smtp" || arg == "--mail") && i + 1 < argc) {
            (arg == "--smtp" ? smtp : mailAddress) = argv[++i];
        } else if ((arg == "--settings" || arg == "--root-dir") && i + 1 < argc) {
            (arg == "--settings" ? settingsTemplate : rootDir) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2 || smtp.empty() != mailAddress.empty() ||
        settingsTemplate.empty() != rootDir.empty())
        return Usage();
    std::string root = positional[0];
    if (root.empty() || root.back() != '/') root += '/';
    std::error_code ignored;
    std::filesystem::create_directories(root + "data", ignored);
    // The tables are protected with the key of the settings file: it comes first.
    if (!settingsTemplate.empty() &&
        !WriteNewSettings(root + std::string(paths::License), settingsTemplate, rootDir))
        return 1;
    SetProtectionKey(ReadLicense(root + std::string(paths::License)).protectionKey);

    namespace quota = fields::quota;
    namespace env = fields::env;
    const bool mail = !smtp.empty();
    std::vector<std::vector<std::string>> entries;
    if (positional.size() == 2) {
        entries.push_back(RowOf(QuotaFields, {{quota::UserName, "root"},
                                              {quota::UserAlias, "demo"},
                                              {quota::Path, positional[1]},
                                              {quota::Maximum, "10"},
                                              {quota::WarningSize, "5"},
                                              {quota::CurrentSize, "0"},
                                              {quota::Unit, "1"},  // MByte
                                              {quota::MailAddress, mailAddress},
                                              {quota::RestrictWrites, mail ? "1" : "0"},
                                              {quota::Warned, "0"},
                                              {quota::Over, "0"},
                                              {quota::OwnerBased, "0"},
                                              {quota::MessageSet, mail ? "1" : "0"}}));
    }
    std::string smtpHost = smtp;
    std::string smtpPort = "25";
    if (const auto colon = smtp.rfind(':'); colon != std::string::npos) {
        smtpHost = smtp.substr(0, colon);
        smtpPort = smtp.substr(colon + 1);
    }
    // Default schedules: every tick checks. Without a mail server nothing is
    // mailed.
    const std::vector<std::string> settings = RowOf(EnvFields, {{env::SmtpServer, smtpHost},
                                                                {env::SmtpPort, smtpPort},
                                                                {env::PopBeforeSmtp, "0"},
                                                                {env::PopPort, "110"},
                                                                {env::AdminMailAddress, mailAddress},
                                                                {env::AdminCopy, "0"},
                                                                {env::FromMailAddress, mailAddress},
                                                                {env::MailSchedule, "0"},
                                                                {env::ReportSchedule, "0"},
                                                                {env::CheckSchedule, "0"}});

    bool ok = WriteTable(root + std::string(paths::Quota), QuotaFields, entries) &&
              WriteTable(root + std::string(paths::Env), EnvFields, {settings}) &&
              WriteTable(root + std::string(paths::Msg), MsgFields,
                         {MessageSet("0", false), MessageSet("1", mail)});
    return ok ? 0 : 1;
}
