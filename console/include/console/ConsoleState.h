// What the console keeps from start to end: where it is installed, its
// port, its own host's name and address, the tables of every service slot,
// the list of found services and the account snapshots.
//
// Owned by the main window, used on the window thread only. Nothing here
// writes a file before the window asks it to (LoadAtStart), so a console
// that ends at its first question leaves the installation untouched.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/RecordTable.h"
#include "core/Result.h"
#include "protocol/ServerEntry.h"

namespace zentrav::console {

inline constexpr int ServiceSlotCount = 256;

// Fields of the list of found services (memory only; row i + 1 is slot i).
namespace found {
inline constexpr std::string_view ServerName = "ServerName";
inline constexpr std::string_view Address = "IP";
inline constexpr std::string_view Version = "Version";
}  // namespace found
// The rows of the list of found services, one server each.
void AppendFoundRow(RecordTable& found, const protocol::ServerEntry& server);
[[nodiscard]] protocol::ServerEntry FoundRowAt(const RecordTable& found, int row);

// The three settings tables of one service.
struct ServiceSlot {
    ServiceSlot();
    RecordTable quota;
    RecordTable env;
    RecordTable msg;
};

// A file's path and its whole new content.
struct FileToWrite {
    std::string path;
    std::string bytes;
};
// Writes each file whole, in order; stops at the first failure. Safe on any
// thread (touches no table).
[[nodiscard]] Status WriteFiles(const std::vector<FileToWrite>& files);

// Where the account snapshots are taken from (tests point them elsewhere).
struct SystemAccountFiles {
    std::string passwd = "/etc/passwd";
    std::string group = "/etc/group";
};

class ConsoleState {
public:
    // root: the installation root, ending in "/". Reads ./data/license
    // (port, protection key) and nothing else.
    explicit ConsoleState(std::string root, SystemAccountFiles accounts = {});

    [[nodiscard]] const std::string& Root() const { return m_root; }
    [[nodiscard]] std::string DataPath(std::string_view relative) const {
        return m_root + std::string(relative);
    }
    [[nodiscard]] quint16 Port() const { return m_port; }
    void SetPort(quint16 port) { m_port = port; }
    // False when ./data/license names a port outside 1-65535 (the console
    // then refuses to start); StoredPortText is what it names.
    [[nodiscard]] bool StoredPortValid() const { return m_storedPortValid; }
    [[nodiscard]] const std::string& StoredPortText() const { return m_storedPortText; }
    [[nodiscard]] const QString& OwnHostName() const { return m_hostName; }
    [[nodiscard]] const QString& OwnAddress() const { return m_address; }

    // The start-up writes and loads: RootDir refreshed, account snapshots
    // taken, slot 0 read from the local files (missing files leave empty
    // tables). The first failure is returned; what was done stays done.
    [[nodiscard]] Status LoadAtStart();
    // Slot 0 as the bytes of its three local files, taken on the window
    // thread so that the writing can run on a worker without the tables.
    [[nodiscard]] std::vector<FileToWrite> LocalTableFiles() const;
    // Writes slot 0 to the local files, each whole.
    [[nodiscard]] Status SaveLocalTables() const { return WriteFiles(LocalTableFiles()); }

    [[nodiscard]] ServiceSlot& Slot(int number) { return *m_slots.at(static_cast<std::size_t>(number)); }
    [[nodiscard]] const ServiceSlot& Slot(int number) const {
        return *m_slots.at(static_cast<std::size_t>(number));
    }
    // Drops slot number's tables; the slots after it move down by one, each
    // with its own tables, and the last slot starts empty.
    void RemoveSlot(int number);
    [[nodiscard]] RecordTable& FoundServices() { return m_found; }
    [[nodiscard]] RecordTable& ServerTable() { return m_servers; }
    [[nodiscard]] RecordTable& Accounts() { return m_accounts; }
    [[nodiscard]] RecordTable& Groups() { return m_groups; }
    // Where the account snapshots come from.
    [[nodiscard]] const SystemAccountFiles& AccountFiles() const { return m_accountFiles; }

    // Starts the list of found services afresh with the own host as row 1.
    void ListOwnHostOnly();

    [[nodiscard]] int SelectedService() const { return m_selected; }
    [[nodiscard]] const QString& SelectedName() const { return m_selectedName; }
    void Select(int number, const QString& name);

private:
    std::string m_root;
    SystemAccountFiles m_accountFiles;
    quint16 m_port = 4006;
    bool m_storedPortValid = true;
    std::string m_storedPortText;
    QString m_hostName;
    QString m_address;
    std::array<std::unique_ptr<ServiceSlot>, ServiceSlotCount> m_slots;
    RecordTable m_found;
    RecordTable m_servers;
    RecordTable m_accounts;
    RecordTable m_groups;
    int m_selected = 0;
    QString m_selectedName;
};

}  // namespace zentrav::console
