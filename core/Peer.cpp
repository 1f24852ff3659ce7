/*
 * Takes the machine's host name from uname, cut to HostNameMaxBytes, and uses the fallback when
 * that is blank or uname fails. Windows peers are told apart by their version text.
 */
#include "core/Peer.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "core/RecordTable.h"

namespace zentrav {

std::string OwnHostNameFrom(std::string_view systemName, std::string_view fallback) {
    const std::string_view name = systemName.substr(0, HostNameMaxBytes);
    // Blank means empty or only spaces. The name that is kept is not trimmed.
    if (TrimSpaces(name).empty()) return std::string(fallback);
    return std::string(name);
}

std::string OwnHostName(std::string_view fallback, std::string* systemError) {
    if (systemError) systemError->clear();
    utsname names{};
    if (::uname(&names) != 0) {
        if (systemError) *systemError = std::strerror(errno);
        return std::string(fallback);
    }
    return OwnHostNameFrom(names.nodename, fallback);
}

bool IsWindowsPeer(std::string_view versionText) { return versionText.starts_with("Win"); }

}  // namespace zentrav
