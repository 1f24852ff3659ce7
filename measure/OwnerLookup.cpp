/*
 * Turns an account name into a user or group id, either through the system's password and group
 * databases or through two record tables read once into maps, and turns an id back into a
 * printable name. Both lookups try the name as given first, then the part after its last
 * backslash. A user match always wins over a group of the same name. The table lookup copies the
 * tables when it is built, so later changes to them are not seen.
 */
#include "measure/OwnerLookup.h"

#include <grp.h>
#include <pwd.h>

#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RecordTable.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"

namespace zentrav::measure {

namespace {

std::string_view ShortName(std::string_view name) {
    auto slash = name.rfind('\\');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A user name wins over a group name. A lookup error, including a buffer too small for the entry,
// counts as no match.
std::optional<OwnerId> SystemIdOf(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pwResult = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult != nullptr) {
        return OwnerId{OwnerKind::User, static_cast<std::uint32_t>(pw.pw_uid)};
    }
    // The same buffer is reused, since the passwd data is no longer needed.
    group gr{};
    group* grResult = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &grResult) == 0 && grResult != nullptr) {
        return OwnerId{OwnerKind::Group, static_cast<std::uint32_t>(gr.gr_gid)};
    }
    return std::nullopt;
}

}  // namespace

std::string ListingName(OwnerId owner) {
    std::vector<char> buffer(16384);
    if (owner.kind == OwnerKind::User) {
        passwd pw{};
        passwd* result = nullptr;
        if (getpwuid_r(owner.id, &pw, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
            return pw.pw_name;
    } else {
        group gr{};
        group* result = nullptr;
        if (getgrgid_r(owner.id, &gr, buffer.data(), buffer.size(), &result) == 0 && result != nullptr)
            return gr.gr_name;
    }
    // An id without a name, or whose lookup fails, is listed as its decimal number, e.g. 1005 as
    // "1005".
    return std::to_string(owner.id);
}

namespace {

// Account and group ids as the tables store them: digits only, blanks
// around them allowed.
constexpr WholeNumberRule IdRule{WholeNumberRule::Blanks::Around, false, 0,
                                 std::numeric_limits<std::uint32_t>::max()};

// First row wins, as a search from the first row would find it.
std::unordered_map<std::string, std::uint32_t> IdsOf(const RecordTable& table, std::string_view nameField,
                                                     std::string_view idField) {
    std::unordered_map<std::string, std::uint32_t> ids;
    int nameColumn = table.FieldNumber(nameField);
    int idColumn = table.FieldNumber(idField);
    // A field number of 0 is taken as the field being absent, which yields an empty map and so no
    // matches.
    if (nameColumn == 0 || idColumn == 0) return ids;
    // Rows are numbered from 1. A row whose id cell fails IdRule is skipped, so a later row with
    // the same name may supply the id instead.
    for (int row = 1; row <= table.RowCount(); ++row) {
        if (auto id = ParseWholeNumber(table.GetCell(idColumn, row), IdRule))
            ids.try_emplace(table.GetCell(nameColumn, row), static_cast<std::uint32_t>(*id));
    }
    return ids;
}

// lookup(userName), else lookup of its short name when that differs.
template <typename Find>
std::optional<OwnerId> WithShortName(const Find& find, std::string_view userName) {
    if (auto id = find(userName)) return id;
    std::string_view shortName = ShortName(userName);
    // E.g. "HOST\alice" tries "HOST\alice", then "alice". "HOST\" is not retried with an empty
    // name, and a name without a backslash is tried only once.
    if (shortName.size() != userName.size() && !shortName.empty()) return find(shortName);
    return std::nullopt;
}

}  // namespace

OwnerLookup SystemOwnerLookup() {
    return [](std::string_view userName) {
        return WithShortName([](std::string_view name) { return SystemIdOf(std::string(name)); }, userName);
    };
}

OwnerLookup TableOwnerLookup(const RecordTable& accounts, const RecordTable& groups) {
    // The maps are held by shared pointers, so every copy of the returned lookup uses the same
    // ones.
    auto users = std::make_shared<const std::unordered_map<std::string, std::uint32_t>>(
        IdsOf(accounts, fields::account::UserName, fields::account::UserId));
    auto groupIds = std::make_shared<const std::unordered_map<std::string, std::uint32_t>>(
        IdsOf(groups, fields::group::GroupName, fields::group::GroupId));
    auto find = [users, groupIds](std::string_view name) -> std::optional<OwnerId> {
        std::string key(name);
        // As in the system lookup, users are searched before groups.
        if (auto it = users->find(key); it != users->end()) return OwnerId{OwnerKind::User, it->second};
        if (auto it = groupIds->find(key); it != groupIds->end())
            return OwnerId{OwnerKind::Group, it->second};
        return std::nullopt;
    };
    return [find](std::string_view userName) { return WithShortName(find, userName); };
}

}  // namespace zentrav::measure
