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

// A file being written whole: its temp file exists beside the target (the
// same directory, so the rename never crosses file systems) and takes the
// target's name only when Commit succeeds. Dropped uncommitted, or after a
// failed Commit, the temp file is removed and the target is as it was.
// Creating and committing fail separately because the record table tells
// the two failures apart.
class PendingFile {
public:
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Gives the temp file the mode and group ReplacementFor keeps, writes
    // bytes, flushes them and renames the temp file over the target. Once only.
    [[nodiscard]] Status Commit(std::string_view bytes);

private:
    friend Result<PendingFile> CreatePendingFile(const std::string& path, mode_t createMode);
    PendingFile(std::string target, std::string tempPath, int fd, Replacement replacement);

    std::string m_target;
    std::string m_tempPath;  // empty once renamed or removed
    int m_fd = -1;
    Replacement m_replacement;
};

// The temp file for writing path whole, created with createMode less the
// umask. A refusal of ReplacementFor fails with "<path>: <refusal>", a temp
// file that cannot be created with "Cannot create a file in <dir>: <reason>".
[[nodiscard]] Result<PendingFile> CreatePendingFile(const std::string& path, mode_t createMode = 0666);

// Both steps at once: bytes end up under path, or nothing changed there.
[[nodiscard]] Status WriteFileAtomically(const std::string& path, std::string_view bytes,
                                         mode_t createMode = 0666);
// Mode of new files that hold secrets (mail password, settings): owner only.
inline constexpr mode_t PrivateFileMode = 0600;
// Removes the temp files WriteFileAtomically left beside path when its
// process was killed between creating and renaming them (".<name>.tmp<pid>-<n>"
// of a process that no longer exists). Returns how many were removed.
int RemoveStaleTempFiles(const std::string& path);

}  // namespace zentrav
