// The stored field names of every table and file, exactly as files, peers
// and automation see them, and the field lists in file and wire order.
//
// The names are data: they never change, even where they read oddly
// (romanised Japanese such as "keikoku" for warning; see the glossary in the
// README). Code addresses a field through these constants, never through a
// literal. The record table store looks names up without regard to letter
// case, so "Owner_Flg" and "owner_flg" reach the same field; the constants
// keep the one spelling the file uses.
#pragma once

#include <array>
#include <string_view>

namespace zentrav::fields {

// Quota table (quota.csv), one row per monitored entry.
namespace quota {
inline constexpr std::string_view UserName = "user_name";
inline constexpr std::string_view UserAlias = "user_alias";
inline constexpr std::string_view Path = "dir_name";
inline constexpr std::string_view Maximum = "dir_max";
inline constexpr std::string_view WarningSize = "dir_keikoku";
inline constexpr std::string_view CurrentSize = "dir_now";
inline constexpr std::string_view Unit = "tani";
inline constexpr std::string_view MailAddress = "mail_addr";
inline constexpr std::string_view RestrictWrites = "security_flg";
inline constexpr std::string_view Warned = "keikoku_flg";
inline constexpr std::string_view Over = "over_flg";
inline constexpr std::string_view OwnerBased = "owner_flg";
inline constexpr std::string_view MessageSet = "msg_no";
}  // namespace quota

// Message table (msg.csv), one row per message set.
namespace msg {
inline constexpr std::string_view MessageSet = "msg_no";
inline constexpr std::string_view WarningSubject = "keikoku_subject";
inline constexpr std::string_view WarningBody = "keikoku_body";
inline constexpr std::string_view WarningCommand = "keikoku_cmd";
inline constexpr std::string_view WarningCommandOnly = "keikoku_cmd_flg";
inline constexpr std::string_view WarningWithoutDetails = "keikoku_syosai";  // "0": details, "1": none
inline constexpr std::string_view OverSubject = "over_subject";
inline constexpr std::string_view OverBody = "over_body";
inline constexpr std::string_view OverCommand = "over_cmd";
inline constexpr std::string_view OverCommandOnly = "over_cmd_flg";
inline constexpr std::string_view OverWithoutDetails = "over_syosai";  // "0": details, "1": none
inline constexpr std::string_view ReleaseSubject = "release_subject";
inline constexpr std::string_view ReleaseBody = "release_body";
inline constexpr std::string_view ReleaseCommand = "release_cmd";
inline constexpr std::string_view ReleaseCommandOnly = "release_cmd_flg";
inline constexpr std::string_view WarningPopUp = "keikoku_popup";
inline constexpr std::string_view WarningPopUpText = "keikoku_popup_msg";
inline constexpr std::string_view OverPopUp = "popup";
inline constexpr std::string_view OverPopUpText = "popup_msg";
inline constexpr std::string_view OverPopUpRepeats = "popup_interval";
inline constexpr std::string_view ReleasePopUp = "release_popup";
inline constexpr std::string_view ReleasePopUpText = "release_popup_msg";
inline constexpr std::string_view ReleaseMail = "release";
}  // namespace msg

// Environment table (env.csv), exactly one row. The three schedules share a
// pattern: <name>, <name>_every, <name>_interval, <name>_interval_time.
namespace env {
inline constexpr std::string_view SmtpServer = "smtp_svr";
inline constexpr std::string_view SmtpPort = "smtp_port";
inline constexpr std::string_view PopBeforeSmtp = "pop_flg";
inline constexpr std::string_view PopServer = "pop_server";
inline constexpr std::string_view PopPort = "pop_port";
inline constexpr std::string_view PopUser = "pop_user";
inline constexpr std::string_view PopPassword = "pop_passwd";
inline constexpr std::string_view AdminMailAddress = "admin_mail_addr";
inline constexpr std::string_view AdminCopy = "admin_mail_flg";
inline constexpr std::string_view FromMailAddress = "from_mail_addr";
inline constexpr std::string_view MailSchedule = "mail";
inline constexpr std::string_view MailEvery = "mail_every";
inline constexpr std::string_view MailInterval = "mail_interval";
inline constexpr std::string_view MailDueTime = "mail_interval_time";
inline constexpr std::string_view ReportSchedule = "report";
inline constexpr std::string_view ReportEvery = "report_every";
inline constexpr std::string_view ReportInterval = "report_interval";
inline constexpr std::string_view ReportDueTime = "report_interval_time";
inline constexpr std::string_view CheckSchedule = "check";
inline constexpr std::string_view CheckEvery = "check_every";
inline constexpr std::string_view CheckInterval = "check_interval";
inline constexpr std::string_view CheckDueTime = "check_interval_time";
}  // namespace env

// Server table (server.csv, console only).
namespace server {
inline constexpr std::string_view ServerName = "server_name";
inline constexpr std::string_view Address = "ipaddress";
inline constexpr std::string_view Version = "version";
}  // namespace server

// Account table (from /etc/passwd) and group table (from /etc/group).
namespace account {
inline constexpr std::string_view UserName = "UserName";
inline constexpr std::string_view Password = "Passwd";
inline constexpr std::string_view UserId = "UserID";
inline constexpr std::string_view GroupId = "GroupID";
inline constexpr std::string_view Alias = "Alias";
inline constexpr std::string_view HomeDirectory = "HomeDir";
inline constexpr std::string_view LoginShell = "LoginSh";
}  // namespace account
namespace group {
inline constexpr std::string_view GroupName = "GroupName";
inline constexpr std::string_view Password = "Passwd";
inline constexpr std::string_view GroupId = "GroupID";
inline constexpr std::string_view Members = "GroupUser";
}  // namespace group

// User CSV file (dalvek export/import, the console's CSV import/export).
namespace usercsv {
inline constexpr std::string_view UserName = "User_Name";
inline constexpr std::string_view UserAlias = "User_Alias";
inline constexpr std::string_view Path = "Dir_Name";
inline constexpr std::string_view Maximum = "Dir_Max";
inline constexpr std::string_view WarningSize = "Dir_Keikoku";
inline constexpr std::string_view Unit = "Tani";
inline constexpr std::string_view MailAddress = "Mail_Address";
inline constexpr std::string_view RestrictWrites = "Flg_Security";
inline constexpr std::string_view OwnerBased = "Flg_User";
inline constexpr std::string_view MessageSet = "Msg_No";
}  // namespace usercsv

}  // namespace zentrav::fields

namespace zentrav {

// Field lists, in file and wire order.
inline constexpr std::array<std::string_view, 13> QuotaFields = {
    fields::quota::UserName,  fields::quota::UserAlias,   fields::quota::Path,
    fields::quota::Maximum,   fields::quota::WarningSize, fields::quota::CurrentSize,
    fields::quota::Unit,      fields::quota::MailAddress, fields::quota::RestrictWrites,
    fields::quota::Warned,    fields::quota::Over,        fields::quota::OwnerBased,
    fields::quota::MessageSet};

inline constexpr std::array<std::string_view, 23> MsgFields = {
    fields::msg::MessageSet,       fields::msg::WarningSubject,     fields::msg::WarningBody,
    fields::msg::WarningCommand,   fields::msg::WarningCommandOnly, fields::msg::WarningWithoutDetails,
    fields::msg::OverSubject,      fields::msg::OverBody,           fields::msg::OverCommand,
    fields::msg::OverCommandOnly,  fields::msg::OverWithoutDetails, fields::msg::ReleaseSubject,
    fields::msg::ReleaseBody,      fields::msg::ReleaseCommand,     fields::msg::ReleaseCommandOnly,
    fields::msg::WarningPopUp,     fields::msg::WarningPopUpText,   fields::msg::OverPopUp,
    fields::msg::OverPopUpText,    fields::msg::OverPopUpRepeats,   fields::msg::ReleasePopUp,
    fields::msg::ReleasePopUpText, fields::msg::ReleaseMail};

inline constexpr std::array<std::string_view, 22> EnvFields = {
    fields::env::SmtpServer,      fields::env::SmtpPort,         fields::env::PopBeforeSmtp,
    fields::env::PopServer,       fields::env::PopPort,          fields::env::PopUser,
    fields::env::PopPassword,     fields::env::AdminMailAddress, fields::env::AdminCopy,
    fields::env::FromMailAddress, fields::env::MailSchedule,     fields::env::MailEvery,
    fields::env::MailInterval,    fields::env::MailDueTime,      fields::env::ReportSchedule,
    fields::env::ReportEvery,     fields::env::ReportInterval,   fields::env::ReportDueTime,
    fields::env::CheckSchedule,   fields::env::CheckEvery,       fields::env::CheckInterval,
    fields::env::CheckDueTime};

inline constexpr std::array<std::string_view, 3> ServerFields = {
    fields::server::ServerName, fields::server::Address, fields::server::Version};

// UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh
inline constexpr std::array<std::string_view, 7> AccountFields = {
    fields::account::UserName,  fields::account::Password, fields::account::UserId,
    fields::account::GroupId,   fields::account::Alias,    fields::account::HomeDirectory,
    fields::account::LoginShell};

// GroupName:Passwd:GroupID:GroupUser
inline constexpr std::array<std::string_view, 4> GroupFields = {
    fields::group::GroupName, fields::group::Password, fields::group::GroupId, fields::group::Members};

// User CSV columns, in file order.
inline constexpr std::array<std::string_view, 10> UserCsvColumns = {
    fields::usercsv::UserName,    fields::usercsv::UserAlias,      fields::usercsv::Path,
    fields::usercsv::Maximum,     fields::usercsv::WarningSize,    fields::usercsv::Unit,
    fields::usercsv::MailAddress, fields::usercsv::RestrictWrites, fields::usercsv::OwnerBased,
    fields::usercsv::MessageSet};

}  // namespace zentrav
