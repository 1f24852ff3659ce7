/*
 * Returns the sudo caller's name when running as root through a known non-root sudo user, and
 * otherwise returns the account.
 */
#include "zentravctl/InvokingUser.h"

namespace zentrav::ctl {

std::string InvokingUser(uid_t uid, std::string_view account, std::string_view sudoUser, bool sudoUserKnown) {
    if (uid == 0 && !sudoUser.empty() && sudoUser != "root" && sudoUserKnown) return std::string(sudoUser);
    return std::string(account);
}

}  // namespace zentrav::ctl
