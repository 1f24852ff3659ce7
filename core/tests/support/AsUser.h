// Test support: runs a step as an unprivileged local user, the way a user of
// a file server would act on the monitored trees or on a shared directory.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zentrav::testing {

// A uid and gid that no account on a test machine uses.
inline constexpr uid_t ThrowAwayUid = 47913;
inline constexpr gid_t ThrowAwayGid = 47913;

[[nodiscard]] inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Runs step in a child process with only the given ids (no supplementary
// groups but extraGroup, when not -1); true when it returned true. Needs root.
[[nodiscard]] inline bool AsUser(const std::function<bool()>& step, uid_t uid = ThrowAwayUid,
                                 gid_t gid = ThrowAwayGid, gid_t extraGroup = static_cast<gid_t>(-1)) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const gid_t groups[] = {extraGroup};
        const int groupCount = extraGroup == static_cast<gid_t>(-1) ? 0 : 1;
        if (::setgroups(groupCount, groups) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zentrav::testing
