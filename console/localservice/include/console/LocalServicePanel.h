#pragma once

#include <QWidget>

#include "console/LocalService.h"

class QLineEdit;
class QPushButton;

namespace zentrav::console {

// The "サービス設定" panel: EdtServiceStatus and the four service buttons.
// Stop, create and delete run here (with their messages); the start button
// only asks the main window to close with the start-service reason.
class LocalServicePanel : public QWidget {
    Q_OBJECT

public:
    LocalServicePanel(LocalService& service, QWidget* parent = nullptr);

    // Remote servers show "running" with every button disabled.
    void ShowLocalState();
    void ShowRemoteServer();

signals:
    void startServiceRequested();

private:
    LocalService& service_;
    QLineEdit* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace zentrav::console
