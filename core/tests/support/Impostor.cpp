#include "Impostor.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TempRoot.h"

namespace zentrav::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Strips trailing newlines and spaces so a /proc comm line compares equal to a bare name.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

Impostor::Impostor(const std::string& lockFile) {
    // setresuid and setresgid below can only switch to nobody from root, so the check comes first.
    if (::geteuid() != 0) {
        m_problem = "becoming nobody needs root";
        return;
    }
    // In /tmp itself: nobody must reach the program and its notes.
    std::string pattern = "/tmp/zentrav-impostor.XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created directory's name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_problem = "mkdtemp failed";
        return;
    }
    m_dir = pattern;
    const std::string program = Program();
    const std::string notes = m_dir + "/terms";
    std::error_code error;
    fs::copy_file("/bin/sh", program, error);
    // WriteFile throws when it cannot write, so this constructor can throw as well as set
    // m_problem.
    WriteFile(notes, "");
    // Nobody must be able to enter the directory and exec the copy (0755) and append to the notes
    // (0666).
    if (error || ::chmod(m_dir.c_str(), 0755) != 0 || ::chmod(program.c_str(), 0755) != 0 ||
        ::chmod(notes.c_str(), 0666) != 0) {
        m_problem = "cannot prepare " + m_dir;
        return;
    }
    // The trap runs as soon as the wait is interrupted, so each SIGTERM is
    // noted at once; the loop never ends by itself.
    std::string script = "trap 'echo TERM >>\"$0\"' TERM; while :; do sleep 1 & wait $!; done";
    // With sh -c, the word after the script becomes $0, so the trap's "$0" is the notes file.
    const char* argv[] = {"ZentravService", "-c", script.c_str(), notes.c_str(), nullptr};

    m_pid = ::fork();
    if (m_pid == 0) {
        // Groups go first and the uid goes last, because once the uid is dropped the process may
        // no longer change its groups or gid. Exit 126 marks this failure.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NobodyUid, NobodyUid, NobodyUid) != 0 ||
            ::setresuid(NobodyUid, NobodyUid, NobodyUid) != 0)
            ::_exit(126);
        // Opened as nobody; the descriptor (and so the lock) survives the exec.
        if (!lockFile.empty()) {
            // The lock file must be readable by nobody; exit 125 marks a failed open or a lock
            // already held.
            const int fd = ::open(lockFile.c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(125);
        }
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    // This runs only in the parent, after a failed fork.
    if (m_pid < 0) {
        m_problem = "fork failed";
        return;
    }
    // Ready once its loop runs (its first sleep), so its trap is set.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        // Until execv succeeds, /proc/<pid>/exe still points at the test binary, so matching
        // Program() shows the exec took place.
        const bool exec = fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ignored) == program;
        std::ifstream children("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) +
                               "/children");
        std::string child;
        // Without a readable children list, a fixed 300 ms pause stands in for the readiness
        // check.
        if (exec && !children) {  // a kernel without the children list
            std::this_thread::sleep_for(300ms);
            m_started = true;
            return;
        }
        // Only the first listed child is read: the background sleep the loop starts.
        if (exec && (children >> child)) {
            std::ifstream comm("/proc/" + child + "/comm");
            std::string name;
            // A child named sleep means the loop has begun, and the trap is set before the loop in
            // the script.
            if (std::getline(comm, name) && Trimmed(name) == "sleep") {
                m_started = true;
                return;
            }
        }
        int status = 0;
        // WNOHANG reaps an early exit without blocking. Setting m_pid to -1 keeps the destructor
        // and Alive off a reaped pid, and the status reports 125, 126 or 127 from the child.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_problem =
                "the impostor ended at once (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    m_problem = "the impostor did not start within 10 s";
}

// SIGKILL, because the trap absorbs SIGTERM; waitpid then reaps it.
Impostor::~Impostor() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

int Impostor::TermsReceived() const {
    std::ifstream notes(m_dir + "/terms");
    int count = 0;
    // A missing notes file leaves the stream failed, so the count is 0.
    for (std::string line; std::getline(notes, line);) count += line == "TERM";
    return count;
}

bool Impostor::Alive() const {
    if (m_pid <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
    return false;
}

}  // namespace zentrav::testing
