#include "notify/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/LogCode.h"
#include "core/UniqueFd.h"

extern char** environ;

namespace zentrav::service {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Job {
    std::vector<std::string> argv;
    std::string input;
    std::vector<std::string> environment;  // "NAME=value" set for the child beside the service's own
    bool isCommand = false;                // a configured command: the command time limit applies
    std::string operation;                 // names the entry of an ended child
    std::string target;                    // what the entry says was ended
};

std::string LimitText(milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// The service's environment with the job's variables set: an inherited
// variable of the same name is left out, so the job's value is the only one.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& set) {
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited(*entry);
        const bool replaced = std::any_of(
            set.begin(), set.end(), [&](const std::string& own) { return nameOf(own) == nameOf(inherited); });
        if (!replaced) merged.emplace_back(inherited);
    }
    merged.insert(merged.end(), set.begin(), set.end());
    return merged;
}

// The child has ended (it stays a zombie until reaped).
bool Exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

void Reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Waits until the child ends, stop becomes readable or the deadline passes;
// true when the child ended.
bool WaitForExit(pid_t pid, int pidFd, int stopFd, Clock::time_point deadline) {
    while (!Exited(pid)) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        // Without a pid descriptor (old kernels) look again every 20 ms.
        const int timeout = static_cast<int>(
            std::min<long long>(pidFd >= 0 ? left : std::min<long long>(left, 20), 1'000'000));
        const int ready = ::poll(fds, pidFd >= 0 ? 2 : 1, timeout);
        if (ready > 0 && stopFd >= 0 && (fds[0].revents & POLLIN)) return Exited(pid);
    }
    return true;
}

// Reaps the child when the job ends, killing its group first when the job
// ended before the child did (an exception on the way).
struct ChildReaper {
    explicit ChildReaper(pid_t child) : pid(child) {}
    pid_t pid;
    bool ended = false;
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ~ChildReaper() {
        if (!ended) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        Reap(pid);
    }
};

// SIGTERM to the child's group, SIGKILL to what is left after grace.
void EndChild(pid_t pid, int pidFd, milliseconds grace) {
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    (void)WaitForExit(pid, pidFd, -1, Clock::now() + grace);
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

class Pool {
public:
    static Pool& Instance() {
        // Never destroyed: worker threads may still run while the program exits.
        static Pool* pool = new Pool;
        return *pool;
    }

    void Configure(const CommandRunner::Limits& limits, CommandRunner::LogSink log) {
        std::lock_guard guard(m_lock);
        m_limits = limits;
        m_limits.maxChildren = std::max(1, m_limits.maxChildren);
        m_log = std::move(log);
    }

    CommandRunner::Limits Limits() {
        std::lock_guard guard(m_lock);
        return m_limits;
    }

    bool Enqueue(Job job) {
        std::lock_guard guard(m_lock);
        if (m_stopping) return false;
        if (!m_stopRead.valid()) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
            m_stopRead.reset(ends[0]);
            m_stopWrite.reset(ends[1]);
        }
        m_queue.push_back(std::move(job));
        if (m_queue.size() > static_cast<std::size_t>(m_idleWorkers) &&
            m_workers.size() < static_cast<std::size_t>(m_limits.maxChildren)) {
            m_workers.emplace_back([this] { WorkerLoop(); });
        }
        m_work.notify_one();
        return true;
    }

    bool WaitIdle(milliseconds timeout) {
        std::unique_lock guard(m_lock);
        return m_idle.wait_for(guard, timeout, [this] { return m_queue.empty() && m_running == 0; });
    }

    void Stop(milliseconds grace) {
        std::vector<std::thread> workers;
        std::size_t dropped = 0;
        CommandRunner::LogSink log;
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
            m_grace = grace;
            dropped = m_queue.size();
            m_queue.clear();
            if (m_stopWrite.valid()) {
                const char byte = 0;
                (void)!::write(m_stopWrite.get(), &byte, 1);
            }
            workers.swap(m_workers);
            log = m_log;
        }
        m_work.notify_all();
        for (auto& worker : workers) worker.join();
        {
            std::lock_guard guard(m_lock);
            m_stopRead.reset();
            m_stopWrite.reset();
            m_idleWorkers = 0;
            m_stopping = false;
        }
        m_idle.notify_all();
        if (dropped > 0 && log) {
            log(LogCode::SystemError, "CommandRunner.\n" + std::to_string(dropped) +
                                          " queued popups and commands not started: the service is stopping");
        }
    }

    int Running() {
        std::lock_guard guard(m_lock);
        return m_running;
    }

private:
    void WorkerLoop() {
        // SIGPIPE would end the service if a child quits before reading.
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);

        std::unique_lock guard(m_lock);
        while (true) {
            ++m_idleWorkers;
            m_work.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            --m_idleWorkers;
            if (m_stopping) return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
            const milliseconds limit = job.isCommand ? m_limits.commandTimeLimit : m_limits.popupTimeLimit;
            const int stopFd = m_stopRead.get();
            CommandRunner::LogSink log = m_log;
            guard.unlock();

            // Nothing may escape the worker, or the whole service ends; a
            // failed job is logged and the worker serves the next one.
            try {
                Run(job, limit, stopFd, log);
            } catch (const std::exception& e) {
                LogFailedJob(log, job, e.what());
            } catch (...) {
                LogFailedJob(log, job, "unknown exception");
            }
            // Drop a SIGPIPE that our write raised, so no other thread sees it.
            timespec zero{};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) > 0) {
            }

            guard.lock();
            --m_running;
            if (m_queue.empty() && m_running == 0) m_idle.notify_all();
        }
    }

    static void LogFailedJob(const CommandRunner::LogSink& log, const Job& job, const std::string& what) {
        if (!log) return;
        try {
            log(LogCode::SystemError, "CommandRunner.\n" + job.target + "\n" + what);
        } catch (...) {
            // The log itself failed: there is nowhere left to report it.
        }
    }

    milliseconds Grace() {
        std::lock_guard guard(m_lock);
        return m_grace;
    }

    void Run(const Job& job, milliseconds limit, int stopFd, const CommandRunner::LogSink& log) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        UniqueFd childInput(pipeFds[0]);
        UniqueFd writeEnd(pipeFds[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childInput.get(), STDIN_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        // A child must not inherit a blocked or ignored signal set from a
        // thread; its own process group lets a time limit end what it started.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

        std::vector<char*> args;
        args.reserve(job.argv.size() + 1);
        for (const auto& a : job.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        std::vector<std::string> environment;
        std::vector<char*> envp;
        if (!job.environment.empty()) {
            environment = ChildEnvironment(job.environment);
            envp.reserve(environment.size() + 1);
            for (auto& entry : environment) envp.push_back(entry.data());
            envp.push_back(nullptr);
        }

        pid_t pid = 0;
        const int failed =
            posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        childInput.reset();
        if (failed != 0) return;
        // Whatever happens below, the child does not outlive the job and is
        // reaped (no zombie is left behind).
        ChildReaper reaper{pid};
        const UniqueFd pidHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        const int pidFd = pidHandle.get();
        const auto deadline = limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max();

        // Feed the input without blocking, so a child that never reads cannot
        // hold this worker past its limit.
        const int writeFd = writeEnd.get();
        (void)::fcntl(writeFd, F_SETFL, O_NONBLOCK);
        std::size_t done = 0;
        bool stopped = false;
        while (done < job.input.size()) {
            const ssize_t n = ::write(writeFd, job.input.data() + done, job.input.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) break;  // the child closed its input
            const auto now = Clock::now();
            if (now >= deadline) break;
            pollfd fds[3] = {{writeFd, POLLOUT, 0}, {stopFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
            const auto left =
                std::min<long long>(std::chrono::ceil<milliseconds>(deadline - now).count(), 1000);
            (void)::poll(fds, pidFd >= 0 ? 3 : 2, static_cast<int>(left));
            if (fds[1].revents & POLLIN) {
                stopped = true;
                break;
            }
            if (Exited(pid)) break;
        }
        writeEnd.reset();  // end of input for the child

        const bool ended = !stopped && WaitForExit(pid, pidFd, stopFd, deadline);
        if (!ended) {
            EndChild(pid, pidFd, stopped || Clock::now() < deadline ? Grace() : milliseconds(500));
            reaper.ended = true;
            if (Clock::now() >= deadline && log) {
                log(LogCode::SystemError, job.operation + ".\n" + job.target + "\ndid not end within " +
                                              LimitText(limit) + "; ended");
            }
        }
        reaper.ended = true;
    }

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::vector<std::thread> m_workers;
    int m_idleWorkers = 0;
    int m_running = 0;
    bool m_stopping = false;
    milliseconds m_grace{500};
    // Readable from the start of Stop: wakes the workers.
    UniqueFd m_stopRead;
    UniqueFd m_stopWrite;
    CommandRunner::Limits m_limits;
    CommandRunner::LogSink m_log;
};

}  // namespace

void CommandRunner::Configure(const Limits& limits, LogSink log) {
    Pool::Instance().Configure(limits, std::move(log));
}

CommandRunner::Limits CommandRunner::CurrentLimits() { return Pool::Instance().Limits(); }

bool CommandRunner::Start(const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty() || argv[0].empty()) return false;
    std::string target;
    for (const auto& a : argv) target += (target.empty() ? "" : " ") + a;
    return Pool::Instance().Enqueue({argv, input, {}, false, "PopUpSend", std::move(target)});
}

bool CommandRunner::StartShell(const std::string& commandLine, std::vector<std::string> environment,
                               std::string shownAs) {
    if (shownAs.empty()) shownAs = commandLine;
    return Pool::Instance().Enqueue({{"/bin/sh", "-c", commandLine},
                                     {},
                                     std::move(environment),
                                     true,
                                     "ExecCommand",
                                     std::move(shownAs)});
}

bool CommandRunner::WaitIdle(std::chrono::milliseconds timeout) { return Pool::Instance().WaitIdle(timeout); }

void CommandRunner::Stop(std::chrono::milliseconds grace) { Pool::Instance().Stop(grace); }

int CommandRunner::Running() { return Pool::Instance().Running(); }

}  // namespace zentrav::service
