// The one way the console waits: while a job runs in the background (a stop
// of the local service, a network exchange, a measurement) the window is
// disabled and shows the wait cursor, and the window refuses to close. The
// window thread never blocks; the job reports back through the event loop
// (console/BackgroundWork.h), and not at all once the window is gone.
// The keyboard focus, which disabling the window takes away, returns to
// where it was when the window is usable again.
//
// A job that can take long and can stop between its steps runs with a
// progress dialog: shown only when the job is still running after a moment
// (short jobs would only flash it up), with Cancel.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

#include "console/BackgroundWork.h"

namespace zentrav::console {

// How a progress dialog looks: its texts and its controls' object names.
struct ProgressLook {
    QString dialogName;
    QString accessibleName;
    QString labelName;
    QString text;  // until the first report
    QString cancellingText;
    QString barName;
    QString barAccessibleName;
    QString cancelName;
    int steps = 0;  // the bar counts reported steps of steps; below 2 a busy bar
};

// The progress dialog's delay, in milliseconds.
inline constexpr int ProgressShowDelayMs = 200;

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
        Begin();
        RunInBackground(*this, std::move(work), [this, done = std::move(done)](auto value) mutable {
            End();
            done(std::move(value));
        });
    }

    // As Run, with the progress dialog: work(ticket) reads ticket.Cancelled()
    // between its steps and reports them (ticket.Report(step, text) sets the
    // bar and the dialog's text); done(result, cancelled) runs once work
    // returned, the dialog gone and the window usable. Cancel, Escape and
    // the dialog's close button cancel, and so does the window's destruction.
    template <typename Work, typename Done>
    void RunWithProgress(const ProgressLook& look, Work work, Done done) {
        std::shared_ptr<WorkTicket> ticket = BeginWithProgress(look);
        RunInBackground(
            *this, [ticket, work = std::move(work)]() mutable { return work(*ticket); },
            [this, ticket, done = std::move(done)](auto value) mutable {
                const bool cancelled = EndWithProgress(*ticket);
                done(std::move(value), cancelled);
            });
    }

signals:
    void busyChanged(bool busy);

private:
    std::shared_ptr<WorkTicket> BeginWithProgress(const ProgressLook& look);
    bool EndWithProgress(const WorkTicket& ticket);

    QWidget& m_window;
    QPointer<QWidget> m_focus;
    int m_depth = 0;
};

}  // namespace zentrav::console
