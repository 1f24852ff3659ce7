// Files read and written whole: every data file, settings file, CSV file
// and snapshot of the system goes through here, so a crash, a kill or a
// full disk never leaves a half-written file under a real name.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav {

// The whole content of the file at path, or "Cannot read <path>: <reason>".
// On failure errno is left as the failing call set it (ENOENT: no such file).
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

// The outcome of writing a file whole: ok, or an error text and whether the
// temp file could be created at all (the record table reports the two
// failures under different codes).
struct FileResult {
    bool ok = false;
    bool created = false;  // the file (its temp file) could be created; the failure came later
    std::string error;
};

// Writes bytes to path whole: temp file in the same directory, fsync, rename
// over the name itself. A symbolic link at path is never followed: one the
// caller owns is replaced by the file (its target stays as it was), one
// another user owns is refused (ok false, nothing written). A new file gets
// createMode less the umask; an existing one keeps its mode.
[[nodiscard]] FileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                             mode_t createMode = 0666);
// Mode of new files that hold secrets (mail password, settings): owner only.
inline constexpr mode_t PrivateFileMode = 0600;
// Removes the temp files WriteFileAtomically left beside path when its
// process was killed between creating and renaming them (".<name>.tmp<pid>-<n>"
// of a process that no longer exists). Returns how many were removed.
int RemoveStaleTempFiles(const std::string& path);

}  // namespace zentrav
