// The download window (form ui/DownloadDialog.ui): shown modally while a
// download run goes on, closed by the timer tick after the run has ended
// (well or not). It has no close box and its Cancel stays disabled, so the
// run always ends through the session.
#pragma once

#include <QDialog>
#include <memory>

#include "updater/UpdateSession.h"

namespace Ui {
class DownloadDialog;
}  // namespace Ui

class QTimer;

namespace zentrav::updater {

class DownloadDialog : public QDialog {
    Q_OBJECT
public:
    explicit DownloadDialog(UpdateSession& session, QWidget* parent = nullptr);
    ~DownloadDialog() override;

    // Clears the done flag and shows the window modally; the first timer
    // tick starts the run.
    void Run(UpdateMode mode);
    // Tests shorten the one-second tick.
    void SetTickInterval(int milliseconds);

    [[nodiscard]] QString ByteText() const;
    [[nodiscard]] QString DownloadText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape: ignored while a run is open

private:
    void OnTick();
    void OnBegin(qint64 total);
    void OnWork(qint64 count);
    void SetAnimation(bool on);

    std::unique_ptr<Ui::DownloadDialog> m_ui;
    UpdateSession& m_session;
    QTimer* m_timDownload;
    UpdateMode m_mode = UpdateMode::None;
    qint64 m_total = 0;
    bool m_started = false;
    bool m_done = false;
};

}  // namespace zentrav::updater
