#include "console/GridKeys.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>

namespace zentrav::console {
namespace {

// Ctrl+Tab would otherwise reach the page control, which turns the page
// and leaves the focus on a grid that is no longer shown.
class CtrlTabLeaves final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (!tab || !key->modifiers().testFlag(Qt::ControlModifier))
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::ShortcutOverride) {
            // Ours, not a shortcut's.
            event->accept();
            return true;
        }
        const bool backwards = key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
        QKeyEvent plain(QEvent::KeyPress, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(watched, &plain);
        return true;
    }
};

}  // namespace

void LetTabLeave(QAbstractItemView& grid) {
    grid.setTabKeyNavigation(false);
    grid.installEventFilter(new CtrlTabLeaves(&grid));
}

}  // namespace zentrav::console
