// Whose files owner-based sizing counts: a quota entry's user_name resolved
// to an account id or, when the name is a group, a group id.
//
// Both lookups try the name as given first; a name of the form DOMAIN\user
// that matches nothing is then tried with its part after the last backslash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentrav {
class RecordTable;
}

namespace zentrav::measure {

enum class OwnerKind { User, Group };
struct OwnerId {
    OwnerKind kind = OwnerKind::User;
    std::uint32_t id = 0;
};
// Resolves a quota entry's user_name to the id owner-based sizing compares
// with; nullopt when it is neither an account nor a group.
using OwnerLookup = std::function<std::optional<OwnerId>(std::string_view userName)>;

// The name a listing prints for an owner or a group: the account or group
// name, or the number when the name service knows none. The write
// restriction compares user names with it, and the console shows the same.
[[nodiscard]] std::string ListingName(OwnerId owner);

// The system's name service: the account first, then the group.
[[nodiscard]] OwnerLookup SystemOwnerLookup();
// The service's account table (UserName, UserID) and group table (GroupName,
// GroupID), searched from the first row; the ids are copied, so the tables
// need not outlive the lookup. An id cell that is not a whole number from 0
// to 4294967295 (blanks around it allowed, no sign) is skipped.
[[nodiscard]] OwnerLookup TableOwnerLookup(const RecordTable& accounts, const RecordTable& groups);

}  // namespace zentrav::measure
