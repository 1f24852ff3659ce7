/*
 * Modal progress dialog for an update run. Run stores the mode and shows the dialog; showEvent
 * resets the display and starts a timer. The timer's first tick calls UpdateSession::StartUpdate,
 * so the update begins only after the dialog is on screen. The session's Begin and Work signals
 * drive the progress bar and byte text, UpdateFinished marks the run done, and the next tick
 * closes the dialog. While a run is under way, both closing and Escape are refused.
 */
#include "TFrmDownload.h"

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

#include "Widgets.h"

namespace zentrav::updater {
namespace {

// QProgressBar takes int, so values are clamped to INT_MAX; e.g. 3,000,000,000 bytes shows as
// 2,147,483,647. Total and count are clamped alike, so the bar reads full once the count passes
// that value.
int BarValue(qint64 value) {
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

}  // namespace

TFrmDownload::TFrmDownload(UpdateSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_session(session),
      m_aniDownload(Named(new QProgressBar(this), QStringLiteral("AniDownload"), QStringLiteral("Download"))),
      m_prgBar(Named(new QProgressBar(this), QStringLiteral("PrgBar"), QStringLiteral("Progress"))),
      m_lblDownload(Named(new QLabel(this), QStringLiteral("LblDownload"), QStringLiteral("Download"))),
      m_lblByte(Named(new QLabel(this), QStringLiteral("lbl_byte"), QStringLiteral("Bytes retrieved"))),
      m_btnCancel(Named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("BtnCancel"),
                        QStringLiteral("Cancel"))),
      m_timDownload(new QTimer(this)) {
    setObjectName(QStringLiteral("TFrmDownload"));
    setWindowTitle(QStringLiteral("Update"));
    setAccessibleName(QStringLiteral("Update"));
    setWindowModality(Qt::ApplicationModal);

    m_aniDownload->setTextVisible(false);
    m_aniDownload->setMaximumHeight(12);
    m_lblDownload->setTextFormat(Qt::PlainText);
    m_lblByte->setTextFormat(Qt::PlainText);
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

    connect(m_timDownload, &QTimer::timeout, this, &TFrmDownload::OnTick);
    connect(&m_session, &UpdateSession::Begin, this, &TFrmDownload::OnBegin);
    connect(&m_session, &UpdateSession::Work, this, &TFrmDownload::OnWork);
    connect(&m_session, &UpdateSession::DownloadStarted, this, [this](Program program) {
        m_lblDownload->setText(ToQString(ProgramName(program)) + QStringLiteral(" Download"));
    });
    connect(&m_session, &UpdateSession::UpdateFinished, this, [this](const RunResult&) {
        m_done = true;
        // This only stops the busy bar; the dialog closes on the following timer tick.
        SetAnimation(false);
    });
}

void TFrmDownload::Run(UpdateMode mode) {
    m_mode = mode;
    m_done = false;
    show();
}

void TFrmDownload::SetTickInterval(int milliseconds) { m_timDownload->setInterval(milliseconds); }

QString TFrmDownload::ByteText() const { return m_lblByte->text(); }
QString TFrmDownload::DownloadText() const { return m_lblDownload->text(); }

void TFrmDownload::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_lblByte->setText(ToQString(InitialProgressText));
    // Range 0..0 keeps the bar busy until OnBegin supplies a total.
    m_prgBar->setRange(0, 0);
    m_total = 0;
    m_btnCancel->setEnabled(false);
    m_started = false;
    m_timDownload->start();
    SetAnimation(true);
}

void TFrmDownload::closeEvent(QCloseEvent* event) {
    // Blocks the window's close button while an update runs; before the first tick or after
    // UpdateFinished, the dialog closes normally.
    if (m_started && !m_done)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TFrmDownload::reject() {
    // Escape likewise does nothing during a run.
    if (!m_started || m_done) QDialog::reject();
}

void TFrmDownload::OnTick() {
    if (!m_started) {
        m_started = true;
        // A refused start leaves nothing to wait for, so setting m_done lets the next tick close
        // the dialog.
        if (!m_session.StartUpdate(m_mode)) m_done = true;
    } else if (m_done) {
        m_timDownload->stop();
        close();
    }
}

void TFrmDownload::OnBegin(qint64 total) {
    m_total = total;
    // A total of 0, given when no length is known, leaves the range at 0..0 and the bar busy.
    m_prgBar->setRange(0, BarValue(total));
    m_prgBar->setValue(0);
    m_lblByte->setText(QString::fromStdString(ProgressText(0, total)));
}

void TFrmDownload::OnWork(qint64 count) {
    m_prgBar->setValue(BarValue(count));
    m_lblByte->setText(QString::fromStdString(ProgressText(count, m_total)));
}

void TFrmDownload::SetAnimation(bool on) {
    // A busy bar (range 0..0) moves by itself in every style.
    m_aniDownload->setRange(0, on ? 0 : 1);
    m_aniDownload->setValue(0);
}

}  // namespace zentrav::updater
