/*
 * Shows the local service's state in a coloured status field and enables the four service buttons
 * to match it. Stop, create and delete clicks record which request is pending in m_request and
 * then call the service, which answers later with a finished signal. Each finished handler acts
 * only when m_request matches, then clears it, refreshes the state and opens a message box. The
 * start button only re-emits startServiceRequested. busyChanged disables the whole panel and
 * pushes or pops an application wait cursor, and the destructor pops it if one is still pushed.
 */
#include "console/LocalServicePanel.h"

#include <QApplication>
#include <QMessageBox>

#include "ui_LocalServicePanel.h"

namespace zentrav::console {
namespace {

// How one state looks: the status text, the field's background colour, and whether the start,
// stop, create and remove buttons are enabled, in that order.
struct StateLook {
    QString text;
    QColor colour;
    bool start, stop, create, remove;
};

// Three cases. Not installed enables only create. Installed but not running (value -1) shows red
// and enables start and remove. Any value above 0 counts as running and enables stop and remove.
StateLook LookOf(const LocalServiceState& state) {
    if (!state.IsInstalled())
        return {QStringLiteral(" Service Not Install."), QColor(Qt::yellow), false, false, true, false};
    if (!state.IsRunning())
        return {QStringLiteral(" Service Stop."), QColor(Qt::red), true, false, false, true};
    return {QStringLiteral(" Service Running."), QColor(Qt::cyan), false, true, false, true};  // aqua
}

}  // namespace

LocalServicePanel::LocalServicePanel(LocalService& service, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::LocalServicePanel>()), m_service(service) {
    // The main window's "サービス設定" group frames the panel.
    m_ui->setupUi(this);
    // The panel never calls m_service.Start; the click is only forwarded to whoever listens to
    // startServiceRequested.
    connect(m_ui->BtnServiceStart, &QPushButton::clicked, this, &LocalServicePanel::startServiceRequested);
    connect(m_ui->BtnServiceStop, &QPushButton::clicked, this, &LocalServicePanel::OnStopClicked);
    connect(m_ui->BtnServiceCre, &QPushButton::clicked, this, &LocalServicePanel::OnCreateClicked);
    connect(m_ui->BtnServiceDel, &QPushButton::clicked, this, &LocalServicePanel::OnDeleteClicked);
    connect(&m_service, &LocalService::busyChanged, this, &LocalServicePanel::OnBusyChanged);

    // Only answers to this panel's own requests show messages: the main
    // window stops the service at start-up through the same object.
    connect(&m_service, &LocalService::stopFinished, this, [this](bool stopped, const QString& detail) {
        if (m_request != Request::Stop) return;
        // Cleared before anything else so that a later finished signal without a new click of this
        // panel is ignored.
        m_request = Request::None;
        ShowLocalState();
        // A successful stop shows no message, only the refreshed state.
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

    // The initial busy state is applied too, because the service may already be working when the
    // panel is built, for example on a stop the main window started.
    ShowLocalState();
    OnBusyChanged(m_service.IsBusy());
}

LocalServicePanel::~LocalServicePanel() {
    // Qt override cursors stack, so a panel destroyed while busy would otherwise leave the wait
    // cursor on for the whole application.
    if (m_waitCursor) QApplication::restoreOverrideCursor();
}

void LocalServicePanel::ShowLocalState() { ShowState(m_service.QueryState(), false); }

// A value of 1 is above 0, so LookOf picks the running look; remote=true then disables all four
// buttons.
void LocalServicePanel::ShowRemoteServer() { ShowState(LocalServiceState{1}, true); }

void LocalServicePanel::ShowState(const LocalServiceState& state, bool remote) {
    const StateLook look = LookOf(state);
    m_ui->EdtServiceStatus->setText(look.text);
    QPalette palette = m_ui->EdtServiceStatus->palette();
    // Base is the field's background; the text is forced to black so it stays readable on yellow,
    // red and cyan.
    palette.setColor(QPalette::Base, look.colour);
    palette.setColor(QPalette::Text, Qt::black);
    m_ui->EdtServiceStatus->setPalette(palette);
    m_ui->BtnServiceStart->setEnabled(!remote && look.start);
    m_ui->BtnServiceStop->setEnabled(!remote && look.stop);
    m_ui->BtnServiceCre->setEnabled(!remote && look.create);
    m_ui->BtnServiceDel->setEnabled(!remote && look.remove);
}

void LocalServicePanel::OnBusyChanged(bool busy) {
    // The enabled state is set on every call, but the cursor only changes on a real transition:
    // two busy=true calls in a row would otherwise push two cursors that one restore could not
    // undo.
    setEnabled(!busy);
    if (busy == m_waitCursor) return;
    m_waitCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void LocalServicePanel::OnStopClicked() {
    // When the service is no longer running, the display is only refreshed; m_request stays unset,
    // so no message appears.
    if (!m_service.QueryState().IsRunning()) {
        ShowLocalState();
        return;
    }
    m_request = Request::Stop;
    m_service.Stop();
}

void LocalServicePanel::OnCreateClicked() {
    // The request is recorded before the call, so even a finished signal emitted during Install is
    // recognised as this panel's.
    m_request = Request::Create;
    m_service.Install();
}

void LocalServicePanel::OnDeleteClicked() {
    m_request = Request::Delete;
    m_service.Remove();
}

void LocalServicePanel::ShowMessage(const QString& text, bool failure, const QString& detail) {
    // Parented to the top-level window. open() shows the box window-modal and returns at once, and
    // WA_DeleteOnClose frees it when it closes.
    auto* box = new QMessageBox(failure ? QMessageBox::Warning : QMessageBox::Information,
                                QApplication::applicationDisplayName(), text, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("MsgBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The detail goes into the informative text only when there is one.
    if (!detail.isEmpty()) box->setInformativeText(detail);
    box->open();
}

}  // namespace zentrav::console
