// Which process is the running quota service of an installation. The
// service holds an exclusive flock on its pid file for its whole life, so
// the lock says whether it runs: a pid file whose lock can be taken is
// stale, whatever process now has the pid it names. A held lock is not
// enough either (anyone who can read the file can lock it), so the process
// the file names must also run the installation's service program as root.
// A process's name proves nothing: any user can call a process anything.
//
// The service (refusing a second instance, removing a stale file) and the
// console (finding the service it stops) use this one rule; the init script
// templates and the package's prerm repeat it in shell.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zentrav {

// What /proc tells of the process a pid file names.
struct ProcessFacts {
    bool alive = false;   // exists and has not ended (a zombie has)
    std::string program;  // target of /proc/<pid>/exe; "" when unreadable
    uid_t uid = 0;
};

enum class ServiceFinding {
    NoPidFile,     // no such file
    NotAPidFile,   // the file's text is not what the service writes
    Unlocked,      // nobody holds the lock: stale
    NoPid,         // locked, but no pid written
    ProcessGone,   // locked, but the process it names has ended
    OtherProgram,  // the process runs some other program
    OtherUser,     // the process runs the service program as another user
    Service,       // the running service
};

struct ServiceLookup {
    ServiceFinding finding = ServiceFinding::NoPidFile;
    pid_t pid = 0;       // the pid the file names; 0: none
    std::string detail;  // names the process, for logs and messages
    [[nodiscard]] bool Running() const { return finding == ServiceFinding::Service; }
};

// The pid of a pid file's text ("<pid>\nZentravService\n..."); 0 for an
// empty file (a start cut off before it wrote); nothing when the text is
// not one the service writes.
[[nodiscard]] std::optional<pid_t> PidOfPidFileText(std::string_view text);

// The rule, without files: the pid file's text, whether its lock is held,
// what /proc says of the pid it names. program is the service program's
// path; a process still running a program that an upgrade replaced shows it
// as "<program> (deleted)" and counts. Root and ownUid (the asking
// process's own user) are the users a service may run as.
[[nodiscard]] ServiceLookup JudgePidFile(std::string_view text, bool locked, const ProcessFacts& process,
                                         std::string_view program, uid_t ownUid);

// What procRoot/<pid> says of a process.
[[nodiscard]] ProcessFacts ReadProcessFacts(const std::string& procRoot, pid_t pid);

// The rule applied to an open pid file: its lock is probed (taken and given
// back at once when free, which leaves nothing behind).
[[nodiscard]] ServiceLookup InspectPidFile(int fd, const std::string& program,
                                           const std::string& procRoot = "/proc");

// The rule applied to the pid file at pidFile.
[[nodiscard]] ServiceLookup FindRunningService(const std::string& pidFile, const std::string& program,
                                               const std::string& procRoot = "/proc");

}  // namespace zentrav
