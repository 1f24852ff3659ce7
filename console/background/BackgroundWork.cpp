/*
 * Hands jobs to the global thread pool and posts calls back through the application object's event
 * queue.
 */
#include "console/BackgroundWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

namespace zentrav::console::background {

void StartOnWorker(std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); }

void DeliverTo(QPointer<QObject> context, std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [context = std::move(context), call = std::move(call)] {
            // The context is checked when the queued call runs, not when it is posted.
            if (context) call();
        },
        Qt::QueuedConnection);
}

}  // namespace zentrav::console::background
