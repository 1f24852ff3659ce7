#include "measure/MonitoredEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace zentrav::service {

namespace {

std::string_view LastComponent(const std::string& path) {
    std::string_view name(path);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return name;
}

std::string SelfLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// May this process write the object? A read-only mount answers EROFS, which
// says nothing about the directory's own permissions: it counts as writable.
bool MayWrite(int fd) {
    int result = faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))  // kernels without faccessat2
        result = faccessat(AT_FDCWD, SelfLink(fd).c_str(), W_OK, AT_EACCESS);
    return result == 0 || errno == EROFS;
}

}  // namespace

std::uint64_t CountedSize(const struct stat& st) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    const auto allocated = static_cast<std::uint64_t>(std::max<blkcnt_t>(st.st_blocks, 0)) * 512;
    const auto block = static_cast<std::uint64_t>(st.st_blksize > 0 ? st.st_blksize : 512);
    const std::uint64_t rounded = (size + block - 1) / block * block;
    return allocated > rounded ? size + (allocated - rounded) : size;
}

MonitoredEntry::MonitoredEntry(const std::string& path) : m_path(path) {
    // A path ending in "/" names no entry (and would make the kernel follow a
    // final link).
    if (path.empty() || path.back() == '/') return;
    m_fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) return;
    if (fstat(m_fd, &m_st) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    if (S_ISDIR(m_st.st_mode)) {
        std::string_view name = LastComponent(path);
        bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
        m_plainDirectory = !hidden && MayWrite(m_fd);
    }
}

MonitoredEntry::~MonitoredEntry() {
    if (m_fd >= 0) close(m_fd);
}

bool MonitoredEntry::Resolves() const {
    if (!Exists()) return false;
    if (!IsLink()) return true;
    struct stat target {};
    return stat(m_path.c_str(), &target) == 0;
}

bool MonitoredEntry::CurrentStat(struct stat& st) const { return m_fd >= 0 && fstat(m_fd, &st) == 0; }

int MonitoredEntry::OpenForListing() const {
    if (!m_plainDirectory) return -1;
    return openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
}

bool MonitoredEntry::ChangeMode(mode_t mode) const {
    if (!Exists() || IsLink()) return false;
    if (S_ISDIR(m_st.st_mode)) {
        int dirFd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return false;
        bool changed = fchmod(dirFd, mode) == 0;
        close(dirFd);
        return changed;
    }
    // An O_PATH descriptor cannot be fchmod'ed; its /proc link names the same object.
    if (fchmodat(AT_FDCWD, SelfLink(m_fd).c_str(), mode, 0) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: open the name again, still without following, and make sure
    // it is the same object before changing it.
    int fd = open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = fstat(fd, &st) == 0 && st.st_dev == m_st.st_dev && st.st_ino == m_st.st_ino;
    bool changed = same && fchmod(fd, mode) == 0;
    close(fd);
    return changed;
}

}  // namespace zentrav::service
