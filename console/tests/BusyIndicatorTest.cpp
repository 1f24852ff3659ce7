// The console's one background runner alone, offscreen: the result arrives on
// the window thread with the window usable again, the progress dialog waits
// for its delay, Cancel reaches the job, and a window that is gone gets
// nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "console/BackgroundWork.h"
#include "console/BusyIndicator.h"

using namespace zentrav::console;
using namespace std::chrono_literals;

namespace {

// Builds the look whose object names the tests later find with findChild, so any change here must
// match Progress() and the label, bar and button lookups. steps is 3 in the test that reads the
// bar at value 2, and 0 where the bar is never read.
ProgressLook TestLook(int steps) {
    ProgressLook look;
    look.dialogName = QStringLiteral("FrmTestProgress");
    look.labelName = QStringLiteral("LblTest");
    look.text = QStringLiteral("working");
    look.cancellingText = QStringLiteral("stopping");
    look.barName = QStringLiteral("PrgTest");
    look.cancelName = QStringLiteral("BtnTestCancel");
    look.steps = steps;
    return look;
}

// Lets a job go on only when the test says so; bounded so a fault fails
// the test instead of hanging it.
struct Gate {
    // Set by the test thread and polled by the job's thread, hence atomic.
    std::atomic<bool> open{false};
    // Polls every 5 ms. After 20 s it returns even if the gate stayed closed, so the job ends and
    // the test's next wait or check fails.
    void Wait() const {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!open && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    }
};

// Each test gets a fresh window that is already shown, with a BusyIndicator bound to it.
class BusyIndicatorTest : public ::testing::Test {
protected:
    // The indicator is made with new and never deleted here. The window is shown before the test
    // body so that visibility and enabled checks run against a live window.
    BusyIndicatorTest() : window(std::make_unique<QWidget>()), busy(new BusyIndicator(*window)) {
        window->show();
    }
    // Finds the progress dialog by the name TestLook gives it. It returns null once the window has
    // been reset, and also once the dialog is gone, which later tests wait for.
    [[nodiscard]] QDialog* Progress() const {
        return window ? window->findChild<QDialog*>(QStringLiteral("FrmTestProgress")) : nullptr;
    }

    // Held by unique_ptr so a test can destroy the window in the middle of a job with reset().
    std::unique_ptr<QWidget> window;
    BusyIndicator* busy;
};

// Run takes a work function for another thread and a done function for the window thread. The test
// records which thread each one ran on and whether the window was enabled inside done.
TEST_F(BusyIndicatorTest, ResultArrivesOnTheWindowThreadWithTheWindowUsable) {
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    bool enabledInDone = false;
    std::optional<int> result;
    busy->Run(
        [&] {
            workThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            enabledInDone = window->isEnabled();
            result = value;
        });
    // The done callback can only arrive through the event loop, which has not turned yet, so the
    // window is still disabled at this point.
    EXPECT_FALSE(window->isEnabled());
    // qWaitFor turns the event loop for up to 20 s, and that is what delivers the done callback.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread, QThread::currentThread());
    EXPECT_EQ(doneThread, QThread::currentThread());
    // The window is enabled again before done runs, so the callback can already use it.
    EXPECT_TRUE(enabledInDone);
    EXPECT_FALSE(busy->IsBusy());
}

// The job reports step 2 and then blocks on the gate. This keeps the job running past
// ProgressShowDelayMs, so the dialog must appear while it waits.
TEST_F(BusyIndicatorTest, ProgressShowsOnlyAfterTheDelayAndGoesWithTheResult) {
    Gate gate;
    std::atomic<bool> reported{false};
    std::optional<bool> cancelled;
    QElapsedTimer clock;
    clock.start();
    busy->RunWithProgress(
        TestLook(3),
        [&](WorkTicket& ticket) {
            // Reported from the work thread; the label and bar only change once the report reaches
            // the window thread.
            ticket.Report(2, QStringLiteral("step two"));
            reported = true;
            gate.Wait();
            return 7;
        },
        [&](int value, bool wasCancelled) {
            EXPECT_EQ(value, 7);
            cancelled = wasCancelled;
        });
    // Checked right after RunWithProgress returns, without the event loop having turned.
    ASSERT_NE(Progress(), nullptr);
    // The dialog is created at once but stays hidden for the delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.load(); }, 20000));
    // Lets the queued report reach the dialog before the visibility check.
    QApplication::processEvents();
    // The hidden check only means something while the delay has not passed; on a slow machine it
    // is skipped rather than failed.
    if (clock.elapsed() < ProgressShowDelayMs) {
        EXPECT_FALSE(Progress()->isVisible());
    }
    // The clock started before the call, so a dialog that shows only after the delay gives an
    // elapsed time of at least ProgressShowDelayMs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Progress()->isVisible(); }, 20000));
    EXPECT_GE(clock.elapsed(), ProgressShowDelayMs);
    // Usable on the disabled window; the report reached it.
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(Progress()->isEnabled());
    EXPECT_EQ(Progress()->findChild<QLabel*>(QStringLiteral("LblTest"))->text(), QStringLiteral("step two"));
    EXPECT_EQ(Progress()->findChild<QProgressBar*>(QStringLiteral("PrgTest"))->value(), 2);
    // Lets the job return 7; the done callback then gets wasCancelled false.
    gate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.has_value(); }, 20000));
    EXPECT_FALSE(*cancelled);
    EXPECT_TRUE(window->isEnabled());
    // The dialog may outlive the done callback by some event-loop turns, so its removal is waited
    // for rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Progress() == nullptr; }, 20000));
}

// A job that returns at once ends before the delay, so inside done no visible dialog may exist.
TEST_F(BusyIndicatorTest, ShortJobNeverShowsTheProgress) {
    bool shown = false;
    std::optional<bool> cancelled;
    busy->RunWithProgress(
        TestLook(0), [](WorkTicket&) { return 1; },
        [&](int, bool wasCancelled) {
            shown = Progress() != nullptr && Progress()->isVisible();
            cancelled = wasCancelled;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.has_value(); }, 20000));
    EXPECT_FALSE(shown);
    // Waits twice the delay so that any show timer left running would have fired by now. The
    // dialog must be gone or still hidden.
    QTest::qWait(ProgressShowDelayMs * 2);
    EXPECT_TRUE(Progress() == nullptr || !Progress()->isVisible());
}

// The job only ends early through the Cancel button, and its done callback must then report the
// cancel.
TEST_F(BusyIndicatorTest, CancelReachesTheJobAndTheResultSaysSo) {
    std::atomic<bool> sawCancel{false};
    std::optional<bool> cancelled;
    busy->RunWithProgress(
        TestLook(0),
        [&](WorkTicket& ticket) {
            // Polls Cancelled() for up to 20 s, so without a cancel the job runs out its limit and
            // the test fails.
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (!ticket.Cancelled() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(5ms);
            sawCancel = ticket.Cancelled();
            return 0;
        },
        [&](int, bool wasCancelled) { cancelled = wasCancelled; });
    // Cancel can only be clicked once the dialog has shown after its delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Progress() != nullptr && Progress()->isVisible(); }, 20000));
    auto* cancel = Progress()->findChild<QPushButton*>(QStringLiteral("BtnTestCancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // The click acts at once on the window thread: the button is disabled and the label shows
    // cancellingText before the job has even noticed.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(Progress()->findChild<QLabel*>(QStringLiteral("LblTest"))->text(), QStringLiteral("stopping"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.has_value(); }, 20000));
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(*cancelled);
    EXPECT_TRUE(window->isEnabled());
}

// Two jobs, one plain and one with progress, outlive the window; neither done callback may run.
TEST_F(BusyIndicatorTest, NothingArrivesOnceTheWindowIsGone) {
    Gate plain;
    std::atomic<bool> plainEnded{false};
    std::atomic<bool> progressSawCancel{false};
    std::atomic<bool> progressEnded{false};
    bool delivered = false;
    busy->Run(
        [&] {
            plain.Wait();
            plainEnded = true;
            return 1;
        },
        [&](int) { delivered = true; });
    busy->RunWithProgress(
        TestLook(0),
        [&](WorkTicket& ticket) {
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (!ticket.Cancelled() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(5ms);
            progressSawCancel = ticket.Cancelled();
            // A report made after the window is gone; the test expects it to have no visible
            // effect.
            ticket.Report(1, QStringLiteral("after the window"));
            progressEnded = true;
            return 2;
        },
        [&](int, bool) { delivered = true; });
    // The window goes first, and only then is the plain job released, so its result finishes with
    // no window to receive it.
    window.reset();
    plain.open = true;
    // The window's destruction cancels the job with the progress dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return plainEnded && progressEnded; }, 20000));
    EXPECT_TRUE(progressSawCancel);
    // Gives any queued deliveries 100 ms to arrive before checking that none did.
    QTest::qWait(100);
    EXPECT_FALSE(delivered);
}

// RunInBackground sends the result to the thread of the given QObject. Once that object is
// destroyed, the result is dropped.
TEST(BackgroundWork, ResultGoesToTheContextsThreadOrNowhere) {
    auto context = std::make_unique<QObject>();
    std::optional<int> result;
    RunInBackground(
        *context, [] { return 5; }, [&](int value) { result = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_EQ(result, 5);

    Gate gate;
    std::atomic<bool> ended{false};
    bool delivered = false;
    RunInBackground(
        *context,
        [&] {
            gate.Wait();
            ended = true;
            return 6;
        },
        [&](int) { delivered = true; });
    // The context is destroyed while the job is still blocked on the gate.
    context.reset();
    gate.open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.load(); }, 20000));
    QTest::qWait(100);
    EXPECT_FALSE(delivered);
}

TEST(BackgroundWork, EachAtOnceRunsTheCallsTogetherInTheItemsOrder) {
    // The items are out of order with 0 last, so the results 30, 10, 20, 0 show that the output
    // follows the input order and not the finishing order.
    const std::vector<int> items{3, 1, 2, 0};
    QElapsedTimer clock;
    clock.start();
    // Each call sleeps 300 ms. Run one after another, the four calls would take 4 × 300 = 1200 ms,
    // which is above the 1100 ms bound.
    const std::vector<int> results = EachAtOnce(items, [](int item) {
        std::this_thread::sleep_for(300ms);
        return item * 10;
    });
    EXPECT_EQ(results, (std::vector<int>{30, 10, 20, 0}));
    // Together: about one call's time, far below four.
    EXPECT_LT(clock.elapsed(), 1100);
}

}  // namespace
