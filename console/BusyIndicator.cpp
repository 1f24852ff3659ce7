/*
 * Marks one window as busy during background work. Begin and End nest by depth, so only the
 * outermost pair disables the window, sets the wait cursor, saves and restores focus and emits
 * busyChanged. BeginWithProgress also creates a WorkTicket and a child progress dialog that
 * appears only after ProgressShowDelayMs. The ticket's progress callback hands Step calls to that
 * dialog through background::DeliverTo. EndWithProgress finds the dialog by its ticket, removes it
 * and reports whether the job was cancelled. The cancel button, Escape and the dialog's
 * destruction all cancel through the ticket.
 */
#include "console/BusyIndicator.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "console/Prompter.h"

namespace zentrav::console {

namespace {

// A child window of the busy window that stays usable while that window is
// disabled. Its destruction (with the window) cancels the job.
class ProgressDialog : public QDialog {
public:
    ProgressDialog(QWidget& window, const ProgressLook& look, std::shared_ptr<WorkTicket> ticket)
        : QDialog(&window), m_ticket(std::move(ticket)), m_cancellingText(look.cancellingText) {
        setObjectName(look.dialogName);
        setWindowTitle(ApplicationTitle());
        setAccessibleName(look.accessibleName);
        auto* layout = new QVBoxLayout(this);
        m_label = new QLabel(look.text, this);
        m_label->setObjectName(look.labelName);
        m_label->setMinimumWidth(360);
        m_label->setWordWrap(true);
        layout->addWidget(m_label);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(look.barName);
        m_bar->setAccessibleName(look.barAccessibleName);
        // With more than one step the bar runs from 0 to steps. Otherwise the range 0..0 makes Qt
        // show a busy bar with no value; for example, steps = 1 gives a busy bar.
        m_bar->setRange(0, look.steps > 1 ? look.steps : 0);
        layout->addWidget(m_bar);
        m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
        m_cancel->setObjectName(look.cancelName);
        m_cancel->setAccessibleName(QStringLiteral("キャンセル"));
        layout->addWidget(m_cancel, 0, Qt::AlignRight);
        // Escape and the close button cancel as the button does.
        connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(this, &QDialog::rejected, this, [this] { RequestCancel(); });
    }
    ~ProgressDialog() override { m_ticket->Cancel(); }
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    [[nodiscard]] const WorkTicket* Ticket() const { return m_ticket.get(); }
    void Step(int step, const QString& text) {
        // After a cancel, later steps do not overwrite the cancelling text.
        if (m_ticket->Cancelled()) return;
        if (m_bar->maximum() > 0) m_bar->setValue(step);
        m_label->setText(text);
    }
    void RequestCancel() {
        m_ticket->Cancel();
        m_cancel->setEnabled(false);
        m_label->setText(m_cancellingText);
    }

private:
    std::shared_ptr<WorkTicket> m_ticket;
    QString m_cancellingText;
    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
};

// Only direct children of the window are searched, matched by the ticket's address. The result is
// nullptr when the dialog is already gone.
ProgressDialog* DialogOf(const QWidget& window, const WorkTicket& ticket) {
    for (auto* dialog : window.findChildren<ProgressDialog*>(Qt::FindDirectChildrenOnly))
        if (dialog->Ticket() == &ticket) return dialog;
    return nullptr;
}

}  // namespace

BusyIndicator::BusyIndicator(QWidget& window) : QObject(&window), m_window(window) {}

BusyIndicator::~BusyIndicator() {
    // The cursor was overridden once for the outermost Begin, so a single restore balances it.
    if (m_depth > 0) QApplication::restoreOverrideCursor();
}

void BusyIndicator::Begin() {
    // Only the first Begin of a nest acts; inner calls just raise the depth.
    if (m_depth++ > 0) return;
    QWidget* focus = QApplication::focusWidget();
    // The application's focus widget is used only if it lies in this window; otherwise the
    // window's own focus widget is remembered.
    if (focus == nullptr || focus->window() != &m_window) focus = m_window.focusWidget();
    m_focus = focus;
    m_window.setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    emit busyChanged(true);
}

void BusyIndicator::End() {
    // An End without a matching Begin is ignored, so it never restores a cursor that was not set.
    if (m_depth == 0 || --m_depth > 0) return;
    m_window.setEnabled(true);
    // Focus goes back only to a widget that is still visible and enabled.
    if (m_focus != nullptr && m_focus->isVisible() && m_focus->isEnabled()) m_focus->setFocus();
    m_focus = nullptr;
    QApplication::restoreOverrideCursor();
    emit busyChanged(false);
}

std::shared_ptr<WorkTicket> BusyIndicator::BeginWithProgress(const ProgressLook& look) {
    // Set before the job starts and only copied by the worker afterwards.
    auto view = std::make_shared<QPointer<QObject>>();
    auto ticket = std::make_shared<WorkTicket>([view](int step, const QString& text) {
        background::DeliverTo(
            *view, [view, step, text] { static_cast<ProgressDialog*>(view->data())->Step(step, text); });
    });
    Begin();
    // Created after the window went busy, then enabled on its own: a
    // disabled window disables its child windows too.
    auto* dialog = new ProgressDialog(m_window, look, ticket);
    dialog->setEnabled(true);
    *view = dialog;
    QPointer<ProgressDialog> shown(dialog);
    // A timer with the dialog as its context is not called once the dialog is deleted. A job that
    // ends before the delay never shows the dialog.
    QTimer::singleShot(ProgressShowDelayMs, dialog, [shown] {
        if (shown && !shown->isVisible()) shown->show();
    });
    return ticket;
}

bool BusyIndicator::EndWithProgress(const WorkTicket& ticket) {
    End();
    if (ProgressDialog* dialog = DialogOf(m_window, ticket)) {
        dialog->hide();
        dialog->deleteLater();
    }
    return ticket.Cancelled();
}

}  // namespace zentrav::console
