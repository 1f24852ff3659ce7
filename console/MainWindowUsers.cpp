// The user page's commands that change rows by hand: the user editor for
// the grid's current row (BtnUser, "ユーザ追加・修正(&A)", a double click or
// Enter in the grid), deleting the selected rows (BtnDel, "ユーザ削除(&D)")
// and measuring every row again (BtnReload, "最新の情報に更新(&R)").
#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "console/BusyIndicator.h"
#include "console/EditorPickers.h"
#include "console/HistoryChartDialog.h"
#include "console/MainWindow.h"
#include "console/MeasureRunner.h"
#include "console/UserEditDialog.h"
#include "console/UserGridModel.h"
#include "console/UserGridView.h"
#include "ui_MainWindow.h"

namespace zentrav::console {

namespace {

// Enter (the carriage return) in the grid opens the editor.
class EnterOpensEditor : public QObject {
public:
    EnterOpensEditor(QObject* parent, std::function<void()> open)
        : QObject(parent), m_open(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_open();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_open;
};

// Shift+F10 asks the grid for its context menu at the current cell, as the
// menu key does (the platform turns only that key into a menu request).
class ShiftF10OpensGridMenu : public QObject {
public:
    explicit ShiftF10OpensGridMenu(QAbstractItemView* grid) : QObject(grid), m_grid(grid) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
                emit m_grid->customContextMenuRequested(m_grid->visualRect(m_grid->currentIndex()).center());
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractItemView* m_grid;
};

// The unit a row is measured in: its stored code, "M" for one the size
// cells cannot name (as the cells show it).
int MeasuredUnit(const QuotaEntry& entry) {
    const std::optional<std::int64_t> unit = entry.unit.Value();
    return unit && IsUnitCode(*unit) ? static_cast<int>(*unit) : 1;
}

}  // namespace

void MainWindow::ConnectUserCommands() {
    auto both = [this](QToolButton* button, QAction* action, void (MainWindow::*handler)()) {
        connect(button, &QToolButton::clicked, this, handler);
        connect(action, &QAction::triggered, this, handler);
    };
    both(m_ui->BtnUser, m_ui->ActEditUser, &MainWindow::EditCurrentUser);
    both(m_ui->BtnDel, m_ui->ActEditDel, &MainWindow::DeleteSelectedUsers);
    both(m_ui->BtnReload, m_ui->ActEditReload, &MainWindow::RefreshUsage);
    connect(m_userGridView, &QAbstractItemView::doubleClicked, this, [this] { EditCurrentUser(); });
    m_userGridView->installEventFilter(new EnterOpensEditor(m_userGridView, [this] { EditCurrentUser(); }));
    // The grid's context menu, also on the menu key and Shift+F10 (Qt sends
    // those as context menu requests too).
    m_userGridMenu = new QMenu(m_userGridView);
    m_userGridMenu->setAccessibleName(QStringLiteral("ユーザの操作"));
    m_userGridMenu->addAction(m_ui->ActUserHistory);
    m_userGridView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_userGridView->installEventFilter(new ShiftF10OpensGridMenu(m_userGridView));
    connect(m_userGridView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_userGridView->indexAt(at);
        if (index.isValid()) m_userGridView->setCurrentIndex(index);
        const QModelIndex current = m_userGridView->currentIndex();
        // Only rows with an entry have a history (not the empty row after them).
        m_ui->ActUserHistory->setEnabled(!m_busy->IsBusy() && current.isValid() &&
                                         current.row() < static_cast<int>(m_userGrid->Entries().size()));
        const QPoint where = index.isValid() ? at : m_userGridView->visualRect(current).center();
        m_userGridMenu->popup(m_userGridView->viewport()->mapToGlobal(where));
    });
    connect(m_ui->ActUserHistory, &QAction::triggered, this, &MainWindow::OpenHistoryOfCurrentRow);
}

void MainWindow::OpenHistoryOfCurrentRow() {
    const QModelIndex current = m_userGridView->currentIndex();
    if (m_busy->IsBusy() || !current.isValid() ||
        current.row() >= static_cast<int>(m_userGrid->Entries().size()))
        return;
    OpenHistory(this, m_userGrid->Entries()[static_cast<std::size_t>(current.row())]);
}

void MainWindow::OpenHistory(QWidget* parent, const QuotaEntry& entry) {
    protocol::ClientOptions target = TargetOf(m_state.SelectedService());
    target.timeLimit = std::min(target.timeLimit, HistoryExchangeLimit);
    auto* dialog = new HistoryChartDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString alias = FromTableText(entry.userAlias.empty() ? entry.userName : entry.userAlias);
    dialog->ShowEntry(target, entry.path, entry.userName,
                      QStringLiteral("%1 (%2)").arg(alias, FromTableText(entry.path)));
    dialog->open();
}

void MainWindow::EditCurrentUser() {
    if (m_busy->IsBusy() || !m_ui->BtnUser->isEnabled()) return;
    const int entries = static_cast<int>(m_userGrid->Entries().size());
    const QModelIndex current = m_userGridView->currentIndex();
    // No current row, or the empty row after the entries: a new entry.
    const int row = current.isValid() ? std::min(current.row(), entries) : entries;
    if (m_userEditor == nullptr) {
        m_userEditor = new UserEditDialog(m_state, m_prompter, ConsolePickers(m_state, m_prompter), this);
        m_userEditor->SetHistoryOpener(
            [this](QWidget* parent, const QuotaEntry& entry) { OpenHistory(parent, entry); });
    }
    std::optional<QuotaEntry> shown;
    if (row < entries) shown = m_userGrid->Entries()[static_cast<std::size_t>(row)];
    const std::optional<QuotaEntry> written =
        m_userEditor->Edit(shown ? &*shown : nullptr, m_userGrid->IsLocalServer(), m_state.SelectedName());
    if (!written) return;
    m_userGrid->SetEntry(row, *written);
    m_userGridView->setCurrentIndex(m_userGrid->index(row, UserGridModel::UserColumn));
}

void MainWindow::DeleteSelectedUsers() {
    if (m_busy->IsBusy() || !m_ui->BtnDel->isEnabled()) return;
    const int entries = static_cast<int>(m_userGrid->Entries().size());
    std::vector<int> rows;
    for (const QModelIndex& index : m_userGridView->selectionModel()->selectedRows())
        if (index.row() < entries) rows.push_back(index.row());
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    // The grid selects one block; should there be several, each goes, the
    // lowest first so the rows above keep their numbers.
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
        m_userGrid->RemoveEntries(rows[begin], rows[end - 1] - rows[begin] + 1);
        end = begin;
    }
    m_userGridView->clearSelection();
    m_userGridView->setCurrentIndex(m_userGrid->index(rows.front(), UserGridModel::UserColumn));
}

void MainWindow::RefreshUsage() {
    // The paths are this host's files only for the local server.
    if (m_busy->IsBusy() || !m_userGrid->IsLocalServer() || !m_ui->BtnReload->isEnabled()) return;
    std::vector<MeasureRequest> requests;
    std::vector<int> rows;
    const std::vector<QuotaEntry>& entries = m_userGrid->Entries();
    for (std::size_t row = 0; row < entries.size(); ++row) {
        const QuotaEntry& entry = entries[row];
        if (entry.path.empty()) continue;
        requests.push_back({entry.path, entry.ownerBased.IsOn(), MeasuredUnit(entry), entry.userName});
        rows.push_back(static_cast<int>(row));
    }
    if (requests.empty()) return;
    // The window is busy until done: no row changes meanwhile.
    MeasureInBackground(*this, *m_busy, m_state, std::move(requests),
                        [this, rows](std::vector<std::optional<std::string>> sizes, bool) {
                            for (std::size_t i = 0; i < sizes.size() && i < rows.size(); ++i) {
                                if (!sizes[i]) continue;  // not measured: the row keeps its size
                                QuotaEntry entry = m_userGrid->Entries()[static_cast<std::size_t>(rows[i])];
                                entry.currentSize = StoredNumber{*sizes[i]};
                                // Setting the row works its markers, bar and release button out again.
                                m_userGrid->SetEntry(rows[i], std::move(entry));
                            }
                        });
}

}  // namespace zentrav::console
