// How a program names itself to its peers and how it tells which kind of
// peer it talks to. Every protocol line and discovery reply starts with the
// sender's own host name; a peer whose version text starts with "Win" is the
// Windows sibling product and exchanges Shift_JIS with CR LF line breaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentrav {

// Peers read the host name into a 16-byte buffer.
inline constexpr std::size_t HostNameMaxBytes = 15;

// The own-host-name rule on a name the system gave: its first 15 bytes, or
// fallback when those are blank (empty or spaces only). Other spaces stay.
[[nodiscard]] std::string OwnHostNameFrom(std::string_view systemName, std::string_view fallback);

// The rule applied to this host's name. When the system cannot tell the
// name the result is fallback and, when systemError is given, it receives
// the system's error text (empty otherwise).
[[nodiscard]] std::string OwnHostName(std::string_view fallback = "localhost",
                                      std::string* systemError = nullptr);

// True for a peer whose version text (not the quoted payload it came in)
// starts with "Win".
[[nodiscard]] bool IsWindowsPeer(std::string_view versionText);

}  // namespace zentrav
