// The updater's main window: version check, choice of programs, update.
// It binds its controls to an UpdateSession and owns the download window.
// Closing it, by "Cancel" or the close box, starts the console again.
#pragma once

#include <QWidget>
#include <functional>

#include "updater/UpdateSession.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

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

    UpdateSession& m_session;
    Notifier m_notifier;
    DownloadDialog* m_download;
    QGroupBox* m_grpSite;
    QLabel* m_lblSite;
    QPushButton* m_btnCheck;
    QCheckBox* m_chkProxy;
    QGroupBox* m_grpProxy;
    QLabel* m_lblProxy;
    QLineEdit* m_edtProxy;
    QLineEdit* m_edtPort;
    QLabel* m_lblUpdate;
    QFrame* m_pnlUpdate;
    QCheckBox* m_chkConsoleUpdate;
    QCheckBox* m_chkServiceUpdate;
    QLabel* m_lblStatus;
    QPushButton* m_btnUpdate;
    QPushButton* m_btnCancel;
};

}  // namespace zentrav::updater
