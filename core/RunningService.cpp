/*
 * Decides whether a pid file names a live copy of the service program. FindRunningService opens
 * the file without following links. InspectPidFile reads the file, probes its lock with a
 * non-blocking flock and, only when the lock is held and the text parses, reads the process's
 * facts from a proc tree. JudgePidFile takes text, lock state and facts as arguments, reads
 * nothing itself, and turns them into one ServiceFinding with a readable detail.
 */
#include "core/RunningService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "core/UniqueFd.h"

namespace zentrav {
namespace {

// readlink of a proc exe link shows this suffix when the running executable has been removed or
// replaced on disk.
constexpr std::string_view DeletedSuffix = " (deleted)";
// Anything larger is judged not to be a pid file without being read.
constexpr off_t LargestPidFile = 4096;

std::string PidText(pid_t pid) { return "pid " + std::to_string(pid); }

// Accepts the exact path or the path plus the suffix with nothing between; "/opt/z" matches
// "/opt/z (deleted)" since 6 + 10 = 16 characters.
bool IsServiceProgram(std::string_view running, std::string_view program) {
    if (running == program) return true;
    return running.size() == program.size() + DeletedSuffix.size() && running.starts_with(program) &&
           running.ends_with(DeletedSuffix);
}

}  // namespace

// Accepted text is 1 to 9 digits, a newline, then the marker line; "812\nZentravService\n" gives
// 812, and bytes after the marker are ignored. Nine digits keep pid * 10 within a 32-bit pid_t.
// Empty text yields pid 0, as does "0\n" plus the marker.
std::optional<pid_t> PidOfPidFileText(std::string_view text) {
    if (text.empty()) return pid_t{0};
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd == 0 || lineEnd > 9) return std::nullopt;
    if (text.substr(lineEnd + 1, 15) != "ZentravService\n") return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = 0; i < lineEnd; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

// Checks run in a fixed order and the first failing one decides: parse, lock, pid 0, liveness,
// program, then uid, where root or the caller's own uid pass.
ServiceLookup JudgePidFile(std::string_view text, bool locked, const ProcessFacts& process,
                           std::string_view program, uid_t ownUid) {
    ServiceLookup found;
    const std::optional<pid_t> pid = PidOfPidFileText(text);
    if (!pid) {
        found.finding = ServiceFinding::NotAPidFile;
        found.detail = "not a ZentravService pid file";
        return found;
    }
    found.pid = *pid;
    if (!locked) {
        found.finding = ServiceFinding::Unlocked;
        found.detail = (*pid > 0 ? PidText(*pid) : std::string("no pid written")) + ", lock not held";
        return found;
    }
    if (*pid == 0) {
        found.finding = ServiceFinding::NoPid;
        found.detail = "no pid written";
        return found;
    }
    if (!process.alive) {
        found.finding = ServiceFinding::ProcessGone;
        found.detail = PidText(*pid) + ", process gone";
        return found;
    }
    // Only the detail text uses this substitute; the comparison below uses the raw, possibly
    // empty, program.
    const std::string running =
        process.program.empty() ? std::string("an unreadable program") : process.program;
    if (!IsServiceProgram(process.program, program)) {
        found.finding = ServiceFinding::OtherProgram;
        found.detail = PidText(*pid) + " runs " + running + " as uid " + std::to_string(process.uid) +
                       ", not " + std::string(program);
        return found;
    }
    if (process.uid != 0 && process.uid != ownUid) {
        found.finding = ServiceFinding::OtherUser;
        found.detail = PidText(*pid) + " runs " + running + " as uid " + std::to_string(process.uid);
        return found;
    }
    found.finding = ServiceFinding::Service;
    found.detail = PidText(*pid) + ", " + running;
    return found;
}

// State Z (zombie) or X (dead) counts as not alive. The first number on the Uid line is the real
// uid. Without a readable Uid line the process is treated as gone. program stays empty when the
// exe link cannot be read.
ProcessFacts ReadProcessFacts(const std::string& procRoot, pid_t pid) {
    ProcessFacts facts;
    if (pid <= 0) return facts;
    const std::string directory = procRoot + "/" + std::to_string(pid);
    // status, not the owner of the /proc directory: a process that made
    // itself undumpable shows that directory as root's.
    std::ifstream status(directory + "/status");
    bool uidKnown = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "State:") {
            std::string state;
            fields >> state;
            facts.alive = state != "Z" && state != "X";
        } else if (key == "Uid:") {
            unsigned long realUid = 0;
            uidKnown = static_cast<bool>(fields >> realUid);
            facts.uid = static_cast<uid_t>(realUid);
        }
    }
    if (!uidKnown) {
        facts.alive = false;
        return facts;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink((directory + "/exe").c_str(), target, sizeof target);
    // readlink adds no terminator, and a result filling the whole buffer may be cut short, so only
    // shorter results are kept.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
        facts.program.assign(target, static_cast<std::size_t>(length));
    return facts;
}

// A non-regular or oversized file is handed on as text that cannot parse, giving NotAPidFile.
ServiceLookup InspectPidFile(int fd, const std::string& program, const std::string& procRoot) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > LargestPidFile)
        return JudgePidFile("not a pid file", false, {}, program, ::geteuid());
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    // A failed or short read shrinks the text; empty text then parses as pid 0.
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);

    // A lock this probe could take was nobody's; it is given back at once.
    // Any failure other than "held" (a file system without flock) leaves the
    // judgement to the process checks.
    bool locked = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = false;
        (void)::flock(fd, LOCK_UN);
    }
    const std::optional<pid_t> pid = PidOfPidFileText(text);
    // Facts are gathered only in the one case JudgePidFile reaches them, since an unparsed or
    // unlocked file returns before they are used.
    const ProcessFacts process = locked && pid ? ReadProcessFacts(procRoot, *pid) : ProcessFacts{};
    return JudgePidFile(text, locked, process, program, ::geteuid());
}

ServiceLookup FindRunningService(const std::string& pidFile, const std::string& program,
                                 const std::string& procRoot) {
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO from blocking the
    // open; the fstat check then rejects the FIFO.
    const UniqueFd fd(::open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        // Only a missing file counts as absent; any other open failure is reported as unreadable.
        const bool absent = errno == ENOENT;
        ServiceLookup none;
        none.finding = absent ? ServiceFinding::NoPidFile : ServiceFinding::NotAPidFile;
        none.detail = pidFile + (absent ? ": no pid file" : ": cannot be read");
        return none;
    }
    return InspectPidFile(fd.get(), program, procRoot);
}

}  // namespace zentrav
