#include "core/InstallationRoot.h"

#include <unistd.h>

#include <climits>

namespace zentrav {

std::string InstallationRootFromProgram(std::string_view programPath) {
    std::size_t slash = programPath.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view dir = programPath.substr(0, slash + 1);
    // Only whole "bin" components go: a plain text replacement would also cut
    // "bin/" out of names such as "/opt/cabin/bin/" and point at a directory
    // that does not exist.
    std::string root;
    root.reserve(dir.size());
    std::size_t pos = 0;
    while (pos < dir.size()) {
        std::size_t next = dir.find('/', pos);  // always found: dir ends with '/'
        std::string_view component = dir.substr(pos, next - pos + 1);
        if (component != "bin/") root += component;
        pos = next + 1;
    }
    return root;
}

std::string InstallationRoot() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return InstallationRootFromProgram(std::string_view(buffer, static_cast<std::size_t>(length)));
}

}  // namespace zentrav
