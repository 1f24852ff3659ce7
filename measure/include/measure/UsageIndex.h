// The incremental usage index: what a walk of each entry found, kept and
// brought up to date from the kernel's change reports (fanotify filesystem
// marks reporting the directory and name of each change), so that a check
// looks again only at what changed and an entry whose tree saw no change
// takes its size without touching the disk.
//
// Per entry (path, owner rule) the index keeps the walk's graph: per
// directory the bytes and latest file of its own counted entries, each
// counted file (FileRecords.h), its sub-directories and links to
// directories, its file handle. A change report names a directory and an
// entry of it; at the next measurement the directory is opened through its
// handle and each named entry is looked at again (one fstatat), updating the
// directory's bytes and latest file. A directory reported as a whole, or
// with more names than it is worth looking at one by one, is listed again
// (getdents + fstatat). Everything else is decided by a new walk of the
// entry, exactly as without the index:
//  - a directory whose sub-directories or links to directories changed, or
//    whose handle no longer opens (logged);
//  - a root that is no longer the directory indexed, an entry older than the
//    reconciliation interval (FullWalkHours);
//  - a mount point that appeared or went (the mount table is compared with
//    the one before) at or below the entry's path or the path of a directory
//    it reaches through a link, or above one of them: a mount changes what a
//    path reaches without a change report. Mounts anywhere else change
//    nothing;
//  - a lost change report (queue overflow: every entry, logged);
//  - file systems that cannot be marked (logged once each) and network file
//    systems, whose changes happen on other hosts (NFS, CIFS/SMB, FUSE;
//    logged once each): their entries are walked every time.
// Directories holding a file with more than one name are listed again at
// every measurement: such a file changes in every directory that names it,
// and only the directory of the name used is reported. A file given a new
// name is looked up by its inode number among the files the index holds
// (those the owner rule does not count as well; each entry keeps them by
// inode number, 8 bytes a file) and the directories holding it join them; a
// file the index does not hold changes nothing.
// A watched file system reports every change on it, also where no entry
// is: the reader thread keeps only what names an indexed directory (and
// looks at every new name, which may be a second name of an indexed file),
// except while an entry is walked, when a directory already listed is not
// registered yet.
// When fanotify cannot be used at all (no privilege, an old kernel) Open
// returns null after logging why, and the caller walks.
//
// Log entries go to the sink with code 98 (information): a fallback is not
// an error, and the log knows no other code for it.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/LogCode.h"
#include "measure/TreeWalk.h"

struct file_handle;  // <fcntl.h>

namespace zentrav::measure {

class MonitoredEntry;
class WalkerPool;

// Receives the index's log entries: a code of the service log and its
// detail text. The library writes no log itself; the service adapts the
// sink to its log.
using LogSink = std::function<void(LogCode code, std::string_view detail)>;

struct UsageIndexOptions {
    std::chrono::seconds fullWalkInterval = std::chrono::hours(24);  // FullWalkHours
    // File systems walked every time: their changes happen where no mark
    // sees them. By statfs type; the default names NFS, CIFS/SMB and FUSE.
    std::function<bool(long fsType)> walkedEveryTime;
    // Changes are read by a thread of the index as they come, so a busy
    // minute does not overflow the queue; a measurement reads what is left
    // either way (false: only then, so a test can overflow the queue).
    bool readInBackground = true;
};

// True for NFS, CIFS/SMB and FUSE file systems.
[[nodiscard]] bool IsNetworkFileSystem(long fsType);

// One line of /proc/self/mountinfo: the mount's id and where it is mounted.
struct MountPoint {
    std::uint64_t id = 0;
    std::string path;
    auto operator<=>(const MountPoint&) const = default;
};
// The mount points of a mountinfo text, sorted.
[[nodiscard]] std::vector<MountPoint> ParseMountPoints(std::string_view mountinfo);
// The paths where a mount appeared or went between two tables.
[[nodiscard]] std::vector<std::string> ChangedMountPoints(const std::vector<MountPoint>& before,
                                                          const std::vector<MountPoint>& after);
// Whether a mount appearing or going at point changes what a walk from path
// (a resolved path) reaches.
[[nodiscard]] bool MountTouches(const std::string& path, const std::string& point);

class UsageIndex {
public:
    // Null when fanotify cannot be used; the reason is logged once.
    [[nodiscard]] static std::unique_ptr<UsageIndex> Open(UsageIndexOptions options, LogSink log);
    ~UsageIndex();
    UsageIndex(const UsageIndex&) = delete;
    UsageIndex& operator=(const UsageIndex&) = delete;

    struct Measured {
        std::uint64_t bytes = 0;
        std::optional<std::pair<std::string, std::time_t>> latest;
        bool fromIndex = false;  // false: a walk measured it
        // Files added since the listing share the latest time: latest names
        // one of them until SettleLatest says which a walk would name.
        bool latestUnsettled = false;
    };
    // Measures a plain directory entry (entry.IsPlainDirectory()) the way a
    // walk from its descriptor would, counting as filter says; latest is the
    // register after it, starting from registerStart.
    [[nodiscard]] Measured Measure(const MonitoredEntry& entry, const CountFilter& filter,
                                   std::time_t registerStart, int threads, int maxOpenDirs, WalkerPool* pool);

    // The latest file of the last measurement, settled (its directory is
    // listed, names only); empty when the entry is gone or cannot tell,
    // which then is walked at its next measurement.
    [[nodiscard]] std::optional<std::pair<std::string, std::time_t>> SettleLatest();

    // Drops the entries not measured since the given time (rows removed
    // from the table): their graphs and handles are not kept for nothing.
    void ForgetUnmeasuredSince(std::chrono::steady_clock::time_point since);

    // Measurements answered from the index and by walks, since Open.
    [[nodiscard]] std::uint64_t FromIndexCount() const { return m_fromIndex; }
    [[nodiscard]] std::uint64_t WalkedCount() const { return m_walked; }
    // The bytes of the index's directories and names, for the benchmark.
    [[nodiscard]] std::size_t MemoryEstimate() const;

private:
    struct Indexed;
    // The names of one directory reported changed (each once, however
    // often it changed), or all of it: a report about the directory itself,
    // or more names than are worth looking at one by one.
    struct ChangedNames {
        static constexpr std::size_t MaxNames = 256;
        bool whole = false;
        std::set<std::string, std::less<>> names;
        void MakeWhole() {
            whole = true;
            names.clear();
        }
        void Add(std::string_view name) {
            if (whole) return;
            if (name.empty() || name == "." || names.size() >= MaxNames) {
                MakeWhole();
            } else {
                names.emplace(name);
            }
        }
        void Merge(const ChangedNames& more) {
            if (more.whole) MakeWhole();
            for (const std::string& name : more.names) Add(name);
        }
    };
    // Maps keyed by fsid + handle, looked up by the bytes of a report.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>()(key);
        }
    };
    using ChangedByKey = std::unordered_map<std::string, ChangedNames, KeyHash, std::equal_to<>>;
    UsageIndex(UniqueFd fanotifyFd, UniqueFd stopFd, UsageIndexOptions options, LogSink log);
    // Takes every change report queued so far (without waiting); returns
    // how many it read.
    std::size_t ReadEvents();
    void ApplyEvents();
    // Reader side (m_eventLock held): a file created under a name that is
    // not its only one.
    void NoteNewHardLink(std::string_view directoryKey, ::file_handle* directoryHandle,
                         std::string_view name);
    // The entries a change of the mount table may have changed walk again.
    void ApplyMountChanges();
    // Whether a mount appearing or going at one of points changes indexed.
    [[nodiscard]] static bool ReachesAny(const Indexed& indexed, const std::vector<std::string>& points);
    // Directories holding files given a new name (inode numbers, sorted, by
    // fsid) are listed at every measurement from now on.
    void ApplyNewHardLinks(const std::unordered_map<std::string, std::vector<ino_t>>& inodes);
    // Registers node's files (after a walk, a listing or names applied) in
    // the entry's inode lookup.
    static void NoteInodes(Indexed& indexed, const WalkNode& node);
    static void ListEveryTime(Indexed& indexed, WalkNode* node);
    [[nodiscard]] bool Update(Indexed& indexed);
    [[nodiscard]] std::unique_ptr<Indexed> Build(const MonitoredEntry& entry, const CountFilter& filter,
                                                 std::time_t registerStart, int threads, int maxOpenDirs,
                                                 WalkerPool* pool);
    // Marks the file system of fd; false when its entries must be walked.
    [[nodiscard]] bool Watch(int fd, dev_t dev, const std::string& path);
    void Forget(Indexed& indexed);
    [[nodiscard]] static UniqueFd OpenByHandle(const Indexed& indexed, const WalkNode& node);
    void Log(const std::string& detail) const {
        if (m_log) m_log(LogCode::Information, "Measurement.\n" + detail);
    }

    UniqueFd m_fan;
    UniqueFd m_stop;
    std::uint64_t m_fromIndex = 0;
    std::uint64_t m_walked = 0;
    UsageIndexOptions m_options;
    LogSink m_log;
    std::thread m_reader;

    // Filled by the reader, taken by the measurement.
    std::mutex m_eventLock;
    ChangedByKey m_changed;  // by fsid + handle of the directory
    bool m_overflow = false;
    UniqueFd m_mounts;  // /proc/self/mounts, polled for changes of the mount table
    bool m_mountsChanged = false;
    // Inode numbers of files that gained a name, by fsid.
    std::unordered_map<std::string, std::vector<ino_t>> m_newLinks;
    std::unordered_map<std::string, UniqueFd> m_mountFds;  // by fsid: to open reported directories
    // Directories where names were created lately (fsid + handle), open: a
    // busy directory (a compiler's, a mail spool) is opened by its handle once.
    struct OpenDirectory {
        std::string key;
        UniqueFd fd;
    };
    std::array<OpenDirectory, 8> m_createdIn;
    std::size_t m_createdInNext = 0;
    // Set while an entry is walked and registered: every report is kept.
    bool m_registering = false;

    // The mount table as last compared (measurement side); empty when it
    // could not be read.
    std::optional<std::vector<MountPoint>> m_mountTable;
    // Per file system (device): watched, or why not (logged once).
    std::unordered_map<dev_t, bool> m_watched;
    std::unordered_map<dev_t, std::string> m_fsids;
    std::unordered_map<std::string, std::unique_ptr<Indexed>> m_entries;
    std::string m_lastKey;  // of the last measurement
    // fsid + handle -> the directories of indexed entries it names. Changed
    // under m_eventLock: the reader looks reported directories up in it.
    std::unordered_map<std::string, std::vector<std::pair<Indexed*, WalkNode*>>, KeyHash, std::equal_to<>>
        m_byHandle;
};

}  // namespace zentrav::measure
