// What the console's own host says about the path of a monitored entry: the
// path's kind (which decides the warning rule and whether writes can be
// restricted) and whether the entry's user has lost the write permission on
// it. These answers must be the service's own, so they come from the
// service's measurement library (MonitoredEntry, WriteRestriction): the
// owner and group are those of the entry itself (a link is never followed
// for them) and are compared by name as the service compares them, the
// numeric id standing in where the name service knows no name.
//
// Only meaningful for the local server: asked about a remote server's row,
// the console would test and change its own host's files.
#pragma once

#include <string>
#include <string_view>

namespace zentrav::console {

// The questions the user grid asks about a row's path; tests give their own.
class PathProbe {
public:
    virtual ~PathProbe() = default;
    // A real directory (not a link), name not starting with ".", writable by us: the service's rule.
    [[nodiscard]] virtual bool IsPlainDirectory(const std::string& path) const = 0;
    // The release button test ("解除" shown) for user on path: the user is the
    // path's owner and/or group (the part after a last backslash is compared)
    // and that side has read or execute but no write permission. A link has no
    // bits of its own and is never restricted by the service: false.
    [[nodiscard]] virtual bool IsWriteRestricted(std::string_view user, const std::string& path) const = 0;
};

[[nodiscard]] const PathProbe& HostPathProbe();  // the real probe of this host

// An existing directory or file (any kind, links followed as the measurement does).
[[nodiscard]] bool ExistsAsDirectoryOrFile(const std::string& path);

// "解除": gives user's write bits on path back (recomputing the owner relation now); false when there
// is nobody to give them to or the change failed. Keeps setuid/setgid/sticky.
[[nodiscard]] bool GiveWriteBack(std::string_view user, const std::string& path);

}  // namespace zentrav::console
