/*
 * Main update window. The Check button calls UpdateSession::StartCheck with the proxy fields.
 * CheckFinished either shows a status, plus a refusal message where there is one, or enables the
 * offered programs. The Update button passes the chosen mode to the download dialog.
 * UpdateFinished shows the outcome and sends any failure text to the notifier callback. Closing
 * the window by any path starts the console again.
 */
#include "updater/UpdateWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>

#include "ui_UpdateWindow.h"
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

// Critical message box titled with the application title.
void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox::critical(parent, Text(AppTitle), message);
}

// Each refusal text ends with the shared sentence stating that the program will not be updated;
// None gives an empty string.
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

// Builds the message from the program name and the outcome; download and install failures add the
// detail on a new line. A verify failure with HashMismatch, or with no verify error, gets the hash
// message. Installed gives an empty string.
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
            // The text states that the original program was restored, matching the rollback in
            // InstallAll.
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
      m_ui(std::make_unique<Ui::UpdateWindow>()),
      m_session(session),
      m_notifier(std::move(notifier)),
      m_download(new DownloadDialog(session, this)) {
    m_ui->setupUi(this);
    // The title carries the version: Versions.h holds it for the message boxes too.
    setWindowTitle(Text(AppTitle));
    setAccessibleName(Text(AppTitle));
    m_ui->LblSite->setText(siteName);
    m_ui->LblSite->setAccessibleName(siteName);

    connect(m_ui->ChkProxy, &QCheckBox::toggled, this, &UpdateWindow::OnProxyToggled);
    connect(m_ui->BtnCheck, &QPushButton::clicked, this, &UpdateWindow::OnCheck);
    connect(m_ui->BtnUpdate, &QPushButton::clicked, this, &UpdateWindow::OnUpdate);
    connect(m_ui->BtnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(&m_session, &UpdateSession::CheckFinished, this, &UpdateWindow::OnCheckFinished);
    connect(&m_session, &UpdateSession::UpdateFinished, this, &UpdateWindow::OnUpdateFinished);

    // Fills the proxy fields from the license setting. OnProxyToggled then syncs their enabled
    // state and sets the default captions.
    const ProxyFields stored = m_session.StoredProxy();
    m_ui->EdtProxy->setText(stored.host);
    m_ui->EdtPort->setText(stored.port);
    m_ui->ChkProxy->setChecked(stored.use);
    OnProxyToggled(stored.use);

    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // Every way out restarts the console, which closed itself to let us run.
    m_session.StartConsole();
    event->accept();
}

// Any proxy change clears a previous offer, because that offer came from a check under other
// settings. It also restores the default captions and hides the status.
void UpdateWindow::OnProxyToggled(bool on) {
    m_ui->LblProxy->setEnabled(on);
    m_ui->EdtProxy->setEnabled(on);
    m_ui->EdtPort->setEnabled(on);
    ResetUpdateSection();
    SetCaption(m_ui->ChkUpdate1, Text(ConsoleUpdateCaption));
    SetCaption(m_ui->ChkUpdate2, Text(ServiceUpdateCaption));
    m_ui->LblStatus->hide();
}

void UpdateWindow::ResetUpdateSection() {
    for (QCheckBox* box : {m_ui->ChkUpdate1, m_ui->ChkUpdate2}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
    m_ui->LblUpdate->setEnabled(false);
    m_ui->PnlUpdate->setEnabled(false);
    m_ui->BtnUpdate->setEnabled(false);
}

void UpdateWindow::OnCheck() {
    // The wait cursor is restored in OnCheckFinished; Check and Cancel stay disabled until then.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_ui->BtnCheck->setEnabled(false);
    ResetUpdateSection();
    m_ui->BtnCancel->setEnabled(false);
    m_ui->LblStatus->hide();
    m_session.StartCheck({m_ui->ChkProxy->isChecked(), m_ui->EdtProxy->text(), m_ui->EdtPort->text()});
}

void UpdateWindow::OnCheckFinished(const CheckResult& result, const QString& detail) {
    QApplication::restoreOverrideCursor();
    m_ui->BtnCancel->setEnabled(true);
    m_ui->BtnCheck->setEnabled(true);
    // Outcomes other than an offer show only a status; a signature refusal also sends a message
    // through the notifier.
    if (result.outcome != CheckOutcome::Offer) {
        ShowStatus(StatusText(result.outcome), detail);
        if (result.refusal != ReleaseRefusal::None) m_notifier(this, RefusalMessage(result.refusal));
        return;
    }
    m_ui->LblUpdate->setEnabled(true);
    m_ui->PnlUpdate->setEnabled(true);
    m_ui->BtnUpdate->setEnabled(true);
    // Only offered programs are enabled, and each starts checked with the caption from the result.
    for (auto [box, offer] :
         {std::pair{m_ui->ChkUpdate1, &result.console}, std::pair{m_ui->ChkUpdate2, &result.service}}) {
        if (!offer->offered) continue;
        box->setEnabled(true);
        box->setChecked(true);
        SetCaption(box, QString::fromStdString(offer->caption));
    }
}

void UpdateWindow::OnUpdate() {
    const UpdateMode mode = ModeFromChoice(m_ui->ChkUpdate1->isChecked(), m_ui->ChkUpdate2->isChecked());
    // Nothing happens when both boxes are unchecked.
    if (mode == UpdateMode::None) return;
    m_download->Run(mode);
}

void UpdateWindow::OnUpdateFinished(const RunResult& result) {
    if (result.outcome == RunOutcome::Installed) {
        ShowStatus(UpdatedText);
        // After an install, the session needs a new check, so Update stays disabled.
        m_ui->BtnUpdate->setEnabled(false);
        return;
    }
    // The detail goes into the status tooltip, while the notifier shows the full message.
    ShowStatus(ErrorText, result.detail);
    m_notifier(this, RunFailureMessage(result));
}

void UpdateWindow::ShowStatus(std::string_view text, const QString& detail) {
    // An empty detail clears any tooltip left from an earlier status.
    m_ui->LblStatus->setToolTip(detail);
    m_ui->LblStatus->show();
    // Announced once it is visible: screen readers ignore hidden labels.
    AnnounceText(m_ui->LblStatus, Text(text));
}

}  // namespace zentrav::updater
