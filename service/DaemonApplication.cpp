#include "service/DaemonApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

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
    [[nodiscard]] bool Install(std::string& error) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        m_wakeRead.reset(ends[0]);
        m_wakeWrite.reset(ends[1]);
        g_terminate = 0;
        g_wakeWrite = m_wakeWrite.get();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(SIGHUP, &action, &m_oldHup) != 0 || ::sigaction(SIGTERM, &action, &m_oldTerm) != 0) {
            error = "SIGAction failed";
            return false;
        }
        m_installed = true;
        return true;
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

// Creates the pid file exclusively, so two starts at the same moment cannot
// both pass the check.
enum class PidOutcome { Written, Exists, Failed };
PidOutcome WritePidFile(const std::string& path, const std::string& startTime, std::string& error) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST) return PidOutcome::Exists;
        error = path + ": " + std::strerror(errno);
        return PidOutcome::Failed;
    }
    std::string text = std::to_string(::getpid()) + "\nZentravService\nStart Time " + startTime + "\n";
    bool ok = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) error = path + ": " + std::strerror(errno);
    return ok ? PidOutcome::Written : PidOutcome::Failed;
}

int RunWithPidFile(const DaemonOptions& options, const std::string& pidFile);

}  // namespace

int RunDaemon(DaemonOptions options) {
    std::ostream& out = options.out ? *options.out : std::cout;
    if (!options.module.out) options.module.out = &out;
    if (!options.module.clock) options.module.clock = SystemWallClock();

    const std::string& program = options.module.programPath;
    std::string root = program.empty() ? InstallationRoot() : InstallationRootFromProgram(program);
    const std::string pidFile = ReadLicense(root + std::string(paths::License)).pidFile;

    if (::access(pidFile.c_str(), F_OK) == 0) {
        out << "ZentravService is already running" << std::endl;
        return 0;
    }

    std::string failure;
    std::string startTime = FormatDateTime(ToLocal(options.module.clock()));
    switch (WritePidFile(pidFile, startTime, failure)) {
        case PidOutcome::Exists:
            out << "ZentravService is already running" << std::endl;
            return 0;
        case PidOutcome::Failed:
            out << "ZentravService RunTime Error." << std::endl;
            std::cerr << failure << std::endl;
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
    std::string failure;
    // Destroyed last: Stop runs after the pid file is gone.
    ServiceRuntime module(options.module);
    int status = 0;
    {
        SignalGuard signals;
        if (!signals.Install(failure)) {
            out << "ZentravService RunTime Error." << std::endl;
            std::cerr << failure << std::endl;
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
