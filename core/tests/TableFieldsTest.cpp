// The stored names are data that files, peers and the console's CSV files
// carry: each list is pinned here in full, written out independently of the
// constants, so renaming a constant can never rename a stored field.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/TableFields.h"
#include "core/records.h"

namespace {

// Copies a fixed array of names into strings so that gtest can compare whole lists with the
// literals below and print both on a mismatch.
template <std::size_t N>
std::vector<std::string> Names(const std::array<std::string_view, N>& fields) {
    return {fields.begin(), fields.end()};
}

// Splits a colon-separated header line and keeps empty pieces: "a::b" gives {"a", "", "b"} and ""
// gives one empty name, so a stray or missing colon shows up as a list that does not match.
std::vector<std::string> HeaderNames(std::string_view line) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // Each pass takes the text from start up to the next colon. When find returns npos, substr
    // clamps the oversized count to the end of the line, which yields the last name, and then the
    // loop stops.
    for (std::size_t colon = line.find(':');; colon = line.find(':', start)) {
        names.emplace_back(line.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return names;
}

// Each constant list must equal, name for name and in order, a literal copy of the stored names.
// The two snapshot headers are compared with the account and group lists, so a header line cannot
// drift from the table it describes.
TEST(TableFieldsTest, EveryListIsTheStoredLayout) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"quota table",
         Names(zentrav::QuotaFields),
         {"user_name", "user_alias", "dir_name", "dir_max", "dir_keikoku", "dir_now", "tani", "mail_addr",
          "security_flg", "keikoku_flg", "over_flg", "owner_flg", "msg_no"}},
        {"message table",
         Names(zentrav::MsgFields),
         {"msg_no",         "keikoku_subject",   "keikoku_body", "keikoku_cmd", "keikoku_cmd_flg",
          "keikoku_syosai", "over_subject",      "over_body",    "over_cmd",    "over_cmd_flg",
          "over_syosai",    "release_subject",   "release_body", "release_cmd", "release_cmd_flg",
          "keikoku_popup",  "keikoku_popup_msg", "popup",        "popup_msg",   "popup_interval",
          "release_popup",  "release_popup_msg", "release"}},
        {"environment table",
         Names(zentrav::EnvFields),
         {"smtp_svr",
          "smtp_port",
          "pop_flg",
          "pop_server",
          "pop_port",
          "pop_user",
          "pop_passwd",
          "admin_mail_addr",
          "admin_mail_flg",
          "from_mail_addr",
          "mail",
          "mail_every",
          "mail_interval",
          "mail_interval_time",
          "report",
          "report_every",
          "report_interval",
          "report_interval_time",
          "check",
          "check_every",
          "check_interval",
          "check_interval_time"}},
        {"server table", Names(zentrav::ServerFields), {"server_name", "ipaddress", "version"}},
        {"account table",
         Names(zentrav::AccountFields),
         {"UserName", "Passwd", "UserID", "GroupID", "Alias", "HomeDir", "LoginSh"}},
        {"group table", Names(zentrav::GroupFields), {"GroupName", "Passwd", "GroupID", "GroupUser"}},
        {"user CSV file",
         Names(zentrav::UserCsvColumns),
         {"User_Name", "User_Alias", "Dir_Name", "Dir_Max", "Dir_Keikoku", "Tani", "Mail_Address",
          "Flg_Security", "Flg_User", "Msg_No"}},
        {"account snapshot header", HeaderNames(zentrav::PasswdHeaderLine), Names(zentrav::AccountFields)},
        {"group snapshot header", HeaderNames(zentrav::GroupHeaderLine), Names(zentrav::GroupFields)},
    };
    // A vector comparison fails on any difference in count, order or spelling, and SCOPED_TRACE
    // names the list that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fields, c.stored);
    }
}

// Pairs each user CSV column with a quota field by position and checks both spellings.
TEST(TableFieldsTest, UserCsvColumnsMatchTheirQuotaFields) {
    // Column k of the user CSV file carries the quota field paired with it here.
    namespace q = zentrav::fields::quota;
    namespace u = zentrav::fields::usercsv;
    // The order here is the column order. dir_now, keikoku_flg and over_flg of the quota list have
    // no column, and Flg_User goes with owner_flg.
    const std::pair<std::string_view, std::string_view> pairs[] = {{u::UserName, q::UserName},
                                                                   {u::UserAlias, q::UserAlias},
                                                                   {u::Path, q::Path},
                                                                   {u::Maximum, q::Maximum},
                                                                   {u::WarningSize, q::WarningSize},
                                                                   {u::Unit, q::Unit},
                                                                   {u::MailAddress, q::MailAddress},
                                                                   {u::RestrictWrites, q::RestrictWrites},
                                                                   {u::OwnerBased, q::OwnerBased},
                                                                   {u::MessageSet, q::MessageSet}};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"User_Name", "user_name"},    {"User_Alias", "user_alias"},     {"Dir_Name", "dir_name"},
        {"Dir_Max", "dir_max"},        {"Dir_Keikoku", "dir_keikoku"},   {"Tani", "tani"},
        {"Mail_Address", "mail_addr"}, {"Flg_Security", "security_flg"}, {"Flg_User", "owner_flg"},
        {"Msg_No", "msg_no"}};
    // ASSERT stops the test when the counts differ, before the loop indexes past the shorter list.
    ASSERT_EQ(std::size(pairs), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::string(pairs[i].first), expected[i].first);
        EXPECT_EQ(std::string(pairs[i].second), expected[i].second);
        // Ties the pair order to UserCsvColumns, so reordering either list fails here even when
        // every name is still spelled the same.
        EXPECT_EQ(pairs[i].first, zentrav::UserCsvColumns[i]);
    }
}

}  // namespace
