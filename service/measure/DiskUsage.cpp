/*
 * Measures how many bytes a monitored entry holds and breaks a directory's size down into its
 * first two levels of sub-folders. MeasureBytes resets the running total and the latest-file
 * register. It then walks a plain directory with a TreeWalk, counting only what a looked-up user
 * or group owns when asked, or it takes a non-directory's own size. A walk made for a measurement
 * updates the register with its newest file. The finished walk is kept in m_lastWalk, and
 * SubFolderLines reuses it when asked within 10 seconds for the same directory, mode and owner;
 * otherwise it walks again without touching the register.
 */
#include "measure/DiskUsage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "core/SizeUnit.h"
#include "measure/TreeWalk.h"

namespace zentrav::service {

namespace {

// A breakdown this soon after the measurement of the same directory uses its
// walk; the tick measures an entry and composes its notice in one go.
constexpr std::chrono::seconds BreakdownReuseWindow{10};

// Builds a fixed local time with mktime; tm_isdst of -1 lets the library decide daylight saving.
// Every measurement starts the register from this time.
std::time_t RegisterStartTime() {
    std::tm start{};
    start.tm_year = 1967 - 1900;
    start.tm_mon = 11;
    start.tm_mday = 21;
    start.tm_isdst = -1;
    return std::mktime(&start);
}

}  // namespace

// A finished walk together with the directory, counting mode and owner it was made for, and when
// it finished.
struct DiskUsage::WalkResult {
    std::string dir;
    bool ownerBased = false;
    std::optional<OwnerId> owner;
    std::chrono::steady_clock::time_point finished;
    std::unique_ptr<TreeWalk> walk;

    // The directory string must match exactly, trailing slash included. Owners match when both are
    // absent, or when both have the same kind and id. The walk must also be younger than the reuse
    // window.
    [[nodiscard]] bool Serves(const std::string& otherDir, bool otherOwnerBased,
                              const std::optional<OwnerId>& otherOwner) const {
        auto same = [](const std::optional<OwnerId>& a, const std::optional<OwnerId>& b) {
            return a.has_value() == b.has_value() && (!a || (a->kind == b->kind && a->id == b->id));
        };
        return dir == otherDir && ownerBased == otherOwnerBased && same(owner, otherOwner) &&
               std::chrono::steady_clock::now() - finished < BreakdownReuseWindow;
    }
};

DiskUsage::DiskUsage(OwnerLookup lookup, DiskUsageOptions options)
    : m_lookup(std::move(lookup)), m_options(options) {
    ResetLatestFile();
}

DiskUsage::~DiskUsage() = default;

void DiskUsage::ResetLatestFile() {
    m_latestFileName.clear();
    m_latestFileTime = RegisterStartTime();
}

// Gives nullopt when counting is not by owner or when there is no lookup. A name the lookup does
// not know also gives nullopt, which AddTree reads as owning nothing.
std::optional<OwnerId> DiskUsage::ResolveOwner(bool ownerBased, std::string_view userName) const {
    if (!ownerBased || !m_lookup) return std::nullopt;
    return m_lookup(userName);
}

// Runs the walk to the end before returning. Only measurements pass updateRegister; breakdowns
// pass false.
std::unique_ptr<DiskUsage::WalkResult> DiskUsage::Walk(const std::string& dir, int rootFd, bool ownerBased,
                                                       std::optional<OwnerId> owner, bool updateRegister) {
    m_lastWalk.reset();
    auto walk = std::make_unique<TreeWalk>(dir, rootFd, CountFilter{ownerBased, owner}, m_latestFileTime,
                                           m_options.threads, m_options.maxOpenDirs);
    walk->Run();
    if (updateRegister) {
        // A walk that finds no file leaves the register as it was.
        if (auto latest = walk->Latest()) {
            m_latestFileName = std::move(latest->first);
            m_latestFileTime = latest->second;
        }
    }
    return std::make_unique<WalkResult>(
        WalkResult{dir, ownerBased, owner, std::chrono::steady_clock::now(), std::move(walk)});
}

void DiskUsage::AddDirSize(const std::string& dir, std::string_view userName, bool ownerBased) {
    AddTree(dir, -1, userName, ownerBased);
}

// Adds to the running total, so totals build up until MeasureBytes resets them. On the early
// return the descriptor is closed here, because no walk takes it.
void DiskUsage::AddTree(const std::string& dir, int rootFd, std::string_view userName, bool ownerBased) {
    m_lastWalk.reset();
    auto owner = ResolveOwner(ownerBased, userName);
    // A user found nowhere owns nothing: the walk could only add 0.
    if (ownerBased && !owner) {
        if (rootFd >= 0) close(rootFd);
        return;
    }
    auto result = Walk(dir, rootFd, ownerBased, owner, true);
    m_runningTotal += result->walk->TotalBytes();
    m_lastWalk = std::move(result);
}

// For example, a 4096-byte regular file gives 4096 with no walk and no owner check, a missing
// entry gives 0, and a directory gives the walk's total.
std::uint64_t DiskUsage::MeasureBytes(const MonitoredEntry& entry, bool ownerBased,
                                      std::string_view userName) {
    m_runningTotal = 0;
    m_lastWalk.reset();
    // Each entry's notice names a file of that entry only.
    ResetLatestFile();
    if (entry.IsPlainDirectory()) {
        int listing = entry.OpenForListing();
        // A directory that cannot be opened gives 0. The appended "/" makes the kept walk's key
        // match the directory that SubFolderLines builds.
        if (listing >= 0) AddTree(entry.Path() + "/", listing, userName, ownerBased);
    } else if (entry.Exists()) {
        m_runningTotal = entry.OwnSize();
    }
    return m_runningTotal;
}

std::uint64_t DiskUsage::MeasureBytes(const std::string& path, bool ownerBased, std::string_view userName) {
    return MeasureBytes(MonitoredEntry(path), ownerBased, userName);
}

std::string DiskUsage::MeasureEntry(const MonitoredEntry& entry, bool ownerBased, int unit,
                                    std::string_view userName) {
    // The byte total goes through BytesToUnits and is returned as a decimal string.
    return std::to_string(BytesToUnits(MeasureBytes(entry, ownerBased, userName), unit));
}

std::string DiskUsage::MeasureEntry(const std::string& path, bool ownerBased, int unit,
                                    std::string_view userName) {
    return std::to_string(BytesToUnits(MeasureBytes(path, ownerBased, userName), unit));
}

// lstat gives a symbolic link's own owner, not its target's. The file's uid is compared for users
// and its gid for groups; an unknown name or a failed stat gives false.
bool DiskUsage::IsOwnedBy(const std::string& filePath, std::string_view userName) const {
    auto owner = m_lookup ? m_lookup(userName) : std::nullopt;
    if (!owner) return false;
    struct stat st {};
    if (lstat(filePath.c_str(), &st) != 0) return false;
    return (owner->kind == OwnerKind::User ? st.st_uid : st.st_gid) == owner->id;
}

std::vector<std::string> DiskUsage::BuildBreakdown(const std::string& path, bool ownerBased, int unit,
                                                   std::string_view userName, std::string_view entrySize) {
    // The first line is a tab, the path, a tab and the entry's size as passed in; the sub-folder
    // lines follow it.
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
        // Moving the walk out leaves m_lastWalk empty, so a second breakdown walks again.
        result = std::move(m_lastWalk);
    } else {
        // The register belongs to the measurement of the entry: a breakdown
        // leaves it as that measurement set it.
        result = Walk(dir, -1, ownerBased, owner, false);
    }
    TreeWalk& walk = *result->walk;

    auto sizeOf = [&](const std::string& subPath, WalkNode* target) -> std::string {
        MonitoredEntry entry(subPath);
        // A directory's size is the bytes reachable from its node in the walk; anything else is
        // measured by its own size.
        std::uint64_t bytes = entry.IsPlainDirectory() ? walk.ReachableBytes(target) : entry.OwnSize();
        return std::to_string(BytesToUnits(bytes, unit));
    };

    // Depth 1 lists the entry's sub-folders, depth 2 theirs; deeper levels
    // are neither listed nor entered, and neither is a folder outside the
    // entry's own tree (reached through a link): its names are not the user's.
    std::vector<std::string> lines;
    auto list = [&](auto& self, const WalkNode* node, const std::string& nodePath, int depth) -> void {
        for (const WalkEdge& edge : node->edges) {
            std::string subPath = nodePath + edge.name;
            // Depth 1 takes one leading tab and depth 2 takes two, then the name, three tabs and
            // the size, so a sub-folder docs of 12 units at depth 1 gives "\tdocs\t\t\t12".
            lines.push_back((depth == 1 ? "\t" : "\t\t") + edge.name + "\t\t\t" +
                            sizeOf(subPath, edge.target));
            // A node with no target is listed but not entered.
            if (depth < 2 && edge.target != nullptr && walk.Inside(edge.target))
                self(self, edge.target, subPath + "/", depth + 1);
        }
    };
    // A walk without a root node gives no sub-folder lines.
    if (walk.Root() != nullptr) list(list, walk.Root(), dir, 1);
    return lines;
}

}  // namespace zentrav::service
