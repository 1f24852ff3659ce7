#include "updater/UpdateWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "updater/DownloadDialog.h"
#include "updater/Widgets.h"

namespace zentrav::updater {
namespace {

QString Text(std::string_view text) { return ToQString(text); }

void SetCaption(QCheckBox* box, const QString& caption) {
    box->setText(caption);
    box->setAccessibleName(caption);
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, Text(AppTitle), message);
}

QString RefusalMessage(ReleaseRefusal refusal) {
    const QString nothing = QStringLiteral("プログラムは更新されません。");
    switch (refusal) {
        case ReleaseRefusal::BadPublicKey:
            return QStringLiteral("設定 PelnorPublicKey の値が Ed25519 の公開鍵ではありません。") + nothing;
        case ReleaseRefusal::SignatureMissing:
            return QStringLiteral(
                       "ダウンロードサイトからバージョンファイルの署名 (latest.txt.sig) "
                       "を取得できませんでした。") +
                   nothing;
        case ReleaseRefusal::SignatureInvalid:
            return QStringLiteral(
                       "バージョンファイル (latest.txt) の署名が正しくありません。"
                       "改ざんされたか、別の鍵で署名されています。") +
                   nothing;
        case ReleaseRefusal::DigestMissing:
            return QStringLiteral(
                       "署名されたバージョンファイルにプログラムのサイズまたはハッシュ値 (SHA-256) "
                       "がありません。") +
                   nothing;
        case ReleaseRefusal::None:
            break;
    }
    return {};
}

QString RunFailureMessage(const RunResult& result) {
    const QString name = Text(ProgramName(result.program));
    const QString unchanged = QStringLiteral("プログラムは更新されていません。");
    switch (result.outcome) {
        case RunOutcome::DownloadFailed:
            return name + QStringLiteral("のダウンロードに失敗しました。") + unchanged + QLatin1Char('\n') +
                   result.detail;
        case RunOutcome::VerifyFailed:
            switch (result.verifyError) {
                case VerifyError::BadPublishedSize:
                    return QStringLiteral("公開されている") + name +
                           QStringLiteral("のサイズが正しくありません。") + unchanged;
                case VerifyError::SizeMismatch:
                    return QStringLiteral("ダウンロードした") + name +
                           QStringLiteral("のサイズが公開されているサイズと一致しません。") + unchanged;
                case VerifyError::HashMismatch:
                case VerifyError::None:
                    break;
            }
            return QStringLiteral("ダウンロードした") + name +
                   QStringLiteral("のハッシュ値(SHA-256)が公開されている値と一致しません。") + unchanged;
        case RunOutcome::InstallFailed:
            return name + QStringLiteral("のインストールに失敗しました。元のプログラムに戻しました。\n") +
                   result.detail;
        case RunOutcome::Installed:
            break;
    }
    return {};
}

UpdateWindow::UpdateWindow(UpdateSession& session, const QString& siteName, Notifier notifier,
                           QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_notifier(std::move(notifier)),
      m_download(new DownloadDialog(session, this)),
      m_grpSite(Named(new QGroupBox(QStringLiteral("DownLoad Site"), this), QStringLiteral("GrpSite"),
                      QStringLiteral("DownLoad Site"))),
      m_lblSite(Named(new QLabel(siteName, this), QStringLiteral("LblSite"), siteName)),
      m_btnCheck(Named(new QPushButton(QStringLiteral("バージョンチェック"), this),
                       QStringLiteral("BtnCheck"), QStringLiteral("バージョンチェック"))),
      m_chkProxy(Named(new QCheckBox(QStringLiteral("Use Proxy"), this), QStringLiteral("ChkProxy"),
                       QStringLiteral("Use Proxy"))),
      m_grpProxy(Named(new QGroupBox(this), QStringLiteral("GrpProxy"), QStringLiteral("Proxy"))),
      m_lblProxy(Named(new QLabel(QStringLiteral("ServerName/Port"), this), QStringLiteral("LblProxy"),
                       QStringLiteral("ServerName/Port"))),
      m_edtProxy(Named(new QLineEdit(this), QStringLiteral("EdtProxy"), QStringLiteral("Proxy server name"))),
      m_edtPort(Named(new QLineEdit(this), QStringLiteral("EdtPort"), QStringLiteral("Proxy port"))),
      m_lblUpdate(Named(new QLabel(QStringLiteral("Program Update"), this), QStringLiteral("LblUpdate"),
                        QStringLiteral("Program Update"))),
      m_pnlUpdate(Named(new QFrame(this), QStringLiteral("PnlUpdate"), QStringLiteral("Program Update"))),
      m_chkConsoleUpdate(Named(new QCheckBox(Text(ConsoleUpdateCaption), this), QStringLiteral("ChkUpdate1"),
                               Text(ConsoleUpdateCaption))),
      m_chkServiceUpdate(Named(new QCheckBox(Text(ServiceUpdateCaption), this), QStringLiteral("ChkUpdate2"),
                               Text(ServiceUpdateCaption))),
      m_lblStatus(InformationLabel(new QLabel(this), QStringLiteral("LblStatus"))),
      m_btnUpdate(Named(new QPushButton(QStringLiteral("UpDate"), this), QStringLiteral("BtnUpdate"),
                        QStringLiteral("UpDate"))),
      m_btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("BtnCancel"),
                        QStringLiteral("Cancel"))) {
    // The form names stay as UI automation knows them, like the controls' names.
    setObjectName(QStringLiteral("TFrmUpdate"));
    setWindowTitle(Text(AppTitle));
    setAccessibleName(Text(AppTitle));

    m_lblSite->setTextFormat(Qt::PlainText);
    m_lblProxy->setBuddy(m_edtProxy);
    m_edtPort->setMaximumWidth(70);
    m_lblStatus->setAlignment(Qt::AlignCenter);
    m_lblStatus->hide();
    m_pnlUpdate->setFrameShape(QFrame::StyledPanel);

    auto* proxyLayout = new QHBoxLayout(m_grpProxy);
    proxyLayout->addWidget(m_lblProxy);
    proxyLayout->addWidget(m_edtProxy, 1);
    proxyLayout->addWidget(m_edtPort);
    auto* siteLayout = new QGridLayout(m_grpSite);
    siteLayout->addWidget(m_lblSite, 0, 0);
    siteLayout->addWidget(m_btnCheck, 0, 1);
    siteLayout->addWidget(m_chkProxy, 1, 0, 1, 2);
    siteLayout->addWidget(m_grpProxy, 2, 0, 1, 2);
    auto* panelLayout = new QVBoxLayout(m_pnlUpdate);
    panelLayout->addWidget(m_chkConsoleUpdate);
    panelLayout->addWidget(m_chkServiceUpdate);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_btnUpdate);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_grpSite);
    layout->addWidget(m_lblUpdate);
    layout->addWidget(m_pnlUpdate);
    layout->addWidget(m_lblStatus);
    layout->addLayout(buttons);
    setMinimumWidth(440);

    connect(m_chkProxy, &QCheckBox::toggled, this, &UpdateWindow::OnProxyToggled);
    connect(m_btnCheck, &QPushButton::clicked, this, &UpdateWindow::OnCheck);
    connect(m_btnUpdate, &QPushButton::clicked, this, &UpdateWindow::OnUpdate);
    connect(m_btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_session, &UpdateSession::CheckFinished, this, &UpdateWindow::OnCheckFinished);
    connect(&m_session, &UpdateSession::UpdateFinished, this, &UpdateWindow::OnUpdateFinished);

    const ProxyFields stored = m_session.StoredProxy();
    m_edtProxy->setText(stored.host);
    m_edtPort->setText(stored.port);
    m_chkProxy->setChecked(stored.use);
    OnProxyToggled(stored.use);

    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // Every way out restarts the console, which closed itself to let us run.
    m_session.StartConsole();
    event->accept();
}

void UpdateWindow::OnProxyToggled(bool on) {
    m_lblProxy->setEnabled(on);
    m_edtProxy->setEnabled(on);
    m_edtPort->setEnabled(on);
    ResetUpdateSection();
    SetCaption(m_chkConsoleUpdate, Text(ConsoleUpdateCaption));
    SetCaption(m_chkServiceUpdate, Text(ServiceUpdateCaption));
    m_lblStatus->hide();
}

void UpdateWindow::ResetUpdateSection() {
    for (QCheckBox* box : {m_chkConsoleUpdate, m_chkServiceUpdate}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    m_lblUpdate->setEnabled(false);
    m_pnlUpdate->setEnabled(false);
    m_btnUpdate->setEnabled(false);
}

void UpdateWindow::OnCheck() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_btnCheck->setEnabled(false);
    ResetUpdateSection();
    m_btnCancel->setEnabled(false);
    m_lblStatus->hide();
    m_session.StartCheck({m_chkProxy->isChecked(), m_edtProxy->text(), m_edtPort->text()});
}

void UpdateWindow::OnCheckFinished(const CheckResult& result, const QString& detail) {
    QApplication::restoreOverrideCursor();
    m_btnCancel->setEnabled(true);
    m_btnCheck->setEnabled(true);
    if (result.outcome != CheckOutcome::Offer) {
        ShowStatus(StatusText(result.outcome), detail);
        if (result.refusal != ReleaseRefusal::None) m_notifier(this, RefusalMessage(result.refusal));
        return;
    }
    m_lblUpdate->setEnabled(true);
    m_pnlUpdate->setEnabled(true);
    m_btnUpdate->setEnabled(true);
    for (auto [box, offer] :
         {std::pair{m_chkConsoleUpdate, &result.console}, std::pair{m_chkServiceUpdate, &result.service}}) {
        if (!offer->offered) continue;
        box->setEnabled(true);
        box->setChecked(true);
        SetCaption(box, QString::fromStdString(offer->caption));
    }
}

void UpdateWindow::OnUpdate() {
    const UpdateMode mode = ModeFromChoice(m_chkConsoleUpdate->isChecked(), m_chkServiceUpdate->isChecked());
    if (mode == UpdateMode::None) return;
    m_download->Run(mode);
}

void UpdateWindow::OnUpdateFinished(const RunResult& result) {
    if (result.outcome == RunOutcome::Installed) {
        ShowStatus(UpdatedText);
        m_btnUpdate->setEnabled(false);
        return;
    }
    ShowStatus(ErrorText, result.detail);
    m_notifier(this, RunFailureMessage(result));
}

void UpdateWindow::ShowStatus(std::string_view text, const QString& detail) {
    m_lblStatus->setToolTip(detail);
    m_lblStatus->show();
    // Announced once it is visible: screen readers ignore hidden labels.
    AnnounceText(m_lblStatus, Text(text));
}

}  // namespace zentrav::updater
