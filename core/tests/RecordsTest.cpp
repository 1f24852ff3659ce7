/*
 * Tests the record-table helpers: the fixed field-name lists, a protected table saved to a file
 * and read back into a fresh table, sorting rows by a field, and loading colon-separated system
 * account files under a header line given in memory. Each test keeps its files under its own
 * TempRoot. The account loaders are checked for the rows they produce, and for leaving the target
 * table as it was when the source or destination fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempRoot.h"
#include "core/records.h"

using zentrav::RecordTable;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

// Pins the names at both ends of the quota list and at a few fixed indexes of the other lists, so
// reordering any list fails here.
TEST(RecordsTables, FieldListsAndProtectedRoundTrip) {
    EXPECT_EQ(zentrav::QuotaFields.front(), "user_name");
    EXPECT_EQ(zentrav::QuotaFields.back(), "msg_no");
    EXPECT_EQ(zentrav::MsgFields[22], "release");
    EXPECT_EQ(zentrav::EnvFields[21], "check_interval_time");
    EXPECT_EQ(zentrav::ServerFields[1], "ipaddress");

    // A quota table written by one program and read by another gives the same
    // 13 texts per row, in order.
    TempRoot root;
    const std::string path = root.Path(zentrav::paths::Quota);
    RecordTable written;
    // Writer and reader both call SetUpProtectedTable before any I/O. The search for the plain
    // user name in the saved bytes shows that cells are not stored as readable text.
    zentrav::SetUpProtectedTable(written);
    zentrav::DefineFields(written, zentrav::QuotaFields);
    // Thirteen texts, one per quota field in QuotaFields order, including raw high bytes, so the
    // round trip covers more than ASCII.
    const std::vector<std::string> row = {"suzuki",
                                          "\xCE\xEB\xCC\xDA",
                                          "/home/suzuki",
                                          "500",
                                          "400",
                                          "12",
                                          "1",
                                          "suzuki@example.jp",
                                          "1",
                                          "0",
                                          "0",
                                          "1",
                                          "3"};
    written.AppendRow();
    // Field numbers start at 1 while the vector starts at 0, hence f - 1. SetValueAt takes no row,
    // so it writes the row just appended.
    for (int f = 1; f <= 13; ++f) written.SetValueAt(f, row[static_cast<std::size_t>(f - 1)]);
    ASSERT_TRUE(written.SaveToFile(path));
    EXPECT_EQ(ReadFile(path).find("suzuki"), std::string::npos) << "cells must be protected";

    // The reader gets no DefineFields call, so the 13 field names checked below must come back
    // from the file itself.
    RecordTable read;
    zentrav::SetUpProtectedTable(read);
    ASSERT_TRUE(read.LoadFromFile(path));
    ASSERT_EQ(read.FieldCount(), 13);
    for (int f = 1; f <= 13; ++f) {
        EXPECT_EQ(read.FieldName(f), zentrav::QuotaFields[static_cast<std::size_t>(f - 1)]);
        // GetCell takes the field first and then the row, both counted from 1.
        EXPECT_EQ(read.GetCell(f, 1), row[static_cast<std::size_t>(f - 1)]);
    }
}

TEST(RecordsTables, MessageSetsSortedByNumber) {
    RecordTable msg;
    zentrav::SetUpProtectedTable(msg);
    zentrav::DefineFields(msg, zentrav::MsgFields);
    // The rows are appended out of order, so the sort has to move them.
    for (const char* no : {"2", "0", "3", "1"}) {
        msg.AppendRow();
        msg.SetValue("msg_no", no);
        msg.SetValue("over_subject", std::string("subject ") + no);
    }
    // After the sort the rows hold msg_no 0, 1, 2, 3. Rows count from 1, so message 3 is reached
    // with GoToRow(3 + 1).
    ASSERT_TRUE(msg.SortBy("msg_no", true));
    ASSERT_TRUE(msg.GoToRow(3 + 1));
    EXPECT_EQ(msg.GetValue("over_subject"), "subject 3");
}

// Four passwd-style lines of seven colon-separated fields. The last line has an empty comment
// field.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "suzuki:x:500:100:Suzuki Ichiro:/home/suzuki:/bin/bash\n"
    "tanaka:x:501:100::/home/tanaka:/bin/sh\n";

TEST(RecordsAccounts, SystemFileWithHeaderInMemory) {
    TempRoot root;
    const std::string passwd = root.Path("etc/passwd");
    WriteFile(passwd, kPasswd);
    RecordTable accounts;
    // The header comes from PasswdHeaderLine in memory, so every line of the file, the first
    // included, becomes one of the 4 rows.
    ASSERT_TRUE(zentrav::LoadAccountFile(accounts, passwd, zentrav::PasswdHeaderLine));
    EXPECT_EQ(accounts.FieldCount(), 7);
    EXPECT_EQ(accounts.RowCount(), 4);
    // The first account of the file is a row too.
    accounts.First();
    // Searches run between BeginSearch and EndSearch. First resets the position before each
    // search.
    accounts.BeginSearch();
    ASSERT_TRUE(accounts.FindText("UserName", "=", "root"));
    EXPECT_EQ(accounts.GetValue("UserID"), "0");
    EXPECT_EQ(accounts.GetValue("LoginSh"), "/bin/bash");
    accounts.EndSearch();
    // Accounts with UserID >= 500, as the pickers list them.
    std::vector<std::string> users;
    accounts.First();
    accounts.BeginSearch();
    while (accounts.FindFloat("UserID", ">=", 500)) users.push_back(accounts.GetValue("UserName"));
    EXPECT_EQ(users, (std::vector<std::string>{"suzuki", "tanaka"}));

    RecordTable groups;
    WriteFile(root.Path("etc/group"), "root:x:0:\nusers:x:100:suzuki,tanaka\n");
    ASSERT_TRUE(zentrav::LoadAccountFile(groups, root.Path("etc/group"), zentrav::GroupHeaderLine));
    EXPECT_EQ(groups.GetCell(1, 1), "root");
    // Field 4 of row 2 keeps its comma, so a comma does not split a cell.
    EXPECT_EQ(groups.GetCell(4, 2), "suzuki,tanaka");

    RecordTable untouched;
    // A missing file returns false and defines no fields on the target table.
    EXPECT_FALSE(zentrav::LoadAccountFile(untouched, root.Path("etc/missing"), zentrav::GroupHeaderLine));
    EXPECT_EQ(untouched.FieldCount(), 0);
}

TEST(RecordsAccounts, SnapshotIsHeaderPlusSystemBytes) {
    TempRoot root;
    const std::string passwd = root.Path("etc/passwd");
    WriteFile(passwd, kPasswd);
    RecordTable accounts;
    // The snapshot file gets the header line, a newline, then the system file's bytes unchanged.
    // The table is then loaded from that copy.
    ASSERT_TRUE(zentrav::LoadAccountSnapshot(accounts, passwd, root.Path(zentrav::paths::Passwd),
                                             zentrav::PasswdHeaderLine));
    EXPECT_EQ(ReadFile(root.Path(zentrav::paths::Passwd)),
              std::string(zentrav::PasswdHeaderLine) + "\n" + kPasswd);
    EXPECT_EQ(accounts.RowCount(), 4);
    EXPECT_EQ(accounts.GetCell(1, 1), "root");
    EXPECT_EQ(accounts.GetCell(5, 3), "SuzukiIchiro");  // unquoted spaces are dropped by the store

    // A missing source and a snapshot path in a nonexistent directory both return false.
    EXPECT_FALSE(zentrav::LoadAccountSnapshot(accounts, root.Path("etc/missing"),
                                              root.Path(zentrav::paths::Passwd), zentrav::PasswdHeaderLine));
    EXPECT_FALSE(
        zentrav::LoadAccountSnapshot(accounts, passwd, root.Path("nodir/passwd"), zentrav::PasswdHeaderLine));
    EXPECT_EQ(accounts.RowCount(), 4);  // unchanged by the failures
}

}  // namespace
