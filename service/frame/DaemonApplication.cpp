#include "frame/DaemonApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/ServiceLog.h"
#include "core/LicenseSettings.h"
#include "core/LogCode.h"
#include "core/Result.h"
#include "core/RunningService.h"
#include "core/UniqueFd.h"
#include "core/records.h"

namespace zentrav::service {
namespace {

using namespace std::chrono;

constexpr milliseconds IdlePeriod{1000};

// Set by the handler; the handler only stores a flag and writes one byte to
// the wake pipe, both async-signal-safe.
volatile sig_atomic_t g_terminate = 0;
int g_wakeWrite = -1;

extern "C" void OnSignal(int signal) {
    if (signal == SIGTERM) g_terminate = 1;
    if (g_wakeWrite >= 0) {
        int saved = errno;
        char byte = 0;
        ssize_t ignored = ::write(g_wakeWrite, &byte, 1);
        (void)ignored;
        errno = saved;
    }
}

class SignalGuard {
public:
    [[nodiscard]] Status Install() {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return Failure(std::string("pipe: ") + std::strerror(errno));
        m_wakeRead.reset(ends[0]);
        m_wakeWrite.reset(ends[1]);
        g_terminate = 0;
        g_wakeWrite = m_wakeWrite.get();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGHUP, &action, &m_oldHup) != 0 || ::sigaction(SIGTERM, &action, &m_oldTerm) != 0)
            return Failure("SIGAction failed");
        m_installed = true;
        return {};
    }

    [[nodiscard]] bool Restore() {
        if (!m_installed) return true;
        m_installed = false;
        return ::sigaction(SIGHUP, &m_oldHup, nullptr) == 0 && ::sigaction(SIGTERM, &m_oldTerm, nullptr) == 0;
    }

    ~SignalGuard() {
        (void)Restore();
        g_wakeWrite = -1;  // before the pipe closes with the members
    }

    // Sleeps until the timeout or a signal; drains the pipe.
    void Wait(milliseconds timeout) const {
        pollfd wake{m_wakeRead.get(), POLLIN, 0};
        int rc = ::poll(&wake, 1, static_cast<int>(std::max<milliseconds::rep>(0, timeout.count())));
        if (rc > 0) {
            char bytes[64];
            while (::read(m_wakeRead.get(), bytes, sizeof bytes) > 0) {
            }
        }
    }

private:
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    struct sigaction m_oldHup {};
    struct sigaction m_oldTerm {};
    bool m_installed = false;
};

// Creates the pid file and keeps it locked (flock) for the life of the
// process. The file is written and locked under a name of its own and only
// then linked to its real name, which fails when a file is there already:
// whoever finds the pid file finds it whole and locked, and two starts at
// the same moment cannot both pass.
//
// A pid file that is there already is the running service's only when the
// rule of RunningService.h says so (its lock held, the pid it names running
// this program as root). Otherwise it is stale (a crash, a kill -9, a
// reboot that kept the file), whatever process now has its pid: it is
// removed, and only if the name still refers to what was judged, so two
// starters never remove each other's new file. A file that does not look
// like a pid file is left alone and refuses the start.
enum class PidOutcome { Written, Exists, Foreign, Failed };
struct PidFileStart {
    PidOutcome outcome = PidOutcome::Failed;
    UniqueFd held;      // the new pid file, locked
    std::string stale;  // what was removed, for the log; empty: nothing
    std::string error;
    std::string running;  // the running service, when one was found
};

// Up to this many looks at a pid file locked by a process that is not the
// service: another start removing it holds it that briefly; a lock held
// longer is a user's, who may lock any file they can read.
constexpr int ForeignLockLooks = 10;
constexpr milliseconds ForeignLockPause{100};
// Each look either waits, removes a stale file or finds the name free.
constexpr int MostLooks = ForeignLockLooks + 10;

// This program as the system sees it (what /proc/<pid>/exe of a running
// service reads); programPath when that cannot be read.
std::string OwnProgram(const std::string& programPath) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
        return std::string(target, static_cast<std::size_t>(length));
    return programPath;
}

// The new pid file, written and locked under a temporary name beside path.
Result<std::pair<std::string, UniqueFd>> WriteLockedTemporary(const std::string& path,
                                                              const std::string& text) {
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".new";
    (void)::unlink(temporary.c_str());  // left by an earlier process with this pid
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return Failure(temporary + ": " + std::strerror(errno));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        const std::string error = temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return Failure(error);
    }
    return std::make_pair(temporary, std::move(fd));
}

PidFileStart WritePidFile(const std::string& path, const std::string& startTime, const std::string& program) {
    PidFileStart start;
    Result<std::pair<std::string, UniqueFd>> written = WriteLockedTemporary(
        path, std::to_string(::getpid()) + "\nZentravService\nStart Time " + startTime + "\n");
    if (!written.ok()) {
        start.error = written.error();
        return start;
    }
    const std::string& temporary = written.value().first;
    std::vector<std::string> removed;
    for (int look = 0; look < MostLooks; ++look) {
        if (::link(temporary.c_str(), path.c_str()) == 0) {
            start.outcome = PidOutcome::Written;
            start.held = std::move(written.value().second);
            break;
        }
        if (errno != EEXIST) {
            start.error = path + ": " + std::strerror(errno);
            break;
        }
        const UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!old) {
            if (errno == ENOENT) continue;  // removed meanwhile: try again
            start.outcome = PidOutcome::Foreign;
            start.error = path + ": " + std::strerror(errno);
            break;
        }
        const ServiceLookup found = InspectPidFile(old.get(), program);
        if (found.Running()) {
            start.outcome = PidOutcome::Exists;
            start.running = found.detail;
            break;
        }
        if (found.finding == ServiceFinding::NotAPidFile) {
            start.outcome = PidOutcome::Foreign;
            start.error = path + " is not a ZentravService pid file; remove it by hand";
            break;
        }
        // Removed while this start holds its lock, so a second start
        // judging the same file waits; a lock held by someone else is
        // waited out a moment before it is ignored.
        const bool lockTaken = ::flock(old.get(), LOCK_EX | LOCK_NB) == 0;
        if (!lockTaken && look < ForeignLockLooks) {
            std::this_thread::sleep_for(ForeignLockPause);
            continue;
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(old.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            continue;  // replaced meanwhile: look again
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            start.error = path + ": " + std::strerror(errno);
            break;
        }
        removed.push_back(path + " (" + found.detail + ")");
    }
    if (start.outcome == PidOutcome::Failed && start.error.empty())
        start.error = path + ": still there after " + std::to_string(removed.size()) + " removals";
    ::unlink(temporary.c_str());
    for (const std::string& text : removed) start.stale += (start.stale.empty() ? "" : "\n") + text;
    return start;
}

// The settings file decides which commands the service runs as root; one
// that group or others may write would hand root to them.
Status CheckLicenseMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};  // absent: the service creates it 0600
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Failure(path + " is writable by group or others (mode " + mode +
                   "); it decides the commands the service runs as root, so the service does not start. "
                   "Make it writable by its owner only: chmod go-w " +
                   path);
}

int RunWithPidFile(const DaemonOptions& options, const std::string& pidFile);

}  // namespace

int RunDaemon(DaemonOptions options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    if (!options.module.out) options.module.out = &out;
    if (!options.module.clock) options.module.clock = SystemWallClock();

    const std::string& program = options.module.programPath;
    std::string root = program.empty() ? InstallationRoot() : InstallationRootFromProgram(program);
    const std::string licensePath = root + std::string(paths::License);
    if (const Status mode = CheckLicenseMode(licensePath); !mode) {
        out << "ZentravService: " << mode.error() << std::endl;
        ServiceLog(root, options.module.clock)
            .WriteLog(LogCode::StartFailed, "QuotaServiceCreate.\n" + mode.error());
        return 1;
    }
    const LicenseSettings license = ReadLicense(licensePath);
    const std::string& pidFile = license.pidFile;

    std::string startTime = FormatDateTime(ToLocal(options.module.clock()));
    PidFileStart pid = WritePidFile(pidFile, startTime, OwnProgram(program));
    if (!pid.stale.empty()) {
        ServiceLog(license.rootDir.value_or(root), options.module.clock)
            .WriteLog(LogCode::Information, "Stale pid file removed.\n" + pid.stale);
    }
    switch (pid.outcome) {
        case PidOutcome::Exists:
            out << "ZentravService is already running" << std::endl;
            std::cerr << pidFile << ": " << pid.running << std::endl;
            return 0;
        case PidOutcome::Foreign:
        case PidOutcome::Failed:
            out << "ZentravService RunTime Error." << std::endl;
            std::cerr << pid.error << std::endl;
            return 1;
        case PidOutcome::Written:
            break;
    }

    try {
        return RunWithPidFile(options, pidFile);
    } catch (const std::exception& e) {
        // Anything thrown past the module's own handling; the module, if it
        // was created, is destroyed (tables saved) on the way here.
        out << "ZentravService RunTime Error." << std::endl;
        std::cerr << e.what() << std::endl;
        ::unlink(pidFile.c_str());
        return 1;
    }
}

namespace {

int RunWithPidFile(const DaemonOptions& options, const std::string& pidFile) {
    std::ostream& out = *options.module.out;
    // Destroyed last: Stop runs after the pid file is gone.
    ServiceRuntime module(options.module);
    int status = 0;
    {
        SignalGuard signals;
        if (const Status installed = signals.Install(); !installed) {
            out << "ZentravService RunTime Error." << std::endl;
            std::cerr << installed.error() << std::endl;
            ::unlink(pidFile.c_str());
            return 1;
        }

        bool running = module.Start();
        if (!running) status = 1;
        while (running) {
            milliseconds wait = IdlePeriod;
            if (module.TimerEnabled()) {
                auto untilTick = duration_cast<milliseconds>(module.NextTick() - steady_clock::now());
                wait = std::min(wait, std::max(milliseconds{0}, untilTick));
            }
            signals.Wait(wait);
            if (g_terminate) break;
            if (module.TimerEnabled() && steady_clock::now() >= module.NextTick()) module.RunTick();
        }
        std::this_thread::sleep_for(IdlePeriod);
        if (!signals.Restore()) {
            out << "ZentravService RunTime Error." << std::endl;
            std::cerr << "SIGAction failed" << std::endl;
            status = 1;
        }
    }
    ::unlink(pidFile.c_str());
    return status;
}

}  // namespace

}  // namespace zentrav::service
