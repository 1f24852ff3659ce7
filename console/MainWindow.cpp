/*
 * The console's main window: a tree of servers, each with five settings nodes, beside pages that
 * edit the selected server's tables. Start stops a running local service if the user agrees.
 * ContinueStart then binds the discovery port and loads the local state, and SearchServers
 * rebuilds the tree and runs ServerSearch, whose finish shows slot 0 and closes the splash.
 * Opening a page of a server not yet read fetches its tables on a worker first. Long jobs share
 * one BusyIndicator, and closing asks a question whose answer may save, start the local service
 * and then close.
 */
#include "console/MainWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <utility>

#include "console/AddServerDialog.h"
#include "console/BusyIndicator.h"
#include "console/ConsoleTools.h"
#include "console/DiscoveryListener.h"
#include "console/GridKeys.h"
#include "console/ProductWindows.h"
#include "console/Prompter.h"
#include "console/ServerSearch.h"
#include "console/SettingsFile.h"
#include "core/records.h"
#include "ui_MainWindow.h"

namespace zentrav::console {
namespace {

const QString kSystemError = QStringLiteral("システムエラーが発生しました。");
const QString kSecondConsole =
    QStringLiteral("すでに設定プログラムを起動しています。\r\nプログラムを終了します。");
const QString kCannotStop = QStringLiteral("サービスを停止することができませんでした。");

// Page numbers of PagQuota.
constexpr int kServerInfoPage = 0;
// The five child nodes of a server node, in the order of pages 1 to 5.
const char* const kPageNodes[] = {"ユーザ設定", "メール設定", "解除メール設定", "PopUp設定", "環境設定"};

// Table text is taken as UTF-8 bytes, sized by length so embedded zero bytes are kept.
QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MainWindow::MainWindow(ConsoleState& state, LocalService& service, Prompter& prompter, SplashWindow* splash,
                       QWidget* parent)
    : QMainWindow(parent),
      m_ui(std::make_unique<Ui::MainWindow>()),
      m_state(state),
      m_service(service),
      m_prompter(prompter),
      m_splash(splash),
      m_busy(new BusyIndicator(*this)),
      m_search(new ServerSearch(state, this)),
      m_listener(new DiscoveryListener(this)),
      m_serverNamePanel(new QLabel(this)) {
    m_ui->setupUi(this);
    setWindowTitle(ApplicationTitle());
    setAccessibleName(ApplicationTitle());
    m_serverNamePanel->setObjectName(QStringLiteral("PnlServerName"));
    m_serverNamePanel->setMinimumWidth(200);
    m_ui->StsQuota->addWidget(m_serverNamePanel);
    m_ui->StsQuota->setSizeGripEnabled(false);  // the window has a fixed size
    // The validator only allows up to five digits; the 1 to 65535 range is checked when the field
    // is applied.
    m_ui->Port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_ui->Port));
    m_ui->Port->setText(QString::number(m_state.Port()));
    m_ui->PagQuota->setCurrentIndex(kServerInfoPage);
    // A site whose services sit behind a router can name its subnet's
    // broadcast address instead of the local network's.
    if (const auto address = ReadSystemValue(m_state.DataPath(paths::License), "DiscoveryAddress");
        address && !TrimSpaces(*address).empty())
        m_search->SetDiscovery(TrimSpaces(*address), DiscoveryCollectTime);
    SetUpIcons();
    SetUpServerInfo();
    ConnectCommands();
    InsertSettingsPages();
    InsertUserGrid();
    ConnectUserCommands();
    // The busy state of the local service (a stop in progress) is the window's.
    connect(&m_service, &LocalService::busyChanged, this, [this](bool busy) {
        if (busy)
            m_busy->Begin();
        else
            m_busy->End();
    });
    // The size is fixed first so that rect() gives the final size used to centre the window on the
    // primary screen's free area; with no screen the window is not moved.
    setFixedSize(1000, 680);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow() = default;

bool MainWindow::IsBusy() const { return m_busy->IsBusy(); }

void MainWindow::SetUpIcons() {
    const std::pair<QToolButton*, QStyle::StandardPixmap> icons[] = {
        {m_ui->BtnServerReload, QStyle::SP_BrowserReload},
        {m_ui->BtnAddServer, QStyle::SP_FileDialogNewFolder},
        {m_ui->BtnServerDel, QStyle::SP_DialogDiscardButton},
        {m_ui->BtnUser, QStyle::SP_FileDialogDetailedView},
        {m_ui->BtnDel, QStyle::SP_TrashIcon},
        {m_ui->BtnReload, QStyle::SP_BrowserReload},
        {m_ui->BtnUserImport, QStyle::SP_DirOpenIcon},
        {m_ui->BtnSecurityImport, QStyle::SP_DirLinkIcon},
        {m_ui->BtnImport, QStyle::SP_ArrowDown},
        {m_ui->BtnExport, QStyle::SP_ArrowUp},
        {m_ui->BtnSave, QStyle::SP_DialogSaveButton},
        {m_ui->BtnLog, QStyle::SP_FileDialogContentsView},
        {m_ui->BtnPelnor, QStyle::SP_ComputerIcon},
        {m_ui->BtnHelp, QStyle::SP_DialogHelpButton},
        {m_ui->BtnVersion, QStyle::SP_MessageBoxInformation},
        {m_ui->BtnClose, QStyle::SP_DialogCloseButton},
    };
    for (const auto& [button, pixmap] : icons) button->setIcon(style()->standardIcon(pixmap));
}

void MainWindow::SetUpServerInfo() {
    QTableWidget* grid = m_ui->GrdQuotaServer;
    grid->setHorizontalHeaderLabels({QStringLiteral("\u3000項目"), QStringLiteral("\u3000内容")});
    grid->verticalHeader()->hide();
    LetTabLeave(*grid);
    grid->setColumnWidth(0, 200);
    grid->horizontalHeader()->setStretchLastSection(true);
    const char* const items[] = {" サーバ名称", " IPアドレス", " バージョン情報"};
    // Only the first three rows get labels. Column 1 gets empty items, which ShowServerInfo later
    // fills through item(i, 1) and so relies on.
    for (int row = 0; row < grid->rowCount(); ++row)
        for (int column = 0; column < 2; ++column)
            grid->setItem(
                row, column,
                new QTableWidgetItem(column == 0 && row < 3 ? QString::fromUtf8(items[row]) : QString()));
}

void MainWindow::ConnectCommands() {
    // Buttons and menu entries that do the same share one handler; clicked
    // and triggered are the commands' own signals (keyboard, menus and
    // assistive tools all reach them).
    auto both = [this](QToolButton* button, QAction* action, auto handler) {
        connect(button, &QToolButton::clicked, this, handler);
        if (action != nullptr) connect(action, &QAction::triggered, this, handler);
    };
    both(m_ui->BtnSave, m_ui->ActFileSave, [this] {
        // A service started outside the console writes its tables when it
        // stops, over what is saved now. (Closing asks its own question.)
        if (m_state.SelectedService() == 0 && m_service.QueryState().IsRunning() &&
            m_prompter.Ask(this,
                           QStringLiteral("ローカルのサービスが起動しています。\r\n"
                                          "サービスの停止時に保存した設定が上書きされる可能性があります。\r\n"
                                          "保存しますか？"),
                           false, Answer::No) != Answer::Yes)
            return;
        SaveSelectedService();
    });
    both(m_ui->BtnClose, m_ui->ActFileClose, [this] { RequestClose(CloseReason::Plain); });
    both(m_ui->BtnServerReload, m_ui->ActServerReload, [this] { SearchServers(); });
    both(m_ui->BtnPelnor, m_ui->ActOptionPelnor, [this] { StartPelnor(); });
    both(m_ui->BtnHelp, m_ui->ActHelpManual, [this] { OpenManual(); });
    both(m_ui->BtnLog, m_ui->ActOptionLog, [this] { OpenTodaysLog(); });
    both(m_ui->BtnVersion, m_ui->ActHelpVersion, [this] { ShowVersion(); });
    ConnectBulkCommands();
    const std::pair<QAction*, int> pageEntries[] = {{m_ui->ActOptionUser, 1},
                                                    {m_ui->ActOptionMail1, 2},
                                                    {m_ui->ActOptionMail2, 3},
                                                    {m_ui->ActOptionPopUp, 4},
                                                    {m_ui->ActOptionEnv, 5}};
    // The menu's page entries map to PagQuota pages 1 to 5, in the same order as kPageNodes.
    for (const auto& [action, page] : pageEntries)
        connect(action, &QAction::triggered, this,
                [this, page = page] { m_ui->PagQuota->setCurrentIndex(page); });
    // The result is ignored here, because ApplyPortField itself puts a rejected port back and
    // reports it.
    connect(m_ui->Port, &QLineEdit::editingFinished, this, [this] { (void)ApplyPortField(); });
    // Both signals are needed: currentItemChanged alone misses a click on the node that is already
    // current.
    connect(m_ui->TreQuota, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { OnTreeNode(item); });
    connect(m_ui->TreQuota, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnTreeNode(item); });
    // Renames the nodes when the name type changes; tree index i shows row i + 1 of the found
    // table.
    connect(m_ui->CmbNameType, &QComboBox::currentIndexChanged, this, [this] {
        const RecordTable& found = m_state.FoundServices();
        for (int i = 0; i < m_ui->TreQuota->topLevelItemCount() && i < found.RowCount(); ++i)
            m_ui->TreQuota->topLevelItem(i)->setText(0, ServerNodeText(FoundRowAt(found, i + 1)));
    });
    both(m_ui->BtnServerDel, m_ui->ActServerDel, [this] { RemoveSelectedServer(); });
    both(m_ui->BtnAddServer, m_ui->ActServerAdd, [this] { AddServer(); });
    // Datagrams go straight from the listener to the search, and each service the search lists
    // comes back as a new node.
    connect(m_listener, &DiscoveryListener::datagramReceived, m_search, &ServerSearch::OnDatagram);
    connect(m_search, &ServerSearch::serviceListed, this, &MainWindow::AddServerNode);
    connect(m_search, &ServerSearch::serverTableFailed, this, [this](const QString& error) {
        m_prompter.Tell(this, kSystemError + QStringLiteral("\r\n") + error);
    });
    connect(m_search, &ServerSearch::unreachableRemoved, this, [this](const QString& text) {
        // The splash is hidden before the message so that the message is not covered by it.
        if (m_splash != nullptr) m_splash->hide();
        m_prompter.Tell(this, text);
    });
    connect(m_search, &ServerSearch::finished, this, &MainWindow::OnSearchFinished);
}

void MainWindow::SetDiscovery(const std::string& broadcastAddress, std::chrono::milliseconds collectTime) {
    m_search->SetDiscovery(broadcastAddress, collectTime);
}

void MainWindow::InsertServicePanel(QWidget* panel) {
    // The service state and buttons come first in the group.
    static_cast<QBoxLayout*>(m_ui->GrpService->layout())->insertWidget(0, panel);
}

// ---- start-up ----

void MainWindow::Start() {
    const LocalServiceState state = m_service.QueryState();
    if (!state.IsRunning()) {
        ContinueStart();
        return;
    }
    if (m_splash != nullptr) m_splash->hide();
    const Answer answer = m_prompter.Ask(
        this,
        QStringLiteral("設定プログラムを起動するにはサービスプログラムを停止する必要があります。\r\n"
                       "サービスプログラムを停止して設定を行いますか?"),
        false, Answer::Yes);
    if (answer != Answer::Yes) {
        // Nothing has been written yet, and nothing will be.
        emit endRequested(0);
        return;
    }
    if (m_splash != nullptr) m_splash->show();
    // The connection is single-shot, so only this stop's report continues start-up and later stops
    // do not re-enter it.
    connect(&m_service, &LocalService::stopFinished, this, &MainWindow::OnStopAtStartFinished,
            Qt::SingleShotConnection);
    // The window stays busy until the stop reports in OnStopAtStartFinished.
    m_busy->Begin();
    m_service.Stop();
}

void MainWindow::OnStopAtStartFinished(bool stopped, const QString& detail) {
    m_busy->End();
    if (!stopped) {
        FailStart(detail.isEmpty() ? kCannotStop : kCannotStop + QStringLiteral("\r\n") + detail);
        return;
    }
    ContinueStart();
}

// Reached directly when no service was running, or after a successful stop.
void MainWindow::ContinueStart() {
    // The stored port text is checked before anything binds, and the message shows the text
    // exactly as stored.
    if (!m_state.StoredPortValid()) {
        FailStart(kSystemError + QStringLiteral("\r\n") +
                  QStringLiteral("data/license の Port (%1) は 1 から 65535 までの数字ではありません。")
                      .arg(FromBytes(m_state.StoredPortText())));
        return;
    }
    // The port first: a second console ends here, before it writes anything.
    const BindResult bound = m_listener->Bind(m_state.Port());
    if (!bound.ok) {
        FailStart(bound.addressInUse ? kSecondConsole : kSystemError + QStringLiteral("\r\n") + bound.error);
        return;
    }
    if (const Status loaded = m_state.LoadAtStart(); !loaded.ok()) {
        // The port is released again so that a failed start leaves nothing held.
        m_listener->Close();
        FailStart(kSystemError + QStringLiteral("\r\n") + FromBytes(loaded.error()));
        return;
    }
    // Started once the first search has listed the services.
    m_startSearch = true;
    SearchServers();
}

void MainWindow::FailStart(const QString& message) {
    if (m_splash != nullptr) m_splash->hide();
    m_prompter.Tell(this, message);
    // Code 1 marks a failed start, unlike the 0 sent when the user declines to stop the service.
    emit endRequested(1);
}

// ---- server list ----

void MainWindow::SearchServers() {
    // A reload requested while a search runs is ignored.
    if (m_search->IsSearching()) return;
    // A port field the user left invalid was put back; the search goes on
    // with the port in use.
    (void)ApplyPortField();
    {
        // Rebuilding the tree switches no page.
        const QSignalBlocker blockTree(m_ui->TreQuota);
        m_ui->TreQuota->clear();
        // The found list is cut back to the own host, which is row 1 and slot 0; remote servers
        // are added again as the search lists them.
        m_state.ListOwnHostOnly();
        m_state.Select(0, m_state.OwnHostName());
        AddServerNode(1, ServerMark::Local);
        m_ui->TreQuota->setCurrentItem(m_ui->TreQuota->topLevelItem(0));
    }
    m_ui->PagQuota->setCurrentIndex(kServerInfoPage);
    // The rebuilt tree holds only the own host, not yet read, so the user, table and removal
    // commands are off.
    for (QWidget* off : std::initializer_list<QWidget*>{
             m_ui->BtnUser, m_ui->BtnUserImport, m_ui->BtnSecurityImport, m_ui->BtnDel, m_ui->BtnReload,
             m_ui->BtnImport, m_ui->BtnExport, m_ui->BtnServerDel})
        off->setEnabled(false);
    for (QAction* off : {m_ui->ActFileImport, m_ui->ActFileExport, m_ui->ActServerDel})
        off->setEnabled(false);
    m_ui->MnuEdit->setEnabled(false);
    // The own host: the updater and the log are offered.
    for (QWidget* on : std::initializer_list<QWidget*>{m_ui->BtnPelnor, m_ui->BtnLog}) on->setEnabled(true);
    for (QAction* on : {m_ui->ActOptionPelnor, m_ui->ActOptionLog}) on->setEnabled(true);

    // Begun here and ended in OnSearchFinished, so the window is busy for the whole search.
    m_busy->Begin();
    (void)m_search->Start();
}

void MainWindow::OnSearchFinished() {
    // Slot 0, the own host, is shown whatever server was shown before the reload.
    ShowSettings(0);
    m_busy->End();
    // Only once the window is enabled again can a widget of it take the focus.
    m_ui->TreQuota->setFocus();
    // exchange reads and clears the flag, so only the first search after start-up closes the
    // splash and sets m_started, which closeEvent waits for.
    if (std::exchange(m_startSearch, false)) {
        if (m_splash != nullptr) m_splash->close();
        m_started = true;
    }
    emit searchFinished();
}

void MainWindow::AddServerNode(int row, ServerMark mark) {
    const QSignalBlocker blockTree(m_ui->TreQuota);
    // The node goes last in the tree, so callers pass the found-table row matching that position
    // (tree index + 1). AddServerNode(1, …) on the cleared tree, for example, is the own host at
    // index 0.
    auto* node = new QTreeWidgetItem(m_ui->TreQuota);
    node->setText(0, ServerNodeText(FoundRowAt(m_state.FoundServices(), row)));
    SetMark(node, mark);
    // The order of the child nodes fixes page numbers: OnTreeNode maps child index k to page k +
    // 1.
    for (const char* page : kPageNodes) {
        auto* child = new QTreeWidgetItem(node);
        child->setText(0, QString::fromUtf8(page));
        child->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    }
    node->setExpanded(true);
}

ServerMark MainWindow::MarkOf(const QTreeWidgetItem* node) const {
    // The mark is kept in the node's UserRole data, which only SetMark writes.
    return static_cast<ServerMark>(node->data(0, Qt::UserRole).toInt());
}

void MainWindow::SetMark(QTreeWidgetItem* node, ServerMark mark) {
    node->setData(0, Qt::UserRole, static_cast<int>(mark));
    QStyle::StandardPixmap picture = QStyle::SP_ComputerIcon;
    // Local keeps the computer icon. The tooltip and the accessible description carry the same
    // mark text.
    switch (mark) {
        case ServerMark::Local:
            break;
        case ServerMark::Found:
            picture = QStyle::SP_DriveNetIcon;
            break;
        case ServerMark::FoundLoaded:
            picture = QStyle::SP_DriveHDIcon;
            break;
        case ServerMark::Added:
            picture = QStyle::SP_DirLinkIcon;
            break;
        case ServerMark::AddedLoaded:
            picture = QStyle::SP_DirOpenIcon;
            break;
    }
    node->setIcon(0, style()->standardIcon(picture));
    node->setToolTip(0, MarkDescription(mark));
    node->setData(0, Qt::AccessibleDescriptionRole, MarkDescription(mark));
}

QString MainWindow::ServerNodeText(const protocol::ServerEntry& server) const {
    // The name type box: 0 the host name, 1 the address.
    return FromBytes(m_ui->CmbNameType->currentIndex() == 1 ? server.address : server.hostName);
}

protocol::ClientOptions MainWindow::TargetOf(int slot) const {
    // Slot s is row s + 1 of the found table. The connection uses the console's port, its own host
    // name and m_exchangeLimit.
    return protocol::ConnectionTo(FoundRowAt(m_state.FoundServices(), slot + 1), m_state.Port(),
                                  m_state.OwnHostName().toStdString(), m_exchangeLimit);
}

void MainWindow::ShowServerInfo(int slot) {
    const protocol::ServerEntry server = FoundRowAt(m_state.FoundServices(), slot + 1);
    const std::string values[] = {server.hostName, server.address, server.versionText};
    // Three values fill the three labelled rows of SetUpServerInfo, each with a leading space
    // matching the labels' indent.
    for (int i = 0; i < 3; ++i)
        m_ui->GrdQuotaServer->item(i, 1)->setText(QStringLiteral(" ") + FromBytes(values[i]));
}

void MainWindow::ShowSettings(int slot) {
    // Fills every view from the slot's tables and then selects the slot. A page that could not be
    // filled is reported, but the selection still moves.
    ShowServerInfo(slot);
    FillUserGrid(slot);
    const bool filled = FillSettingsPages(slot);
    // The slot is selected once its tables are on the pages.
    const QTreeWidgetItem* node = m_ui->TreQuota->topLevelItem(slot);
    // A slot with no node falls back to the own host's name.
    m_state.Select(slot, node != nullptr ? node->text(0) : m_state.OwnHostName());
    m_serverNamePanel->setText(m_state.SelectedName());
    if (!filled) m_prompter.Tell(this, kSystemError);
    // From here on, OnTreeNode acts on clicks.
    m_pagesFilled = true;
}

void MainWindow::UpdateServerCommands(const QTreeWidgetItem* server) {
    // Only servers whose mark counts as added can be removed.
    const bool removable = server != nullptr && IsAdded(MarkOf(server));
    m_ui->BtnServerDel->setEnabled(removable);
    m_ui->ActServerDel->setEnabled(removable);
    // The updater and the log are the own host's.
    const bool local = server != nullptr && MarkOf(server) == ServerMark::Local;
    for (QWidget* command : std::initializer_list<QWidget*>{m_ui->BtnPelnor, m_ui->BtnLog})
        command->setEnabled(local);
    for (QAction* command : {m_ui->ActOptionPelnor, m_ui->ActOptionLog}) command->setEnabled(local);
}

void MainWindow::OnTreeNode(QTreeWidgetItem* item) {
    // Before the first fill the pages hold nothing a click could switch to;
    // while an exchange runs the window waits for it.
    if (!m_pagesFilled || item == nullptr || m_busy->IsBusy()) return;
    QTreeWidgetItem* parent = item->parent();
    QTreeWidgetItem* server = parent != nullptr ? parent : item;
    const int slot = m_ui->TreQuota->indexOfTopLevelItem(server);
    // A server node maps to page 0 and its child k to page k + 1; for example, the third child of
    // the second server gives slot 1, page 3.
    const int page = parent == nullptr ? kServerInfoPage : parent->indexOfChild(item) + 1;
    OpenServerPage(slot, page);
    UpdatePageCommands();
}

// page is a PagQuota index: 0 for the server facts, 1 to 5 for the settings pages.
void MainWindow::OpenServerPage(int slot, int page) {
    QTreeWidgetItem* server = m_ui->TreQuota->topLevelItem(slot);
    if (server == nullptr) return;
    const ServerMark mark = MarkOf(server);
    // A loaded server's pages open at once, with nothing read.
    if (IsLoaded(mark)) {
        // The pages show one server's settings only: switching servers selects it.
        if (slot != m_state.SelectedService()) ShowSettings(slot);
        m_ui->PagQuota->setCurrentIndex(page);
        return;
    }
    if (page == kServerInfoPage) {
        // A server not read yet: only its facts; the selected service stays.
        ShowServerInfo(slot);
        m_ui->PagQuota->setCurrentIndex(kServerInfoPage);
        return;
    }
    // The tables arrive on a worker; the slot is filled on this thread. The
    // window is disabled meanwhile, so no removal can move the slot.
    m_busy->Run([target = TargetOf(slot)] { return ReadAllTables(target); },
                [this, slot, page, mark](ReadAllResult read) {
                    m_state.Slot(slot) = std::move(read.tables);  // what arrived stays
                    QTreeWidgetItem* node = m_ui->TreQuota->topLevelItem(slot);
                    // Tables that cannot be shown as they are stay unshown, and the
                    // server unread, so that the next use reads them again.
                    const Status usable = read.loaded ? CheckReadTables(m_state.Slot(slot)) : Status();
                    if (!read.loaded || node == nullptr || !usable.ok()) {
                        m_prompter.Tell(this, !usable.ok() ? QString::fromStdString(usable.error())
                                                           : ReadFailureText(read));
                        // Blocked so that moving back to the server node does not run OnTreeNode
                        // again and start another read.
                        const QSignalBlocker blockTree(m_ui->TreQuota);
                        if (node != nullptr) m_ui->TreQuota->setCurrentItem(node);
                        m_ui->PagQuota->setCurrentIndex(kServerInfoPage);
                        return;
                    }
                    // The node is marked loaded only after the check passes, so later clicks do
                    // not read again.
                    SetMark(node, LoadedMark(mark));
                    ShowSettings(slot);
                    m_ui->PagQuota->setCurrentIndex(page);
                });
}

void MainWindow::RemoveSelectedServer() {
    QTreeWidgetItem* item = m_ui->TreQuota->currentItem();
    if (item == nullptr || m_busy->IsBusy()) return;
    QTreeWidgetItem* server = item->parent() != nullptr ? item->parent() : item;
    // Found and local servers cannot be removed.
    if (!IsAdded(MarkOf(server))) return;
    if (m_prompter.Ask(this, QStringLiteral("選択されているサーバを削除いたします。\r\nよろしいですか？"),
                       false, Answer::Yes) != Answer::Yes)
        return;
    const int slot = m_ui->TreQuota->indexOfTopLevelItem(server);
    // RemoveServer drops the slot from the state and returns the slot that is to be selected next.
    const int selected = RemoveServer(m_state, slot);
    // The server table file is rewritten at once; a failed write is reported, but the removal
    // stands.
    if (const Status saved = SaveServerTable(m_state.ServerTable(), m_state.DataPath(paths::Server));
        !saved.ok())
        m_prompter.Tell(this, kSystemError + QStringLiteral("\r\n") + FromBytes(saved.error()));
    {
        const QSignalBlocker blockTree(m_ui->TreQuota);
        // Deleting the item takes it out of the tree, so later nodes move up one index, as the
        // state's slots do.
        delete server;
        QTreeWidgetItem* before = m_ui->TreQuota->topLevelItem(slot - 1);
        m_ui->TreQuota->setCurrentItem(before);
        UpdateServerCommands(before);
    }
    // The selection follows its server (or goes back to the own host); then
    // the server before the removed one is shown as a click on it would,
    // taking the selection when its tables are read.
    ShowSettings(selected);
    OpenServerPage(slot - 1, kServerInfoPage);
}

void MainWindow::AddServer() {
    if (m_busy->IsBusy()) return;
    // The dialog deletes itself on close. open() returns at once, so the node is added from the
    // accepted signal as the last found row.
    auto* dialog = new AddServerDialog(m_state, m_prompter, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this] { AddServerNode(m_state.FoundServices().RowCount(), ServerMark::Added); });
    dialog->open();
}

// ---- port field ----

bool MainWindow::ApplyPortField() {
    // Guards against re-entry, since the message box below can end the field's editing and emit
    // editingFinished again.
    if (m_applyingPort) return false;
    const QString text = m_ui->Port->text();
    const QString current = QString::number(m_state.Port());
    // Nothing is done when the field shows the port in use and the listener is bound to it.
    if (text == current && m_listener->Port() == m_state.Port()) return true;
    m_applyingPort = true;
    bool applied = false;
    // Text that ParsePort rejects puts the current port back and is reported.
    if (const std::optional<quint16> port = ParsePort(text); !port) {
        m_ui->Port->setText(current);
        m_prompter.Tell(this, QStringLiteral("通信ポートには1から65535までの数字を入力してください。"));
    } else if (!m_listener->IsBound() && !m_started) {
        // Before start-up has bound the port there is nothing to move.
        m_state.SetPort(*port);
        applied = true;
    } else if (const BindResult bound = m_listener->Bind(*port); !bound.ok) {
        m_ui->Port->setText(current);
        m_prompter.Tell(this,
                        QStringLiteral("通信ポート%1を使用できません。\r\n通信ポート%2のまま続けます。\r\n")
                                .arg(*port)
                                .arg(current) +
                            bound.error);
    } else {
        m_state.SetPort(*port);
        applied = true;
    }
    m_applyingPort = false;
    return applied;
}

bool MainWindow::RebindListener() {
    const BindResult bound = m_listener->Bind(m_state.Port());
    if (!bound.ok)
        m_prompter.Tell(
            this, QStringLiteral("通信ポート%1を使用できません。\r\n").arg(m_state.Port()) + bound.error);
    return bound.ok;
}

// ---- saving and closing ----

void MainWindow::SaveSelectedService(std::function<void(bool saved)> done) {
    // done may be empty. Every path below calls finish exactly once with the outcome.
    auto finish = [done = std::move(done)](bool saved) {
        if (done) done(saved);
    };
    // The pages go into the selected slot's tables first; the local files and
    // the remote session's writes both send what the slot then holds.
    if (!StorePagesInSelectedSlot()) {
        finish(false);
        return;
    }
    const int selected = m_state.SelectedService();
    if (selected != 0) {
        // Services older than 3.00 read the tables differently (a numeric
        // compare: "...10.0" is newer, "...beta" is no version).
        if (!CanSaveTo(FoundRowAt(m_state.FoundServices(), selected + 1).versionText)) {
            m_prompter.Tell(
                this, QStringLiteral("保存先のリモートサーバは下位バージョンとなっており保存できません。"));
            finish(false);
            return;
        }
        // The tables travel as a copy; the worker never sees the slot.
        m_busy->Run([target = TargetOf(selected),
                     tables = m_state.Slot(selected)] { return WriteAllTables(target, tables); },
                    [this, finish = std::move(finish)](const WriteAllResult& written) {
                        if (const QString text = WriteOutcomeText(written); !text.isEmpty())
                            m_prompter.Tell(this, text);
                        finish(written.Saved());
                    });
        return;
    }
    // The bytes are taken here; the worker writes them and never sees a table.
    m_busy->Run([files = m_state.LocalTableFiles()] { return WriteFiles(files); },
                [this, finish = std::move(finish)](const Status& saved) {
                    if (!saved.ok())
                        m_prompter.Tell(this, QStringLiteral("設定情報を保存できませんでした。\r\n") +
                                                  FromBytes(saved.error()));
                    finish(saved.ok());
                });
}

void MainWindow::RequestClose(CloseReason reason) {
    // The reason is read by closeEvent when it chooses its question.
    m_closeReason = reason;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeApproved) {
        // Once approved, the port is released and the window closes with no question.
        m_listener->Close();
        event->accept();
        return;
    }
    // A running job (a stop, a save) finishes first; so does start-up.
    event->ignore();
    if (IsBusy() || !m_started) return;
    // The question depends on why closing was asked and on whether the local service runs.
    const CloseQuestion question = QuestionForClose(m_closeReason, m_service.QueryState());
    const CloseQuestionText text = TextOf(question);
    const Answer answer = m_prompter.Ask(this, text.text, text.withCancel, text.defaultAnswer);
    // CarryOut returns true only when the window may close at once. The save paths close later
    // through CloseApproved, once their save succeeds.
    if (CarryOut(ActionFor(question, answer))) {
        m_closeApproved = true;
        m_listener->Close();
        event->accept();
    }
}

bool MainWindow::CarryOut(CloseAction action) {
    switch (action) {
        case CloseAction::Stay:
            return false;
        case CloseAction::CloseWithoutSaving:
            return true;
        case CloseAction::SaveAndClose:
            // A failed save leaves the window open; the save has already shown its own message.
            SaveSelectedService([this](bool saved) {
                if (saved) CloseApproved();
            });
            return false;
        case CloseAction::SaveStartAndClose:
            SaveSelectedService([this](bool saved) {
                // The service starts only after a successful save; a failed start leaves the
                // window open with the port bound again.
                if (saved && StartLocalService()) CloseApproved();
            });
            return false;
    }
    return false;
}

bool MainWindow::StartLocalService() {
    // The service takes the port the console holds.
    m_listener->Close();
    QString error;
    // On failure the port given up above is taken back by RebindListener.
    if (m_service.Start(&error)) return true;
    m_prompter.Tell(this, QStringLiteral("サービスを起動することができませんでした。\r\n") + error);
    (void)RebindListener();
    return false;
}

void MainWindow::CloseApproved() {
    // close() now takes the approved branch of closeEvent.
    m_closeApproved = true;
    close();
}

// ---- tools ----

void MainWindow::StartPelnor() {
    const Answer answer = m_prompter.Ask(
        this, QStringLiteral("設定プログラムを終了してPelnorを起動します。\r\nよろしいですか？"), false,
        Answer::Yes);
    if (answer != Answer::Yes) return;
    // The updater replaces this program and starts it again; the port must be free.
    m_listener->Close();
    const QString program = PelnorProgram(m_state.Root());
    // The program is started detached, in the root directory, so it outlives this one.
    if (!QProcess::startDetached(program, {}, QString::fromStdString(m_state.Root()))) {
        m_prompter.Tell(this, QStringLiteral("Pelnorを起動することができませんでした。\r\n") + program);
        (void)RebindListener();
        return;
    }
    // The updater runs now: no question, no save, no service start.
    CloseApproved();
}

void MainWindow::OpenManual() {
    if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(ManualAddress))))
        m_prompter.Tell(this, QStringLiteral("マニュアルページを開くことができませんでした。\r\n") +
                                  QString::fromLatin1(ManualAddress));
}

void MainWindow::OpenTodaysLog() {
    // ChooseLogViewer gets the LogViewer value, which may be absent, and a PATH lookup to try each
    // candidate program name.
    const QString file = LogFileOf(m_state.Root(), QDate::currentDate());
    const std::optional<ViewerCommand> viewer =
        ChooseLogViewer(ReadSystemValue(m_state.DataPath(paths::License), "LogViewer"),
                        [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (!viewer) {
        m_prompter.Tell(this,
                        QStringLiteral("ログを表示するプログラムが見つかりません。\r\n"
                                       "data/license の [System] に LogViewer を設定してください。\r\n") +
                            file);
        return;
    }
    // The viewer's own arguments come first, then the log file.
    if (!QProcess::startDetached(viewer->program, viewer->arguments + QStringList{file}))
        m_prompter.Tell(
            this, QStringLiteral("ログを表示するプログラムを起動できませんでした。\r\n") + viewer->program);
}

void MainWindow::ShowVersion() {
    // A modal window on the stack; exec returns when it is closed.
    VersionWindow version(this);
    version.exec();
}

}  // namespace zentrav::console
