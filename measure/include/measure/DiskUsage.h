// Disk usage of quota entries: MeasureEntry measures one entry (a directory
// tree or a single file) in its unit, BuildBreakdown produces the two-level
// breakdown of sub-folder sizes, and the latest-file register remembers the
// most recently modified file the measurement of an entry counted.
//
// Rules of a measurement:
//  - The entry itself is opened once without following a link at its end
//    (MonitoredEntry). Only a plain directory (no link, no name starting with
//    ".", writable by us unless only its mount is read-only) is walked, and it
//    is walked from that descriptor; any other existing entry measures its own
//    size. A path ending in "/" or naming nothing measures 0.
//  - Inside the tree every entry with the directory mark (a directory or a
//    link to one) is walked, every other entry counts its own size (a link
//    counts the link, not its target); the sizes of directories themselves do
//    not count. A file counts its apparent size plus the blocks allocated
//    beyond its end (preallocation). Unreadable entries and directories are
//    skipped, and so are file systems that only show kernel state (proc,
//    sysfs, cgroup, devtmpfs, debugfs, ...), however they are reached.
//  - Within one measurement each directory (device, inode) is walked once,
//    whether reached directly or through links, so cycles end and a link to a
//    directory already walked adds nothing. Results and the latest-file
//    register are those of a depth-first walk in directory order.
//  - Names are shown (register, breakdown) only from the entry's own tree:
//    directories reachable from the entry without passing a link. What a link
//    leads to elsewhere is counted, never named. The register starts empty
//    for each entry.
//  - Owner-based sizing counts an entry when its owner uid (or, when the
//    entry's user name is a group, its gid) is the user's id.
//
// The walk (TreeWalk) runs on up to `threads` threads (the caller's
// included) that share the directories still to be listed; the threads
// besides the caller's belong to the DiskUsage (WalkerPool), started once
// and kept. A DiskUsage is used by one thread at a time (the service's tick,
// the utility's main thread). Units are the core's (SizeUnit.h).
//
// A pass over many entries announces them first (BeginBatch): the pool then
// measures a few entries ahead of the one asked for, each walked exactly as
// MeasureBytes walks it, so many small trees keep every thread busy. An
// entry is taken from the batch only when it is asked for with the same
// path, owner rule and user, and its directory is still the one that was
// walked; anything else is measured when asked, as without a batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/MonitoredEntry.h"
#include "measure/OwnerLookup.h"

namespace zentrav::measure {

struct DiskUsageOptions {
    int threads = 2;        // walker threads, the calling thread included
    int maxOpenDirs = 256;  // directory descriptors kept open for the walk
    // A window's Cancel: once it reads true, walks (not those of a usage
    // index) stop at their next directory and the measurement returns at
    // once with a partial figure that means nothing. Outlives the DiskUsage.
    const std::atomic<bool>* cancel = nullptr;
};

// One entry a pass is going to measure, in the order it will ask.
struct PlannedMeasurement {
    std::string path;
    bool ownerBased = false;
    std::string userName;
};

class WalkerPool;
class UsageIndex;
class DiskUsage;

// One measurement of an entry (DiskUsage::Measure): its size, and on request
// the latest file it counted and its breakdown. The latest file is settled
// and the breakdown composed only when asked for, which a notice does right
// after the measurement: once the DiskUsage has measured something else, the
// latest file is the name known when this measurement ended and the
// breakdown is walked afresh. It must not outlive its DiskUsage.
class EntryMeasurement {
public:
    [[nodiscard]] std::uint64_t Bytes() const { return m_bytes; }
    // In the entry's unit, the fraction dropped.
    [[nodiscard]] std::uint64_t Size() const { return m_size; }
    // The latest file of the entry's own tree (empty for a single-file entry
    // or when none).
    [[nodiscard]] const std::string& LatestFile();
    // The breakdown of detailed mails (DiskUsage::BuildBreakdown), headed by
    // the entry's own line with Size().
    [[nodiscard]] std::vector<std::string> Breakdown();

private:
    friend class DiskUsage;
    EntryMeasurement() = default;

    DiskUsage* m_usage = nullptr;
    std::uint64_t m_generation = 0;
    std::string m_path;
    bool m_ownerBased = false;
    int m_unit = 3;
    std::string m_userName;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_size = 0;
    std::string m_latestFile;
    bool m_latestUnsettled = false;
};

class DiskUsage {
public:
    explicit DiskUsage(OwnerLookup lookup = SystemOwnerLookup(), DiskUsageOptions options = {});
    ~DiskUsage();
    DiskUsage(const DiskUsage&) = delete;
    DiskUsage& operator=(const DiskUsage&) = delete;

    // The entry's size in the unit, as decimal text. The register starts
    // empty for each entry.
    [[nodiscard]] std::string MeasureEntry(const std::string& path, bool ownerBased, int unit,
                                           std::string_view userName);
    // The same measurement in bytes (the running total MeasureEntry divides).
    [[nodiscard]] std::uint64_t MeasureBytes(const std::string& path, bool ownerBased,
                                             std::string_view userName);
    // Both for an entry already opened: the tree walked is the directory of
    // that descriptor, whatever its name denotes by now.
    [[nodiscard]] EntryMeasurement Measure(const MonitoredEntry& entry, bool ownerBased, int unit,
                                           std::string_view userName);
    [[nodiscard]] std::string MeasureEntry(const MonitoredEntry& entry, bool ownerBased, int unit,
                                           std::string_view userName);
    [[nodiscard]] std::uint64_t MeasureBytes(const MonitoredEntry& entry, bool ownerBased,
                                             std::string_view userName);

    // From now on plain directory entries are measured through the index
    // (UsageIndex.h) instead of a walk each time; null goes back to walking.
    // Batches measure nothing ahead while an index is used (only what
    // changed is listed, on the caller's thread).
    void UseIndex(std::unique_ptr<UsageIndex> index);
    [[nodiscard]] UsageIndex* Index() const { return m_index.get(); }

    // The entries the next measurements will ask for, in order; replaces any
    // earlier plan. Until EndBatch each user name's owner is looked up once
    // (also with an index, which measures nothing ahead).
    void BeginBatch(std::vector<PlannedMeasurement> plan);
    // Drops what the plan measured and was not asked for.
    void EndBatch();

    // Adds the tree below dir (text ending in "/") to the running total.
    void AddDirSize(const std::string& dir, std::string_view userName, bool ownerBased);
    [[nodiscard]] std::uint64_t RunningTotal() const { return m_runningTotal; }

    // True when the entry at filePath (not following a link) belongs to
    // userName's id; false when either cannot be found.
    [[nodiscard]] bool IsOwnedBy(const std::string& filePath, std::string_view userName) const;

    // The breakdown of detailed mails and reports for the entry at path
    // (dir_name): the entry's own line ("\t" path "\t" entrySize), then its
    // sub-folder lines (SubFolderLines).
    [[nodiscard]] std::vector<std::string> BuildBreakdown(const std::string& path, bool ownerBased, int unit,
                                                          std::string_view userName,
                                                          std::string_view entrySize);
    // The sub-folder lines of the breakdown: first-level sub-folders of path
    // ("\t" name "\t\t\t" size) each followed by its own sub-folders ("\t\t"
    // name ...), each sized as MeasureEntry would size it, in directory order.
    // The tree is walked once; when the measurement just before (within a
    // few seconds, no other in between) walked the same directory with the
    // same owner rule, its walk is used and the breakdown walks nothing.
    [[nodiscard]] std::vector<std::string> SubFolderLines(const std::string& path, bool ownerBased, int unit,
                                                          std::string_view userName);

    // Latest-file register: the latest file the last measurement counted in
    // the entry's own tree (empty for a single-file entry or when none).
    [[nodiscard]] const std::string& LatestFileName() const;
    [[nodiscard]] std::time_t LatestFileTime() const { return m_latestFileTime; }
    // Back to the empty name and 1967/12/21 00:00:00 local time.
    void ResetLatestFile();

private:
    friend class EntryMeasurement;
    struct WalkResult;
    struct Batch;
    struct Prefetch;
    // The measurement of a plain directory entry taken from the batch; false
    // when the batch has none for it.
    [[nodiscard]] bool TakeFromBatch(const MonitoredEntry& entry, bool ownerBased, std::string_view userName);
    void SubmitAhead();
    // Walks the tree below dir (through rootFd when it is not -1, which the
    // walk then owns); with updateRegister the register is set from its files.
    [[nodiscard]] std::unique_ptr<WalkResult> Walk(const std::string& dir, UniqueFd rootFd, bool ownerBased,
                                                   std::optional<OwnerId> owner, bool updateRegister);
    void AddTree(const std::string& dir, UniqueFd rootFd, std::string_view userName, bool ownerBased);
    [[nodiscard]] std::optional<OwnerId> ResolveOwner(bool ownerBased, std::string_view userName);

    OwnerLookup m_lookup;
    DiskUsageOptions m_options;
    std::unique_ptr<WalkerPool> m_pool;
    std::unique_ptr<Batch> m_batch;
    bool m_inBatch = false;
    std::map<std::string, std::optional<OwnerId>, std::less<>> m_batchOwners;  // by user name
    std::unique_ptr<UsageIndex> m_index;
    std::unique_ptr<WalkResult> m_lastWalk;  // kept for the breakdown that may follow
    std::uint64_t m_runningTotal = 0;
    std::uint64_t m_generation = 0;  // measurements so far: whose register the register is
    // An index may leave the name among equal times open until asked.
    mutable std::string m_latestFileName;
    mutable bool m_latestUnsettled = false;
    std::time_t m_latestFileTime = 0;
};

}  // namespace zentrav::measure
