// The state the service's parts share: the installation root and port, the
// three settings tables, the account and group tables, the table lock and
// TablesComplete.
//
// Locking: every use of quota, env and msg — a whole tick, each protocol
// request — holds tableLock. tablesComplete is read and written under it too.
// The account and group tables are loaded once at start and only read after.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/ServiceLog.h"
#include "core/RecordTable.h"
#include "core/Result.h"
#include "mail/SmtpSecurity.h"

namespace zentrav::service {

struct ServiceContext {
    std::string root;  // installation root, ends in "/" unless RootDir says otherwise
    std::string port = "4006";
    std::string hostName = "localhost";  // own host name for protocol and discovery replies

    std::mutex tableLock;
    RecordTable quota;
    RecordTable env;
    RecordTable msg;
    bool tablesComplete = false;

    RecordTable accounts;  // UserName, Passwd, UserID, GroupID, Alias, HomeDir, LoginSh
    RecordTable groups;    // GroupName, Passwd, GroupID, GroupUser

    std::string allowFrom;  // AllowFrom setting: addresses and CIDR ranges; empty = every peer
    // SmtpSecurity, SmtpAuth and SmtpCaFile settings, read at start.
    SmtpSecuritySettings mailSecurity;

    // Measurement setting: the usage index (true, the frame's default) or a
    // walk of every entry at every check; FullWalkHours: how often the index
    // is reconciled by walks. Left as here, nothing but walks is used.
    // WebhookUrl, WebhookFormat, WebhookEvents and WebhookCaFile as stored,
    // read at start; the check cycle's webhook sender parses them.
    struct WebhookTexts {
        std::string url, format, events, caFile;
    };
    WebhookTexts webhook;

    bool incrementalMeasurement = false;
    int fullWalkHours = 24;

    // ReportForecast=on in the settings file: the report's lines end with
    // the entry's days until full (Placeholders.h, ForecastOf).
    bool reportForecast = false;

    ServiceLog* log = nullptr;  // owned by the frame, outlives every user

    // Set by the frame. Both are called with tableLock held.
    // saveTables writes quota, env and msg whole (temp + rename); a failure
    // says which file and why, for the caller to log. It writes nothing
    // while a client's write transfer leaves the tables incomplete.
    std::function<Status()> saveTables;
    // reloadTables discards the in-memory tables and loads the files again.
    std::function<void()> reloadTables;
    // reloadTable does so for one table only (a cut-off client write of it).
    enum class Table { Quota, Msg, Env };
    std::function<void(Table)> reloadTable;

    [[nodiscard]] std::string DataPath(std::string_view relative) const {
        return root + std::string(relative);
    }
};

}  // namespace zentrav::service
