#pragma once

#include <QWidget>
#include <memory>

#include "console/LocalService.h"

namespace Ui {
class LocalServicePanel;
}  // namespace Ui

namespace zentrav::console {

// The "サービス設定" panel (form ui/LocalServicePanel.ui): EdtServiceStatus
// and the four service buttons.
// Stop, create and delete run here (with their messages); the start button
// only asks the main window to close with the start-service reason.
// While the service is busy the panel is disabled and shows the wait cursor.
class LocalServicePanel : public QWidget {
    Q_OBJECT

public:
    LocalServicePanel(LocalService& service, QWidget* parent = nullptr);
    ~LocalServicePanel() override;

    // Remote servers show "running" with every button disabled.
    void ShowLocalState();
    void ShowRemoteServer();

signals:
    void startServiceRequested();

private:
    enum class Request { None, Stop, Create, Delete };

    void ShowState(const LocalServiceState& state, bool remote);
    void OnBusyChanged(bool busy);
    void OnStopClicked();
    void OnCreateClicked();
    void OnDeleteClicked();
    void ShowMessage(const QString& text, bool failure, const QString& detail = {});

    std::unique_ptr<Ui::LocalServicePanel> m_ui;
    LocalService& m_service;
    Request m_request = Request::None;
    bool m_waitCursor = false;
};

}  // namespace zentrav::console
