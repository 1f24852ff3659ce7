#include "measure/WriteRestriction.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "measure/MonitoredEntry.h"

namespace zentrav::measure {

namespace {

constexpr mode_t OwnerWrite = 0200;
constexpr mode_t GroupWrite = 020;
constexpr mode_t KeptBits = 07557;  // everything but the two write bits we manage

// The names a listing prints for the owner and the group: the account and
// group names, or the numeric id when the name service knows none.
std::string OwnerName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        return pw.pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group gr{};
    group* result = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
        return gr.gr_name;
    return std::to_string(gid);
}

int StatusOf(std::string_view user, const struct stat& st) {
    std::string shortName = UserShortName(user);
    int status = 0;
    if (shortName == OwnerName(st.st_uid)) status += 1;
    if (shortName == GroupName(st.st_gid)) status += 2;
    return status;
}

}  // namespace

std::string UserShortName(std::string_view userName) {
    auto slash = userName.rfind('\\');
    return std::string(slash == std::string_view::npos ? userName : userName.substr(slash + 1));
}

mode_t RestrictedMode(mode_t oldMode, int status, bool release) {
    oldMode &= 07777;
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

bool WriteRestriction::Restrict(std::string_view user, const std::string& path) const {
    return ChangeWriteBits(user, MonitoredEntry(path), false);
}

bool WriteRestriction::Release(std::string_view user, const std::string& path) const {
    return ChangeWriteBits(user, MonitoredEntry(path), true);
}

bool WriteRestriction::Restrict(std::string_view user, const MonitoredEntry& entry) const {
    return ChangeWriteBits(user, entry, false);
}

bool WriteRestriction::Release(std::string_view user, const MonitoredEntry& entry) const {
    return ChangeWriteBits(user, entry, true);
}

int WriteRestriction::OwnershipOf(std::string_view user, const MonitoredEntry& entry) const {
    struct stat st {};
    if (!entry.CurrentStat(st)) return 0;
    return StatusOf(user, st);
}

bool WriteRestriction::IsRestricted(std::string_view user, const MonitoredEntry& entry) const {
    struct stat st {};
    if (!entry.CurrentStat(st) || S_ISLNK(st.st_mode)) return false;
    return IsRestrictedMode(st.st_mode, StatusOf(user, st));
}

bool WriteRestriction::ChangeWriteBits(std::string_view user, const MonitoredEntry& entry,
                                       bool release) const {
    struct stat st {};
    if (!entry.CurrentStat(st)) {
        Log(LogCode::PermissionChangeFailed, "SecurityControl.\nSecurityControl Failed Stat");
        return false;
    }
    int status = StatusOf(user, st);
    if (status == 0) return true;
    // A link has no write bits of its own; what it points to is not the entry.
    mode_t mode = RestrictedMode(st.st_mode, status, release);
    if (!entry.ChangeMode(mode)) {
        Log(LogCode::PermissionChangeFailed, "SecurityControl.\nSecurityControl Failed Chmod");
        return false;
    }
    return true;
}

}  // namespace zentrav::measure
