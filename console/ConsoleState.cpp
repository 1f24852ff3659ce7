/*
 * Holds the console's working state. It keeps the data root, the port and protection key from the
 * license, the host's own name and address, and a fixed array of service slots whose slot 0 holds
 * the local quota, environment and message tables. It also keeps the list of found servers and
 * snapshots of the account and group files. The constructor reads the license and sets up every
 * table; LoadAtStart then refreshes the root, takes the snapshots and loads the local tables.
 * LocalTableFiles and WriteFiles write those tables back.
 */
#include "console/ConsoleState.h"

#include <cerrno>

#include "console/HostFacts.h"
#include "console/SettingsFile.h"
#include "core/LicenseSettings.h"
#include "core/Peer.h"
#include "core/ProductVersion.h"
#include "core/WholeFile.h"
#include "core/protection.h"
#include "core/records.h"

namespace zentrav::console {
namespace {

QString FromBytes(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

// A table file that is missing leaves the table empty; one that exists but
// cannot be read is an error (an empty table saved over it would lose it).
Status LoadTable(RecordTable& table, const std::string& path) {
    if (table.LoadFromFile(path)) return Status::Success();
    const Result<std::string> probe = ReadWholeFile(path);
    // errno is checked right after the probe, so a missing file can be told apart from other read
    // errors.
    if (!probe.ok() && errno == ENOENT) return Status::Success();
    return Failure("Cannot read " + path);
}

}  // namespace

ServiceSlot::ServiceSlot() {
    SetUpProtectedTable(quota);
    SetUpProtectedTable(env);
    SetUpProtectedTable(msg);
}

ConsoleState::ConsoleState(std::string root, SystemAccountFiles accounts)
    : m_root(std::move(root)), m_accountFiles(std::move(accounts)) {
    const LicenseSettings settings = ReadLicense(DataPath(paths::License));
    // The key is set in the constructor, before LoadAtStart reads the protected tables.
    SetProtectionKey(settings.protectionKey);
    m_storedPortText = settings.port;
    bool ok = false;
    // An invalid port leaves m_port unchanged and m_storedPortValid false. The raw text is still
    // kept in m_storedPortText.
    const uint value = FromBytes(TrimSpaces(settings.port)).toUInt(&ok);
    m_storedPortValid = ok && value >= 1 && value <= 65535;
    if (m_storedPortValid) m_port = static_cast<quint16>(value);
    m_hostName = FromBytes(zentrav::OwnHostName());
    m_address = OwnIPv4Address();
    m_selectedName = m_hostName;
    // Every slot gets a new ServiceSlot, so no slot is ever empty.
    for (auto& slot : m_slots) slot = std::make_unique<ServiceSlot>();
    SetUpPlainCsvTable(m_found);
    DefineFields(m_found, std::array{found::ServerName, found::Address, found::Version});
    SetUpPlainCsvTable(m_servers);
    SetUpAccountTable(m_accounts);
    SetUpAccountTable(m_groups);
}

Status ConsoleState::LoadAtStart() {
    // Each step returns at its first failure, and the later tables stay unloaded.
    if (Status root = RefreshRootDir(DataPath(paths::License), m_root); !root.ok()) return root;
    if (!LoadAccountSnapshot(m_accounts, m_accountFiles.passwd, DataPath(paths::Passwd), PasswdHeaderLine))
        return Failure("Cannot take the snapshot of " + m_accountFiles.passwd);
    if (!LoadAccountSnapshot(m_groups, m_accountFiles.group, DataPath(paths::Group), GroupHeaderLine))
        return Failure("Cannot take the snapshot of " + m_accountFiles.group);
    ServiceSlot& local = Slot(0);
    if (Status s = LoadTable(local.quota, DataPath(paths::Quota)); !s.ok()) return s;
    if (Status s = LoadTable(local.env, DataPath(paths::Env)); !s.ok()) return s;
    if (Status s = LoadTable(local.msg, DataPath(paths::Msg)); !s.ok()) return s;
    (void)local.msg.SortBy(fields::msg::MessageSet, true);
    return Status::Success();
}

std::vector<FileToWrite> ConsoleState::LocalTableFiles() const {
    const ServiceSlot& local = Slot(0);
    return {{DataPath(paths::Quota), local.quota.SaveToText()},
            {DataPath(paths::Msg), local.msg.SaveToText()},
            {DataPath(paths::Env), local.env.SaveToText()}};
}

Status WriteFiles(const std::vector<FileToWrite>& files) {
    // Writing stops at the first failure; files written before it stay replaced.
    for (const FileToWrite& file : files) {
        // The tables hold the mail password: new files are the owner's only.
        if (const Status written = WriteFileAtomically(file.path, file.bytes, PrivateFileMode); !written.ok())
            return written;
    }
    return Status::Success();
}

void AppendFoundRow(RecordTable& found, const protocol::ServerEntry& server) {
    found.AppendRow();
    found.SetValue(found::ServerName, server.hostName);
    found.SetValue(found::Address, server.address);
    found.SetValue(found::Version, server.versionText);
}

protocol::ServerEntry FoundRowAt(const RecordTable& found, int row) {
    const auto cell = [&](std::string_view field) { return found.GetCell(found.FieldNumber(field), row); };
    return {cell(found::ServerName), cell(found::Address), cell(found::Version)};
}

void ConsoleState::ListOwnHostOnly() {
    m_found.ClearRows();
    // The found list is reset to a single row for this host, with the product title in the version
    // field.
    AppendFoundRow(m_found, {ToBytes(m_hostName), ToBytes(m_address), std::string(ProductTitle)});
}

void ConsoleState::RemoveSlot(int number) {
    // The removed slot is swapped to the back and replaced by a new one, so the slot count stays
    // the same. With four slots, removing 1 gives [0, 2, 3, new].
    for (auto i = static_cast<std::size_t>(number); i + 1 < m_slots.size(); ++i)
        std::swap(m_slots[i], m_slots[i + 1]);
    m_slots.back() = std::make_unique<ServiceSlot>();
}

void ConsoleState::Select(int number, const QString& name) {
    m_selected = number;
    m_selectedName = name;
}

}  // namespace zentrav::console
