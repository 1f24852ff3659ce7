#include "console/LocalPaths.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "measure/MonitoredEntry.h"
#include "measure/OwnerLookup.h"
#include "measure/WriteRestriction.h"

namespace zentrav::console {
namespace {

// Owner and group names as a listing prints them: the name, or the number
// when the name service knows none. A grid of thousands of rows asks for the
// same few ids again and again, and each answer reads the account files, so
// answers are kept for a moment (never longer than a fill takes).
class IdNames {
public:
    std::string Owner(uid_t uid) {
        return Lookup(m_owners, uid, [](uid_t id) {
            return measure::ListingName({measure::OwnerKind::User, id});
        });
    }
    std::string Group(gid_t gid) {
        return Lookup(m_groups, gid, [](gid_t id) {
            return measure::ListingName({measure::OwnerKind::Group, id});
        });
    }

private:
    static constexpr std::chrono::seconds kKept{2};

    template <typename Id, typename Resolve>
    std::string Lookup(std::unordered_map<Id, std::string>& names, Id id, Resolve resolve) {
        const std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_since > kKept) {
            m_owners.clear();
            m_groups.clear();
            m_since = now;
        }
        auto found = names.find(id);
        if (found == names.end()) found = names.emplace(id, resolve(id)).first;
        return found->second;
    }

    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_since{};
    std::unordered_map<uid_t, std::string> m_owners;
    std::unordered_map<gid_t, std::string> m_groups;
};

class HostProbe final : public PathProbe {
public:
    bool IsPlainDirectory(const std::string& path) const override {
        return measure::MonitoredEntry(path).IsPlainDirectory();
    }
    // WriteRestriction::IsRestricted's rule, with the names kept for a
    // moment: the entry itself (a link is never restricted), its owner and
    // group names against the user's short name, the service's mode rule.
    bool IsWriteRestricted(std::string_view user, const std::string& path) const override {
        const measure::MonitoredEntry entry(path);
        const Result<struct stat> st = entry.CurrentStat();
        if (!st.ok() || S_ISLNK(st.value().st_mode)) return false;
        const std::string shortName = measure::UserShortName(user);
        int status = 0;
        if (shortName == m_names.Owner(st.value().st_uid)) status += 1;
        if (shortName == m_names.Group(st.value().st_gid)) status += 2;
        return measure::IsRestrictedMode(st.value().st_mode, status);
    }

private:
    mutable IdNames m_names;
};

}  // namespace

const PathProbe& HostPathProbe() {
    static const HostProbe probe;
    return probe;
}

bool ExistsAsDirectoryOrFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool GiveWriteBack(std::string_view user, const std::string& path) {
    // One opening for both steps: the relation is judged on the object whose
    // mode then changes. A user who is neither owner nor group (the ownership
    // changed since the grid was drawn) has no bit of their own to get back,
    // and setting someone else's would hand out write permission.
    const measure::MonitoredEntry entry(path);
    const measure::WriteRestriction restriction;
    if (restriction.OwnershipOf(user, entry) == 0) return false;
    return restriction.Release(user, entry).ok();
}

}  // namespace zentrav::console
