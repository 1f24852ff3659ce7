// Which object each monitored path has led to, so that a pass can tell when
// a path no longer leads to the entry it was set up for and skip it instead
// of measuring, notifying about and changing the modes of something else.
//
// A path is no longer the entry when
//  - a directory on its way is a symbolic link (MonitoredEntry refuses to
//    open it), whoever made the link and wherever it points; or
//  - it names another object (device, inode) than before, of another owner
//    or group. Another object of the same owner and group is the same
//    people's (a user who removes the directory and makes it again, an
//    editor saving a file entry under a new inode): it is taken as the
//    entry from then on.
// A link at the end of the path is left to the caller (it is never followed;
// a directory entry turned into one is a change of kind), and so is a path
// that names nothing.
//
// The first object a path leads to in a run is the entry's: what was seen is
// kept in memory only. Each change is reported once, until the path leads to
// the entry again. Used by the check cycle's thread only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_map>

namespace zentrav::measure {

class MonitoredEntry;

enum class EntryChange {
    None,          // the entry (or nothing, or a link at its end)
    LinkOnTheWay,  // a directory on the path is a symbolic link
    OtherOwner,    // another object, of another owner or group
};

struct ObjectIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The rule above. known: what the path led to before (none: first seen);
// now: what it leads to (none: nothing, or a link at its end).
[[nodiscard]] EntryChange JudgeEntry(const std::optional<ObjectIdentity>& known, bool linkOnTheWay,
                                     const std::optional<ObjectIdentity>& now);

class EntryIdentities {
public:
    struct Seen {
        EntryChange change = EntryChange::None;
        bool firstReport = false;  // a change not reported before: log it
        ObjectIdentity known{};    // what the entry was (OtherOwner)
        ObjectIdentity now{};      // what the path leads to instead (OtherOwner)
    };
    // Judges the entry just opened and remembers it when it is the entry.
    [[nodiscard]] Seen Check(const MonitoredEntry& entry);

    // The log detail for a change: the path, what it leads to and until when
    // it is skipped.
    [[nodiscard]] static std::string Describe(const std::string& path, const Seen& seen);

private:
    struct Remembered {
        std::optional<ObjectIdentity> identity;
        EntryChange reported = EntryChange::None;
    };
    std::unordered_map<std::string, Remembered> m_paths;
};

}  // namespace zentrav::measure
