// Whom the service's audit records name for a zentravctl run.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zentrav::ctl {

// The account of the real user id; for root reached through sudo (as
// Cockpit's administrative access is) the account that ran sudo, so a
// change made in the browser names its administrator rather than root.
// SUDO_USER is believed only from root (nobody else can set it for a root
// process) and only when it names an existing account (sudoUserKnown).
[[nodiscard]] std::string InvokingUser(uid_t uid, std::string_view account, std::string_view sudoUser,
                                       bool sudoUserKnown);

}  // namespace zentrav::ctl
