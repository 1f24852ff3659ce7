/*
 * Lists the host's regular accounts and groups from passwd- and group-style files, keeping only
 * ids inside a regular range read from a login.defs-style file. ReadRange gives the bounds.
 * ReadIdFile splits each line at colons, parses the third field as a non-negative whole number and
 * keeps the line when the range contains that id. A per-file callback copies any extra fields. A
 * file that cannot be opened yields no lines: the range keeps the values RegularIdRange starts
 * with, and the account lists come back empty.
 */
#include "console/SystemAccounts.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include "core/WholeNumber.h"

namespace zentrav::console {
namespace {

// Ids are whole numbers without a sign and not below 0.
const WholeNumberRule kIdRule{.signAllowed = false, .minimum = 0};

// Every colon starts a new field, empty ones included: "a::b:" gives "a", "", "b", "".
std::vector<std::string> SplitAtColons(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = line.find(':', start);
        fields.emplace_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return fields;
        start = colon + 1;
    }
}

// Files with CRLF endings would otherwise leave a CR at the end of the last field.
std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Keys of login.defs are "NAME value" lines; the last one wins, as for login.
RegularIdRange ReadRange(const std::string& path, std::string_view firstKey, std::string_view lastKey) {
    RegularIdRange range;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        // A line needs at least a key and a value; words after the value are ignored.
        if (!(words >> key >> value) || key.starts_with('#')) continue;
        const std::optional<std::int64_t> number = ParseWholeNumber(value);
        // Unreadable or negative values leave the bound as it was.
        if (!number || *number < 0) continue;
        if (key == firstKey) range.first = static_cast<long>(*number);
        if (key == lastKey) range.last = static_cast<long>(*number);
    }
    return range;
}

template <typename Fill>
std::vector<HostAccount> ReadIdFile(const std::string& path, RegularIdRange range, std::size_t minFields,
                                    Fill fill) {
    std::vector<HostAccount> accounts;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = SplitAtColons(WithoutCarriageReturn(line));
        // minFields guarantees fields[2] exists (both callers ask for at least 3); blank names and
        // '#' lines are skipped.
        if (fields.size() < minFields || fields[0].empty() || fields[0].starts_with('#')) continue;
        const std::optional<std::int64_t> id = ParseWholeNumber(fields[2], kIdRule);
        if (!id || !range.Contains(static_cast<long>(*id))) continue;
        HostAccount account;
        account.name = fields[0];
        account.id = static_cast<long>(*id);
        fill(account, fields);
        accounts.push_back(std::move(account));
    }
    return accounts;
}

}  // namespace

RegularIdRange UserIdRange(const std::string& loginDefsPath) {
    return ReadRange(loginDefsPath, "UID_MIN", "UID_MAX");
}

RegularIdRange GroupIdRange(const std::string& loginDefsPath) {
    return ReadRange(loginDefsPath, "GID_MIN", "GID_MAX");
}

std::vector<HostAccount> ReadRegularAccounts(const std::string& passwdPath, RegularIdRange range) {
    // In passwd layout, field 4 is the comment (full name) and field 5 the home directory; 6
    // fields are needed to read them.
    return ReadIdFile(passwdPath, range, 6, [](HostAccount& account, const std::vector<std::string>& fields) {
        account.fullName = fields[4];
        account.homeDir = fields[5];
    });
}

std::vector<HostAccount> ReadRegularGroups(const std::string& groupPath, RegularIdRange range) {
    // Groups need only their name and id, so nothing more is copied.
    return ReadIdFile(groupPath, range, 3, [](HostAccount&, const std::vector<std::string>&) {});
}

}  // namespace zentrav::console
