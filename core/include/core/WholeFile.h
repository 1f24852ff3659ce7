// Files read and written whole: every data file, settings file, CSV file
// and snapshot of the system goes through here, so a crash, a kill or a
// full disk never leaves a half-written file under a real name.
#pragma once

#include <sys/stat.h>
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

// How a file written whole takes the place of what is at its name now
// (ReplacementFor; existing is nullptr when the name is free). Whatever
// another user owns there is refused: whoever planted it in a shared
// directory (a link to a system file, a world-writable file) means us to
// write where it points, or to leave our output in their hands. A file of
// the writer's own keeps its group and mode, less write for group and
// others and the set-id and sticky bits, so a replacement never widens who
// may change it. A link of the writer's own is replaced like a free name.
struct Replacement {
    const char* refusal = nullptr;  // why nothing may be written, or nullptr
    bool keepsOldFile = false;      // mode and group below apply; else createMode less the umask
    mode_t mode = 0;
    gid_t group = 0;
};
[[nodiscard]] Replacement ReplacementFor(const struct stat* existing, uid_t writer);

// Writes bytes to path whole: temp file in the same directory, fsync, rename
// over the name itself, following ReplacementFor. A refusal gives ok false
// and "<path>: <refusal>", and nothing is written.
[[nodiscard]] FileResult WriteFileAtomically(const std::string& path, std::string_view bytes,
                                             mode_t createMode = 0666);
// Mode of new files that hold secrets (mail password, settings): owner only.
inline constexpr mode_t PrivateFileMode = 0600;
// Removes the temp files WriteFileAtomically left beside path when its
// process was killed between creating and renaming them (".<name>.tmp<pid>-<n>"
// of a process that no longer exists). Returns how many were removed.
int RemoveStaleTempFiles(const std::string& path);

}  // namespace zentrav
