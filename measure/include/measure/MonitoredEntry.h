// A monitored path (a quota entry's dir_name), opened once without following
// any symbolic link (PathWithoutLinks.h): a link in place of a directory
// above the entry leaves the entry unopened (LinkOnTheWay), and a link at
// its end is opened as itself. What the entry is, what it measures and whose
// write bits change all go through this one descriptor: a user who renames
// the directory away and puts a link (or anything else) in its place between
// two of those steps changes nothing but the name.
//
// Kinds, from the object the name itself denotes:
//  - a plain directory: a directory whose name does not start with "." and
//    that the process may write (a read-only mount does not count against
//    it: the directory is no less a directory because its mount is
//    read-only). It is measured as a tree.
//  - anything else that exists (a file, a symbolic link, a hidden directory,
//    a directory the process may not write): measured by its own size.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/Result.h"
#include "core/UniqueFd.h"

namespace zentrav::measure {

// The bytes a file takes: its apparent size (a sparse file counts all of it)
// plus the blocks allocated beyond its end (preallocated space).
[[nodiscard]] std::uint64_t CountedSize(const struct stat& st);

class MonitoredEntry {
public:
    explicit MonitoredEntry(const std::string& path);

    [[nodiscard]] const std::string& Path() const { return m_path; }
    // The name exists (a link counts, wherever it points) and no link leads to it.
    [[nodiscard]] bool Exists() const { return m_handle.valid(); }
    // Not opened: a directory on the path is a symbolic link. The entry is
    // then neither measured nor changed, as if it did not exist.
    [[nodiscard]] bool LinkOnTheWay() const { return m_linkOnTheWay; }
    [[nodiscard]] bool IsLink() const { return Exists() && S_ISLNK(m_st.st_mode); }
    [[nodiscard]] bool IsPlainDirectory() const { return m_plainDirectory; }
    // A link whose target exists, or any other existing entry.
    [[nodiscard]] bool Resolves() const;
    // Owner, group and mode as they were when the entry was opened.
    [[nodiscard]] const struct stat& Stat() const { return m_st; }
    // The same, read again from the descriptor: "Cannot stat <path>: <reason>"
    // when that fails ("not opened" when the entry was never opened).
    [[nodiscard]] Result<struct stat> CurrentStat() const;
    // The size an entry that is not walked counts.
    [[nodiscard]] std::uint64_t OwnSize() const { return Exists() ? CountedSize(m_st) : 0; }
    // The descriptor (O_PATH) of the object itself; -1 when missing.
    [[nodiscard]] int Descriptor() const { return m_handle.get(); }
    // A descriptor for listing a directory entry; -1 otherwise. The caller closes it.
    [[nodiscard]] UniqueFd OpenForListing() const;
    // Changes the mode of the object itself. A link has no mode of its own,
    // and what it points to is not the entry: false, nothing changes.
    [[nodiscard]] bool ChangeMode(mode_t mode) const;

private:
    std::string m_path;
    UniqueFd m_handle;  // O_PATH: the object itself, never followed
    struct stat m_st {};
    bool m_plainDirectory = false;
    bool m_linkOnTheWay = false;
};

}  // namespace zentrav::measure
