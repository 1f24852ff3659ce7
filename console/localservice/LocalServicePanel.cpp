#include "console/LocalServicePanel.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace zentrav::console {
namespace {

struct StateLook {
    QString text;
    QColor colour;
    bool start, stop, create, remove;
};

StateLook LookOf(const LocalServiceState& state) {
    if (!state.IsInstalled())
        return {QStringLiteral(" Service Not Install."), QColor(Qt::yellow), false, false, true, false};
    if (!state.IsRunning())
        return {QStringLiteral(" Service Stop."), QColor(Qt::red), true, false, false, true};
    return {QStringLiteral(" Service Running."), QColor(Qt::cyan), false, true, false, true};  // aqua
}

QPushButton* MakeButton(const QString& objectName, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(caption);
    return button;
}

}  // namespace

LocalServicePanel::LocalServicePanel(LocalService& service, QWidget* parent)
    : QWidget(parent), m_service(service) {
    setObjectName(QStringLiteral("PnlService"));
    // The main window's "サービス設定" group frames the panel.
    m_status = new QLineEdit(this);
    m_status->setObjectName(QStringLiteral("EdtServiceStatus"));
    m_status->setAccessibleName(QStringLiteral("サービスの状態"));
    m_status->setReadOnly(true);
    m_status->setFocusPolicy(Qt::NoFocus);
    m_start = MakeButton(QStringLiteral("BtnServiceStart"), QStringLiteral("サービスの起動"), this);
    m_stop = MakeButton(QStringLiteral("BtnServiceStop"), QStringLiteral("サービスの停止"), this);
    m_create = MakeButton(QStringLiteral("BtnServiceCre"), QStringLiteral("サービスの作成"), this);
    m_remove = MakeButton(QStringLiteral("BtnServiceDel"), QStringLiteral("サービスの削除"), this);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_status, 0, 0, 1, 2);
    grid->addWidget(m_start, 1, 0);
    grid->addWidget(m_stop, 1, 1);
    grid->addWidget(m_create, 2, 0);
    grid->addWidget(m_remove, 2, 1);

    connect(m_start, &QPushButton::clicked, this, &LocalServicePanel::startServiceRequested);
    connect(m_stop, &QPushButton::clicked, this, &LocalServicePanel::OnStopClicked);
    connect(m_create, &QPushButton::clicked, this, &LocalServicePanel::OnCreateClicked);
    connect(m_remove, &QPushButton::clicked, this, &LocalServicePanel::OnDeleteClicked);
    connect(&m_service, &LocalService::busyChanged, this, &LocalServicePanel::OnBusyChanged);

    // Only answers to this panel's own requests show messages: the main
    // window stops the service at start-up through the same object.
    connect(&m_service, &LocalService::stopFinished, this, [this](bool stopped, const QString& detail) {
        if (m_request != Request::Stop) return;
        m_request = Request::None;
        ShowLocalState();
        if (!stopped) ShowMessage(QStringLiteral("サービスを停止することができませんでした。"), true, detail);
    });
    connect(&m_service, &LocalService::installFinished, this, [this](bool ok, const QString& detail) {
        if (m_request != Request::Create) return;
        m_request = Request::None;
        ShowLocalState();
        if (ok)
            ShowMessage(QStringLiteral("サービスを作成いたしました。"), false);
        else
            ShowMessage(QStringLiteral("サービスの作成に失敗しました。"), true, detail);
    });
    connect(&m_service, &LocalService::removeFinished, this, [this](bool ok, const QString& detail) {
        if (m_request != Request::Delete) return;
        m_request = Request::None;
        ShowLocalState();
        if (ok)
            ShowMessage(QStringLiteral("サービスを削除いたしました。"), false);
        else
            ShowMessage(QStringLiteral("サービスの削除に失敗しました。"), true, detail);
    });

    ShowLocalState();
    OnBusyChanged(m_service.IsBusy());
}

LocalServicePanel::~LocalServicePanel() {
    if (m_waitCursor) QApplication::restoreOverrideCursor();
}

void LocalServicePanel::ShowLocalState() { ShowState(m_service.QueryState(), false); }

void LocalServicePanel::ShowRemoteServer() { ShowState(LocalServiceState{1}, true); }

void LocalServicePanel::ShowState(const LocalServiceState& state, bool remote) {
    const StateLook look = LookOf(state);
    m_status->setText(look.text);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::Base, look.colour);
    palette.setColor(QPalette::Text, Qt::black);
    m_status->setPalette(palette);
    m_start->setEnabled(!remote && look.start);
    m_stop->setEnabled(!remote && look.stop);
    m_create->setEnabled(!remote && look.create);
    m_remove->setEnabled(!remote && look.remove);
}

void LocalServicePanel::OnBusyChanged(bool busy) {
    setEnabled(!busy);
    if (busy == m_waitCursor) return;
    m_waitCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void LocalServicePanel::OnStopClicked() {
    if (!m_service.QueryState().IsRunning()) {
        ShowLocalState();
        return;
    }
    m_request = Request::Stop;
    m_service.Stop();
}

void LocalServicePanel::OnCreateClicked() {
    m_request = Request::Create;
    m_service.Install();
}

void LocalServicePanel::OnDeleteClicked() {
    m_request = Request::Delete;
    m_service.Remove();
}

void LocalServicePanel::ShowMessage(const QString& text, bool failure, const QString& detail) {
    auto* box = new QMessageBox(failure ? QMessageBox::Warning : QMessageBox::Information,
                                QApplication::applicationDisplayName(), text, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("MsgBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!detail.isEmpty()) box->setInformativeText(detail);
    box->open();
}

}  // namespace zentrav::console
