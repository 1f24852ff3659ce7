#include "measure/PathWithoutLinks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace zentrav::measure {

namespace {

constexpr int PathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Set once openat2 has answered that it cannot be used here; from then on
// every path is opened component by component without asking again.
std::atomic<bool> s_kernelRefuses{false};

OpenedPath Failed(PathOutcome outcome, int error) {
    OpenedPath failed;
    failed.outcome = outcome;
    failed.error = error;
    return failed;
}

OpenedPath Opened(UniqueFd fd) {
    OpenedPath opened;
    opened.outcome = PathOutcome::Opened;
    opened.fd = std::move(fd);
    return opened;
}

// Answers that say openat2 itself is unusable here (missing, filtered, a
// struct or flag it does not know), not that the path is wrong.
bool KernelCannot(int error) {
    return error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL;
}

enum class KernelAnswer { Final, TryOtherWay, NeverAgain };

OpenedPath ByKernel(const std::string& path, KernelAnswer& answer) {
    open_how how{};
    how.flags = PathFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return Opened(UniqueFd(static_cast<int>(fd)));
    const int error = errno;
    if (KernelCannot(error) || error == EAGAIN) {  // EAGAIN: a rename raced the lookup
        answer = error == EAGAIN ? KernelAnswer::TryOtherWay : KernelAnswer::NeverAgain;
        return {};
    }
    // With no link followed, a loop can only be a link met on the way (a
    // last component that is a link is opened as itself).
    return Failed(error == ELOOP ? PathOutcome::LinkOnTheWay : PathOutcome::Missing, error);
}

OpenedPath ComponentWise(const std::string& path) {
    std::vector<std::string_view> names;
    const std::string_view rest(path);
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t slash = rest.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
        if (end > at) names.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    const bool mustBeDirectory = path.size() > 1 && path.back() == '/';

    UniqueFd current;
    if (path.front() == '/') {
        current.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) return Failed(PathOutcome::Missing, errno);
        if (names.empty()) return Opened(std::move(current));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name(names[i]);
        UniqueFd next(openat(current ? current.get() : AT_FDCWD, name.c_str(), PathFlags));
        if (!next) return Failed(PathOutcome::Missing, errno);
        const bool last = i + 1 == names.size();
        if (!last || mustBeDirectory) {
            struct stat st {};
            if (fstat(next.get(), &st) != 0) return Failed(PathOutcome::Missing, errno);
            if (S_ISLNK(st.st_mode)) return Failed(PathOutcome::LinkOnTheWay, ELOOP);
            if (!S_ISDIR(st.st_mode)) return Failed(PathOutcome::Missing, ENOTDIR);
        }
        current = std::move(next);
    }
    return Opened(std::move(current));
}

}  // namespace

OpenedPath OpenWithoutLinks(const std::string& path, PathResolution resolution) {
    if (path.empty()) return Failed(PathOutcome::Missing, ENOENT);
    if (resolution == PathResolution::Kernel && !s_kernelRefuses.load(std::memory_order_relaxed)) {
        auto answer = KernelAnswer::Final;
        OpenedPath opened = ByKernel(path, answer);
        if (answer == KernelAnswer::Final) return opened;
        if (answer == KernelAnswer::NeverAgain) s_kernelRefuses.store(true, std::memory_order_relaxed);
    }
    return ComponentWise(path);
}

}  // namespace zentrav::measure
