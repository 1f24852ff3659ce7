// The service's answer to one request on its quota socket, given who asks
// (the peer's uid, from the socket's credentials, which the peer cannot
// forge).
//
// Root (smbd running `get quota command`) may ask about any user, group or
// share. Anyone else (smbd running `dfree command` as the connected user)
// learns only its own figures: a user query for its own uid, a group query
// for a group it belongs to; every other request is answered "none", as is
// a uid without an account (no groups can be found for it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quotahook/CoveringEntry.h"
#include "quotahook/QuotaWire.h"

namespace zentrav::quotahook {

// The groups of an account (primary first); nothing for an unknown uid.
using GroupsOf = std::function<std::optional<std::vector<std::uint32_t>>(std::uint32_t uid)>;
// The system's name service (getpwuid_r, getgrouplist).
[[nodiscard]] GroupsOf SystemGroupsOf();

[[nodiscard]] QuotaReply ReplyTo(const std::vector<EntryFigures>& entries, const QuotaRequest& request,
                                 std::uint32_t peerUid, const GroupsOf& groupsOf);

}  // namespace zentrav::quotahook
