// Which monitored entry answers Samba's questions about a path, and for whom.
//
// The rule: an entry covers a path when its own path is that path or one of
// its parent directories (a single-file entry thus covers only that file,
// never the directory it lies in). It applies to a user when it is the
// user's own entry (owner-based or not) or the entry of a group the user
// belongs to; to a group query only when it is that group's entry. Of the
// entries that cover the path and apply, the tightest wins: the least room
// left (maximum - usage, 0 when over), then the smaller maximum, then the
// deeper path, then the first in the quota table. Every figure is in bytes.
//
// Pure functions: the service calls them with the figures of its latest
// check, the helper never sees another user's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/QuotaEntry.h"

namespace zentrav::quotahook {

enum class OwnerKind { User, Group };

struct EntryOwner {
    OwnerKind kind = OwnerKind::User;
    std::uint32_t id = 0;
    friend bool operator==(const EntryOwner&, const EntryOwner&) = default;
};

// One entry as the hooks need it, from the service's latest check.
struct EntryFigures {
    EntryOwner owner;
    std::string path;  // normalised (NormalisePath)
    std::uint64_t usage = 0;
    std::uint64_t warning = 0;
    std::uint64_t maximum = 0;
    bool enforced = false;  // writes are withdrawn while over the maximum
    friend bool operator==(const EntryFigures&, const EntryFigures&) = default;
};

// Whose figures are asked: a user with the groups it belongs to, or a group.
struct Subject {
    OwnerKind kind = OwnerKind::User;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> groups;  // user only: primary and supplementary
};

// An absolute path with "//" folded and a trailing "/" dropped; nothing for
// a relative path, one with a "." or ".." component, a control character
// (a line feed would split the request) or more than 4096 bytes. Compared
// byte for byte afterwards: no links are followed.
[[nodiscard]] std::optional<std::string> NormalisePath(std::string_view path);

// Both paths normalised.
[[nodiscard]] bool Covers(std::string_view entryPath, std::string_view path);
[[nodiscard]] bool AppliesTo(const EntryOwner& owner, const Subject& subject);

// The entry that answers for subject at path (normalised), by the rule above.
[[nodiscard]] std::optional<EntryFigures> TightestEntry(const std::vector<EntryFigures>& entries,
                                                        const Subject& subject, std::string_view path);

// What Samba's volume-wide query learns: whether any entry lies at, above or
// below path (quotas are on for the share), and whether one of them withdraws writes.
struct ShareQuotaState {
    bool any = false;
    bool enforced = false;
};
[[nodiscard]] ShareQuotaState QuotaStateOfShare(const std::vector<EntryFigures>& entries,
                                                std::string_view path);

// A quota row's figures; nothing when its owner is unknown, its path cannot
// be compared, or its maximum, warning size or usage is not a whole number
// of its unit (a row the service has not measured yet has no usage).
[[nodiscard]] std::optional<EntryFigures> FiguresOfEntry(const QuotaEntry& entry,
                                                         const std::optional<EntryOwner>& owner);

}  // namespace zentrav::quotahook
