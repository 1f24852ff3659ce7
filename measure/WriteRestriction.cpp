/*
 * Withdraws and gives back the write bits a user holds on a monitored entry by owning it or its
 * group. StatusOf scores that relation as 1 for owner, 2 for group and 3 for both. RestrictedMode
 * turns the score into the new mode, and IsRestrictedMode tests whether a mode is already
 * restricted. The WriteRestriction methods stat the entry and apply these, and the path overloads
 * open a MonitoredEntry first.
 */
#include "measure/WriteRestriction.h"

#include <sys/stat.h>

#include "measure/MonitoredEntry.h"
#include "measure/OwnerLookup.h"

namespace zentrav::measure {

namespace {

constexpr mode_t OwnerWrite = 0200;
constexpr mode_t GroupWrite = 020;
constexpr mode_t KeptBits = 07557;  // everything but the two write bits we manage

// Compares the user's short name with the listing names of the stat's uid and gid, so a name
// matching both scores 3 and a name matching neither scores 0.
int StatusOf(std::string_view user, const struct stat& st) {
    std::string shortName = UserShortName(user);
    int status = 0;
    if (shortName == ListingName({OwnerKind::User, st.st_uid})) status += 1;
    if (shortName == ListingName({OwnerKind::Group, st.st_gid})) status += 2;
    return status;
}

}  // namespace

std::string UserShortName(std::string_view userName) {
    // Keeps what follows the last backslash, so A\b gives b, and a name without a backslash is
    // kept whole.
    auto slash = userName.rfind('\\');
    return std::string(slash == std::string_view::npos ? userName : userName.substr(slash + 1));
}

mode_t RestrictedMode(mode_t oldMode, int status, bool release) {
    oldMode &= 07777;
    // Example: 0664 with status 1 gives 0464 when restricting, keeping group write, and 0664 when
    // releasing.
    mode_t mode = oldMode & KeptBits;
    switch (status) {
        case 1:
            return mode | (release ? OwnerWrite : 0) | (oldMode & GroupWrite);
        case 2:
            return mode | (release ? GroupWrite : 0) | (oldMode & OwnerWrite);
        case 3:
            return mode | (release ? OwnerWrite | GroupWrite : 0);
        default:
            return oldMode;  // no bit of the user's own to withdraw or give
    }
}

bool IsRestrictedMode(mode_t mode, int status) {
    // A class counts as restricted when it can read or execute but not write. Status 3 judges the
    // owner class unless the owner has neither read nor execute.
    auto ownerRule = [mode] { return (mode & 0500) != 0 && (mode & OwnerWrite) == 0; };
    auto groupRule = [mode] { return (mode & 050) != 0 && (mode & GroupWrite) == 0; };
    switch (status) {
        case 1:
            return ownerRule();
        case 2:
            return groupRule();
        case 3:
            return (mode & 0500) != 0 ? ownerRule() : groupRule();
        default:
            return false;
    }
}

int WriteRestriction::OwnershipOf(std::string_view user, const std::string& path) const {
    return OwnershipOf(user, MonitoredEntry(path));
}

bool WriteRestriction::IsRestricted(std::string_view user, const std::string& path) const {
    return IsRestricted(user, MonitoredEntry(path));
}

Status WriteRestriction::Restrict(std::string_view user, const std::string& path) const {
    return ChangeWriteBits(user, MonitoredEntry(path), false);
}

Status WriteRestriction::Release(std::string_view user, const std::string& path) const {
    return ChangeWriteBits(user, MonitoredEntry(path), true);
}

Status WriteRestriction::Restrict(std::string_view user, const MonitoredEntry& entry) const {
    return ChangeWriteBits(user, entry, false);
}

Status WriteRestriction::Release(std::string_view user, const MonitoredEntry& entry) const {
    return ChangeWriteBits(user, entry, true);
}

int WriteRestriction::OwnershipOf(std::string_view user, const MonitoredEntry& entry) const {
    const Result<struct stat> st = entry.CurrentStat();
    return st.ok() ? StatusOf(user, st.value()) : 0;
}

bool WriteRestriction::IsRestricted(std::string_view user, const MonitoredEntry& entry) const {
    const Result<struct stat> st = entry.CurrentStat();
    // A symbolic link, or an entry that cannot be stat'ed, is reported as not restricted.
    if (!st.ok() || S_ISLNK(st.value().st_mode)) return false;
    return IsRestrictedMode(st.value().st_mode, StatusOf(user, st.value()));
}

Status WriteRestriction::ChangeWriteBits(std::string_view user, const MonitoredEntry& entry, bool release) {
    const Result<struct stat> st = entry.CurrentStat();
    if (!st.ok()) return Failure("SecurityControl.\nSecurityControl Failed Stat");
    int status = StatusOf(user, st.value());
    // A user whose name matches neither the owner nor the group leaves the mode unchanged, and the
    // call still succeeds.
    if (status == 0) return {};
    // A link has no write bits of its own; what it points to is not the entry.
    mode_t mode = RestrictedMode(st.value().st_mode, status, release);
    if (!entry.ChangeMode(mode)) return Failure("SecurityControl.\nSecurityControl Failed Chmod");
    return {};
}

}  // namespace zentrav::measure
