#include "console/BusyIndicator.h"

#include <QApplication>

namespace zentrav::console {

BusyIndicator::BusyIndicator(QWidget& window) : QObject(&window), m_window(window) {}

BusyIndicator::~BusyIndicator() {
    if (m_depth > 0) QApplication::restoreOverrideCursor();
}

void BusyIndicator::Begin() {
    if (m_depth++ > 0) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->window() != &m_window) focus = m_window.focusWidget();
    m_focus = focus;
    m_window.setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    emit busyChanged(true);
}

void BusyIndicator::End() {
    if (m_depth == 0 || --m_depth > 0) return;
    m_window.setEnabled(true);
    if (m_focus != nullptr && m_focus->isVisible() && m_focus->isEnabled()) m_focus->setFocus();
    m_focus = nullptr;
    QApplication::restoreOverrideCursor();
    emit busyChanged(false);
}

}  // namespace zentrav::console
