#include "measure/UsageIndex.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "measure/MonitoredEntry.h"

namespace zentrav::measure {

namespace {

constexpr long SmbMagic = 0x517B;
constexpr long CifsMagic = 0xFF534D42;
constexpr long Smb2Magic = 0xFE534D42;
constexpr long FuseMagic = 0x65735546;

// The reader thread's pause between rounds, and the reports of one round
// that make it read on without one.
constexpr int ReadPauseMs = 100;
constexpr std::size_t ReadAtOnce = 2048;

constexpr std::uint64_t WatchedChanges = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO |
                                         FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_DELETE_SELF |
                                         FAN_MOVE_SELF | FAN_ONDIR;

// Whether fd, opened by a node's handle, is still that node's directory.
bool IsDirectoryOf(int fd, const WalkNode& node) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == node.dev && st.st_ino == node.ino;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string FsidKey(const struct statfs& fs) {
    return std::string(reinterpret_cast<const char*>(&fs.f_fsid), sizeof(fs.f_fsid));
}

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

std::optional<std::vector<MountPoint>> ReadMountTable() {
    std::ifstream file("/proc/self/mountinfo");
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty()) return std::nullopt;
    return ParseMountPoints(text);
}

}  // namespace

std::vector<MountPoint> ParseMountPoints(std::string_view mountinfo) {
    std::vector<MountPoint> points;
    while (!mountinfo.empty()) {
        const std::size_t end = mountinfo.find('\n');
        const std::string_view line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        // id parent major:minor root mount-point ...
        std::string_view fields[5];
        std::size_t at = 0;
        std::size_t count = 0;
        for (; count < 5 && at <= line.size(); ++count) {
            const std::size_t next = std::min(line.find(' ', at), line.size());
            fields[count] = line.substr(at, next - at);
            at = next + 1;
        }
        if (count < 5 || fields[4].empty()) continue;
        MountPoint point;
        point.id = std::strtoull(std::string(fields[0]).c_str(), nullptr, 10);
        // Blanks, tabs, line feeds and backslashes come as a backslash and
        // three octal digits.
        const std::string_view escaped = fields[4];
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() &&
                std::all_of(escaped.begin() + static_cast<std::ptrdiff_t>(i + 1),
                            escaped.begin() + static_cast<std::ptrdiff_t>(i + 4),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                point.path.push_back(static_cast<char>((escaped[i + 1] - '0') * 64 +
                                                       (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0')));
                i += 3;
            } else {
                point.path.push_back(escaped[i]);
            }
        }
        points.push_back(std::move(point));
    }
    std::sort(points.begin(), points.end());
    return points;
}

std::vector<std::string> ChangedMountPoints(const std::vector<MountPoint>& before,
                                            const std::vector<MountPoint>& after) {
    std::vector<MountPoint> changed;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(changed));
    std::vector<std::string> paths;
    for (MountPoint& point : changed) paths.push_back(std::move(point.path));
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

bool MountTouches(const std::string& path, const std::string& point) {
    auto below = [](const std::string& inner, const std::string& outer) {
        if (outer == "/") return inner != "/";
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
               inner[outer.size()] == '/';
    };
    return point == path || below(point, path) || below(path, point);
}

bool IsNetworkFileSystem(long fsType) {
    switch (fsType) {
        case NFS_SUPER_MAGIC:
        case SmbMagic:
        case CifsMagic:
        case Smb2Magic:
        case FuseMagic:
            return true;
        default:
            return false;
    }
}

struct UsageIndex::Indexed {
    std::string key;
    std::string path;                    // the entry's path, as the walk named it
    std::string realRoot;                // the same resolved: what the mount table names
    std::vector<WalkNode*> linkHolders;  // directories holding links to directories
    std::unique_ptr<TreeWalk> walk;
    dev_t rootDev = 0;
    ino_t rootIno = 0;
    std::chrono::steady_clock::time_point walkedAt;
    std::chrono::steady_clock::time_point measuredAt;
    bool stale = false;                                 // walk again at the next measurement
    std::vector<std::pair<dev_t, UniqueFd>> deviceFds;  // to open directories by handle
    std::unordered_map<WalkNode*, ChangedNames> changed;
    // Listed at every measurement (WalkNode::listedEveryTime): directories
    // holding a file with more than one name, and those holding links to
    // directories (whose targets may change without a change reported
    // inside the tree).
    std::vector<WalkNode*> always;
    std::vector<std::string> handleKeys;
    std::optional<Measured> cached;  // what the graph gives while nothing changed
    // Which directories hold a file, by inode number: a file given a new
    // name elsewhere is looked up here, not in every record of the entry.
    // Each value is the low 32 bits of an inode number above a directory's
    // place in nodes; sorted, then those noted since (unsorted). A value may
    // outlive its file (removed names are not looked for), so a directory
    // found is asked whether it still holds the file; a file it holds is
    // never missing.
    std::vector<WalkNode*> nodes;
    std::vector<std::uint64_t> holders;
    std::vector<std::uint64_t> holdersNoted;

    [[nodiscard]] static std::uint64_t Holder(ino_t ino, std::uint32_t place) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ino)) << 32) | place;
    }
    void NoteHolder(ino_t ino, std::uint32_t place) {
        const std::uint64_t value = Holder(ino, place);
        if (std::binary_search(holders.begin(), holders.end(), value)) return;
        holdersNoted.push_back(value);
    }
    // Noted values join the sorted ones once they are a quarter of them;
    // values of files long gone are dropped when they are half of all.
    void SettleHolders() {
        if (holdersNoted.size() <= 1024 + holders.size() / 4) return;
        std::size_t files = 0;
        for (const WalkNode* node : nodes) files += node->files.Records().size() + node->otherInodes.size();
        if (holders.size() + holdersNoted.size() > 2 * files + 1024) {
            holders.clear();
            holdersNoted.clear();
            for (const WalkNode* node : nodes) {
                for (const FileRecords::Record& r : node->files.Records())
                    holders.push_back(Holder(static_cast<ino_t>(r.inode), node->indexPlace));
                for (const ino_t ino : node->otherInodes) holders.push_back(Holder(ino, node->indexPlace));
            }
        } else {
            holders.insert(holders.end(), holdersNoted.begin(), holdersNoted.end());
            holdersNoted.clear();
        }
        std::sort(holders.begin(), holders.end());
        holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
        holders.shrink_to_fit();
        holdersNoted.shrink_to_fit();
    }
    // Calls visit for each directory that may hold a file of this number.
    template <typename Visit>
    void ForEachHolder(ino_t ino, Visit visit) const {
        const std::uint64_t low = Holder(ino, 0);
        const std::uint64_t high = Holder(ino, UINT32_MAX);
        for (auto it = std::lower_bound(holders.begin(), holders.end(), low);
             it != holders.end() && *it <= high; ++it)
            visit(nodes[static_cast<std::uint32_t>(*it)]);
        for (const std::uint64_t value : holdersNoted) {
            if (value >= low && value <= high) visit(nodes[static_cast<std::uint32_t>(value)]);
        }
    }

    [[nodiscard]] int DeviceFd(dev_t dev) const {
        for (const auto& [d, fd] : deviceFds) {
            if (d == dev) return fd.get();
        }
        return -1;
    }
};

std::unique_ptr<UsageIndex> UsageIndex::Open(UsageIndexOptions options, LogSink log) {
    UniqueFd fan(fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                               O_RDONLY | O_CLOEXEC | O_LARGEFILE));
    if (!fan) {
        if (log)
            log(LogCode::Information, "Measurement.\nfanotify cannot be used (" + ErrorText(errno) +
                                          "): every entry is walked at every check");
        return nullptr;
    }
    UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop) {
        if (log) log(LogCode::Information, "Measurement.\n" + ErrorText(errno) + ": every entry is walked");
        return nullptr;
    }
    if (!options.walkedEveryTime) options.walkedEveryTime = IsNetworkFileSystem;
    auto index = std::unique_ptr<UsageIndex>(
        new UsageIndex(std::move(fan), std::move(stop), std::move(options), std::move(log)));
    // Mounting and unmounting change what a path reaches without a change
    // report; the mount table says when (POLLPRI after each change).
    index->m_mounts.reset(open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
    index->m_mountTable = ReadMountTable();
    return index;
}

UsageIndex::UsageIndex(UniqueFd fanotifyFd, UniqueFd stopFd, UsageIndexOptions options, LogSink log)
    : m_fan(std::move(fanotifyFd)),
      m_stop(std::move(stopFd)),
      m_options(std::move(options)),
      m_log(std::move(log)) {
    if (m_options.readInBackground) {
        m_reader = std::thread([this] {
            pollfd fds[2] = {{m_fan.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
            for (;;) {
                if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
                if (fds[1].revents != 0) return;
                if (fds[0].revents == 0) continue;
                // A busy file system reports all the time: read in rounds a
                // while apart, one wake-up for many reports instead of one
                // each. A round that brought many reads on at once, so the
                // kernel's queue (16,384 reports) never fills.
                if (ReadEvents() >= ReadAtOnce) continue;
                pollfd stop{m_stop.get(), POLLIN, 0};
                if (poll(&stop, 1, ReadPauseMs) > 0) return;
            }
        });
    }
}

UsageIndex::~UsageIndex() {
    if (m_reader.joinable()) {
        const std::uint64_t one = 1;
        (void)!write(m_stop.get(), &one, sizeof one);
        m_reader.join();
    }
    m_entries.clear();
}

std::size_t UsageIndex::ReadEvents() {
    // Read and taken under one lock: a measurement that drains the queue
    // itself finds everything the reader thread has read already taken.
    alignas(fanotify_event_metadata) static thread_local char buffer[64 * 1024];
    std::lock_guard lock(m_eventLock);
    std::size_t count = 0;
    if (m_mounts) {
        pollfd mounts{m_mounts.get(), POLLPRI, 0};
        if (poll(&mounts, 1, 0) > 0 && (mounts.revents & (POLLPRI | POLLERR))) m_mountsChanged = true;
    }
    for (;;) {
        ssize_t got = read(m_fan.get(), buffer, sizeof buffer);
        if (got <= 0) return count;  // drained (EAGAIN) or nothing more to read
        for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, got);
             event = FAN_EVENT_NEXT(event, got)) {
            ++count;
            if (event->mask & FAN_Q_OVERFLOW) {
                m_overflow = true;
                continue;
            }
            // Each information record names a directory (the parent of the
            // name changed, or the directory itself).
            for (std::size_t at = event->metadata_len;
                 at + sizeof(fanotify_event_info_header) <= event->event_len;) {
                auto* info = reinterpret_cast<fanotify_event_info_fid*>(reinterpret_cast<char*>(event) + at);
                if (info->hdr.len == 0) break;
                at += info->hdr.len;
                if (info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME &&
                    info->hdr.info_type != FAN_EVENT_INFO_TYPE_DFID &&
                    info->hdr.info_type != FAN_EVENT_INFO_TYPE_FID)
                    continue;
                auto* handle = reinterpret_cast<file_handle*>(info->handle);
                if (handle->handle_bytes > MAX_HANDLE_SZ) continue;
                char keyBytes[sizeof(info->fsid) + sizeof(int) + MAX_HANDLE_SZ];
                std::memcpy(keyBytes, &info->fsid, sizeof(info->fsid));
                std::memcpy(keyBytes + sizeof(info->fsid), &handle->handle_type, sizeof(int));
                std::memcpy(keyBytes + sizeof(info->fsid) + sizeof(int), handle->f_handle,
                            handle->handle_bytes);
                const std::string_view key(keyBytes, sizeof(info->fsid) + sizeof(int) + handle->handle_bytes);
                // The name follows the handle; a report about the directory
                // itself names "." or nothing.
                std::string_view name;
                if (info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
                    name = reinterpret_cast<const char*>(handle->f_handle + handle->handle_bytes);
                // A name moved in counts as well: a lock file made as a
                // second name is often renamed at once.
                if ((event->mask & (FAN_CREATE | FAN_MOVED_TO)) && !(event->mask & FAN_ONDIR) &&
                    !name.empty())
                    NoteNewHardLink(key, handle, name);
                // Elsewhere on the file system: nothing the index holds.
                if (!m_registering && m_byHandle.find(key) == m_byHandle.end()) continue;
                auto changed = m_changed.find(key);
                if (changed == m_changed.end())
                    changed = m_changed.emplace(std::string(key), ChangedNames{}).first;
                changed->second.Add(name);
            }
            if (event->fd >= 0) close(event->fd);
        }
    }
}

// A file given a second name shares its bytes with a directory that may be
// anywhere on its file system, and only the new name is reported: its inode
// number finds the directories of the index that hold it.
void UsageIndex::NoteNewHardLink(std::string_view directoryKey, file_handle* directoryHandle,
                                 std::string_view name) {
    const std::string fsid(directoryKey.substr(0, sizeof(fanotify_event_info_fid::fsid)));
    int directory = -1;
    for (const OpenDirectory& open : m_createdIn) {
        if (open.fd && open.key == directoryKey) directory = open.fd.get();
    }
    if (directory < 0) {
        auto mount = m_mountFds.find(fsid);
        if (mount == m_mountFds.end()) return;
        UniqueFd opened(
            open_by_handle_at(mount->second.get(), directoryHandle, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!opened) return;
        OpenDirectory& slot = m_createdIn[m_createdInNext++ % m_createdIn.size()];
        slot.key.assign(directoryKey);
        slot.fd = std::move(opened);
        directory = slot.fd.get();
    }
    struct stat st {};
    if (fstatat(directory, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode) && st.st_nlink > 1)
        m_newLinks[fsid].push_back(st.st_ino);
}

void UsageIndex::ApplyEvents() {
    ChangedByKey changed;
    std::unordered_map<std::string, std::vector<ino_t>> newLinks;
    bool overflow = false;
    bool mountsChanged = false;
    {
        std::lock_guard lock(m_eventLock);
        changed.swap(m_changed);
        newLinks.swap(m_newLinks);
        overflow = std::exchange(m_overflow, false);
        mountsChanged = std::exchange(m_mountsChanged, false);
    }
    // Not logged: a known change, like the reconciliation walks.
    if (mountsChanged) ApplyMountChanges();
    if (overflow) {
        Log("Change reports were lost (the queue overflowed): every indexed entry is walked again");
        for (auto& [key, indexed] : m_entries) indexed->stale = true;
    }
    if (!newLinks.empty()) ApplyNewHardLinks(newLinks);
    for (auto& [key, names] : changed) {
        auto it = m_byHandle.find(key);
        if (it == m_byHandle.end()) continue;
        for (auto& [indexed, node] : it->second) {
            indexed->changed[node].Merge(names);
            indexed->cached.reset();
        }
    }
}

void UsageIndex::ApplyMountChanges() {
    std::optional<std::vector<MountPoint>> now = ReadMountTable();
    if (!now || !m_mountTable) {
        // Nothing to compare with: whatever changed may be anywhere.
        for (auto& [key, indexed] : m_entries) indexed->stale = true;
        m_mountTable = std::move(now);
        return;
    }
    const std::vector<std::string> points = ChangedMountPoints(*m_mountTable, *now);
    m_mountTable = std::move(now);
    if (points.empty()) return;
    for (auto& [key, indexed] : m_entries) {
        if (!indexed->stale && ReachesAny(*indexed, points)) indexed->stale = true;
    }
}

bool UsageIndex::ReachesAny(const Indexed& indexed, const std::vector<std::string>& points) {
    auto touched = [&](const std::string& path) {
        return std::any_of(points.begin(), points.end(),
                           [&](const std::string& point) { return MountTouches(path, point); });
    };
    if (indexed.realRoot.empty() || touched(indexed.realRoot)) return true;
    // A link's target is resolved now, by the names the walk took to it: a
    // rename since then is seen by the listing of the link's directory at
    // every measurement, and a path that no longer resolves may hide
    // anything.
    for (const WalkNode* holder : indexed.linkHolders) {
        std::string dir;
        for (const WalkNode* n = holder; n->treeParent != nullptr; n = n->treeParent)
            dir.insert(0, "/" + n->treeParent->edges[n->edgeIndex].name);
        dir.insert(0, indexed.path);
        for (const WalkEdge& edge : holder->edges) {
            if (!edge.isLink) continue;
            const std::optional<std::string> target = RealPath(dir + "/" + edge.name);
            if (!target || touched(*target)) return true;
        }
    }
    return false;
}

void UsageIndex::ApplyNewHardLinks(const std::unordered_map<std::string, std::vector<ino_t>>& inodes) {
    std::unordered_map<dev_t, std::vector<ino_t>> byDevice;
    for (const auto& [dev, fsid] : m_fsids) {
        auto found = inodes.find(fsid);
        if (found == inodes.end()) continue;
        std::vector<ino_t>& sorted = byDevice[dev];
        sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
    }
    if (byDevice.empty()) return;
    for (auto& [key, indexed] : m_entries) {
        if (indexed->stale) continue;
        for (const auto& [dev, sorted] : byDevice) {
            for (const ino_t ino : sorted) {
                indexed->ForEachHolder(ino, [&](WalkNode* node) {
                    if (node->listedEveryTime || node->dev != dev) return;
                    const std::vector<ino_t> one{ino};
                    if (!node->files.HoldsAnyOf(one) &&
                        !std::binary_search(node->otherInodes.begin(), node->otherInodes.end(), ino))
                        return;
                    node->multiLink = true;
                    ListEveryTime(*indexed, node);
                    indexed->cached.reset();
                });
            }
        }
    }
}

void UsageIndex::NoteInodes(Indexed& indexed, const WalkNode& node) {
    for (const FileRecords::Record& r : node.files.Records())
        indexed.NoteHolder(static_cast<ino_t>(r.inode), node.indexPlace);
    for (const ino_t ino : node.otherInodes) indexed.NoteHolder(ino, node.indexPlace);
}

void UsageIndex::ListEveryTime(Indexed& indexed, WalkNode* node) {
    if (node->listedEveryTime) return;
    node->listedEveryTime = true;
    indexed.always.push_back(node);
}

bool UsageIndex::Watch(int fd, dev_t dev, const std::string& path) {
    if (auto it = m_watched.find(dev); it != m_watched.end()) return it->second;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) {
        m_watched[dev] = false;
        Log(path + ": its file system cannot be asked for its type (" + ErrorText(errno) +
            "); its entries are walked at every check");
        return false;
    }
    if (m_options.walkedEveryTime(static_cast<long>(fs.f_type))) {
        m_watched[dev] = false;
        Log(path +
            ": a network file system, changed where no mark sees it; its entries are walked at every check");
        return false;
    }
    if (fanotify_mark(m_fan.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, WatchedChanges, fd, nullptr) != 0) {
        m_watched[dev] = false;
        Log(path + ": its file system cannot be watched (" + ErrorText(errno) +
            "); its entries are walked at every check");
        return false;
    }
    m_watched[dev] = true;
    m_fsids[dev] = FsidKey(fs);
    if (UniqueFd mount(fcntl(fd, F_DUPFD_CLOEXEC, 0)); mount) {
        std::lock_guard lock(m_eventLock);
        m_mountFds.try_emplace(FsidKey(fs), std::move(mount));
    }
    return true;
}

void UsageIndex::Forget(Indexed& indexed) {
    std::lock_guard lock(m_eventLock);
    for (const auto& key : indexed.handleKeys) {
        auto it = m_byHandle.find(key);
        if (it == m_byHandle.end()) continue;
        std::erase_if(it->second, [&](const auto& p) { return p.first == &indexed; });
        if (it->second.empty()) m_byHandle.erase(it);
    }
}

bool UsageIndex::Update(Indexed& indexed) {
    if (indexed.stale || std::chrono::steady_clock::now() - indexed.walkedAt >= m_options.fullWalkInterval)
        return false;
    for (WalkNode* n : indexed.always) indexed.changed[n].MakeWhole();
    if (indexed.changed.empty()) return true;
    indexed.cached.reset();
    std::string lost;
    std::vector<WalkNode*> gainedLinks;
    for (auto& [node, names] : indexed.changed) {
        const UniqueFd directory = OpenByHandle(indexed, *node);
        if (!directory) {
            // A removed directory is normal when its parent changed too:
            // only a handle lost without that is worth a log entry.
            if (lost.empty()) lost = ErrorText(errno);
            continue;
        }
        if (!IsDirectoryOf(directory.get(), *node)) return false;
        auto outcome = TreeWalk::NamesOutcome::ListAgain;
        if (!names.whole) {
            const std::vector<std::string> named(names.names.begin(), names.names.end());
            outcome = indexed.walk->ApplyNames(*node, directory.get(), named);
        }
        if (outcome == TreeWalk::NamesOutcome::WalkAgain) return false;
        if (outcome == TreeWalk::NamesOutcome::ListAgain && !indexed.walk->Refresh(*node, directory.get()))
            return false;
        NoteInodes(indexed, *node);
        if (node->multiLink) gainedLinks.push_back(node);
    }
    indexed.SettleHolders();
    for (WalkNode* node : gainedLinks) ListEveryTime(indexed, node);
    if (!lost.empty()) {
        Log("A directory no longer opens by its handle (" + lost + "): its entry is walked again");
        return false;
    }
    indexed.changed.clear();
    return true;
}

UniqueFd UsageIndex::OpenByHandle(const Indexed& indexed, const WalkNode& node) {
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    const std::string& stored = node.fileHandle;
    std::memcpy(&handle->handle_type, stored.data(), sizeof(int));
    handle->handle_bytes = static_cast<unsigned>(stored.size() - sizeof(int));
    std::memcpy(handle->f_handle, stored.data() + sizeof(int), handle->handle_bytes);
    return UniqueFd(
        open_by_handle_at(indexed.DeviceFd(node.dev), handle, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
}

std::unique_ptr<UsageIndex::Indexed> UsageIndex::Build(const MonitoredEntry& entry, const CountFilter& filter,
                                                       std::time_t registerStart, int threads,
                                                       int maxOpenDirs, WalkerPool* pool) {
    auto indexed = std::make_unique<Indexed>();
    UniqueFd listing = entry.OpenForListing();
    if (!listing) return nullptr;
    // From before the first listing until every directory listed is
    // registered, the reader cannot tell which reports are the entry's.
    struct Registering {
        UsageIndex& index;
        explicit Registering(UsageIndex& i) : index(i) {
            std::lock_guard lock(index.m_eventLock);
            index.m_registering = true;
        }
        ~Registering() {
            std::lock_guard lock(index.m_eventLock);
            index.m_registering = false;
        }
        Registering(const Registering&) = delete;
        Registering& operator=(const Registering&) = delete;
    } registering(*this);
    // The root's file system is watched before the walk, so a change made
    // while it walks is reported and taken at the next measurement.
    bool indexable = Watch(listing.get(), entry.Stat().st_dev, entry.Path());
    indexed->walk = std::make_unique<TreeWalk>(entry.Path() + "/", std::move(listing), filter, registerStart,
                                               threads, maxOpenDirs, pool);
    indexed->walk->RecordForIndex();
    indexed->walk->Run();
    indexed->walkedAt = std::chrono::steady_clock::now();
    indexed->rootDev = entry.Stat().st_dev;
    indexed->rootIno = entry.Stat().st_ino;
    indexed->path = entry.Path();
    indexed->realRoot = RealPath(entry.Path()).value_or(std::string());
    indexed->deviceFds = indexed->walk->TakeDeviceDescriptors();
    for (const auto& [dev, fd] : indexed->deviceFds) {
        if (dev == indexed->rootDev) continue;
        const bool known = m_watched.count(dev) != 0;
        if (!Watch(fd.get(), dev, entry.Path())) {
            indexable = false;
        } else if (!known) {
            // Watched only after the walk went through it.
            indexed->stale = true;
        }
    }
    if (!indexable) {
        indexed->stale = true;
        return indexed;
    }
    indexed->nodes = indexed->walk->Nodes();
    std::size_t files = 0;
    for (const WalkNode* node : indexed->nodes)
        files += node->files.Records().size() + node->otherInodes.size();
    indexed->holders.reserve(files);
    std::lock_guard lock(m_eventLock);
    for (std::uint32_t place = 0; place < indexed->nodes.size(); ++place) {
        WalkNode* node = indexed->nodes[place];
        node->indexPlace = place;
        for (const FileRecords::Record& r : node->files.Records())
            indexed->holders.push_back(Indexed::Holder(static_cast<ino_t>(r.inode), place));
        for (const ino_t ino : node->otherInodes) indexed->holders.push_back(Indexed::Holder(ino, place));
        if (node->fileHandle.empty()) {
            indexed->stale = true;
            continue;
        }
        std::string key = m_fsids[node->dev] + node->fileHandle;
        m_byHandle[key].emplace_back(indexed.get(), node);
        indexed->handleKeys.push_back(std::move(key));
        bool linkInside = false;
        for (const WalkEdge& e : node->edges) linkInside = linkInside || e.isLink;
        if (linkInside) indexed->linkHolders.push_back(node);
        if (node->multiLink || linkInside) ListEveryTime(*indexed, node);
    }
    std::sort(indexed->holders.begin(), indexed->holders.end());
    return indexed;
}

UsageIndex::Measured UsageIndex::Measure(const MonitoredEntry& entry, const CountFilter& filter,
                                         std::time_t registerStart, int threads, int maxOpenDirs,
                                         WalkerPool* pool) {
    // Whatever was reported before this call is taken now, read by the
    // reader thread or not.
    ReadEvents();
    ApplyEvents();
    std::string key = entry.Path();
    key.push_back('\0');
    key += filter.ownerBased
               ? (filter.owner
                      ? (filter.owner->kind == OwnerKind::User ? "u" : "g") + std::to_string(filter.owner->id)
                      : std::string("-"))
               : std::string("*");
    key += "@" + std::to_string(registerStart);
    m_lastKey = key;
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        Indexed& indexed = *it->second;
        if (indexed.rootDev == entry.Stat().st_dev && indexed.rootIno == entry.Stat().st_ino &&
            Update(indexed)) {
            ++m_fromIndex;
            indexed.measuredAt = std::chrono::steady_clock::now();
            if (!indexed.cached) {
                indexed.cached = Measured{indexed.walk->TotalBytes(), indexed.walk->Latest(), true};
                indexed.cached->latestUnsettled = indexed.walk->UnsettledLatest() != nullptr;
            }
            return *indexed.cached;
        }
        Forget(indexed);
        m_entries.erase(it);
    }
    ++m_walked;
    std::unique_ptr<Indexed> built = Build(entry, filter, registerStart, threads, maxOpenDirs, pool);
    if (!built) return {};
    Measured measured{built->walk->TotalBytes(), built->walk->Latest(), false};
    if (!built->stale) {
        built->key = key;
        built->measuredAt = built->walkedAt;
        m_entries[key] = std::move(built);
    } else {
        // Not indexable now: nothing of it stays registered.
        Forget(*built);
    }
    return measured;
}

std::optional<std::pair<std::string, std::time_t>> UsageIndex::SettleLatest() {
    auto it = m_entries.find(m_lastKey);
    if (it == m_entries.end()) return std::nullopt;
    Indexed& indexed = *it->second;
    WalkNode* node = indexed.walk->UnsettledLatest();
    if (node == nullptr) return indexed.walk->Latest();
    const UniqueFd directory = OpenByHandle(indexed, *node);
    if (!directory || !IsDirectoryOf(directory.get(), *node) ||
        !indexed.walk->SettleLatest(*node, directory.get())) {
        indexed.stale = true;
        indexed.cached.reset();
        return std::nullopt;
    }
    indexed.cached.reset();
    return indexed.walk->Latest();
}

void UsageIndex::ForgetUnmeasuredSince(std::chrono::steady_clock::time_point since) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second->measuredAt >= since) {
            ++it;
            continue;
        }
        Forget(*it->second);
        it = m_entries.erase(it);
    }
}

std::size_t UsageIndex::MemoryEstimate() const {
    std::size_t bytes = 0;
    for (const auto& [key, indexed] : m_entries) {
        for (const WalkNode* node : indexed->walk->Nodes()) {
            bytes += sizeof(WalkNode) + sizeof(WalkNode*) + node->fileHandle.capacity() +
                     node->latestName.capacity() + node->files.MemoryBytes() +
                     node->otherInodes.capacity() * sizeof(ino_t);
            for (const WalkEdge& e : node->edges) bytes += sizeof(WalkEdge) + e.name.capacity();
        }
        bytes += indexed->handleKeys.size() * 64;  // the handle map's keys and slots, roughly
        bytes += (indexed->holders.capacity() + indexed->holdersNoted.capacity()) * sizeof(std::uint64_t);
    }
    return bytes;
}

}  // namespace zentrav::measure
