// A systemd-journald of the test's own: in a child process with a mount
// namespace of its own (a private /run, the test's directory as
// /run/log/journal), so sd_journal_send of the code under test reaches it
// and not the host's journal, and journalctl reads what it wrote.
#pragma once

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zentrav::testing {

inline constexpr const char* JournaldProgram = "/lib/systemd/systemd-journald";

struct PrivateJournalRun {
    // Empty when it ran; otherwise why the test must be skipped.
    std::string skip;
    int status = -1;               // body's result (or -1 when killed)
    std::string machineDirectory;  // where journald wrote, for journalctl --directory
};

// Runs body in the child beside the private journald (bounded by 60 s);
// body's return value becomes the status. Needs root.
inline PrivateJournalRun RunBesidePrivateJournald(const std::string& journalDirectory,
                                                  const std::function<int()>& body) {
    namespace fs = std::filesystem;
    enum { NoPrivateMounts = 200, NoJournald = 201 };
    PrivateJournalRun run;
    if (!fs::exists(JournaldProgram)) {
        run.skip = "no systemd-journald to write a journal";
        return run;
    }
    fs::create_directories(journalDirectory);
    const pid_t child = ::fork();
    if (child < 0) {
        run.skip = "fork failed";
        return run;
    }
    if (child == 0) {
        ::alarm(60);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            ::_exit(NoPrivateMounts);
        std::error_code error;
        fs::create_directories("/run/systemd/journal", error);
        fs::create_directories("/run/log/journal", error);
        if (::mount(journalDirectory.c_str(), "/run/log/journal", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(NoPrivateMounts);
        char* args[] = {const_cast<char*>(JournaldProgram), nullptr};
        pid_t journald = -1;
        if (posix_spawn(&journald, JournaldProgram, nullptr, nullptr, args, environ) != 0)
            ::_exit(NoJournald);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists("/run/systemd/journal/socket") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists("/run/systemd/journal/socket")) ::_exit(NoJournald);
        const int status = body();
        ::kill(journald, SIGTERM);  // it writes everything out before it ends
        ::waitpid(journald, nullptr, 0);
        ::_exit(status);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return run;
    if (WEXITSTATUS(status) == NoPrivateMounts) {
        run.skip = "no private mount namespace with a tmpfs /run here";
        return run;
    }
    if (WEXITSTATUS(status) == NoJournald) {
        run.skip = "systemd-journald does not start here";
        return run;
    }
    run.status = WEXITSTATUS(status);
    for (const auto& entry : fs::directory_iterator(journalDirectory))
        run.machineDirectory = entry.path().string();
    return run;
}

// The output of a program run to its end.
inline std::string OutputOf(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (spawned == 0) ::waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace zentrav::testing
