// Helpers of the metrics tests: programs run with an argument vector and a
// bounded wait, the TCP ports a process listens on, and the lines of a
// rendered text.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Helpers the metrics tests use to run programs and inspect sockets. Spawn starts a child with
// pipes on its standard input and output, ReadAll drains that output until end of file or a time
// limit, and Finish closes the input, waits, and kills a child that outlasts its limit. RunProgram
// chains these three and feeds the input from a separate thread. OwnListeningPorts matches the
// socket inodes behind this process's descriptors against the kernel's TCP tables.
extern char** environ;

namespace zentrav::metrics::testing {

using namespace std::chrono_literals;

// Checks condition every step until it holds or timeout passes, then once more after the deadline,
// so a condition that became true during the last sleep still counts; with a zero timeout it
// checks exactly once.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds step = 20ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

// A child process with its standard input and output on pipes.
struct Child {
    // Stays -1 when a pipe could not be made or posix_spawnp failed; callers test it before using
    // the descriptors.
    pid_t pid = -1;
    // Write end of the child's standard input pipe, held by the caller.
    int in = -1;
    // Read end of the child's standard output, and of its standard error too when keepStderr is
    // set.
    int out = -1;
};

// Both pipes are close-on-exec, so the child keeps only the dup2 copies on descriptors 0, 1 and 2.
// The parent closes its copies of the child-side ends afterwards, so end of file reaches the
// reader once the child exits.
inline Child Spawn(const std::vector<std::string>& args, bool keepStderr = false) {
    Child child;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return child;
    // When the second pipe fails, the first is closed and a child with pid -1 is returned.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (keepStderr)
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // posix_spawnp takes non-const char pointers; args outlives the call, so the c_str pointers
    // stay valid.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

// Reads until the child closes its output or the limit passes.
inline std::string ReadAll(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 50 ms, so the limit is checked often; a timeout or a poll error
        // just loops again.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 means end of file, reached once every holder of the write end has closed it; a read
        // error also ends the text.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Waits for the child (killing it after limit); its exit status or -1.
inline int Finish(Child& child, std::chrono::milliseconds limit) {
    // Closing the input first lets a child that reads until end of file finish.
    if (child.in >= 0) ::close(child.in);
    child.in = -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    int result = -1;
    bool ended = false;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A child still running at the limit is killed and reaped, and the result stays -1; so does a
    // child ended by a signal, because only a normal exit yields WEXITSTATUS.
    if (!ended) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    }
    if (child.out >= 0) ::close(child.out);
    child.out = -1;
    return result;
}

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs a program to its end with input on its standard input.
inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                             std::chrono::milliseconds limit = 30s) {
    ProgramRun run;
    Child child = Spawn(args, true);
    if (child.pid < 0) return run;
    // Writing from its own thread while this one reads keeps a child whose output fills the pipe
    // before it has read all its input from stalling both sides.
    std::thread writer([fd = child.in, &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    // Finish closes child.in when it is not negative, and this descriptor now belongs to the
    // writer.
    child.in = -1;  // the writer closes it
    // ReadAll may use the full limit; Finish then allows only 5 s more before killing.
    run.output = ReadAll(child.out, limit);
    writer.join();
    run.status = Finish(child, 5s);
    return run;
}

inline bool ProgramExists(const std::string& name) {
    // Without PATH set, the search falls back to /usr/bin and /bin.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// TCP ports in LISTEN state on sockets this process holds.
inline std::set<int> OwnListeningPorts() {
    std::set<std::string> inodes;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(fds)) {
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string text(target, static_cast<std::size_t>(n));
            // substr(8, size - 9) drops the 8-character prefix and the closing bracket, e.g.
            // "socket:[12345]" gives "12345".
            if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(fds);
    }
    std::set<int> ports;
    // A port listened on over both IPv4 and IPv6 appears once in the set.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // State 0A is LISTEN; a listening socket whose inode this process does not hold is
            // skipped.
            if (state != "0A" || inodes.count(inode) == 0) continue;
            // The local address ends in a colon and the port in hexadecimal, e.g. 0100007F:1F90
            // gives 8080.
            ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// The lines of text that start with prefix.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace zentrav::metrics::testing
