// The console's edits of the settings file ./data/license. The file is the
// administrator's: an edit changes the one line it is about and keeps every
// other byte (order, comments, other sections, line ends), which a general
// INI writer would not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav::console {

// The text with the value of key in section [System] replaced by value, or
// nullopt when [System] has no such key (the console then leaves the file
// alone). Section and key names match without regard to letter case, as the
// other programs read them; the first occurrence counts.
[[nodiscard]] std::optional<std::string> ReplaceSystemValue(std::string_view text, std::string_view key,
                                                            std::string_view value);

// The value of key in [System] of text (blanks around it removed), or nullopt.
[[nodiscard]] std::optional<std::string> SystemValue(std::string_view text, std::string_view key);

// Rewrites RootDir in the file at path with root when the key is present;
// a missing file or key changes nothing. The file is written whole.
[[nodiscard]] Status RefreshRootDir(const std::string& path, std::string_view root);

// The value of key in [System] of the file at path; nullopt when the file or
// the key is missing.
[[nodiscard]] std::optional<std::string> ReadSystemValue(const std::string& path, std::string_view key);

}  // namespace zentrav::console
