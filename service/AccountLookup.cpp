/*
 * Finds the decimal id for a user or group name: first in a loaded table, then through the
 * system's reentrant passwd or group look-up with a growing buffer. The ServiceContext overloads
 * only pass on ctx.accounts or ctx.groups.
 */
#include "AccountLookup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "ServiceContext.h"

namespace zentrav::service {
namespace {

// FieldNumber gives 0 for a missing column, and rows count from 1. The first row whose key cell
// equals the name wins, and its id cell is returned as stored text.
std::optional<std::string> FindInTable(const TMlb2& table, std::string_view keyField, std::string_view idField,
                                       std::string_view name) {
    int key = table.FieldNumber(keyField);
    int id = table.FieldNumber(idField);
    if (key == 0 || id == 0) return std::nullopt;
    for (int row = 1; row <= table.RowCount(); ++row) {
        if (table.GetCell(key, row) == name) return table.GetCell(id, row);
    }
    return std::nullopt;
}

// Runs a reentrant getXXnam_r call with a buffer that grows on ERANGE.
template <typename Entry, typename Call>
std::optional<Entry> SystemLookup(Call call) {
    // The buffer starts at 1 KiB and quadruples on each ERANGE: 1, 4, 16, 64, 256 KiB, then 1 MiB.
    // An ERANGE at 1 MiB fails the test below and ends as nullopt.
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        int rc = call(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        // rc 0 with found still null means the name is not known to the system, which is not an
        // error.
        if (rc != 0 || found == nullptr) return std::nullopt;
        return entry;
    }
}

}  // namespace

std::optional<std::string> LookupUserId(const TMlb2& accounts, std::string_view userName) {
    if (auto id = FindInTable(accounts, "UserName", "UserID", userName)) return id;
    // An empty name can still match an empty table cell above, but it is never passed to the
    // system.
    if (userName.empty()) return std::nullopt;
    std::string name(userName);
    auto entry = SystemLookup<passwd>([&](passwd* pw, char* buf, std::size_t len, passwd** out) {
        return getpwnam_r(name.c_str(), pw, buf, len, out);
    });
    if (!entry) return std::nullopt;
    // pw_uid is formatted like the table's text, so both sources give callers the same form.
    return std::to_string(entry->pw_uid);
}

std::optional<std::string> LookupGroupId(const TMlb2& groups, std::string_view groupName) {
    if (auto id = FindInTable(groups, "GroupName", "GroupID", groupName)) return id;
    if (groupName.empty()) return std::nullopt;
    std::string name(groupName);
    auto entry = SystemLookup<group>([&](group* gr, char* buf, std::size_t len, group** out) {
        return getgrnam_r(name.c_str(), gr, buf, len, out);
    });
    if (!entry) return std::nullopt;
    // gr_gid is likewise formatted as decimal text.
    return std::to_string(entry->gr_gid);
}

std::optional<std::string> LookupUserId(const ServiceContext& ctx, std::string_view userName) {
    return LookupUserId(ctx.accounts, userName);
}

std::optional<std::string> LookupGroupId(const ServiceContext& ctx, std::string_view groupName) {
    return LookupGroupId(ctx.groups, groupName);
}

}  // namespace zentrav::service
