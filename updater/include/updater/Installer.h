// Checking and installing downloaded programs in the installation root.
//
// A download is installed only after VerifyDownload accepts it against the
// size and SHA-256 published in latest.txt. Install never leaves the
// installation without a working program: the new bytes are in "temp" (or a
// download file beside it), get their run bits, the previous program is kept as P + ".org" (a hard link,
// so P itself never disappears) and "temp" is renamed over P in one step.
// RollBack puts back every program this Installer replaced, so a run that
// fails half-way (second program, version record) leaves the old set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "core/records.h"

namespace zentrav::updater {

enum class Program { Console, Service };

// "./ZentravAS" / "./ZentravService", relative to the installation root.
[[nodiscard]] std::string_view ProgramPath(Program program);
// Path of the program on the download site.
[[nodiscard]] std::string_view SitePath(Program program);
// "ZentravAS" / "ZentravService".
[[nodiscard]] std::string_view ProgramName(Program program);

enum class VerifyError {
    None,
    BadPublishedSize,  // the published size is not a whole number
    SizeMismatch,
    HashMismatch,
};

// Empty size or sha256 texts (older version files) skip that check; the
// hash is hex, compared without regard to letter case.
[[nodiscard]] VerifyError VerifyDownload(std::string_view bytes, std::string_view size,
                                         std::string_view sha256);
// The same for a downloaded file, read in pieces.
[[nodiscard]] VerifyError VerifyDownloadedFile(const std::string& path, std::string_view size,
                                               std::string_view sha256);

// A published size: absent (empty text), a whole number of bytes, or bad.
struct PublishedSize {
    bool present = false;
    bool valid = true;
    std::uint64_t bytes = 0;
};
[[nodiscard]] PublishedSize ParsePublishedSize(std::string_view size);

class Installer {
public:
    // root ends with "/", as InstallationRoot() gives it.
    explicit Installer(std::string root) : m_root(std::move(root)) {}

    // Replaces the program by bytes. On failure the program is as it was and
    // error names the step that failed.
    [[nodiscard]] Status Install(Program program, std::string_view bytes);
    // The same with the bytes already in a file of the installation root's
    // file system (a download), which is renamed into place.
    [[nodiscard]] Status InstallFile(Program program, const std::string& downloaded);
    // Puts back, newest first, every program Install replaced.
    void RollBack();
    // ./data/now.txt := ./data/latest.txt (renamed over it).
    [[nodiscard]] Status RecordVersions();

private:
    struct Replaced {
        std::string path;
        bool hadPrevious = false;
    };
    std::string m_root;
    std::vector<Replaced> m_replaced;
};

}  // namespace zentrav::updater
