#include "console/MeasureRunner.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "console/BusyIndicator.h"
#include "console/ConsoleState.h"
#include "console/Prompter.h"
#include "measure/DiskUsage.h"

namespace zentrav::console {

namespace {

// Short measurements finish before the dialog would only flash up.
constexpr int ProgressShowDelayMs = 200;

// What the worker and the window share; the worker holds it until it ends,
// whatever became of the window.
struct MeasureJob {
    std::atomic<bool> cancel{false};
};

// Runs call on the window thread through the application object, which
// outlives every window; call itself checks that its window still exists.
template <typename Call>
void PostToWindowThread(Call call) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

// The progress dialog: a child window of the measured window that stays
// usable while that window is disabled. Its destruction (with the window)
// cancels the walk.
class MeasureProgress : public QDialog {
public:
    MeasureProgress(QWidget& window, std::shared_ptr<MeasureJob> job, int count)
        : QDialog(&window), m_job(std::move(job)) {
        setObjectName(QString::fromLatin1(MeasureProgressName));
        setWindowTitle(ApplicationTitle());
        setAccessibleName(QStringLiteral("容量計測"));
        auto* layout = new QVBoxLayout(this);
        m_label = new QLabel(QStringLiteral("使用容量を計測しています。"), this);
        m_label->setObjectName(QStringLiteral("LblMeasurePath"));
        m_label->setMinimumWidth(360);
        m_label->setWordWrap(true);
        layout->addWidget(m_label);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("PrgMeasure"));
        m_bar->setAccessibleName(QStringLiteral("計測の進み具合"));
        // One entry: a busy bar; several: entries done of all.
        m_bar->setRange(0, count > 1 ? count : 0);
        layout->addWidget(m_bar);
        m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
        m_cancel->setObjectName(QString::fromLatin1(MeasureCancelName));
        m_cancel->setAccessibleName(QStringLiteral("キャンセル"));
        layout->addWidget(m_cancel, 0, Qt::AlignRight);
        // Escape and the close button cancel as the button does.
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(this, &QDialog::rejected, this, [this] { RequestCancel(); });
    }
    ~MeasureProgress() override { m_job->cancel = true; }
    MeasureProgress(const MeasureProgress&) = delete;
    MeasureProgress& operator=(const MeasureProgress&) = delete;

    void Starting(int index, const std::string& path) {
        if (m_bar->maximum() > 0) m_bar->setValue(index);
        m_label->setText(QStringLiteral("使用容量を計測しています。\n") + QString::fromStdString(path));
    }
    void RequestCancel() {
        m_job->cancel = true;
        m_cancel->setEnabled(false);
        m_label->setText(QStringLiteral("計測を中止しています。"));
    }

private:
    std::shared_ptr<MeasureJob> m_job;
    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
};

}  // namespace

void MeasureInBackground(QWidget& window, BusyIndicator& busy, ConsoleState& state,
                         std::vector<MeasureRequest> requests, MeasureDone done) {
    auto job = std::make_shared<MeasureJob>();
    const int count = static_cast<int>(requests.size());
    busy.Begin();
    // Created after the window went busy, then enabled on its own: a
    // disabled window disables its child windows too.
    auto* progress = new MeasureProgress(window, job, count);
    progress->setEnabled(true);
    QPointer<MeasureProgress> shown(progress);
    QTimer::singleShot(ProgressShowDelayMs, progress, [shown] {
        if (shown && !shown->isVisible()) shown->show();
    });

    measure::DiskUsageOptions options;
    options.cancel = &job->cancel;
    // The snapshots' ids are copied here, on the window thread.
    measure::OwnerLookup lookup = measure::TableOwnerLookup(state.Accounts(), state.Groups());
    QPointer<BusyIndicator> busyGuard(&busy);

    auto finish = [shown, busyGuard, done = std::move(done)](std::vector<std::optional<std::string>> sizes,
                                                             bool cancelled) mutable {
        if (busyGuard) busyGuard->End();
        if (!shown) return;  // the window is gone, and with it whoever asked
        shown->hide();
        shown->deleteLater();
        if (done) done(std::move(sizes), cancelled);
    };

    (void)QtConcurrent::run([job, shown, requests = std::move(requests), options, lookup = std::move(lookup),
                             finish = std::move(finish)]() mutable {
        std::vector<std::optional<std::string>> sizes(requests.size());
        {
            measure::DiskUsage usage(std::move(lookup), options);
            for (std::size_t i = 0; i < requests.size() && !job->cancel; ++i) {
                const MeasureRequest& request = requests[i];
                PostToWindowThread([shown, i, path = request.path] {
                    if (shown) shown->Starting(static_cast<int>(i), path);
                });
                try {
                    std::string size =
                        usage.MeasureEntry(request.path, request.ownerBased, request.unit, request.userName);
                    if (!job->cancel) sizes[i] = std::move(size);
                } catch (const std::exception&) {
                    // Left unmeasured; the next entry is measured all the same.
                }
            }
        }
        const bool cancelled = job->cancel.load();
        PostToWindowThread([finish = std::move(finish), sizes = std::move(sizes), cancelled]() mutable {
            finish(std::move(sizes), cancelled);
        });
    });
}

}  // namespace zentrav::console
