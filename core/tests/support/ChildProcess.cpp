/*
 * Test helpers that start programs with posix_spawnp on pipes, read their output until a deadline,
 * and end them with bounded waits. SpawnPiped returns our ends of the pipes in a PipedChild.
 * FinishChild and StopProcess share Reaped, which polls waitpid every 10 ms, and Kill, which sends
 * SIGKILL and then blocks in waitpid, so the child is reaped on each path and its pid set to -1.
 * PortAccepts makes a single connect attempt to the loopback address.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/UniqueFd.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace zentrav::testing {

using namespace std::chrono_literals;

PipedChild SpawnPiped(const std::vector<std::string>& args, bool stderrToOut) {
    PipedChild child;
    int in[2];
    int out[2];
    // All four ends are close-on-exec. The dup2 copies onto 0, 1 and 2 clear that flag, so the
    // child keeps only its standard streams.
    if (::pipe2(in, O_CLOEXEC) != 0) return child;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stderrToOut)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv takes char*, and the strings in args must outlive the spawn call.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Even when the spawn fails, the pipe ends below are returned open, and FinishChild closes
    // them whatever the pid.
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, std::string_view stopAt) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The timeout is at least 1 ms, so a nearly spent deadline does not become a zero-wait
        // spin. A timeout or error just loops back to check the deadline again.
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 is end of file; -1 also ends the read.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The whole text is searched each time, so a marker split across two reads is still found.
        if (!stopAt.empty() && text.find(stopAt) != std::string::npos) break;
    }
    return text;
}

namespace {

// Waits up to limit for pid to end; false while it still runs.
bool Reaped(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // WNOHANG makes waitpid return 0 at once while the child is still running.
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

void Kill(pid_t pid, int& status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

int FinishChild(PipedChild& child, std::chrono::milliseconds limit) {
    if (child.in >= 0) ::close(child.in);
    child.in = -1;
    int result = -1;
    if (child.pid > 0) {
        int status = 0;
        // A killed child, or one ended by a signal, leaves the result at -1.
        if (!Reaped(child.pid, limit, status))
            Kill(child.pid, status);
        else if (WIFEXITED(status))
            result = WEXITSTATUS(status);
        child.pid = -1;
    }
    if (child.out >= 0) ::close(child.out);
    child.out = -1;
    return result;
}

bool StopProcess(pid_t& pid, std::chrono::milliseconds grace) {
    // With no process to stop, the stop counts as clean.
    if (pid <= 0) return true;
    ::kill(pid, SIGTERM);
    int status = 0;
    bool clean = false;
    if (Reaped(pid, grace, status))
        clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    else
        Kill(pid, status);
    pid = -1;
    return clean;
}

bool PortAccepts(int port) {
    // UniqueFd closes the socket on return. If socket fails, connect on -1 fails too and the
    // result is false.
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace zentrav::testing
