/*
 * Installs downloaded program files under a root directory and checks them against the published
 * size and SHA-256 text. Verify does the checking for both an in-memory download and a file on
 * disk. It takes the digest as a callback, so the digest is computed only when a hash is published
 * and the size already matched. Installer::InstallFile sets the file mode, keeps the current
 * program as a .org file beside it and renames the download over it. It records each replacement
 * so RollBack can undo them newest first, and RecordVersions then renames the latest version file
 * to the installed one.
 */
#include "updater/Installer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "core/RecordTable.h"

namespace fs = std::filesystem;

namespace zentrav::updater {
namespace {

// Puts the failing step in front of the system's message for ec, so the caller sees both what was
// tried and why it failed.
Status Fail(const std::string& step, const std::error_code& ec) {
    return Failure(step + ": " + ec.message());
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string_view ProgramPath(Program program) {
    return program == Program::Console ? "./ZentravAS" : "./ZentravService";
}

std::string_view SitePath(Program program) {
    return program == Program::Console ? "/ZentravAS/./ZentravAS" : "/ZentravAS/./ZentravService";
}

std::string_view ProgramName(Program program) {
    return program == Program::Console ? "ZentravAS" : "ZentravService";
}

// Trims spaces first. Empty text gives the default value. Text with any non-digit, or with more
// than 18 digits, is present but not valid. Otherwise the value is present and valid with its
// number, e.g. " 1234 " gives 1234. Eighteen digits stay below 10^18, so stoull can neither
// overflow nor throw here.
PublishedSize ParsePublishedSize(std::string_view size) {
    const std::string sizeText = TrimSpaces(size);
    if (sizeText.empty()) return {};
    if (!std::all_of(sizeText.begin(), sizeText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        sizeText.size() > 18)
        return {true, false, 0};
    return {true, true, std::stoull(sizeText)};
}

namespace {

// Checks in a fixed order: an unparseable size fails first, then a published size must equal the
// actual one, and only then is the digest computed and compared. An empty published hash skips the
// hash check. The published hash is lowercased because toHex yields lowercase hex.
VerifyError Verify(std::uint64_t actualSize, std::string_view size, std::string_view sha256,
                   const std::function<QByteArray()>& digest) {
    const PublishedSize published = ParsePublishedSize(size);
    if (!published.valid) return VerifyError::BadPublishedSize;
    if (published.present && published.bytes != actualSize) return VerifyError::SizeMismatch;
    const std::string hashText = Lower(TrimSpaces(sha256));
    if (!hashText.empty() && hashText != digest().toHex().toStdString()) return VerifyError::HashMismatch;
    return VerifyError::None;
}

}  // namespace

VerifyError VerifyDownload(std::string_view bytes, std::string_view size, std::string_view sha256) {
    // fromRawData wraps the view without copying; this holds because the lambda only runs inside
    // Verify, while bytes is still alive.
    return Verify(bytes.size(), size, sha256, [bytes] {
        return QCryptographicHash::hash(
            QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
            QCryptographicHash::Sha256);
    });
}

VerifyError VerifyDownloadedFile(const std::string& path, std::string_view size, std::string_view sha256) {
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened is reported as SizeMismatch.
    if (!file.open(QIODevice::ReadOnly)) return VerifyError::SizeMismatch;
    return Verify(static_cast<std::uint64_t>(file.size()), size, sha256, [&file] {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // Reads the file in blocks; a read error leaves a digest that matches nothing.
        if (!hash.addData(&file)) return QByteArray();
        return hash.result();
    });
}

Status Installer::Install(Program program, std::string_view bytes) {
    // Fixed name directly under the root, so the later rename onto the target stays within one
    // directory tree.
    const std::string temp = m_root + "temp";
    if (const Status written = WriteFileAtomically(temp, bytes); !written.ok())
        return Failure("write " + temp + ": " + written.error());
    return InstallFile(program, temp);
}

Status Installer::InstallFile(Program program, const std::string& downloaded) {
    const std::string& temp = downloaded;
    const std::string target = m_root + std::string(ProgramPath(program));
    const std::string backup = target + ".org";
    std::error_code ec;

    auto discardTemp = [&] {
        std::error_code ignored;
        fs::remove(temp, ignored);
    };
    // rwxr-xr-x whatever mode the download was created with.
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
    if (ec) {
        discardTemp();
        return Fail("chmod " + temp, ec);
    }

    // symlink_status does not follow links, so a link at the target, even a dangling one, counts
    // as a previous program and gets a backup.
    const bool hadPrevious = fs::exists(fs::symlink_status(target, ec));
    if (hadPrevious) {
        // A .org left by an earlier update is removed first because create_hard_link fails when
        // the name exists; a missing backup is not an error.
        fs::remove(backup, ec);
        if (ec) {
            discardTemp();
            return Fail("remove " + backup, ec);
        }
        // A link keeps the program in place until the rename below replaces
        // it; copy where the file system has no hard links.
        fs::create_hard_link(target, backup, ec);
        // copy_file runs only when linking failed, and its error code replaces the one from the
        // link attempt.
        if (ec) fs::copy_file(target, backup, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            discardTemp();
            return Fail("keep " + target + " as " + backup, ec);
        }
    }
    // rename replaces an existing target in a single step when both paths are on one file system,
    // so the program name never points at a partly written file.
    fs::rename(temp, target, ec);
    if (ec) {
        discardTemp();
        return Fail("rename " + temp + " to " + target, ec);
    }
    // Recorded only after the rename succeeded, so RollBack touches just the files this Installer
    // replaced.
    m_replaced.push_back({target, hadPrevious});
    return {};
}

void Installer::RollBack() {
    // Undoes replacements newest first, putting .org back over the target or removing a target
    // that had no predecessor. Errors are ignored so that every entry is tried.
    for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it) {
        std::error_code ignored;
        if (it->hadPrevious)
            fs::rename(it->path + ".org", it->path, ignored);
        else
            fs::remove(it->path, ignored);
    }
    m_replaced.clear();
}

Status Installer::RecordVersions() {
    std::error_code ec;
    // Called after all programs are installed, so the installed version file changes only when
    // every InstallFile succeeded.
    fs::rename(m_root + std::string(paths::LatestVersions), m_root + std::string(paths::NowVersions), ec);
    if (ec) return Fail("rename latest.txt to now.txt", ec);
    return {};
}

}  // namespace zentrav::updater
