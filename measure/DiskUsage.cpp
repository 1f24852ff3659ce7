#include "measure/DiskUsage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/SizeUnit.h"
#include "measure/TreeWalk.h"
#include "measure/UsageIndex.h"
#include "measure/WalkerPool.h"

namespace zentrav::measure {

namespace {

// A breakdown this soon after the measurement of the same directory uses its
// walk; the tick measures an entry and composes its notice in one go.
constexpr std::chrono::seconds BreakdownReuseWindow{10};

// Entries of a batch measured ahead of the one asked for, per walker thread:
// enough to keep the threads busy while the tick handles a row, few enough
// that a result is seconds old at most when its row takes it.
constexpr std::size_t AheadPerThread = 2;

std::time_t RegisterStartTime() {
    std::tm start{};
    start.tm_year = 1967 - 1900;
    start.tm_mon = 11;
    start.tm_mday = 21;
    start.tm_isdst = -1;
    return std::mktime(&start);
}

// The path of a folder of the entry's own tree that passes no link: found
// from the root over the edges that are not links. Empty when there is none.
std::string OwnTreePath(TreeWalk& walk, const std::string& dir, const WalkNode* wanted) {
    struct Frame {
        const WalkNode* node;
        std::size_t nextEdge;
        std::size_t pathLength;
    };
    std::string path = dir;
    std::set<const WalkNode*> seen{walk.Root()};
    std::vector<Frame> stack{{walk.Root(), 0, path.size()}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.node == wanted) return path.substr(0, path.size() - 1);
        if (f.nextEdge == f.node->edges.size()) {
            stack.pop_back();
            continue;
        }
        const WalkEdge& edge = f.node->edges[f.nextEdge++];
        if (edge.isLink || edge.target == nullptr || !seen.insert(edge.target).second) continue;
        path.resize(f.pathLength);
        path += edge.name + "/";
        stack.push_back({edge.target, 0, path.size()});
    }
    return {};
}

}  // namespace

struct DiskUsage::WalkResult {
    std::string dir;
    bool ownerBased = false;
    std::optional<OwnerId> owner;
    std::chrono::steady_clock::time_point finished;
    std::unique_ptr<TreeWalk> walk;

    [[nodiscard]] bool Serves(const std::string& otherDir, bool otherOwnerBased,
                              const std::optional<OwnerId>& otherOwner) const {
        auto same = [](const std::optional<OwnerId>& a, const std::optional<OwnerId>& b) {
            return a.has_value() == b.has_value() && (!a || (a->kind == b->kind && a->id == b->id));
        };
        return dir == otherDir && ownerBased == otherOwnerBased && same(owner, otherOwner) &&
               std::chrono::steady_clock::now() - finished < BreakdownReuseWindow;
    }
};

// One entry of a batch, measured by whichever thread gets to it first: a
// pool thread ahead of time, or the tick when it asks before any did.
struct DiskUsage::Prefetch {
    enum class State { Queued, Running, Done, Dropped };

    std::string path;
    bool ownerBased = false;
    std::optional<OwnerId> owner;
    std::time_t registerStart = 0;

    std::mutex lock;
    std::condition_variable done;
    State state = State::Queued;

    // The directory walked, to check it is still the entry's.
    bool plainDirectory = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t bytes = 0;
    std::optional<std::pair<std::string, std::time_t>> latest;
    std::unique_ptr<TreeWalk> walk;
    std::exception_ptr failure;

    // Runs the measurement unless someone else has taken it; false when it
    // was not this caller's to run.
    bool RunIfQueued(const DiskUsageOptions& options, WalkerPool* pool) noexcept {
        {
            std::lock_guard guard(lock);
            if (state != State::Queued) return false;
            state = State::Running;
        }
        try {
            Measure(options, pool);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard guard(lock);
        state = State::Done;
        done.notify_all();
        return true;
    }

    // What MeasureBytes does for a plain directory entry, with the register
    // starting empty.
    void Measure(const DiskUsageOptions& options, WalkerPool* pool) {
        const MonitoredEntry entry(path);
        if (!entry.IsPlainDirectory()) return;
        plainDirectory = true;
        dev = entry.Stat().st_dev;
        ino = entry.Stat().st_ino;
        if (ownerBased && !owner) return;  // a user found nowhere owns nothing
        UniqueFd listing = entry.OpenForListing();
        if (!listing) return;
        auto tree = std::make_unique<TreeWalk>(path + "/", std::move(listing), CountFilter{ownerBased, owner},
                                               registerStart, options.threads, options.maxOpenDirs, pool);
        tree->StopWhen(options.cancel);
        tree->Run();
        bytes = tree->TotalBytes();
        latest = tree->Latest();
        walk = std::move(tree);
    }
};

struct DiskUsage::Batch {
    std::vector<PlannedMeasurement> plan;
    std::vector<std::optional<OwnerId>> owners;
    std::time_t registerStart = RegisterStartTime();
    std::vector<std::shared_ptr<Prefetch>> measured;  // per plan entry, while submitted
    std::size_t next = 0;                             // the first entry not asked for yet

    void Drop(std::size_t i) {
        if (!measured[i]) return;
        {
            std::lock_guard guard(measured[i]->lock);
            if (measured[i]->state == Prefetch::State::Queued) measured[i]->state = Prefetch::State::Dropped;
        }
        measured[i].reset();
    }
};

DiskUsage::DiskUsage(OwnerLookup lookup, DiskUsageOptions options)
    : m_lookup(std::move(lookup)),
      m_options(options),
      m_pool(std::make_unique<WalkerPool>(std::max(options.threads, 1) - 1)) {
    ResetLatestFile();
}

DiskUsage::~DiskUsage() { EndBatch(); }

void DiskUsage::UseIndex(std::unique_ptr<UsageIndex> index) {
    EndBatch();
    m_index = std::move(index);
}

void DiskUsage::BeginBatch(std::vector<PlannedMeasurement> plan) {
    EndBatch();
    m_inBatch = true;
    if (m_index) return;  // the index measures what changed, on the tick's thread
    auto batch = std::make_unique<Batch>();
    for (const auto& planned : plan)
        batch->owners.push_back(ResolveOwner(planned.ownerBased, planned.userName));
    batch->measured.resize(plan.size());
    batch->plan = std::move(plan);
    m_batch = std::move(batch);
    SubmitAhead();
}

void DiskUsage::EndBatch() {
    m_inBatch = false;
    m_batchOwners.clear();
    if (!m_batch) return;
    for (std::size_t i = 0; i < m_batch->measured.size(); ++i) m_batch->Drop(i);
    m_batch.reset();
}

void DiskUsage::SubmitAhead() {
    Batch& batch = *m_batch;
    const std::size_t ahead = AheadPerThread * static_cast<std::size_t>(std::max(m_options.threads, 1));
    const std::size_t end = std::min(batch.plan.size(), batch.next + ahead);
    for (std::size_t i = batch.next; i < end; ++i) {
        if (batch.measured[i]) continue;
        auto prefetch = std::make_shared<Prefetch>();
        prefetch->path = batch.plan[i].path;
        prefetch->ownerBased = batch.plan[i].ownerBased;
        prefetch->owner = batch.owners[i];
        prefetch->registerStart = batch.registerStart;
        batch.measured[i] = prefetch;
        m_pool->Submit([prefetch, options = m_options, pool = m_pool.get()] {
            (void)prefetch->RunIfQueued(options, pool);
        });
    }
}

bool DiskUsage::TakeFromBatch(const MonitoredEntry& entry, bool ownerBased, std::string_view userName) {
    if (!m_batch) return false;
    Batch& batch = *m_batch;
    std::size_t i = batch.next;
    while (i < batch.plan.size() &&
           !(batch.plan[i].path == entry.Path() && batch.plan[i].ownerBased == ownerBased &&
             batch.plan[i].userName == userName))
        ++i;
    if (i == batch.plan.size()) return false;
    // Entries planned before this one and not asked for (skipped rows).
    for (; batch.next < i; ++batch.next) batch.Drop(batch.next);
    if (!batch.measured[i]) {
        batch.measured[i] = std::make_shared<Prefetch>();
        batch.measured[i]->path = batch.plan[i].path;
        batch.measured[i]->ownerBased = ownerBased;
        batch.measured[i]->owner = batch.owners[i];
        batch.measured[i]->registerStart = batch.registerStart;
    }
    std::shared_ptr<Prefetch> prefetch = std::move(batch.measured[i]);
    const std::optional<OwnerId> owner = batch.owners[i];
    batch.next = i + 1;
    SubmitAhead();  // the threads go on with the next entries meanwhile
    if (!prefetch->RunIfQueued(m_options, m_pool.get())) {
        // A walker has it: rather than wait, measure the entries after it
        // that nobody has started yet.
        for (std::size_t j = i + 1; j < batch.plan.size() && batch.measured[j]; ++j) {
            {
                std::lock_guard lock(prefetch->lock);
                if (prefetch->state == Prefetch::State::Done) break;
            }
            (void)batch.measured[j]->RunIfQueued(m_options, m_pool.get());
        }
        std::unique_lock lock(prefetch->lock);
        prefetch->done.wait(lock, [&] { return prefetch->state == Prefetch::State::Done; });
    }
    if (prefetch->failure) std::rethrow_exception(prefetch->failure);
    // The name may have been given to another directory since.
    if (!prefetch->plainDirectory || prefetch->dev != entry.Stat().st_dev ||
        prefetch->ino != entry.Stat().st_ino)
        return false;
    m_runningTotal = prefetch->bytes;
    if (prefetch->latest) {
        m_latestFileName = std::move(prefetch->latest->first);
        m_latestFileTime = prefetch->latest->second;
    }
    if (prefetch->walk) {
        m_lastWalk = std::make_unique<WalkResult>(WalkResult{entry.Path() + "/", ownerBased, owner,
                                                             std::chrono::steady_clock::now(),
                                                             std::move(prefetch->walk)});
    }
    return true;
}

const std::string& DiskUsage::LatestFileName() const {
    if (m_latestUnsettled) {
        m_latestUnsettled = false;
        if (auto settled = m_index ? m_index->SettleLatest() : std::nullopt)
            m_latestFileName = settled->first;
    }
    return m_latestFileName;
}

void DiskUsage::ResetLatestFile() {
    m_latestUnsettled = false;
    m_latestFileName.clear();
    m_latestFileTime = RegisterStartTime();
}

std::optional<OwnerId> DiskUsage::ResolveOwner(bool ownerBased, std::string_view userName) {
    if (!ownerBased || !m_lookup) return std::nullopt;
    if (!m_inBatch) return m_lookup(userName);
    auto it = m_batchOwners.find(userName);
    if (it == m_batchOwners.end())
        it = m_batchOwners.emplace(std::string(userName), m_lookup(userName)).first;
    return it->second;
}

std::unique_ptr<DiskUsage::WalkResult> DiskUsage::Walk(const std::string& dir, UniqueFd rootFd,
                                                       bool ownerBased, std::optional<OwnerId> owner,
                                                       bool updateRegister) {
    m_lastWalk.reset();
    auto walk =
        std::make_unique<TreeWalk>(dir, std::move(rootFd), CountFilter{ownerBased, owner}, m_latestFileTime,
                                   m_options.threads, m_options.maxOpenDirs, m_pool.get());
    walk->StopWhen(m_options.cancel);
    walk->Run();
    if (updateRegister) {
        if (auto latest = walk->Latest()) {
            m_latestFileName = std::move(latest->first);
            m_latestFileTime = latest->second;
            m_latestUnsettled = false;
        }
    }
    return std::make_unique<WalkResult>(
        WalkResult{dir, ownerBased, owner, std::chrono::steady_clock::now(), std::move(walk)});
}

void DiskUsage::AddDirSize(const std::string& dir, std::string_view userName, bool ownerBased) {
    AddTree(dir, UniqueFd(), userName, ownerBased);
}

void DiskUsage::AddTree(const std::string& dir, UniqueFd rootFd, std::string_view userName, bool ownerBased) {
    m_lastWalk.reset();
    auto owner = ResolveOwner(ownerBased, userName);
    // A user found nowhere owns nothing: the walk could only add 0.
    if (ownerBased && !owner) return;
    auto result = Walk(dir, std::move(rootFd), ownerBased, owner, true);
    m_runningTotal += result->walk->TotalBytes();
    m_lastWalk = std::move(result);
}

std::uint64_t DiskUsage::MeasureBytes(const MonitoredEntry& entry, bool ownerBased,
                                      std::string_view userName) {
    ++m_generation;
    m_runningTotal = 0;
    m_lastWalk.reset();
    // Each entry's notice names a file of that entry only.
    ResetLatestFile();
    if (entry.IsPlainDirectory()) {
        if (m_index) {
            auto owner = ResolveOwner(ownerBased, userName);
            if (ownerBased && !owner) return m_runningTotal;  // a user found nowhere owns nothing
            UsageIndex::Measured measured =
                m_index->Measure(entry, CountFilter{ownerBased, owner}, m_latestFileTime, m_options.threads,
                                 m_options.maxOpenDirs, m_pool.get());
            m_runningTotal = measured.bytes;
            if (measured.latest) {
                m_latestFileName = std::move(measured.latest->first);
                m_latestFileTime = measured.latest->second;
                m_latestUnsettled = measured.latestUnsettled;
            }
            return m_runningTotal;
        }
        if (TakeFromBatch(entry, ownerBased, userName)) return m_runningTotal;
        if (UniqueFd listing = entry.OpenForListing(); listing)
            AddTree(entry.Path() + "/", std::move(listing), userName, ownerBased);
    } else if (entry.Exists()) {
        m_runningTotal = entry.OwnSize();
    }
    return m_runningTotal;
}

std::uint64_t DiskUsage::MeasureBytes(const std::string& path, bool ownerBased, std::string_view userName) {
    return MeasureBytes(MonitoredEntry(path), ownerBased, userName);
}

EntryMeasurement DiskUsage::Measure(const MonitoredEntry& entry, bool ownerBased, int unit,
                                    std::string_view userName) {
    EntryMeasurement measured;
    measured.m_bytes = MeasureBytes(entry, ownerBased, userName);
    measured.m_size = BytesToUnits(measured.m_bytes, unit);
    measured.m_usage = this;
    measured.m_generation = m_generation;
    measured.m_path = entry.Path();
    measured.m_ownerBased = ownerBased;
    measured.m_unit = unit;
    measured.m_userName = std::string(userName);
    measured.m_latestFile = m_latestFileName;
    measured.m_latestUnsettled = m_latestUnsettled;
    return measured;
}

const std::string& EntryMeasurement::LatestFile() {
    if (m_latestUnsettled) {
        m_latestUnsettled = false;
        // Only the index's last measurement can still be settled.
        if (m_usage != nullptr && m_usage->m_generation == m_generation)
            m_latestFile = m_usage->LatestFileName();
    }
    return m_latestFile;
}

std::vector<std::string> EntryMeasurement::Breakdown() {
    if (m_usage == nullptr) return {};
    return m_usage->BuildBreakdown(m_path, m_ownerBased, m_unit, m_userName, std::to_string(m_size));
}

std::string DiskUsage::MeasureEntry(const MonitoredEntry& entry, bool ownerBased, int unit,
                                    std::string_view userName) {
    return std::to_string(BytesToUnits(MeasureBytes(entry, ownerBased, userName), unit));
}

std::string DiskUsage::MeasureEntry(const std::string& path, bool ownerBased, int unit,
                                    std::string_view userName) {
    return std::to_string(BytesToUnits(MeasureBytes(path, ownerBased, userName), unit));
}

bool DiskUsage::IsOwnedBy(const std::string& filePath, std::string_view userName) const {
    auto owner = m_lookup ? m_lookup(userName) : std::nullopt;
    if (!owner) return false;
    struct stat st {};
    if (lstat(filePath.c_str(), &st) != 0) return false;
    return (owner->kind == OwnerKind::User ? st.st_uid : st.st_gid) == owner->id;
}

std::vector<std::string> DiskUsage::BuildBreakdown(const std::string& path, bool ownerBased, int unit,
                                                   std::string_view userName, std::string_view entrySize) {
    std::vector<std::string> lines{"\t" + path + "\t" + std::string(entrySize)};
    std::vector<std::string> subFolders = SubFolderLines(path, ownerBased, unit, userName);
    lines.insert(lines.end(), std::make_move_iterator(subFolders.begin()),
                 std::make_move_iterator(subFolders.end()));
    return lines;
}

std::vector<std::string> DiskUsage::SubFolderLines(const std::string& path, bool ownerBased, int unit,
                                                   std::string_view userName) {
    const std::string dir = path + "/";
    auto owner = ResolveOwner(ownerBased, userName);
    std::unique_ptr<WalkResult> result;
    if (m_lastWalk && m_lastWalk->Serves(dir, ownerBased, owner)) {
        result = std::move(m_lastWalk);
    } else {
        // The register belongs to the measurement of the entry: a breakdown
        // leaves it as that measurement set it.
        result = Walk(dir, UniqueFd(), ownerBased, owner, false);
    }
    TreeWalk& walk = *result->walk;

    auto sizeOf = [&](const std::string& subPath, WalkNode* target) -> std::string {
        MonitoredEntry entry(subPath);
        std::uint64_t bytes = entry.IsPlainDirectory() ? walk.ReachableBytes(target) : entry.OwnSize();
        return std::to_string(BytesToUnits(bytes, unit));
    };

    // Depth 1 lists the entry's sub-folders, depth 2 theirs; deeper levels
    // are neither listed nor entered, and neither is a folder outside the
    // entry's own tree (reached through a link): its names are not the user's.
    // The sub-folders of a link to a folder of the entry's own tree are
    // judged at that folder's own path: no path is ever resolved through a
    // link, and the sizes are those the link's path would have measured.
    std::vector<std::string> lines;
    auto list = [&](auto& self, const WalkNode* node, const std::string& nodePath, int depth) -> void {
        for (const WalkEdge& edge : node->edges) {
            std::string subPath = nodePath + edge.name;
            lines.push_back((depth == 1 ? "\t" : "\t\t") + edge.name + "\t\t\t" +
                            sizeOf(subPath, edge.target));
            if (depth < 2 && edge.target != nullptr && walk.Inside(edge.target)) {
                std::string ownPath = edge.isLink ? OwnTreePath(walk, dir, edge.target) : subPath;
                self(self, edge.target, (ownPath.empty() ? subPath : ownPath) + "/", depth + 1);
            }
        }
    };
    if (walk.Root() != nullptr) list(list, walk.Root(), dir, 1);
    return lines;
}

}  // namespace zentrav::measure
