// The console's one way to run work off the window thread. A job runs on a
// worker of the application's thread pool and its result comes back through
// the event loop to the window (application) thread for a context object
// (a window, a page, the local service, the server search), never for one
// that is gone by then: the context's destruction drops the result. The window thread never waits; the worker
// never touches the context.
//
// Windows use BusyIndicator (console/BusyIndicator.h), which adds the busy
// window, the delayed progress dialog and Cancel on top of this.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace zentrav::console {

// What a job and its window share: the job reads Cancelled() between its
// steps and tells its progress through Report; both are safe from any
// thread. Held by both sides, it lives until the later of the two is done.
class WorkTicket {
public:
    using Reporter = std::function<void(int step, const QString& text)>;

    WorkTicket() = default;
    explicit WorkTicket(Reporter reporter) : m_reporter(std::move(reporter)) {}

    [[nodiscard]] bool Cancelled() const { return m_cancel.load(); }
    void Cancel() { m_cancel = true; }
    // For code below the console that polls a flag of its own (the walk).
    [[nodiscard]] std::atomic<bool>* CancelFlag() { return &m_cancel; }
    void Report(int step, const QString& text) const {
        if (m_reporter) m_reporter(step, text);
    }

private:
    std::atomic<bool> m_cancel{false};
    Reporter m_reporter;
};

namespace background {
// Runs job on a worker of the global thread pool.
void StartOnWorker(std::function<void()> job);
// Runs call on the window thread (through the application object, which
// outlives every window) if context still exists then. Callable from any
// thread; the worker only copies the guard, it never reads it.
void DeliverTo(QPointer<QObject> context, std::function<void()> call);
}  // namespace background

// Runs work() on a worker and done(result) on the window thread, unless
// context (an object of that thread) is destroyed before the result arrives.
template <typename Work, typename Done>
void RunInBackground(QObject& context, Work work, Done done) {
    using Value = decltype(work());
    QPointer<QObject> guard(&context);
    background::StartOnWorker([guard, work = std::move(work), done = std::move(done)]() mutable {
        // Held by pointer: the result need not be default-constructible or copyable.
        auto value = std::make_shared<Value>(work());
        background::DeliverTo(guard, [value, done = std::move(done)]() mutable { done(std::move(*value)); });
    });
}

// Calls each(item) for all items at once, each on a thread of its own, and
// returns the results in the items' order once all returned. For calls that
// mostly wait (network exchanges, each under its own limit), so the slowest
// sets the time rather than their sum, and the pool's few threads stay free.
// Blocks: call it from a job, never from a window.
template <typename Item, typename Each>
auto EachAtOnce(const std::vector<Item>& items, Each each) {
    using Value = decltype(each(items.front()));
    std::vector<Value> results(items.size());
    {
        std::vector<std::jthread> threads;
        threads.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i)
            threads.emplace_back([&results, &items, &each, i] { results[i] = each(items[i]); });
    }  // the threads join here
    return results;
}

}  // namespace zentrav::console
