/*
 * Shows the progress of an update session in a dialog without a close box, and starts the update
 * one timer tick after the dialog appears. showEvent resets the labels, bars and flags, then
 * starts the timer. The first OnTick calls StartUpdate; Begin and Work then fill the bar and byte
 * text, and UpdateFinished sets m_done, so the next tick stops the timer and closes. While the
 * update has started and is not done, both closing and Escape are ignored.
 */
#include "updater/DownloadDialog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "ui_DownloadDialog.h"
#include "updater/Widgets.h"

namespace zentrav::updater {
namespace {

// QProgressBar takes int, so values above INT_MAX are clamped. For example, 3,000,000,000 becomes
// 2,147,483,647.
int BarValue(qint64 value) {
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

}  // namespace

// The window flags (no close box) are not part of a form: they are given here.
DownloadDialog::DownloadDialog(UpdateSession& session, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_ui(std::make_unique<Ui::DownloadDialog>()),
      m_session(session),
      m_timDownload(new QTimer(this)) {
    m_ui->setupUi(this);
    m_timDownload->setObjectName(QStringLiteral("TimDownload"));
    m_timDownload->setInterval(1000);

    connect(m_timDownload, &QTimer::timeout, this, &DownloadDialog::OnTick);
    connect(&m_session, &UpdateSession::Begin, this, &DownloadDialog::OnBegin);
    connect(&m_session, &UpdateSession::Work, this, &DownloadDialog::OnWork);
    connect(&m_session, &UpdateSession::DownloadStarted, this, [this](Program program) {
        AnnounceText(m_ui->LblDownload, ToQString(ProgramName(program)) + QStringLiteral(" Download"));
    });
    connect(&m_session, &UpdateSession::UpdateFinished, this, [this](const RunResult&) {
        m_done = true;
        SetAnimation(false);
    });
}

DownloadDialog::~DownloadDialog() = default;

// Only shows the dialog; the update itself starts on the first tick after showEvent.
void DownloadDialog::Run(UpdateMode mode) {
    m_mode = mode;
    m_done = false;
    show();
}

void DownloadDialog::SetTickInterval(int milliseconds) { m_timDownload->setInterval(milliseconds); }

QString DownloadDialog::ByteText() const { return m_ui->lbl_byte->text(); }
QString DownloadDialog::DownloadText() const { return m_ui->LblDownload->text(); }

void DownloadDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_ui->lbl_byte->setText(ToQString(InitialProgressText));
    // Stays busy until OnBegin gives the total.
    m_ui->PrgBar->setRange(0, 0);
    m_total = 0;
    m_ui->BtnCancel->setEnabled(false);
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
    // Escape arrives here, so it follows the same rule as closeEvent.
    if (!m_started || m_done) QDialog::reject();
}

void DownloadDialog::OnTick() {
    if (!m_started) {
        m_started = true;
        // A refused start counts as done, so the next tick stops the timer and closes the dialog.
        if (!m_session.StartUpdate(m_mode)) m_done = true;
    } else if (m_done) {
        m_timDownload->stop();
        close();
    }
}

void DownloadDialog::OnBegin(qint64 total) {
    m_total = total;
    // A total of 0, meaning the site gave no length, leaves the range at 0..0, so the bar stays
    // busy. The text still gets the unclamped total.
    m_ui->PrgBar->setRange(0, BarValue(total));
    m_ui->PrgBar->setValue(0);
    m_ui->lbl_byte->setText(QString::fromStdString(ProgressText(0, total)));
}

void DownloadDialog::OnWork(qint64 count) {
    m_ui->PrgBar->setValue(BarValue(count));
    m_ui->lbl_byte->setText(QString::fromStdString(ProgressText(count, m_total)));
}

void DownloadDialog::SetAnimation(bool on) {
    // A busy bar (range 0..0) moves by itself in every style.
    m_ui->AniDownload->setRange(0, on ? 0 : 1);
    m_ui->AniDownload->setValue(0);
}

}  // namespace zentrav::updater
