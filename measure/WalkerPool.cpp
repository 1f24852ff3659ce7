/*
 * Runs queued jobs on worker threads that are created on the first Submit. Submit puts an urgent
 * job at the front of the queue and any other job at the back. Each worker takes jobs from the
 * front under m_lock and sleeps on m_wake until a job or the stop arrives. Destruction discards
 * queued jobs and waits for running ones to finish.
 */
#include "measure/WalkerPool.h"

#include <algorithm>
#include <system_error>

namespace zentrav::measure {

// At most 64 threads are started, and a negative count means none.
WalkerPool::WalkerPool(int threads) : m_wanted(std::clamp(threads, 0, 64)) {}

WalkerPool::~WalkerPool() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        // Queued jobs are dropped, not run, because workers check m_stopping before taking a job.
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void WalkerPool::StartThreads() {
    m_started = true;
    m_threads.reserve(static_cast<std::size_t>(m_wanted));
    for (int i = 0; i < m_wanted; ++i) {
        try {
            m_threads.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to spare: the jobs' owners do the work themselves.
            break;
        }
    }
}

void WalkerPool::Submit(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(m_lock);
        if (!m_started) StartThreads();
        if (m_threads.empty()) return;  // nobody would ever run it
        if (urgent) {
            m_jobs.push_front(std::move(job));
        } else {
            m_jobs.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
}

bool WalkerPool::JobsWaiting() const {
    std::lock_guard lock(m_lock);
    return !m_jobs.empty();
}

int WalkerPool::Threads() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_threads.size());
}

void WalkerPool::Run() noexcept {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace zentrav::measure
