#include "measure/MonitoredEntry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "measure/PathWithoutLinks.h"

namespace zentrav::measure {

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
    OpenedPath opened = OpenWithoutLinks(path);
    m_linkOnTheWay = opened.outcome == PathOutcome::LinkOnTheWay;
    m_handle = std::move(opened.fd);
    if (!m_handle.valid()) return;
    if (fstat(m_handle.get(), &m_st) != 0) {
        m_handle.reset();
        return;
    }
    if (S_ISDIR(m_st.st_mode)) {
        std::string_view name = LastComponent(path);
        bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
        m_plainDirectory = !hidden && MayWrite(m_handle.get());
    }
}

bool MonitoredEntry::Resolves() const {
    if (!Exists()) return false;
    if (!IsLink()) return true;
    struct stat target {};
    return stat(m_path.c_str(), &target) == 0;
}

Result<struct stat> MonitoredEntry::CurrentStat() const {
    if (!m_handle.valid()) return Failure("Cannot stat " + m_path + ": not opened");
    struct stat st {};
    if (fstat(m_handle.get(), &st) != 0)
        return Failure("Cannot stat " + m_path + ": " + std::strerror(errno));
    return st;
}

UniqueFd MonitoredEntry::OpenForListing() const {
    if (!m_plainDirectory) return UniqueFd();
    return UniqueFd(openat(m_handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
}

bool MonitoredEntry::ChangeMode(mode_t mode) const {
    if (!Exists() || IsLink()) return false;
    if (S_ISDIR(m_st.st_mode)) {
        const UniqueFd directory(openat(m_handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return directory.valid() && fchmod(directory.get(), mode) == 0;
    }
    // An O_PATH descriptor cannot be fchmod'ed; its /proc link names the same object.
    if (fchmodat(AT_FDCWD, SelfLink(m_handle.get()).c_str(), mode, 0) == 0) return true;
    if (errno != ENOENT) return false;
    // No /proc: open the name again, still without following, and make sure
    // it is the same object before changing it.
    const UniqueFd again(open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!again.valid()) return false;
    struct stat st {};
    const bool same = fstat(again.get(), &st) == 0 && st.st_dev == m_st.st_dev && st.st_ino == m_st.st_ino;
    return same && fchmod(again.get(), mode) == 0;
}

}  // namespace zentrav::measure
