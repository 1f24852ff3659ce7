// Files read and written whole.
#include "core/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/UniqueFd.h"

namespace zentrav {

namespace {

// Gives text such as "Cannot read /a/b: No such file or directory".
std::string ErrnoText(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Loops over short writes and retries EINTR. A write of zero bytes is turned into EIO, so the loop
// cannot spin, and errno tells the caller why it failed.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// "a" gives ".", "/a" gives "/", "d/a" gives "d".
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// The stat comes from lstat, so a link is judged as itself. Another user's entry is refused. The
// writer's own non-regular entry, such as a link, gets default settings and is replaced by the
// rename rather than written through. The writer's own regular file passes on its group and mode.
Replacement ReplacementFor(const struct stat* existing, uid_t writer) {
    Replacement replacement;
    if (existing == nullptr) return replacement;
    if (existing->st_uid != writer) {
        replacement.refusal = S_ISLNK(existing->st_mode)
                                  ? "a symbolic link of another user; not written through it"
                                  : "a file of another user; not written over it";
        return replacement;
    }
    if (!S_ISREG(existing->st_mode)) return replacement;
    replacement.keepsOldFile = true;
    // The mask drops setuid, setgid and sticky bits and group and other write: 0664 becomes 0644
    // and 04755 becomes 0755.
    replacement.mode = existing->st_mode & 0755;
    replacement.group = existing->st_gid;
    return replacement;
}

// Reads in 64 KiB chunks until read returns 0. The fstat size only reserves memory, so files
// reporting size 0, or growing, are still read in full.
Result<std::string> ReadWholeFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes;
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            bytes.reserve(static_cast<std::size_t>(st.st_size));
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                break;  // e.g. a directory
            }
            if (got == 0) return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // Callers tell a missing file from an unreadable one by errno.
    const int error = errno;
    Result<std::string> failed = Failure(ErrnoText("Cannot read", path, error));
    // errno is put back after the message is built, since building it may change errno.
    errno = error;
    return failed;
}

// Builds the temporary name ".<base>.tmp<pid>-<counter>" in the target's directory; "conf/app.ini"
// in pid 812 gives "conf/.app.ini.tmp812-0". A refusal returns before anything is created.
Result<PendingFile> CreatePendingFile(const std::string& path, mode_t createMode) {
    const std::string& target = path;
    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    const Replacement replacement = ReplacementFor(exists ? &old : nullptr, ::geteuid());
    if (replacement.refusal != nullptr) return Failure(target + ": " + replacement.refusal);
    const std::size_t slash = target.rfind('/');
    const std::string baseName = slash == std::string::npos ? target : target.substr(slash + 1);

    // A hidden name beside the target, so rename() never crosses file systems.
    static std::atomic<unsigned> counter{0};
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                   baseName + ".tmp" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1));
        // The process umask applies as it would to a plainly created file.
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        // O_EXCL never reuses an existing name; only EEXIST leads to another of up to 100 tries,
        // and any other error stops at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Failure(ErrnoText("Cannot create a file in", DirectoryOf(target), errno));
    return PendingFile(target, std::move(tempPath), fd, replacement);
}

PendingFile::PendingFile(std::string target, std::string tempPath, int fd, Replacement replacement)
    : m_target(std::move(target)), m_tempPath(std::move(tempPath)), m_fd(fd), m_replacement(replacement) {}

// The source's path is emptied and its descriptor set to -1, so its destructor neither closes nor
// unlinks.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_tempPath(std::exchange(other.m_tempPath, std::string())),
      m_fd(std::exchange(other.m_fd, -1)),
      m_replacement(other.m_replacement) {}

// An uncommitted file is thrown away here; after Commit, successful or not, both fields are
// already cleared and nothing happens.
PendingFile::~PendingFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

// Group and mode, write, fsync, close, rename, then a directory fsync. Any failure closes and
// unlinks the temporary file and empties its path, so a later call reports "written already". fail
// saves errno before that cleanup can overwrite it.
Status PendingFile::Commit(std::string_view bytes) {
    if (m_tempPath.empty()) return Failure(m_target + ": written already");
    UniqueFd file(std::exchange(m_fd, -1));
    const int fd = file.get();
    auto fail = [&](const char* what) -> Status {
        const int saved = errno;
        file.reset();
        ::unlink(std::exchange(m_tempPath, std::string()).c_str());
        return Failure(ErrnoText(what, m_target, saved));
    };

    if (m_replacement.keepsOldFile) {
        // The group first: a writer outside it cannot set it and the file
        // keeps the writer's own; a change of group may clear mode bits.
        (void)::fchown(fd, static_cast<uid_t>(-1), m_replacement.group);
        if (::fchmod(fd, m_replacement.mode) != 0) return fail("Cannot set the mode of");
    }
    if (!WriteAll(fd, bytes)) return fail("Cannot write");
    if (::fsync(fd) != 0) return fail("Cannot flush");
    // release hands the descriptor over so UniqueFd will not close it again; close is checked
    // because write errors can surface there.
    const int closed = ::close(file.release());
    if (closed != 0) return fail("Cannot close");
    // rename swaps the name in one step within the directory, so readers see the old file or the
    // new one, never a partial one.
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) return fail("Cannot replace");
    // The temporary name now is the target, so the destructor must not unlink it.
    m_tempPath.clear();

    // Make the rename itself durable.
    if (const UniqueFd dirFd(::open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dirFd) {
        (void)::fsync(dirFd.get());
    }
    return {};
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t createMode) {
    Result<PendingFile> file = CreatePendingFile(path, createMode);
    if (!file.ok()) return Failure(file.error());
    return file.value().Commit(bytes);
}

// Walks the target's directory for temporary names of this target. It removes a name whose pid,
// followed by "-", is neither this process nor alive, and returns the count removed. An unreadable
// directory gives 0.
int RemoveStaleTempFiles(const std::string& path) {
    const std::string& target = path;
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string prefix =
        "." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        // The writer's pid follows the prefix; a live one may still rename it.
        long pid = 0;
        std::size_t i = prefix.size();
        // Digits stop once pid reaches 2^31; a longer run then leaves a digit, not "-", at name[i]
        // and the name is skipped. ".app.ini.tmp812-3" gives 812.
        for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 1L << 31; ++i)
            pid = pid * 10 + (name[i] - '0');
        if (i == prefix.size() || i >= name.size() || name[i] != '-' || pid <= 0) continue;
        // kill with signal 0 only probes; any failure other than ESRCH, such as EPERM, means the
        // process exists.
        if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (::unlink((directory + std::string(name)).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace zentrav
