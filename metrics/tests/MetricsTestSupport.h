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

#include "ChildProcess.h"

extern char** environ;

namespace zentrav::metrics::testing {

using namespace std::chrono_literals;

// Calls condition every step until timeout has passed, and once more after the deadline, so a
// condition that turns true during the last sleep still counts and a zero timeout still checks
// once.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds step = 20ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

using zentrav::testing::FinishChild;
using zentrav::testing::PipedChild;
using zentrav::testing::ReadUntilClosed;
using zentrav::testing::SpawnPiped;

struct ProgramRun {
    // Stays -1 when the program could not be started.
    int status = -1;
    std::string output;  // standard output and error
};

// Runs a program to its end with input on its standard input.
inline ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                             std::chrono::milliseconds limit = 30s) {
    ProgramRun run;
    PipedChild child = SpawnPiped(args, true);
    if (child.pid < 0) return run;
    // The input is written on its own thread while this thread drains the output, so a program
    // that fills its output pipe before reading all its input cannot stall both sides. Closing the
    // pipe gives the program end of input, even when input is empty.
    std::thread writer([fd = child.in, &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    child.in = -1;  // the writer closes it
    // Reading must run while the writer still writes; joining the writer first could wait forever.
    run.output = ReadUntilClosed(child.out, limit);
    writer.join();
    run.status = FinishChild(child, 5s);
    return run;
}

inline bool ProgramExists(const std::string& name) {
    // With PATH unset, /usr/bin and /bin are searched; a name counts only if it is executable for
    // this process.
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// TCP ports in LISTEN state on sockets this process holds.
inline std::set<int> OwnListeningPorts() {
    // Socket inodes of this process's open descriptors: "socket:[4711]" gives "4711" by dropping
    // the prefix and the closing bracket.
    std::set<std::string> inodes;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(fds)) {
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            // readlink does not terminate the text, so only the returned length is used.
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string text(target, static_cast<std::size_t>(n));
            if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(fds);
    }
    std::set<int> ports;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);  // header
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // State 0A is LISTEN; the inode test keeps sockets of other processes out of the
            // result.
            if (state != "0A" || inodes.count(inode) == 0) continue;
            // The local address ends in the port in hex, so "0100007F:1F90" gives 8080.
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
    // An empty prefix matches every line; getline drops '\n' but keeps a trailing '\r'.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

}  // namespace zentrav::metrics::testing
