// TFrmQuota, the console's main window: the server tree, the port field, the
// toolbars and menus, the six settings pages, start-up and close handling.
//
// Start() runs the start-up steps after the window shows (the question when
// the local service runs, the local tables, the UDP listener, the first
// server search). endRequested asks the program to end; it is emitted only
// while starting. Every question and message goes through the Prompter.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ConsoleRules.h"
#include "console/ConsoleState.h"
#include "console/LocalService.h"
#include "console/RemoteSession.h"
#include "console/ServerList.h"
#include "console/ServerSearch.h"
#include "core/QuotaEntry.h"

namespace Ui {
class MainWindow;
}  // namespace Ui

class QFileDialog;
class QLabel;
class QMenu;
class QTreeWidgetItem;

namespace zentrav::console {

class BusyIndicator;
class EnvironmentPage;
class LocalServicePanel;
class MessagePages;
class DiscoveryListener;
class Prompter;
class SplashWindow;
class UserEditDialog;
class UserGridModel;
class UserGridView;
struct SizeRequest;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // splash may be null. All references outlive the window.
    MainWindow(ConsoleState& state, LocalService& service, Prompter& prompter, SplashWindow* splash = nullptr,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    void Start();
    [[nodiscard]] bool IsStarted() const { return m_started; }
    [[nodiscard]] bool IsBusy() const;
    [[nodiscard]] CloseReason LastCloseReason() const { return m_closeReason; }
    [[nodiscard]] DiscoveryListener& Listener() { return *m_listener; }

    // Where the server search sends its discovery call and how long it
    // collects replies (255.255.255.255 and 3 s; tests stay on loopback).
    void SetDiscovery(const std::string& broadcastAddress, std::chrono::milliseconds collectTime);
    [[nodiscard]] bool IsSearching() const { return m_search->IsSearching(); }
    // How long one table exchange with a service may take (20 s; tests shorten it).
    void SetExchangeLimit(std::chrono::milliseconds limit) { m_exchangeLimit = limit; }

    // Puts the service panel into the group "サービス設定" of the environment page.
    void InsertServicePanel(QWidget* panel);
    // The same; the panel then shows the local service's state for the own
    // host and "running" with its buttons disabled for every other server.
    void InsertServicePanel(LocalServicePanel* panel);

    // The user grid GrdQuota: the selected service's entries.
    [[nodiscard]] UserGridModel& UserGrid();

    // Writes the selected service's settings to its files or its service in
    // the background, the window busy meanwhile; then done(saved). saved is
    // false (the user was told why) when nothing or not everything was saved.
    void SaveSelectedService(std::function<void(bool saved)> done = {});

public slots:
    // The close button and "閉じる(&C)" (Plain), the service panel's start
    // button (StartService).
    void RequestClose(CloseReason reason);
    void RequestStartService() { RequestClose(CloseReason::StartService); }

signals:
    void endRequested(int exitCode);
    // A server search has listed every service it found.
    void searchFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ConnectCommands();
    void SetUpIcons();
    void SetUpServerInfo();
    void OnStopAtStartFinished(bool stopped, const QString& detail);
    void ContinueStart();
    void FailStart(const QString& message);
    void SearchServers();
    void OnSearchFinished();
    void AddServerNode(int row, ServerMark mark);
    [[nodiscard]] ServerMark MarkOf(const QTreeWidgetItem* node) const;
    void SetMark(QTreeWidgetItem* node, ServerMark mark);
    [[nodiscard]] protocol::ClientOptions TargetOf(int slot) const;
    // A server node's text: its host name or its address, as the name type box asks.
    [[nodiscard]] QString ServerNodeText(const protocol::ServerEntry& server) const;
    void OpenServerPage(int slot, int page);
    void UpdateServerCommands(const QTreeWidgetItem* server);
    void RemoveSelectedServer();
    void AddServer();
    void ShowSettings(int slot);
    void ShowServerInfo(int slot);
    void OnTreeNode(QTreeWidgetItem* item);
    bool ApplyPortField();
    [[nodiscard]] bool RebindListener();
    // Closes at once, stays, or returns after starting the save whose end closes.
    [[nodiscard]] bool CarryOut(CloseAction action);
    [[nodiscard]] bool StartLocalService();
    void CloseApproved();
    void StartPelnor();
    void OpenManual();
    void OpenTodaysLog();
    void ShowVersion();
    // The message and environment pages (MainWindowPages.cpp): put into
    // their tabs, filled from a slot, written back before a save (false,
    // the user told why, when the pages hold values that must not be saved).
    void InsertSettingsPages();
    [[nodiscard]] bool FillSettingsPages(int slot);
    [[nodiscard]] bool StorePagesInSelectedSlot();
    // The user page's row commands (MainWindowUsers.cpp): the editor for the
    // current row, deleting the selected rows, measuring every row again.
    void ConnectUserCommands();
    void EditCurrentUser();
    void DeleteSelectedUsers();
    void RefreshUsage();
    // The usage chart: of the current grid row (its context menu), of the
    // entry the editor shows (its button), read from the selected service.
    void OpenHistoryOfCurrentRow();
    void OpenHistory(QWidget* parent, const QuotaEntry& entry);
    // The user page (MainWindowUserGrid.cpp): the grid in TabUser, filled
    // from a slot's quota table and written back into it, the release
    // button, the commands each page and server offer, and the check of a
    // remote server's tables before they are shown.
    void InsertUserGrid();
    void FillUserGrid(int slot);
    void StoreUserGrid(ServiceSlot& tables) const;
    void ReleaseWriteRestriction(int row);
    void OnPageTab(int page);
    void UpdatePageCommands();
    // A failure's text (UTF-8) is the message shown for tables that cannot be shown as they are.
    [[nodiscard]] Status CheckReadTables(const ServiceSlot& tables) const;
    // The user page's bulk commands (MainWindowBulk.cpp): CSV import and
    // export, registered users, the security list.
    void ConnectBulkCommands();
    void ImportUserCsv();
    void ExportUserCsv();
    void ImportRegisteredUsers();
    void ImportSecurityList();
    // The file the user picks in the open or save dialog; nullopt when cancelled.
    [[nodiscard]] std::optional<std::string> ChooseCsvFile(bool forSaving);
    // Sizes measured on this host in the background; nullopt when cancelled.
    void MeasureForBulk(std::vector<SizeRequest> requests,
                        std::function<void(std::optional<std::vector<std::string>> sizes)> done);

    std::unique_ptr<Ui::MainWindow> m_ui;
    ConsoleState& m_state;
    LocalService& m_service;
    Prompter& m_prompter;
    SplashWindow* m_splash;
    BusyIndicator* m_busy;
    ServerSearch* m_search;
    DiscoveryListener* m_listener;
    QLabel* m_serverNamePanel;
    MessagePages* m_messagePages = nullptr;
    EnvironmentPage* m_envPage = nullptr;
    LocalServicePanel* m_servicePanel = nullptr;
    UserGridModel* m_userGrid = nullptr;
    UserGridView* m_userGridView = nullptr;
    UserEditDialog* m_userEditor = nullptr;  // created at its first use, then reused
    QMenu* m_userGridMenu = nullptr;
    CloseReason m_closeReason = CloseReason::None;
    bool m_started = false;
    bool m_pagesFilled = false;
    bool m_closeApproved = false;
    bool m_applyingPort = false;
    bool m_startSearch = false;  // the start-up's search: its end completes the start
    std::chrono::milliseconds m_exchangeLimit = TableExchangeLimit;
    QFileDialog* m_csvLoadDialog = nullptr;  // kept: the next use offers the last name
    QFileDialog* m_csvSaveDialog = nullptr;
};

}  // namespace zentrav::console
