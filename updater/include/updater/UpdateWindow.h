// The updater's main window (form ui/UpdateWindow.ui): version check, choice
// of programs, update. It binds the form to an UpdateSession and owns the
// download window.
// Closing it, by "Cancel" or the close box, starts the console again.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "updater/UpdateSession.h"

namespace Ui {
class UpdateWindow;
}  // namespace Ui

namespace zentrav::updater {

class DownloadDialog;

// Shows an error to the user; tests pass one that records the text instead
// of a blocking message box.
using Notifier = std::function<void(QWidget* parent, const QString& message)>;
void ShowErrorBox(QWidget* parent, const QString& message);

// The message for a check that refused the published release.
[[nodiscard]] QString RefusalMessage(ReleaseRefusal refusal);
// The message for a run that installed nothing.
[[nodiscard]] QString RunFailureMessage(const RunResult& result);

class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    UpdateWindow(UpdateSession& session, const QString& siteName, Notifier notifier = ShowErrorBox,
                 QWidget* parent = nullptr);
    ~UpdateWindow() override;

    [[nodiscard]] DownloadDialog& Download() { return *m_download; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnProxyToggled(bool on);
    void OnCheck();
    void OnCheckFinished(const CheckResult& result, const QString& detail);
    void OnUpdate();
    void OnUpdateFinished(const RunResult& result);
    void ResetUpdateSection();
    void ShowStatus(std::string_view text, const QString& detail = {});

    std::unique_ptr<Ui::UpdateWindow> m_ui;
    UpdateSession& m_session;
    Notifier m_notifier;
    DownloadDialog* m_download;
};

}  // namespace zentrav::updater
