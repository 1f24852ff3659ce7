#include "updater/DownloadDialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "updater/Widgets.h"

namespace zentrav::updater {
namespace {

int BarValue(qint64 value) {
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

}  // namespace

DownloadDialog::DownloadDialog(UpdateSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_session(session),
      m_aniDownload(Named(new QProgressBar(this), QStringLiteral("AniDownload"), QStringLiteral("Download"))),
      m_prgBar(Named(new QProgressBar(this), QStringLiteral("PrgBar"), QStringLiteral("Progress"))),
      m_lblDownload(InformationLabel(new QLabel(this), QStringLiteral("LblDownload"))),
      m_lblByte(InformationLabel(new QLabel(this), QStringLiteral("lbl_byte"))),
      m_btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("BtnCancel"),
                        QStringLiteral("Cancel"))),
      m_timDownload(new QTimer(this)) {
    // The form name stays as UI automation knows it, like the controls' names.
    setObjectName(QStringLiteral("TFrmDownload"));
    setWindowTitle(QStringLiteral("Update"));
    setAccessibleName(QStringLiteral("Update"));
    setWindowModality(Qt::ApplicationModal);

    m_aniDownload->setTextVisible(false);
    m_aniDownload->setMaximumHeight(12);
    m_lblByte->setText(ToQString(InitialProgressText));
    m_btnCancel->setEnabled(false);
    m_timDownload->setObjectName(QStringLiteral("TimDownload"));
    m_timDownload->setInterval(1000);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_aniDownload);
    layout->addWidget(m_lblDownload);
    layout->addWidget(m_prgBar);
    layout->addWidget(m_lblByte);
    layout->addWidget(m_btnCancel, 0, Qt::AlignRight);
    setMinimumWidth(360);

    connect(m_timDownload, &QTimer::timeout, this, &DownloadDialog::OnTick);
    connect(&m_session, &UpdateSession::Begin, this, &DownloadDialog::OnBegin);
    connect(&m_session, &UpdateSession::Work, this, &DownloadDialog::OnWork);
    connect(&m_session, &UpdateSession::DownloadStarted, this, [this](Program program) {
        AnnounceText(m_lblDownload, ToQString(ProgramName(program)) + QStringLiteral(" Download"));
    });
    connect(&m_session, &UpdateSession::UpdateFinished, this, [this](const RunResult&) {
        m_done = true;
        SetAnimation(false);
    });
}

void DownloadDialog::Run(UpdateMode mode) {
    m_mode = mode;
    m_done = false;
    show();
}

void DownloadDialog::SetTickInterval(int milliseconds) { m_timDownload->setInterval(milliseconds); }

QString DownloadDialog::ByteText() const { return m_lblByte->text(); }
QString DownloadDialog::DownloadText() const { return m_lblDownload->text(); }

void DownloadDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_lblByte->setText(ToQString(InitialProgressText));
    m_prgBar->setRange(0, 0);
    m_total = 0;
    m_btnCancel->setEnabled(false);
    m_started = false;
    m_timDownload->start();
    SetAnimation(true);
}

void DownloadDialog::closeEvent(QCloseEvent* event) {
    if (m_started && !m_done)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void DownloadDialog::reject() {
    if (!m_started || m_done) QDialog::reject();
}

void DownloadDialog::OnTick() {
    if (!m_started) {
        m_started = true;
        if (!m_session.StartUpdate(m_mode)) m_done = true;
    } else if (m_done) {
        m_timDownload->stop();
        close();
    }
}

void DownloadDialog::OnBegin(qint64 total) {
    m_total = total;
    m_prgBar->setRange(0, BarValue(total));
    m_prgBar->setValue(0);
    m_lblByte->setText(QString::fromStdString(ProgressText(0, total)));
}

void DownloadDialog::OnWork(qint64 count) {
    m_prgBar->setValue(BarValue(count));
    m_lblByte->setText(QString::fromStdString(ProgressText(count, m_total)));
}

void DownloadDialog::SetAnimation(bool on) {
    // A busy bar (range 0..0) moves by itself in every style.
    m_aniDownload->setRange(0, on ? 0 : 1);
    m_aniDownload->setValue(0);
}

}  // namespace zentrav::updater
