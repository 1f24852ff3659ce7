/*
 * Checks the host-account readers against files written into a temporary directory. It covers the
 * user and group id ranges read from a login.defs file, with a fallback of 500 to 60000 while that
 * file does not exist. It also covers the accounts of a passwd file whose ids fall within a range,
 * kept in file order, and group entries, which never carry a full name. Each test owns its
 * TempRoot, so its files go away with it.
 */
#include <gtest/gtest.h>

#include "TempRoot.h"
#include "console/SystemAccounts.h"

namespace zentrav::console {
namespace {

// Short name so the fixtures below read as file contents; it forwards to the shared test helper.
void Write(const std::string& path, const std::string& text) { testing::WriteFile(path, text); }

// Reduces a result to its names, so one ASSERT_EQ checks both which accounts were kept and their
// order.
std::vector<std::string> Names(const std::vector<HostAccount>& accounts) {
    std::vector<std::string> names;
    for (const HostAccount& account : accounts) names.push_back(account.name);
    return names;
}

TEST(SystemAccountsTest, RangeComesFromLoginDefsOr500To60000) {
    testing::TempRoot dir;
    const std::string defs = dir.Path("login.defs");
    // login.defs has not been written yet, so the fallback range is expected.
    EXPECT_EQ(UserIdRange(defs).first, 500);
    EXPECT_EQ(UserIdRange(defs).last, 60000);
    // The commented-out UID_MIN 10 must be ignored, tabs and runs of spaces between key and value
    // accepted, and the later unparsable UID_MIN x must not replace 1000.
    Write(defs, "# UID_MIN 10\nUID_MIN\t\t 1000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 3000\nUID_MIN x\n");
    EXPECT_EQ(UserIdRange(defs).first, 1000);
    EXPECT_EQ(GroupIdRange(defs).first, 2000);
    EXPECT_EQ(GroupIdRange(defs).last, 3000);
}

TEST(SystemAccountsTest, ListsRegularAccountsInFileOrderWithWholeFullNames) {
    testing::TempRoot dir;
    const std::string passwd = dir.Path("passwd");
    // root, daemon and nobody fall outside 1000 to 60000; the blank line and the id written +1001
    // are expected to be dropped, and zoe's line ending in CRLF must still be read.
    Write(passwd,
          "root:x:0:0:root:/root:/bin/bash\n"
          "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
          "zoe:x:1002:1002:Zoe Smith, Room 4:/home/zoe:/bin/bash\r\n"
          "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
          "\n"
          "broken:x:+1001:1001::/home/broken:/bin/sh\n"
          "ann:x:1000:1000::/home/ann:/bin/sh\n");
    // zoe before ann is the file's order, not an order by id or by name.
    const std::vector<HostAccount> accounts = ReadRegularAccounts(passwd, RegularIdRange{1000, 60000});
    ASSERT_EQ(Names(accounts), (std::vector<std::string>{"zoe", "ann"}));
    // The whole full-name field, comma and room included, is expected as one string.
    EXPECT_EQ(accounts[0].fullName, "Zoe Smith, Room 4");
    EXPECT_EQ(accounts[0].homeDir, "/home/zoe");
    EXPECT_EQ(accounts[0].id, 1002);
    // A file that does not exist yields an empty list rather than an error, here with a
    // default-constructed range.
    EXPECT_TRUE(ReadRegularAccounts(dir.Path("missing"), {}).empty());
}

TEST(SystemAccountsTest, GroupsHaveNoFullNameEvenWithAPasswordField) {
    testing::TempRoot dir;
    const std::string group = dir.Path("group");
    // The x in the second field of a group line must not be taken as a full name, and only staff's
    // 1000 lies in the range.
    Write(group, "root:x:0:\nstaff:x:1000:ann,zoe\nnogroup:x:65534:\n");
    const std::vector<HostAccount> groups = ReadRegularGroups(group, RegularIdRange{1000, 60000});
    ASSERT_EQ(Names(groups), (std::vector<std::string>{"staff"}));
    EXPECT_EQ(groups[0].fullName, "");
}

}  // namespace
}  // namespace zentrav::console
