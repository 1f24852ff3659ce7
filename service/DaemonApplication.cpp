#include "service/DaemonApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "core/LicenseSettings.h"
#include "core/LogCode.h"
#include "core/Result.h"
#include "core/UniqueFd.h"
#include "core/records.h"
#include "service/ServiceLog.h"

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

// True when pid names a live process whose program is a ZentravService. A
// process that cannot be inspected counts as one, so doubt refuses the start.
bool IsLiveService(pid_t pid) {
    if (pid <= 0 || pid == ::getpid()) return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const UniqueFd comm(::open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!comm) return errno != ENOENT;
    char name[64] = {};
    const ssize_t got = ::read(comm.get(), name, sizeof name - 1);
    if (got <= 0) return true;
    return std::string(name, static_cast<std::size_t>(got)) == "ZentravService\n";
}

// The pid of a pid file's text, or nothing when the text is not one this service
// writes ("<pid>\nZentravService\n..."); an empty file (a start cut off
// before it wrote) is accepted as pid 0 too.
std::optional<pid_t> PidOfPidFile(const std::string& text) {
    if (text.empty()) return pid_t{0};
    const auto lineEnd = text.find('\n');
    if (lineEnd == std::string::npos || lineEnd == 0 || lineEnd > 9) return std::nullopt;
    if (text.compare(lineEnd + 1, 15, "ZentravService\n") != 0) return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = 0; i < lineEnd; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

// Creates the pid file exclusively, so two starts at the same moment cannot
// both pass the check, and keeps it locked (flock) for the life of the
// process. A pid file that is there already is stale when nobody holds its
// lock and its process is gone or is not a ZentravService (a crash, a kill -9,
// a reboot that kept the file): it is removed while this start holds its
// lock, and only if the name still refers to it, so two starters never remove
// each other's new file. A file that does not look like a pid file is left
// alone and refuses the start.
enum class PidOutcome { Written, Exists, Foreign, Failed };
struct PidFileStart {
    PidOutcome outcome = PidOutcome::Failed;
    UniqueFd held;      // the new pid file, locked
    std::string stale;  // what was removed, for the log; empty: nothing
    std::string error;
};

PidFileStart WritePidFile(const std::string& path, const std::string& startTime) {
    PidFileStart start;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd) {
            (void)::flock(fd.get(), LOCK_EX | LOCK_NB);  // a fresh file; nobody else can hold it
            std::string text =
                std::to_string(::getpid()) + "\nZentravService\nStart Time " + startTime + "\n";
            if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                start.error = path + ": " + std::strerror(errno);
                ::unlink(path.c_str());
                return start;
            }
            start.outcome = PidOutcome::Written;
            start.held = std::move(fd);
            return start;
        }
        if (errno != EEXIST) {
            start.error = path + ": " + std::strerror(errno);
            return start;
        }
        if (attempt > 0) break;

        const UniqueFd old(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!old) {
            if (errno == ENOENT) continue;  // removed meanwhile: try again
            start.outcome = PidOutcome::Foreign;
            start.error = path + ": " + std::strerror(errno);
            return start;
        }
        if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0) break;  // a running service holds it
        struct stat opened {};
        if (::fstat(old.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > 4096) {
            start.outcome = PidOutcome::Foreign;
            start.error = path + " is not a ZentravService pid file; remove it by hand";
            return start;
        }
        std::string text(static_cast<std::size_t>(opened.st_size), '\0');
        const ssize_t got = ::pread(old.get(), text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        const std::optional<pid_t> pid = PidOfPidFile(text);
        if (!pid) {
            start.outcome = PidOutcome::Foreign;
            start.error = path + " is not a ZentravService pid file; remove it by hand";
            return start;
        }
        if (IsLiveService(*pid)) break;
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
            continue;  // replaced meanwhile: try again
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            start.error = path + ": " + std::strerror(errno);
            return start;
        }
        const bool gone = *pid > 0 && ::kill(*pid, 0) != 0 && errno == ESRCH;
        start.stale = path + " (pid " + std::to_string(*pid) + ", " +
                      (*pid == 0 ? std::string("no pid written")
                       : gone    ? std::string("process gone")
                                 : std::string("not a ZentravService")) +
                      ")";
    }
    start.outcome = PidOutcome::Exists;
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
    PidFileStart pid = WritePidFile(pidFile, startTime);
    if (!pid.stale.empty()) {
        ServiceLog(license.rootDir.value_or(root), options.module.clock)
            .WriteLog(LogCode::Information, "Stale pid file removed.\n" + pid.stale);
    }
    switch (pid.outcome) {
        case PidOutcome::Exists:
            out << "ZentravService is already running" << std::endl;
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
