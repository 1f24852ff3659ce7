// The parallel walk of one directory tree, the engine of DiskUsage. It
// lists every directory (device, inode) reachable from the root once, on up
// to `threads` threads that share the directories still to be listed, and
// keeps the graph it found for the passes after the walk: totals of
// sub-trees, the entry's own tree, the latest file.
//
// What counts and what is walked is DiskUsage's rule (see DiskUsage.h); this
// file only makes the walk fast and bounded: descriptors are capped, paths
// deeper than PATH_MAX are reached from open ancestors, file systems that
// only show kernel state are not entered.
//
// Helpers come from a WalkerPool when the walk is given one (threads started
// once for many walks), otherwise the walk starts its own. A helper that
// cannot be started, or that a busy pool has not started by the time the
// walk is done, leaves the walk to those that could (the caller's thread
// always works); an exception in any walking thread stops
// the walk and is rethrown by Run() in the caller's thread once every
// thread has been joined.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/UniqueFd.h"
#include "measure/FileRecords.h"
#include "measure/OwnerLookup.h"

namespace zentrav::measure {

struct WalkNode;
struct DirHandle;
class WalkerPool;

// An entry with the directory mark inside a walked directory.
struct WalkEdge {
    std::string name;
    std::uint32_t ordinal = 0;  // position in the directory's listing
    bool isLink = false;
    WalkNode* target = nullptr;  // the directory walked for it; null when it could not be opened
};

// One directory (device, inode), listed exactly once per walk.
struct WalkNode {
    WalkNode* treeParent = nullptr;  // the directory whose listing reached it first
    std::uint32_t edgeIndex = 0;     // its edge there
    std::uint32_t indexPlace = 0;    // the usage index's number for it within its entry
    std::uint64_t ownBytes = 0;      // counted entries directly inside
    dev_t dev = 0;
    // Claimed through a link or below one: it may lie outside the entry's own
    // tree, so its time does not rule out other candidates during the walk.
    bool viaLink = false;
    bool inside = false;          // reachable from the root without a link (after the walk)
    std::vector<WalkEdge> edges;  // in listing order
    std::weak_ptr<DirHandle> handle;
    // The latest counted entry directly inside that is later than the register.
    bool hasLatest = false;
    // Index only: equal times of files added since the listing leave the
    // name open (latestName is one of them) until SettleLatest.
    bool latestUnsettled = false;
    std::time_t latestTime = 0;
    std::uint32_t latestOrdinal = 0;
    std::string latestName;
    // Kept for the usage index (RecordForIndex): the directory's identity,
    // its file handle (handle type, then the handle's bytes) and whether it
    // holds a name of a file with more than one name.
    ino_t ino = 0;
    std::string fileHandle;
    bool multiLink = false;
    bool listedEveryTime = false;  // the index lists it at every measurement
    // Kept for the usage index too: the counted files directly inside, and
    // the inode numbers of the files the owner rule does not count (sorted;
    // one may be gone since), which count once their owner changes.
    FileRecords files;
    std::vector<ino_t> otherInodes;
    // Scratch of the sequential passes after the walk.
    std::uint64_t mark = 0;
    std::uint64_t subtreeBytes = 0;
};

// Which entries a walk counts: all, those of one owner id, or none (an
// owner-based walk for a user found nowhere still lists the directories).
struct CountFilter {
    bool ownerBased = false;
    std::optional<OwnerId> owner;
};

class TreeWalk {
public:
    // rootFd: the root directory opened for listing, owned by the walk from
    // now on; -1 opens root by name, without following a link at its end.
    // registerTime: only files later than this are latest-file candidates.
    // pool: where helpers come from; null starts threads for this walk alone.
    TreeWalk(std::string root, UniqueFd rootFd, CountFilter filter, std::time_t registerTime, int threads,
             int maxOpenDirs, WalkerPool* pool = nullptr);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // Walks the tree; once. Rethrows what stopped a walking thread.
    void Run();

    // Before Run: the walk stops, between directories and between the
    // listing chunks of a large one, once *cancel reads true (it must outlive
    // the walk). A stopped walk's figures are partial: Cancelled() tells.
    void StopWhen(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    [[nodiscard]] bool Cancelled() const { return m_cancelled; }

    // Before Run: keep what the usage index needs (every directory's file
    // handle and latest file, not only the candidates that can still win;
    // one open directory per device reached).
    void RecordForIndex() { m_recordIndex = true; }
    // After Run: every directory walked.
    [[nodiscard]] std::vector<WalkNode*> Nodes() const;
    // After Run with RecordForIndex: a directory descriptor per device
    // reached; the caller owns them from now on.
    [[nodiscard]] std::vector<std::pair<dev_t, UniqueFd>> TakeDeviceDescriptors();
    // Lists node's directory again through fd (open for listing) and takes
    // its files' bytes and latest file; false, leaving the node as it was,
    // when its sub-directories or links to directories changed (the walk's
    // graph no longer holds).
    [[nodiscard]] bool Refresh(WalkNode& node, int fd);

    // What a change report naming files of a directory asks for.
    enum class NamesOutcome {
        Applied,    // the node's bytes and latest file are up to date
        ListAgain,  // the names alone do not settle it: Refresh the node
        WalkAgain,  // a sub-directory or a link to one changed
    };
    // Brings node up to date for the named entries of its directory (open
    // for listing as fd) with one fstatat each, from the node's file records.
    [[nodiscard]] NamesOutcome ApplyNames(WalkNode& node, int fd, const std::vector<std::string>& names);

    [[nodiscard]] WalkNode* Root() const { return m_rootNode; }
    [[nodiscard]] bool HasCrossEdges() const { return m_crossEdges.load(); }
    [[nodiscard]] std::uint64_t TotalBytes() const;

    // Whether node belongs to the entry's own tree: reachable from the root
    // through directories alone. What is reached only through a link may be
    // anyone's (a link to a folder only root can read): it is counted, but
    // its names are never shown.
    [[nodiscard]] bool Inside(const WalkNode* node);

    // The first counted entry of the entry's own tree, in depth-first
    // directory order, with the latest time strictly after the register's:
    // what a sequential walk would leave in the register. Empty when there
    // is none.
    [[nodiscard]] std::optional<std::pair<std::string, std::time_t>> Latest();
    // The directory Latest() took its file from, when that file's name is
    // not settled yet; null otherwise.
    [[nodiscard]] WalkNode* UnsettledLatest() const { return m_unsettledLatest; }
    // Settles node's latest file from a listing of names alone of its
    // directory (open for listing as fd); false when it still cannot tell.
    [[nodiscard]] bool SettleLatest(WalkNode& node, int fd);

    // Bytes counted in every directory reachable from node (node included),
    // each once: what a measurement starting at that directory counts.
    [[nodiscard]] std::uint64_t ReachableBytes(WalkNode* node);

private:
    struct Task {
        WalkNode* parent = nullptr;  // null for the root
        std::uint32_t edgeIndex = 0;
        std::shared_ptr<DirHandle> parentHandle;
    };
    struct Worker {
        std::mutex lock;
        std::deque<Task> tasks;
        std::deque<WalkNode> nodes;  // stable addresses
        std::uint64_t bytes = 0;
        std::time_t latestSeen = std::numeric_limits<std::time_t>::min();
        bool anyLatest = false;
        std::vector<char> buffer = std::vector<char>(64 * 1024);
    };
    struct DevIno {
        dev_t dev;
        ino_t ino;
        bool operator==(const DevIno&) const = default;
    };
    struct DevInoHash {
        std::size_t operator()(const DevIno& k) const noexcept {
            return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(k.ino) * 0x9E3779B97F4A7C15ULL ^
                                              static_cast<std::uint64_t>(k.dev));
        }
    };

    // Helpers from m_pool; returns when every helper that started is done.
    void RunWithPool();
    // A walking thread's entry: Work, with whatever escapes it kept for Run.
    void WorkGuarded(int self) noexcept;
    void Work(int self);
    void Stop(std::exception_ptr failure) noexcept;
    [[nodiscard]] bool CancelRequested() const {
        return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
    }
    void Push(Worker& me, std::vector<Task> tasks);
    bool Pop(Worker& me, Task& task);
    bool Steal(int self, Task& task);
    [[nodiscard]] UniqueFd OpenDir(const Task& task);
    void Process(Worker& me, Task task);
    void List(Worker& me, int fd, WalkNode& node);
    void Record(WalkNode& node, int fd);
    // Whether the filter counts a non-directory entry with this status.
    [[nodiscard]] bool Counts(const struct stat& st) const;
    // The node's latest file from its records, chosen as a listing chooses
    // it; false when that needs positions of files added since the listing.
    [[nodiscard]] bool LatestFromRecords(WalkNode& node) const;
    // Takes the listing positions of the node's records and edges from a
    // listing of names alone (no fstatat).
    void TakePositions(WalkNode& node, int fd);
    void MarkInside();
    void ComputeSubtreeBytes();

    std::string m_root;
    UniqueFd m_rootFd;
    std::shared_ptr<DirHandle> m_rootHandle;
    CountFilter m_filter;
    std::time_t m_registerTime;
    int m_threads;
    int m_maxOpen;
    WalkerPool* m_pool;

    // Declared before the workers, whose queued tasks hold directory
    // handles that count themselves out of it.
    std::atomic<int> m_openCount{0};
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<std::int64_t> m_pending{0};  // pushed and not yet processed
    std::atomic<std::int64_t> m_queued{0};   // waiting in a worker's queue
    std::atomic<int> m_idle{0};
    std::mutex m_idleLock;
    std::condition_variable m_idleCv;
    std::atomic<bool> m_stopped{false};  // a walking thread failed or saw the cancel: everyone leaves
    const std::atomic<bool>* m_cancel = nullptr;
    bool m_cancelled = false;      // guarded by m_idleLock
    std::exception_ptr m_failure;  // the first failure; guarded by m_idleLock

    std::mutex m_claimLock;
    std::unordered_map<DevIno, WalkNode*, DevInoHash> m_claims;
    std::atomic<bool> m_crossEdges{false};
    std::atomic<bool> m_anyViaLink{false};

    WalkNode* m_rootNode = nullptr;
    WalkNode* m_unsettledLatest = nullptr;
    std::uint64_t m_stamp = 0;
    bool m_subtreeDone = false;
    bool m_insideDone = false;
    bool m_recordIndex = false;
    std::vector<std::pair<dev_t, UniqueFd>> m_deviceFds;  // guarded by m_claimLock during the walk
};

}  // namespace zentrav::measure
