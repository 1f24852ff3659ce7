#include "console/LocalPaths.h"

#include <sys/stat.h>

#include "measure/MonitoredEntry.h"
#include "measure/WriteRestriction.h"

namespace zentrav::console {
namespace {

class HostProbe final : public PathProbe {
public:
    bool IsPlainDirectory(const std::string& path) const override {
        return service::MonitoredEntry(path).IsPlainDirectory();
    }
    bool IsWriteRestricted(std::string_view user, const std::string& path) const override {
        return service::WriteRestriction().IsRestricted(user, path);
    }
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
    const service::MonitoredEntry entry(path);
    const service::WriteRestriction restriction;
    if (restriction.OwnershipOf(user, entry) == 0) return false;
    return restriction.Release(user, entry);
}

}  // namespace zentrav::console
