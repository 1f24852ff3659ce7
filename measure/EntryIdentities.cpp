/*
 * Remembers, per path, the device, inode, owner and group of each monitored entry, and judges each
 * new look at it. Check builds the current identity, lets JudgeEntry compare it with the
 * remembered one, and updates the memory only when nothing changed. Describe turns a change it
 * reported into a message.
 */
#include "measure/EntryIdentities.h"

#include <sys/stat.h>

#include "measure/MonitoredEntry.h"

namespace zentrav::measure {

EntryChange JudgeEntry(const std::optional<ObjectIdentity>& known, bool linkOnTheWay,
                       const std::optional<ObjectIdentity>& now) {
    if (linkOnTheWay) return EntryChange::LinkOnTheWay;
    // With nothing remembered yet, or the entry now missing or a link, there is nothing to
    // compare.
    if (!known || !now) return EntryChange::None;
    if (known->dev == now->dev && known->ino == now->ino) return EntryChange::None;
    // A new inode keeping both owner and group still counts as the same entry.
    if (known->uid == now->uid && known->gid == now->gid) return EntryChange::None;
    return EntryChange::OtherOwner;
}

EntryIdentities::Seen EntryIdentities::Check(const MonitoredEntry& entry) {
    std::optional<ObjectIdentity> now;
    if (entry.Exists() && !entry.IsLink()) {
        const struct stat& st = entry.Stat();
        now = ObjectIdentity{st.st_dev, st.st_ino, st.st_uid, st.st_gid};
    }
    Remembered& path = m_paths[entry.Path()];
    Seen seen;
    seen.change = JudgeEntry(path.identity, entry.LinkOnTheWay(), now);
    if (seen.change == EntryChange::None) {
        if (now) {
            // The entry itself: its owner may have changed (chown by an
            // administrator), its inode when the same people made it again.
            path.identity = now;
            path.reported = EntryChange::None;
        }
        // An entry that is missing now keeps its last identity, so it is compared with that one
        // when it reappears.
        return seen;
    }
    if (path.identity) seen.known = *path.identity;
    if (now) seen.now = *now;
    // A change equal to the last one reported is not first, so a path skipped tick after tick is
    // reported once; the remembered identity stays the old one.
    seen.firstReport = path.reported != seen.change;
    path.reported = seen.change;
    return seen;
}

std::string EntryIdentities::Describe(const std::string& path, const Seen& seen) {
    switch (seen.change) {
        case EntryChange::LinkOnTheWay:
            return path +
                   ": a directory on its path is a symbolic link: the entry is skipped until its path has "
                   "none";
        case EntryChange::OtherOwner:
            return path + " names another object than before (owner " + std::to_string(seen.now.uid) +
                   ", group " + std::to_string(seen.now.gid) + "; before: owner " +
                   std::to_string(seen.known.uid) + ", group " + std::to_string(seen.known.gid) +
                   "): the entry is skipped until it names one of the owner and group it had";
        case EntryChange::None:
            break;
    }
    return path;
}

}  // namespace zentrav::measure
