// Test support: runs a step in a child process with a mount namespace of its
// own, so that nothing it mounts is seen outside. Needs root.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zentrav::testing {

// The number step hands back; empty when the namespace could not be made or
// step gave nothing.
[[nodiscard]] inline std::optional<std::uint64_t> InPrivateMounts(
    const std::function<std::optional<std::uint64_t>()>& step) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(2);
        auto result = step();
        if (!result) ::_exit(3);
        const std::string text = std::to_string(*result);
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[64] = {};
    const ssize_t got = child < 0 ? -1 : ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0) return std::nullopt;
    return std::stoull(buffer);
}

}  // namespace zentrav::testing
