/*
 * Table test of InvokingUser. The sudo caller is named only when the real uid is 0 and SUDO_USER
 * names an existing account. In every other case the real account is named, including a plain user
 * who sets SUDO_USER and root reached through sudo from root.
 */
#include <gtest/gtest.h>

#include "zentravctl/InvokingUser.h"

namespace zentrav::ctl {
namespace {

TEST(InvokingUserTest, NamesThePersonBehindSudoOnlyForRoot) {
    struct Case {
        const char* name;
        uid_t uid;
        const char* account;
        const char* sudoUser;
        bool known;
        const char* expected;
    };
    const Case cases[] = {
        {"a plain user", 1000, "taro", "", false, "taro"},
        {"root without sudo", 0, "root", "", false, "root"},
        {"root through sudo", 0, "root", "hanako", true, "hanako"},
        {"a plain user cannot claim another name", 1000, "taro", "hanako", true, "taro"},
        {"an unknown account is not believed", 0, "root", "nobody-such", false, "root"},
        {"sudo from root stays root", 0, "root", "root", true, "root"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InvokingUser(c.uid, c.account, c.sudoUser, c.known), c.expected) << c.name;
}

}  // namespace
}  // namespace zentrav::ctl
