// Account and group look-ups of the service: UserID by UserName and GroupID
// by GroupName.
//
// The tables loaded at start-up from /etc/passwd and /etc/group come first
// (exact, case-sensitive match); a name they lack is then asked of the system
// (getpwnam_r / getgrnam_r), so accounts served by NSS (LDAP, NIS, winbind)
// are found too. The tables are only read, never their cursor moved, so
// look-ups from any thread are safe while nobody reloads the tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store.h"

namespace zentrav::service {

struct ServiceContext;

// Decimal id text as in the account files, or nullopt when the name is unknown.
[[nodiscard]] std::optional<std::string> LookupUserId(const TMlb2& accounts, std::string_view userName);
[[nodiscard]] std::optional<std::string> LookupGroupId(const TMlb2& groups, std::string_view groupName);
[[nodiscard]] std::optional<std::string> LookupUserId(const ServiceContext& ctx, std::string_view userName);
[[nodiscard]] std::optional<std::string> LookupGroupId(const ServiceContext& ctx, std::string_view groupName);

}  // namespace zentrav::service
