// Write restriction of quota entries: while an entry is over its maximum its
// user loses the owner-write and/or group-write bit on the entry's path, as
// far as the user is the path's owner and/or group; release sets them again.
//
// The user is compared with the owner and group names of the path (the
// numeric id where a name is unknown), exactly and case-sensitively; a name
// DOMAIN\user is compared by its part after the last backslash. The path is
// opened once without following a link at its end (MonitoredEntry), and the
// object whose owner is checked is the one whose mode changes: a link is
// judged as itself and never changed, and what it points to is never touched.
// Set-user-id, set-group-id and sticky bits are kept. A user who is neither
// owner nor group has no bit to withdraw: nothing changes.
//
// A change that fails returns its log detail ("SecurityControl.\n..."),
// which the service writes under the code for a mode that could not be
// changed (LogCode::PermissionChangeFailed, 22); the library writes no log
// itself. Nothing here starts a process.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav::measure {

class MonitoredEntry;

// user_name after its last backslash.
[[nodiscard]] std::string UserShortName(std::string_view userName);

// Mode arithmetic. status: 0 neither, 1 owner, 2 group, 3 both.
[[nodiscard]] mode_t RestrictedMode(mode_t oldMode, int status, bool release);
[[nodiscard]] bool IsRestrictedMode(mode_t mode, int status);

class WriteRestriction {
public:
    // Whose bits the user holds on path: 1 owner, 2 group, 3 both; 0
    // neither or no such path.
    [[nodiscard]] int OwnershipOf(std::string_view user, const std::string& path) const;
    // True when the user's own write bit is withdrawn while read or execute is left.
    [[nodiscard]] bool IsRestricted(std::string_view user, const std::string& path) const;
    // Withdraws the user's own write bits.
    [[nodiscard]] Status Restrict(std::string_view user, const std::string& path) const;
    // Gives them back.
    [[nodiscard]] Status Release(std::string_view user, const std::string& path) const;
    // The same through an entry already opened (the check cycle's row).
    [[nodiscard]] int OwnershipOf(std::string_view user, const MonitoredEntry& entry) const;
    [[nodiscard]] bool IsRestricted(std::string_view user, const MonitoredEntry& entry) const;
    [[nodiscard]] Status Restrict(std::string_view user, const MonitoredEntry& entry) const;
    [[nodiscard]] Status Release(std::string_view user, const MonitoredEntry& entry) const;

private:
    // Restricts (release false) or releases (release true).
    [[nodiscard]] static Status ChangeWriteBits(std::string_view user, const MonitoredEntry& entry,
                                                bool release);
};

}  // namespace zentrav::measure
