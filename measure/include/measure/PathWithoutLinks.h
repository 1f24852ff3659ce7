// Opening a monitored path without following any symbolic link on the way.
//
// The service works as root on paths that run through directories its users
// own. A user who may rename a directory above an entry may put a link in
// its place, and a name resolved the ordinary way would then lead the
// measurement (and its notices), the write restriction and the console's
// release into any directory of the host. So every component of an entry's
// path must be a real directory: a link on the way is refused, whoever owns
// it, and only the last component may be a link, which is then opened as
// itself (never followed).
//
// The kernel resolves the path in one step where it can (openat2 with
// RESOLVE_NO_SYMLINKS); where it cannot (an old kernel, a container's
// system-call filter) the path is opened one component at a time from "/"
// (or the working directory), each opened without following and checked to
// be a directory before the next is looked up in it. Both give the same
// answers.
#pragma once

#include <string>

#include "core/UniqueFd.h"

namespace zentrav::measure {

enum class PathOutcome {
    Opened,        // fd is an O_PATH descriptor of what the path names
    Missing,       // no such object (or a component is not a directory)
    LinkOnTheWay,  // a component before the last is a symbolic link
};

struct OpenedPath {
    PathOutcome outcome = PathOutcome::Missing;
    UniqueFd fd;
    int error = 0;  // errno of the failure, 0 when opened
};

enum class PathResolution {
    Kernel,         // openat2 when it is there, else component by component
    ComponentWise,  // always component by component
};

// Opens path (absolute, or relative to the working directory) as O_PATH.
// An empty path, or one ending in "/" whose last component is not a real
// directory, is Missing; "." and ".." are taken as the directories they are.
[[nodiscard]] OpenedPath OpenWithoutLinks(const std::string& path,
                                          PathResolution resolution = PathResolution::Kernel);

}  // namespace zentrav::measure
