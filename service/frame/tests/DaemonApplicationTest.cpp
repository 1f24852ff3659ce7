/*
 * Runs the whole daemon on a thread with a 100 ms tick and a full check that sleeps 80 ms, then
 * stops it with SIGTERM. The recorded start and end of each check show that ticks never overlap
 * and that each starts a full interval after the previous one ended. The test also checks the pid
 * file exists while running and is gone after the stop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "frame/DaemonApplication.h"

namespace zentrav::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TickRun {
    Clock::time_point start, end;
};

// A check that takes a while, recording when each run starts and ends.
class SlowPasses : public TickPasses {
public:
    SlowPasses(std::mutex& lock, std::vector<TickRun>& runs, std::atomic<int>& active)
        : m_lock(lock), m_runs(runs), m_active(active) {}
    Status SendRepeatNotices(const MailSettings&) override { return {}; }
    Status FullCheck(const MailSettings&) override {
        TickRun run{Clock::now(), {}};
        // m_active counts checks in progress; any value other than 1 on entry means two ticks ran
        // at once.
        if (++m_active != 1) m_overlap = true;
        std::this_thread::sleep_for(80ms);
        --m_active;
        run.end = Clock::now();
        std::lock_guard guard(m_lock);
        m_runs.push_back(run);
        return {};
    }
    Status LightCheck(const MailSettings&) override { return {}; }
    Status SendReport(const MailSettings&) override { return {}; }
    // Static so the test can still read it after the daemon has destroyed its SlowPasses.
    static inline std::atomic<bool> m_overlap{false};

private:
    std::mutex& m_lock;
    std::vector<TickRun>& m_runs;
    std::atomic<int>& m_active;
};

TEST(DaemonApplicationTest, TicksFollowTheEndOfThePreviousTickAndSigtermStops) {
    testing::TempRoot root;
    std::mutex lock;
    std::vector<TickRun> runs;
    std::atomic<int> active{0};
    std::ostringstream out;

    DaemonOptions options;
    options.out = &out;
    options.module.programPath = root.Path("bin/ZentravService");
    options.module.startServers = false;
    options.module.tickInterval = 100ms;
    options.module.passes = [&](ServiceContext&) { return std::make_unique<SlowPasses>(lock, runs, active); };

    std::atomic<int> status{-1};
    std::thread daemon([&] { status = RunDaemon(options); });
    auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        {
            std::lock_guard guard(lock);
            if (runs.size() >= 3) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(std::filesystem::exists(root.PidFile()));
    ::kill(::getpid(), SIGTERM);
    daemon.join();

    EXPECT_EQ(status, 0) << out.str();
    EXPECT_FALSE(std::filesystem::exists(root.PidFile()));
    EXPECT_FALSE(SlowPasses::m_overlap);
    std::lock_guard guard(lock);
    ASSERT_GE(runs.size(), 3u);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        auto gap = runs[i].start - runs[i - 1].end;
        // With a 100 ms interval, a gap of at least 95 ms (5 ms slack) shows the next tick was
        // timed from the end of the 80 ms check; timing from its start would leave about 20 ms.
        EXPECT_GE(gap, 95ms) << "tick " << i << " came too soon after the previous one ended";
    }
}

}  // namespace
}  // namespace zentrav::service
