// The user page inside the main window: GrdQuota in TabUser, its filling
// from and storing into the selected slot's quota table, the release button,
// and the commands that each page and each kind of server offer.
#include <QLayout>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

#include "console/BusyIndicator.h"
#include "console/LocalPaths.h"
#include "console/LocalServicePanel.h"
#include "console/MainWindow.h"
#include "console/MessageSettings.h"
#include "console/Prompter.h"
#include "console/UserGridModel.h"
#include "console/UserGridView.h"
#include "core/TableFields.h"
#include "core/jcode.h"
#include "ui_MainWindow.h"

namespace zentrav::console {
namespace {

constexpr int kUserPage = 1;
// A message names at most this many bad cells; the rest are counted.
constexpr int kNamedCells = 10;

QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromTable(const std::string& euc) { return FromBytes(EucToUtf8(euc)); }

// "quota.csv 3行目 dir_now" for each size cell of the table that is not a
// number, at most kNamedCells of them.
QString BadSizeCells(const RecordTable& quota, int* count) {
    QStringList named;
    *count = 0;
    for (int row = 1; row <= quota.RowCount(); ++row)
        for (const std::string& field : BadSizeFields(QuotaEntryFromRow(quota, row))) {
            if (++*count <= kNamedCells)
                named << QStringLiteral("quota.csv %1行目 %2").arg(row).arg(FromBytes(field));
        }
    if (*count > kNamedCells) named << QStringLiteral("ほか %1 件").arg(*count - kNamedCells);
    return named.join(QStringLiteral("\r\n"));
}

}  // namespace

void MainWindow::InsertUserGrid() {
    m_userGrid = new UserGridModel(HostPathProbe(), this);
    m_userGridView = new UserGridView(m_ui->TabUser);
    m_userGridView->SetGridModel(m_userGrid);
    m_ui->TabUser->layout()->addWidget(m_userGridView);
    connect(m_userGridView, &UserGridView::releaseClicked, this, &MainWindow::ReleaseWriteRestriction);
    connect(m_ui->PagQuota, &QTabWidget::currentChanged, this, &MainWindow::OnPageTab);
}

UserGridModel& MainWindow::UserGrid() { return *m_userGrid; }

void MainWindow::InsertServicePanel(LocalServicePanel* panel) {
    InsertServicePanel(static_cast<QWidget*>(panel));
    m_servicePanel = panel;
    if (m_pagesFilled && m_state.SelectedService() != 0) m_servicePanel->ShowRemoteServer();
}

void MainWindow::FillUserGrid(int slot) {
    const RecordTable& quota = m_state.Slot(slot).quota;
    std::vector<QuotaEntry> entries;
    entries.reserve(static_cast<std::size_t>(quota.RowCount()));
    for (int row = 1; row <= quota.RowCount(); ++row) entries.push_back(QuotaEntryFromRow(quota, row));
    // Every row is replaced: nothing of the previous server stays.
    m_userGrid->SetEntries(std::move(entries), slot == 0);
    m_userGridView->scrollToTop();
    m_userGridView->setCurrentIndex(m_userGrid->index(0, 0));
    if (m_servicePanel != nullptr) {
        if (slot == 0)
            m_servicePanel->ShowLocalState();
        else
            m_servicePanel->ShowRemoteServer();
    }
    // A remote server's tables were checked before they were shown; the
    // local files are the console's own and are shown anyway, the bad
    // cells as 0 (and saved as they were).
    if (slot == 0 && !m_userGrid->RowsWithBadNumbers().empty()) {
        int count = 0;
        const QString cells = BadSizeCells(quota, &count);
        m_prompter.Tell(this, QStringLiteral("システムエラーが発生しました。\r\n"
                                             "容量が数値ではないため 0 と表示します。\r\n") +
                                  cells);
    }
}

void MainWindow::StoreUserGrid(ServiceSlot& tables) const {
    RecordTable& quota = tables.quota;
    for (std::string_view field : QuotaFields)
        if (quota.FieldNumber(field) == 0) quota.AddField(std::string(field));
    quota.ClearRows();
    // The entries are kept as read: the state cells the service keeps
    // (warned, over, current size) go back unchanged.
    for (const QuotaEntry& entry : m_userGrid->Entries()) AppendQuotaRow(quota, entry);
}

Status MainWindow::CheckReadTables(const ServiceSlot& tables) const {
    int count = 0;
    const QString cells = BadSizeCells(tables.quota, &count);
    QStringList problems;
    if (count > 0) problems << cells;
    RecordTable msg = tables.msg;
    EnsureMessageSetRows(msg);
    if (const Result<MessageSetForm> first = ReadMessageSet(msg, FirstShownMessageSet); !first)
        problems << QStringLiteral("msg.csv ") + FromBytes(first.error());
    if (problems.isEmpty()) return {};
    return Failure((QStringLiteral("サーバの設定に正しくない値があるため読み込めませんでした。\r\n") +
                    problems.join(QStringLiteral("\r\n")))
                       .toStdString());
}

void MainWindow::ReleaseWriteRestriction(int row) {
    // Only the own host's paths are this host's files.
    if (!m_userGrid->IsLocalServer() || !m_userGrid->ShowsReleaseButton(row) || m_busy->IsBusy()) return;
    const QuotaEntry& entry = m_userGrid->Entries()[static_cast<std::size_t>(row)];
    const std::string user = entry.userName;
    const std::string path = entry.path;
    const QString question =
        QStringLiteral("この操作は書込制限されている現在の状態を解除します。\r\n(") + FromTable(path) +
        QStringLiteral(" ディレクトリに対する") + FromTable(user) +
        QStringLiteral(" ユーザの書込権限を付与します。)\r\n書込制限を解除してよろしいですか？");
    if (m_prompter.Ask(this, question, false, Answer::Yes) != Answer::Yes) return;
    if (!GiveWriteBack(user, path)) m_prompter.Tell(this, QStringLiteral("権限設定に失敗しました。"));
    // The row may have moved while the question was open; find it again.
    const std::vector<QuotaEntry>& entries = m_userGrid->Entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].userName == user && entries[i].path == path)
            m_userGrid->RefreshRow(static_cast<int>(i));
}

void MainWindow::OnPageTab(int page) {
    // A page chosen by its tab (or a menu entry) selects its node in the
    // tree; the tree's handler then shows, or first reads, that server.
    QTreeWidgetItem* item = m_ui->TreQuota->currentItem();
    if (m_pagesFilled && item != nullptr && !m_busy->IsBusy()) {
        QTreeWidgetItem* server = item->parent() != nullptr ? item->parent() : item;
        QTreeWidgetItem* wanted = page == 0 ? server : server->child(page - 1);
        if (wanted != nullptr && wanted != item) {
            server->setExpanded(true);
            m_ui->TreQuota->setCurrentItem(wanted);
        }
    }
    UpdatePageCommands();
}

void MainWindow::UpdatePageCommands() {
    const QTreeWidgetItem* item = m_ui->TreQuota->currentItem();
    const QTreeWidgetItem* server = item != nullptr && item->parent() != nullptr ? item->parent() : item;
    const bool userPage = m_ui->PagQuota->currentIndex() == kUserPage;
    for (QWidget* command :
         std::initializer_list<QWidget*>{m_ui->BtnUser, m_ui->BtnUserImport, m_ui->BtnSecurityImport,
                                         m_ui->BtnDel, m_ui->BtnImport, m_ui->BtnExport})
        command->setEnabled(userPage);
    for (QAction* command : {m_ui->ActFileImport, m_ui->ActFileExport}) command->setEnabled(userPage);
    m_ui->MnuEdit->setEnabled(userPage);
    m_ui->MnuEdit->menuAction()->setEnabled(userPage);
    UpdateServerCommands(server);
    // Measuring again is for the own host's paths only.
    const bool reload = userPage && server != nullptr && MarkOf(server) == ServerMark::Local;
    m_ui->BtnReload->setEnabled(reload);
    m_ui->ActEditReload->setEnabled(reload);
}

}  // namespace zentrav::console
