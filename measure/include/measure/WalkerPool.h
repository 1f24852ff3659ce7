// Threads that walk trees, started once and kept for as long as their owner
// (one DiskUsage: the service's check cycle, the utility's run). Walks hand
// them the help they could use and the tick hands them whole entries to
// measure ahead of the row that needs them, so a tick over many small trees
// keeps every thread busy without starting one per entry.
//
// Nothing depends on a job ever running: a job that waits while its owner
// has already done the work itself finds nothing left to do (see
// TreeWalk::Run, DiskUsage's batch). Threads that cannot be started leave
// the pool smaller, possibly empty.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrav::measure {

class WalkerPool {
public:
    // threads: how many threads the pool starts at its first job.
    explicit WalkerPool(int threads);
    ~WalkerPool();  // jobs not yet started are dropped; running ones are awaited
    WalkerPool(const WalkerPool&) = delete;
    WalkerPool& operator=(const WalkerPool&) = delete;

    // Queues a job; urgent ones (help for a walk under way) go first. Jobs
    // must not throw.
    void Submit(std::function<void()> job, bool urgent = false);
    // Whether jobs wait for a thread: a helper with nothing to do in its
    // walk is better used on them.
    [[nodiscard]] bool JobsWaiting() const;
    // The threads that actually run (0 until the first job, or when none could start).
    [[nodiscard]] int Threads() const;

private:
    void Run() noexcept;
    void StartThreads();

    int m_wanted;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    bool m_started = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zentrav::measure
