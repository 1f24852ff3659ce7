// The console host's regular accounts and groups, as the pickers and the
// registered-user import list them.
//
// Regular means an id from the system's first user id (UID_MIN / GID_MIN of
// /etc/login.defs, 500 when the file or the key is missing) up to its last
// (UID_MAX / GID_MAX, 60000 when missing), so root, the system accounts and
// "nobody" (65534) never appear. Lines are split at ":" only: full names keep
// their blanks and commas.
#pragma once

#include <string>
#include <vector>

namespace zentrav::console {

struct RegularIdRange {
    long first = 500;
    long last = 60000;
    [[nodiscard]] bool Contains(long id) const { return id >= first && id <= last; }
};

// The range for users (UID_MIN/UID_MAX) or groups (GID_MIN/GID_MAX).
[[nodiscard]] RegularIdRange UserIdRange(const std::string& loginDefsPath = "/etc/login.defs");
[[nodiscard]] RegularIdRange GroupIdRange(const std::string& loginDefsPath = "/etc/login.defs");

struct HostAccount {
    std::string name;
    std::string fullName;  // passwd: the comment field; groups: empty
    std::string homeDir;   // groups: empty
    long id = 0;
};

// Accounts of a passwd-format file whose uid lies in range, in file order.
// A missing file gives none; lines without a numeric id are skipped.
[[nodiscard]] std::vector<HostAccount> ReadRegularAccounts(const std::string& passwdPath,
                                                           RegularIdRange range);
// Groups of a group-format file whose gid lies in range, in file order.
[[nodiscard]] std::vector<HostAccount> ReadRegularGroups(const std::string& groupPath, RegularIdRange range);

}  // namespace zentrav::console
