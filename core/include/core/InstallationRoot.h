// Where an installation lives. Data paths are the root text followed by a
// relative path such as "./data/quota.csv" (see records.h), with no
// separator inserted.
#pragma once

#include <string>
#include <string_view>

namespace zentrav {

// Directory part of programPath (up to and including the last "/") with every
// "bin/" path component removed: /opt/q/bin/ZentravService gives /opt/q/.
[[nodiscard]] std::string InstallationRootFromProgram(std::string_view programPath);
// The same for the running program (/proc/self/exe); empty text when that
// cannot be read, so data paths become relative to the working directory.
[[nodiscard]] std::string InstallationRoot();

}  // namespace zentrav
