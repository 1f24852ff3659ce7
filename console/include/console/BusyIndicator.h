// The one way the console waits: while a job runs in the background (a stop
// of the local service, a network exchange, a measurement) the window is
// disabled and shows the wait cursor, and the window refuses to close. The
// window thread never blocks; the job reports back through the event loop.
// The keyboard focus, which disabling the window takes away, returns to
// where it was when the window is usable again.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <utility>

namespace zentrav::console {

class BusyIndicator : public QObject {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget& window);
    ~BusyIndicator() override;

    // Nested: the window is usable again after the last End.
    void Begin();
    void End();
    [[nodiscard]] bool IsBusy() const { return m_depth > 0; }

    // Runs work on a worker thread and done(result) on the window thread,
    // busy in between. done is dropped when the indicator is gone by then.
    template <typename Work, typename Done>
    void Run(Work work, Done done) {
        using Value = decltype(work());
        auto* watcher = new QFutureWatcher<Value>(this);
        Begin();
        connect(watcher, &QFutureWatcher<Value>::finished, this,
                [this, watcher, done = std::move(done)]() mutable {
                    End();
                    done(watcher->result());
                    watcher->deleteLater();
                });
        watcher->setFuture(QtConcurrent::run(std::move(work)));
    }

signals:
    void busyChanged(bool busy);

private:
    QWidget& m_window;
    QPointer<QWidget> m_focus;
    int m_depth = 0;
};

}  // namespace zentrav::console
