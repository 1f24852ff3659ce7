/*
 * Starts child programs without waiting for them. Each successful Start raises a shared running
 * count under g_lock, spawns the child with its standard input on a pipe, and hands a detached
 * thread the write end; that thread writes the input, closes the pipe, reaps the child, lowers the
 * count and wakes WaitIdle. WaitIdle sleeps until the count reaches zero or the timeout passes.
 */
#include "CommandRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace zentrav::service {

namespace {

// g_running counts children whose waiter thread has not finished yet, always read and changed
// under g_lock.
std::mutex g_lock;
std::condition_variable g_idle;
int g_running = 0;

// Short writes and EINTR are retried; any other error or a zero-byte write ends the loop silently.
void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the child closed its input; nothing more to do
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool CommandRunner::Start(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty() || argv[0].empty()) return false;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of other children spawned at the same time; dup2 onto fd 0
    // yields a descriptor without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    // Closes every descriptor from 3 up in the child, including both original pipe ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A child must not inherit a blocked or ignored signal set from a thread.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes the read end at once so only the child holds it; the write end is closed
    // too if spawning failed.
    close(pipeFds[0]);
    if (rc != 0) {
        close(pipeFds[1]);
        return false;
    }
    {
        std::lock_guard lock(g_lock);
        ++g_running;
    }
    int writeFd = pipeFds[1];
    // The input is captured by value, so the thread never reads the caller's string. The thread is
    // detached and never joined.
    std::thread([pid, writeFd, input] {
        // SIGPIPE would end the service if the child quits before reading.
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        // Blocked in this thread only, so a write to a closed pipe fails with EPIPE instead of
        // signalling.
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        WriteAll(writeFd, input);
        close(writeFd);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Drop a SIGPIPE that our write raised, so no other thread sees it.
        timespec zero{};
        // A zero timeout consumes any pending SIGPIPE without waiting.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {
        }
        std::lock_guard lock(g_lock);
        --g_running;
        g_idle.notify_all();
    }).detach();
    return true;
}

// No input is given, so the shell's standard input is closed as soon as the waiter thread starts.
bool CommandRunner::StartShell(const std::string& commandLine) {
    return Start({"/bin/sh", "-c", commandLine});
}

bool CommandRunner::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_lock);
    return g_idle.wait_for(lock, timeout, [] { return g_running == 0; });
}

// Each quote becomes '\'' (end the word, an escaped quote, reopen); empty text gives ''.
std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

}  // namespace zentrav::service
