#include "console/BusyIndicator.h"

#include <QApplication>

namespace zentrav::console {

BusyIndicator::BusyIndicator(QWidget& window) : QObject(&window), m_window(window) {}

BusyIndicator::~BusyIndicator() {
    if (m_depth > 0) QApplication::restoreOverrideCursor();
}

void BusyIndicator::Begin() {
    if (m_depth++ > 0) return;
    m_window.setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    emit busyChanged(true);
}

void BusyIndicator::End() {
    if (m_depth == 0 || --m_depth > 0) return;
    m_window.setEnabled(true);
    QApplication::restoreOverrideCursor();
    emit busyChanged(false);
}

}  // namespace zentrav::console
