/*
 * Draws the product picture and shows it in two fixed-size windows: a splash screen that holds a
 * wait cursor while it is visible, and a modal version dialog that closes on a click. Both windows
 * are centred on the primary screen and titled with ApplicationTitle.
 */
#include "console/ProductWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "console/Prompter.h"
#include "core/ProductVersion.h"
#include "ui_SplashWindow.h"
#include "ui_VersionWindow.h"

namespace zentrav::console {
namespace {

// Size of the picture and of both windows, which are fixed to it.
constexpr QSize kPictureSize(480, 270);

void CentreOnScreen(QWidget& window) {
    // Moves the window's centre onto the centre of the available area; with no primary screen the
    // window stays where it is. Call this after the size is fixed.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

}  // namespace

QPixmap ProductPicture(const QSize& size, const QString& note) {
    QPixmap picture(size);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, size.height());
    background.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    background.setColorAt(1, QColor(0x0b, 0x1f, 0x33));
    painter.fillRect(picture.rect(), background);

    // A disk drawn as three stacked platters: what the product looks after.
    const QRectF disk(32, 70, 96, 36);
    // The platters are drawn from bottom to top so the lighter top one is painted last; 26-pixel
    // steps under 36-pixel ellipses make each overlap the next by 10 pixels, at y 122, 96 and 70.
    for (int i = 2; i >= 0; --i) {
        const QRectF platter = disk.translated(0, i * 26);
        painter.setPen(QPen(QColor(0xe0, 0xe8, 0xf0), 2));
        painter.setBrush(i == 0 ? QColor(0x6f, 0xb3, 0xe0) : QColor(0x3d, 0x7e, 0xb0));
        painter.drawEllipse(platter);
    }

    painter.setPen(Qt::white);
    QFont title = painter.font();
    title.setPixelSize(30);
    title.setBold(true);
    painter.setFont(title);
    // Text boxes start at x 150, to the right of the disk, and keep 15 pixels clear on the right,
    // which makes them 315 wide at the 480-pixel size.
    painter.drawText(QRectF(150, 60, size.width() - 165, 40), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Zentrav"));
    // Each font copies the painter's current one, so the subtitle starts bold and has bold
    // cleared, and the small font inherits that.
    QFont subtitle = painter.font();
    subtitle.setPixelSize(18);
    subtitle.setBold(false);
    painter.setFont(subtitle);
    painter.drawText(QRectF(150, 100, size.width() - 165, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Advanced Server"));
    painter.drawText(
        QRectF(150, 130, size.width() - 165, 28), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("Version ") +
            QString::fromUtf8(ProductVersion.data(), static_cast<qsizetype>(ProductVersion.size())));
    QFont small = painter.font();
    small.setPixelSize(14);
    painter.setFont(small);
    painter.setPen(QColor(0xc8, 0xd8, 0xe8));
    // The note sits in the bottom strip; at a height of 270 it spans y 226 to 254.
    painter.drawText(QRectF(20, size.height() - 44, size.width() - 40, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     note);
    return picture;
}

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_ui(std::make_unique<Ui::SplashWindow>()) {
    m_ui->setupUi(this);
    setWindowTitle(ApplicationTitle());
    setFixedSize(kPictureSize);
    m_ui->ImgSplash->setPixmap(ProductPicture(kPictureSize, QStringLiteral("起動しています…")));
    CentreOnScreen(*this);
}

SplashWindow::~SplashWindow() {
    // Pops the wait cursor if it is still pushed when the window goes away.
    if (m_cursorSet) QApplication::restoreOverrideCursor();
}

void SplashWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Override cursors stack, so the flag allows one push per showing and one matching pop, in
    // hideEvent or in the destructor.
    if (!m_cursorSet) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursorSet = true;
    }
}

void SplashWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_cursorSet) {
        QApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
}

VersionWindow::VersionWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_ui(std::make_unique<Ui::VersionWindow>()) {
    m_ui->setupUi(this);
    setWindowTitle(ApplicationTitle());
    setFixedSize(kPictureSize);
    setModal(true);
    m_ui->ImgVersion->setPixmap(ProductPicture(kPictureSize, QStringLiteral("クリックすると閉じます")));
    m_ui->ImgVersion->installEventFilter(this);
    CentreOnScreen(*this);
}

VersionWindow::~VersionWindow() = default;

bool VersionWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only a button release over the picture closes the dialog as accepted, and that event is
    // consumed; other events go on to QDialog.
    if (watched == m_ui->ImgVersion && event->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace zentrav::console
