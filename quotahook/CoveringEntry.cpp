/*
 * Turns stored quota entries into byte figures and picks the entry that rules a given user or
 * group at a path. Paths are normalised first so Covers can compare them as plain prefixes.
 * FiguresOfEntry converts an entry's numbers by its unit, and TightestEntry chooses among the
 * entries that cover the path and apply to the subject. QuotaStateOfShare reports whether any
 * entry touches a share and whether any of them is enforced.
 */
#include "quotahook/CoveringEntry.h"

#include <algorithm>
#include <tuple>

#include "core/SizeUnit.h"

namespace zentrav::quotahook {
namespace {

// This is the longest path, in bytes, that NormalisePath accepts before any cleaning.
constexpr std::size_t kLongestPath = 4096;

// Usage at or past the maximum gives zero instead of wrapping the unsigned subtraction.
std::uint64_t RoomLeft(const EntryFigures& entry) {
    return entry.usage >= entry.maximum ? 0 : entry.maximum - entry.usage;
}

// Codes 0, 1 and 2 are gibibytes, mebibytes and kibibytes. For example, 5 under code 1 is 5 ×
// 1048576 = 5242880 bytes.
std::uint64_t BytesPerUnit(std::int64_t code) {
    switch (code) {
        case 0:
            return std::uint64_t{1} << 30;
        case 1:
            return std::uint64_t{1} << 20;
        case 2:
            return 1024;
        default:
            return 1;  // any other code counts bytes, as the measurement does
    }
}

// Blanks around the number are allowed and negatives are refused. The overflow test divides before
// multiplying, so 2^34 units of 2^30 bytes, which would pass 2^64, give nothing instead of a
// wrapped value.
std::optional<std::uint64_t> Bytes(const StoredNumber& number, std::uint64_t perUnit) {
    WholeNumberRule rule;
    rule.blanks = WholeNumberRule::Blanks::Around;
    rule.minimum = 0;
    const std::optional<std::int64_t> value = number.Value(rule);
    if (!value) return std::nullopt;
    const auto units = static_cast<std::uint64_t>(*value);
    if (units > UINT64_MAX / perUnit) return std::nullopt;
    return units * perUnit;
}

}  // namespace

// Collapses repeated slashes and drops a trailing one, so "//srv///a/" becomes "/srv/a", and a
// path of only slashes becomes "/". A relative path, a "." or ".." part, or any control byte
// refuses the whole path instead of being resolved.
std::optional<std::string> NormalisePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.size() > kLongestPath) return std::nullopt;
    std::string out;
    out.reserve(path.size());
    std::size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        // Past the last part find returns npos, so min keeps end at the path's size.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        at = end;
        if (part.empty()) continue;
        if (part == "." || part == "..") return std::nullopt;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        out += '/';
        out += part;
    }
    if (out.empty()) return std::string(1, '/');
    return out;
}

// Both paths are expected to be normalised. The test after the prefix makes "/srv/a" cover
// "/srv/a/b" but not "/srv/ab". The root is handled first because the separator test would fail
// for it.
bool Covers(std::string_view entryPath, std::string_view path) {
    if (entryPath == "/") return true;
    if (!path.starts_with(entryPath)) return false;
    return path.size() == entryPath.size() || path[entryPath.size()] == '/';
}

// A group query matches only that group's own entries. A user matches user entries with the same
// id, and group entries for any group in subject.groups.
bool AppliesTo(const EntryOwner& owner, const Subject& subject) {
    if (subject.kind == OwnerKind::Group) return owner.kind == OwnerKind::Group && owner.id == subject.id;
    if (owner.kind == OwnerKind::User) return owner.id == subject.id;
    return std::find(subject.groups.begin(), subject.groups.end(), owner.id) != subject.groups.end();
}

std::optional<EntryFigures> TightestEntry(const std::vector<EntryFigures>& entries, const Subject& subject,
                                          std::string_view path) {
    const EntryFigures* best = nullptr;
    // Smaller is tighter; the table order breaks the last tie (the first stays).
    const auto key = [](const EntryFigures& e) {
        return std::make_tuple(RoomLeft(e), e.maximum, std::size_t{SIZE_MAX} - e.path.size());
    };
    for (const EntryFigures& entry : entries) {
        if (!Covers(entry.path, path) || !AppliesTo(entry.owner, subject)) continue;
        // The strict < keeps the earlier entry on a full tie.
        if (best == nullptr || key(entry) < key(*best)) best = &entry;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

ShareQuotaState QuotaStateOfShare(const std::vector<EntryFigures>& entries, std::string_view path) {
    ShareQuotaState state;
    for (const EntryFigures& entry : entries) {
        // Entries on either side count: those at or above the share path and those inside it.
        if (!Covers(entry.path, path) && !Covers(path, entry.path)) continue;
        state.any = true;
        state.enforced = state.enforced || entry.enforced;
    }
    return state;
}

std::optional<EntryFigures> FiguresOfEntry(const QuotaEntry& entry, const std::optional<EntryOwner>& owner) {
    if (!owner) return std::nullopt;
    std::optional<std::string> path = NormalisePath(entry.path);
    if (!path) return std::nullopt;
    // A missing or unreadable unit falls back to code 1, which is mebibytes.
    const std::uint64_t perUnit = BytesPerUnit(entry.unit.Value().value_or(1));
    const auto maximum = Bytes(entry.maximum, perUnit);
    const auto warning = Bytes(entry.warningSize, perUnit);
    const auto usage = Bytes(entry.currentSize, perUnit);
    // A single unreadable or overflowing figure drops the whole entry.
    if (!maximum || !warning || !usage) return std::nullopt;
    EntryFigures figures;
    figures.owner = *owner;
    figures.path = std::move(*path);
    figures.usage = *usage;
    figures.warning = *warning;
    figures.maximum = *maximum;
    figures.enforced = entry.restrictWrites.IsOn();
    return figures;
}

}  // namespace zentrav::quotahook
