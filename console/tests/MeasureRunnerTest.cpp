// The measurement runner on a real 100,000-file tree, offscreen: the window
// keeps running its timers while the worker walks, the progress dialog's
// Cancel stays usable on the disabled window and stops the walk, and
// owner-based sizing goes by the console's account snapshot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BigTree.h"
#include "TempRoot.h"
#include "console/BusyIndicator.h"
#include "console/ConsoleState.h"
#include "console/MeasureRunner.h"

using namespace zentrav::console;
namespace fs = std::filesystem;

namespace {

using zentrav::console::testing::BigTree;

// Waits, processing events, until condition holds or the deadline passes.
bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(limitMs)) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Outcome {
    bool called = false;
    std::vector<std::optional<std::string>> sizes;
    bool cancelled = false;
};

class MeasureRunnerTest : public ::testing::Test {
protected:
    MeasureRunnerTest() : state(root.Root()), window(std::make_unique<QWidget>()) {
        busy = new BusyIndicator(*window);
        window->resize(300, 200);
        window->show();
    }
    void Start(std::vector<MeasureRequest> requests) {
        MeasureInBackground(*window, *busy, state, std::move(requests),
                            [this](std::vector<std::optional<std::string>> sizes, bool cancelled) {
                                outcome.called = true;
                                outcome.sizes = std::move(sizes);
                                outcome.cancelled = cancelled;
                                windowEnabledInDone = window->isEnabled();
                            });
    }
    [[nodiscard]] QDialog* Progress() const {
        return window->findChild<QDialog*>(QString::fromLatin1(MeasureProgressName));
    }
    [[nodiscard]] static std::vector<MeasureRequest> TreeTimes(int times) {
        return std::vector<MeasureRequest>(static_cast<std::size_t>(times),
                                           MeasureRequest{BigTree::Get().Path(), false, 2, "root"});
    }

    zentrav::testing::TempRoot root;
    ConsoleState state;
    std::unique_ptr<QWidget> window;
    BusyIndicator* busy;
    Outcome outcome;
    bool windowEnabledInDone = false;
};

TEST_F(MeasureRunnerTest, WindowKeepsItsTimersWhileTheTreeIsWalked) {
    (void)BigTree::Get();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    Start(TreeTimes(3));
    EXPECT_FALSE(window->isEnabled()) << "busy while measuring";
    int ticksWhileBusy = 0;
    ASSERT_TRUE(WaitFor([&] {
        if (!window->isEnabled()) ticksWhileBusy = ticks;
        return outcome.called;
    }));
    // A walk on the window thread would let the timer fire once at most.
    EXPECT_GE(ticksWhileBusy, 5) << "the window thread was blocked";
    EXPECT_FALSE(outcome.cancelled);
    ASSERT_EQ(outcome.sizes.size(), 3u);
    for (const auto& size : outcome.sizes) EXPECT_EQ(size, BigTree::TotalKBytes());
    EXPECT_TRUE(windowEnabledInDone) << "done finds the window usable";
    EXPECT_TRUE(WaitFor([&] { return Progress() == nullptr; })) << "the progress dialog goes away";
}

TEST_F(MeasureRunnerTest, CancelOnTheDisabledWindowStopsTheWalk) {
    // Many walks of the tree: without a working Cancel this runs for long.
    Start(TreeTimes(200));
    ASSERT_TRUE(WaitFor([&] { return Progress() != nullptr && Progress()->isVisible(); }));
    auto* cancel = Progress()->findChild<QPushButton*>(QString::fromLatin1(MeasureCancelName));
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(cancel->isEnabled()) << "Cancel must stay usable while the window is disabled";
    EXPECT_TRUE(cancel->isEnabledTo(nullptr));
    cancel->click();
    ASSERT_TRUE(WaitFor([&] { return outcome.called; }, 10000)) << "Cancel did not stop the measurement";
    EXPECT_TRUE(outcome.cancelled);
    ASSERT_EQ(outcome.sizes.size(), 200u);
    EXPECT_FALSE(outcome.sizes.back().has_value()) << "not measured: nullopt";
    for (const auto& size : outcome.sizes) {
        if (size) {
            EXPECT_EQ(*size, BigTree::TotalKBytes()) << "what was measured before Cancel is whole";
        }
    }
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(MeasureRunnerTest, WindowGoneCancelsAndDropsDone) {
    Start(TreeTimes(200));
    window.reset();  // the dialog, the indicator and the queued results go with it
    QElapsedTimer settle;
    settle.start();
    while (!settle.hasExpired(300)) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(outcome.called);
}

// Owner-based sizing by the snapshot tables: a user the snapshot knows by
// the files' uid counts them all, one it does not know owns nothing.
TEST_F(MeasureRunnerTest, OwnerBasedSizingUsesTheAccountSnapshot) {
    const std::string dir = root.Path("data/owned");
    fs::create_directories(dir);
    for (int f = 0; f < 3; ++f) {
        int fd = open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 2048), 0);
        close(fd);
    }
    zentrav::RecordTable& accounts = state.Accounts();
    accounts.Clear();
    accounts.AddField("UserName");
    accounts.AddField("UserID");
    accounts.AppendRow();
    accounts.SetValue("UserName", "snapshot-user");
    accounts.SetValue("UserID", std::to_string(getuid()));
    Start({{dir, true, 3, "snapshot-user"}, {dir, true, 3, "unknown-user"}, {dir, false, 2, "unknown-user"}});
    ASSERT_TRUE(WaitFor([&] { return outcome.called; }));
    ASSERT_EQ(outcome.sizes.size(), 3u);
    EXPECT_EQ(outcome.sizes[0], "6144");
    EXPECT_EQ(outcome.sizes[1], "0");
    EXPECT_EQ(outcome.sizes[2], "6");
}

}  // namespace
