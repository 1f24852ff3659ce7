#include "measure/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

#include "measure/MonitoredEntry.h"
#include "measure/PathWithoutLinks.h"
#include "measure/WalkerPool.h"

namespace zentrav::measure {

namespace {

// File systems that are views of the kernel, not storage: walking them
// measures nothing a user stored and lists other processes' files (a link to
// /proc reaches every process's root directory).

// Magic numbers not in every <linux/magic.h>.
constexpr unsigned long ConfigFsMagic = 0x62656570;
constexpr unsigned long FuseCtlMagic = 0x65735543;
constexpr unsigned long MqueueMagic = 0x19800202;

// The type /proc/self/mountinfo gives the mount of dev; empty when unknown.
std::string ReadMountTypeOf(dev_t dev) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    while (std::getline(mounts, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::size_t first = line.find(' ');
        std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        std::size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
        if (third == std::string::npos || line.compare(second + 1, third - second - 1, wanted) != 0) continue;
        std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::size_t typeEnd = line.find(' ', dash + 3);
        return line.substr(dash + 3, typeEnd == std::string::npos ? std::string::npos : typeEnd - dash - 3);
    }
    return {};
}

// The same, remembered for a few seconds: a tick measures many entries on
// the same memory file systems, and the mount table is read once for them,
// not once per entry. A mount made since then is seen after that delay.
std::string MountTypeOf(dev_t dev) {
    static std::mutex lock;
    static std::unordered_map<dev_t, std::pair<std::string, std::chrono::steady_clock::time_point>> known;
    constexpr auto Valid = std::chrono::seconds(10);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(lock);
        if (auto it = known.find(dev); it != known.end() && now - it->second.second < Valid)
            return it->second.first;
    }
    std::string type = ReadMountTypeOf(dev);
    std::lock_guard guard(lock);
    if (known.size() > 256) known.clear();
    known[dev] = {type, now};
    return type;
}

bool IsPseudoFileSystem(int fd, dev_t dev) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case NSFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case BINFMTFS_MAGIC:
        case ConfigFsMagic:
        case FuseCtlMagic:
        case MqueueMagic:
            return true;
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
            // devtmpfs reports itself as tmpfs or ramfs; only the mount table tells.
            return MountTypeOf(dev) == "devtmpfs";
        default:
            return false;
    }
}

}  // namespace

// An open directory descriptor shared by the tasks that open its children.
struct DirHandle {
    DirHandle(UniqueFd directory, std::atomic<int>& openCount)
        : owned(std::move(directory)), fd(owned.get()), openCount(openCount) {
        ++openCount;
    }
    ~DirHandle() {
        owned.reset();
        --openCount;
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    UniqueFd owned;
    int fd;  // owned's descriptor
    std::atomic<int>& openCount;
};

namespace {

constexpr std::size_t MaxPathChunk = 3800;  // below PATH_MAX with room for one more name

}  // namespace

TreeWalk::TreeWalk(std::string root, UniqueFd rootFd, CountFilter filter, std::time_t registerTime,
                   int threads, int maxOpenDirs, WalkerPool* pool)
    : m_root(std::move(root)),
      m_rootFd(std::move(rootFd)),
      m_filter(std::move(filter)),
      m_registerTime(registerTime),
      m_threads(std::clamp(threads, 1, 64)),
      m_maxOpen(std::max(maxOpenDirs, 1)),
      m_pool(pool) {
    if (m_root.empty() || m_root.back() != '/') m_root.push_back('/');
}

TreeWalk::~TreeWalk() = default;

std::vector<WalkNode*> TreeWalk::Nodes() const {
    std::vector<WalkNode*> nodes;
    for (const auto& w : m_workers) {
        for (auto& n : w->nodes) nodes.push_back(&n);
    }
    return nodes;
}

std::vector<std::pair<dev_t, UniqueFd>> TreeWalk::TakeDeviceDescriptors() {
    return std::exchange(m_deviceFds, {});
}

bool TreeWalk::Refresh(WalkNode& node, int fd) {
    if (m_workers.empty()) return false;
    Worker scratch;
    WalkNode fresh;
    fresh.dev = node.dev;
    fresh.viaLink = node.viaLink;
    const bool recording = std::exchange(m_recordIndex, true);
    List(scratch, fd, fresh);
    m_recordIndex = recording;
    if (fresh.edges.size() != node.edges.size()) return false;
    for (std::size_t i = 0; i < fresh.edges.size(); ++i) {
        const WalkEdge& was = node.edges[i];
        const WalkEdge& now = fresh.edges[i];
        if (was.name != now.name || was.isLink != now.isLink) return false;
        if (was.target == nullptr) continue;  // not entered then (unopenable, a kernel view)
        struct stat st {};
        if (fstatat(fd, now.name.c_str(), &st, now.isLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_dev != was.target->dev || st.st_ino != was.target->ino)
            return false;
    }
    for (std::size_t i = 0; i < fresh.edges.size(); ++i) node.edges[i].ordinal = fresh.edges[i].ordinal;
    m_workers[0]->bytes += fresh.ownBytes;
    m_workers[0]->bytes -= node.ownBytes;
    node.ownBytes = fresh.ownBytes;
    node.multiLink = fresh.multiLink;
    node.hasLatest = fresh.hasLatest;
    node.latestTime = fresh.latestTime;
    node.latestOrdinal = fresh.latestOrdinal;
    node.latestName = std::move(fresh.latestName);
    node.latestUnsettled = false;
    node.files = std::move(fresh.files);
    node.otherInodes = std::move(fresh.otherInodes);
    if (node.hasLatest) m_workers[0]->anyLatest = true;
    m_subtreeDone = false;
    return true;
}

TreeWalk::NamesOutcome TreeWalk::ApplyNames(WalkNode& node, int fd, const std::vector<std::string>& names) {
    if (m_workers.empty()) return NamesOutcome::WalkAgain;
    std::uint64_t& total = m_workers[0]->bytes;
    for (const std::string& name : names) {
        WalkEdge* edge = nullptr;
        for (WalkEdge& e : node.edges) {
            if (e.name == name) {
                edge = &e;
                break;
            }
        }
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone (or unreadable, which a listing skips the same way).
            if (edge != nullptr) return NamesOutcome::WalkAgain;
            const std::uint64_t was = node.files.Erase(name);
            node.ownBytes -= was;
            total -= was;
            continue;
        }
        struct stat target {};
        const bool linkToDirectory =
            S_ISLNK(st.st_mode) && fstatat(fd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        if (S_ISDIR(st.st_mode) || linkToDirectory || edge != nullptr) {
            // Still the same sub-directory or link to one (its own times
            // changed): nothing of this directory's files changed.
            if (edge == nullptr || edge->isLink != linkToDirectory ||
                !(S_ISDIR(st.st_mode) || linkToDirectory))
                return NamesOutcome::WalkAgain;
            const struct stat& reached = linkToDirectory ? target : st;
            if (edge->target != nullptr &&
                (reached.st_dev != edge->target->dev || reached.st_ino != edge->target->ino))
                return NamesOutcome::WalkAgain;
            continue;
        }
        // Its other names may be anywhere: the index lists this directory
        // at every measurement from now on.
        if (st.st_nlink > 1) node.multiLink = true;
        const bool counted = Counts(st);
        const std::uint64_t now = counted ? CountedSize(st) : 0;
        const std::uint64_t was =
            counted ? node.files.Put(name, now, st.st_mtime, st.st_ino) : node.files.Erase(name);
        if (!counted) {
            auto at = std::lower_bound(node.otherInodes.begin(), node.otherInodes.end(), st.st_ino);
            if (at == node.otherInodes.end() || *at != st.st_ino) node.otherInodes.insert(at, st.st_ino);
        }
        node.ownBytes += now - was;  // modulo 2^64: the sum stays exact
        total += now - was;
    }
    // Numbers of files gone are not known to drop (their names are): once
    // they outnumber the directory's entries a listing starts afresh.
    if (node.otherInodes.size() > 64 + 2 * (node.files.Records().size() + node.edges.size()))
        return NamesOutcome::ListAgain;
    if (!LatestFromRecords(node)) {
        TakePositions(node, fd);
        if (!LatestFromRecords(node)) return NamesOutcome::ListAgain;
    }
    if (node.hasLatest) m_workers[0]->anyLatest = true;
    m_subtreeDone = false;
    return NamesOutcome::Applied;
}

bool TreeWalk::LatestFromRecords(WalkNode& node) const {
    constexpr std::uint32_t Unknown = FileRecords::UnknownPosition;
    const FileRecords::Record* best = nullptr;
    bool undecided = false;  // tied for the latest time, in an order not known
    for (const FileRecords::Record& r : node.files.Records()) {
        if (r.time <= m_registerTime || (best != nullptr && r.time < best->time)) continue;
        if (best == nullptr || r.time > best->time) {
            best = &r;
            undecided = false;
        } else if (r.position == Unknown || best->position == Unknown) {
            undecided = true;
        } else if (r.position < best->position) {
            best = &r;
        }
    }
    // Where the latest file stands among the sub-directories decides which
    // of equal times a walk meets first. Without sub-directories only the
    // name is open, which only a notice asks for: settled then.
    if (best != nullptr && best->position == Unknown && !node.edges.empty()) return false;
    if (undecided && !node.edges.empty()) return false;
    node.latestUnsettled = undecided;
    node.hasLatest = best != nullptr;
    node.latestTime = best != nullptr ? best->time : 0;
    node.latestOrdinal = best != nullptr && best->position != Unknown ? best->position : 0;
    node.latestName = best != nullptr ? std::string(node.files.NameOf(*best)) : std::string();
    return true;
}

bool TreeWalk::SettleLatest(WalkNode& node, int fd) {
    if (!node.latestUnsettled) return true;
    TakePositions(node, fd);
    if (!LatestFromRecords(node) || node.latestUnsettled) return false;
    m_unsettledLatest = nullptr;
    return true;
}

void TreeWalk::TakePositions(WalkNode& node, int fd) {
    std::vector<char> buffer(32 * 1024);
    std::uint32_t position = 0;
    std::size_t nextEdge = 0;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
        if (got <= 0) return;
        for (ssize_t offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer.data() + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            const std::uint32_t at = position++;
            if (FileRecords::Record* r = node.files.Find(name)) {
                r->position = at;
            } else if (nextEdge < node.edges.size() && node.edges[nextEdge].name == name) {
                node.edges[nextEdge++].ordinal = at;
            }
        }
    }
}

void TreeWalk::Run() {
    for (int i = 0; i < m_threads; ++i) m_workers.push_back(std::make_unique<Worker>());
    Push(*m_workers[0], {Task{}});
    if (m_pool != nullptr) {
        RunWithPool();
    } else {
        std::vector<std::thread> helpers;
        helpers.reserve(static_cast<std::size_t>(m_threads - 1));
        for (int i = 1; i < m_threads; ++i) {
            try {
                helpers.emplace_back([this, i] { WorkGuarded(i); });
            } catch (const std::system_error&) {
                // No thread to spare: the threads running share the whole walk
                // (a worker without a thread never holds a task), only slower.
                break;
            }
        }
        WorkGuarded(0);
        for (auto& t : helpers) t.join();
    }
    m_rootHandle.reset();
    if (m_failure || m_cancelled) {
        // Tasks left by a stopped walk hold directory descriptors: closed
        // now, while the count they keep still exists.
        for (auto& w : m_workers) w->tasks.clear();
        if (m_failure) std::rethrow_exception(m_failure);
    }
    // Only the graph is kept for the passes after the walk.
    for (auto& w : m_workers) std::vector<char>().swap(w->buffer);
    decltype(m_claims)().swap(m_claims);
}

void TreeWalk::RunWithPool() {
    // Once the walk is closed a helper that starts late touches nothing of
    // it (the walk may be gone by then); one that started is waited for.
    struct Gate {
        std::mutex lock;
        std::condition_variable done;
        int running = 0;
        bool closed = false;
    };
    auto gate = std::make_shared<Gate>();
    for (int i = 1; i < m_threads; ++i) {
        m_pool->Submit(
            [this, gate, i] {
                {
                    std::lock_guard lock(gate->lock);
                    if (gate->closed) return;
                    ++gate->running;
                }
                WorkGuarded(i);
                std::lock_guard lock(gate->lock);
                if (--gate->running == 0) gate->done.notify_all();
            },
            true);
    }
    WorkGuarded(0);
    std::unique_lock lock(gate->lock);
    gate->closed = true;
    gate->done.wait(lock, [&] { return gate->running == 0; });
}

void TreeWalk::WorkGuarded(int self) noexcept {
    try {
        Work(self);
    } catch (...) {
        Stop(std::current_exception());
    }
}

void TreeWalk::Stop(std::exception_ptr failure) noexcept {
    std::lock_guard lock(m_idleLock);
    if (failure == nullptr) {
        m_cancelled = true;
    } else if (!m_failure) {
        m_failure = std::move(failure);
    }
    m_stopped = true;
    m_idleCv.notify_all();
}

std::uint64_t TreeWalk::TotalBytes() const {
    std::uint64_t total = 0;
    for (const auto& w : m_workers) total += w->bytes;
    return total;
}

bool TreeWalk::Inside(const WalkNode* node) {
    if (!m_anyViaLink.load()) return true;
    if (!m_insideDone) MarkInside();
    return node->inside;
}

std::optional<std::pair<std::string, std::time_t>> TreeWalk::Latest() {
    if (m_rootNode == nullptr) return std::nullopt;
    bool any = false;
    for (const auto& w : m_workers) any = any || w->anyLatest;
    if (!any) return std::nullopt;
    struct Frame {
        WalkNode* node;
        std::size_t nextEdge;
        bool candidateDone;
        std::size_t pathLength;
    };
    std::optional<std::pair<std::string, std::time_t>> best;
    std::time_t bestTime = m_registerTime;
    m_unsettledLatest = nullptr;
    std::string path = m_root;
    std::uint64_t stamp = ++m_stamp;
    m_rootNode->mark = stamp;
    std::vector<Frame> stack{{m_rootNode, 0, !m_rootNode->hasLatest || !Inside(m_rootNode), path.size()}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        WalkNode* n = f.node;
        bool edgesLeft = f.nextEdge < n->edges.size();
        if (!f.candidateDone && (!edgesLeft || n->latestOrdinal < n->edges[f.nextEdge].ordinal)) {
            f.candidateDone = true;
            if (n->latestTime > bestTime) {
                bestTime = n->latestTime;
                best.emplace(path + n->latestName, n->latestTime);
                m_unsettledLatest = n->latestUnsettled ? n : nullptr;
            }
            continue;
        }
        if (edgesLeft) {
            const WalkEdge& e = n->edges[f.nextEdge++];
            if (e.target != nullptr && e.target->mark != stamp) {
                e.target->mark = stamp;
                path.append(e.name).push_back('/');
                stack.push_back({e.target, 0, !e.target->hasLatest || !Inside(e.target), path.size()});
            }
            continue;
        }
        stack.pop_back();
        if (!stack.empty()) path.resize(stack.back().pathLength);
    }
    return best;
}

std::uint64_t TreeWalk::ReachableBytes(WalkNode* node) {
    if (node == nullptr) return 0;
    if (!HasCrossEdges()) {
        if (!m_subtreeDone) ComputeSubtreeBytes();
        return node->subtreeBytes;
    }
    std::uint64_t stamp = ++m_stamp;
    std::uint64_t total = 0;
    std::vector<WalkNode*> stack{node};
    node->mark = stamp;
    while (!stack.empty()) {
        WalkNode* n = stack.back();
        stack.pop_back();
        total += n->ownBytes;
        for (const WalkEdge& e : n->edges) {
            if (e.target != nullptr && e.target->mark != stamp) {
                e.target->mark = stamp;
                stack.push_back(e.target);
            }
        }
    }
    return total;
}

void TreeWalk::Work(int self) {
    Worker& me = *m_workers[self];
    for (;;) {
        if (m_stopped.load()) return;
        if (CancelRequested()) {
            Stop(nullptr);
            return;
        }
        Task task;
        if (Pop(me, task) || Steal(self, task)) {
            Process(me, std::move(task));
            if (m_pending.fetch_sub(1) == 1) {
                std::lock_guard lock(m_idleLock);
                m_idleCv.notify_all();
            }
            continue;
        }
        if (m_pending.load() == 0) return;
        const bool pooledHelper = self != 0 && m_pool != nullptr;
        // A helper of a pool leaves a walk that has nothing to share right
        // now (a directory still being listed, a tree without sub-folders)
        // when other jobs wait for it: they keep it busy, the walk goes on.
        if (pooledHelper && m_pool->JobsWaiting()) return;
        std::unique_lock lock(m_idleLock);
        ++m_idle;
        const auto ready = [this] {
            return m_queued.load() > 0 || m_pending.load() == 0 || m_stopped.load();
        };
        if (pooledHelper) {
            m_idleCv.wait_for(lock, std::chrono::microseconds(500), ready);
        } else {
            m_idleCv.wait(lock, ready);
        }
        --m_idle;
    }
}

void TreeWalk::Push(Worker& me, std::vector<Task> tasks) {
    auto count = static_cast<std::int64_t>(tasks.size());
    m_pending += count;
    {
        std::lock_guard lock(me.lock);
        for (auto& t : tasks) me.tasks.push_back(std::move(t));
    }
    m_queued += count;
    if (m_idle.load() > 0) {
        std::lock_guard lock(m_idleLock);
        m_idleCv.notify_all();
    }
}

bool TreeWalk::Pop(Worker& me, Task& task) {
    std::lock_guard lock(me.lock);
    if (me.tasks.empty()) return false;
    task = std::move(me.tasks.back());
    me.tasks.pop_back();
    --m_queued;
    return true;
}

// Takes the oldest task of another worker: the shallowest directory, the
// largest share of the tree.
bool TreeWalk::Steal(int self, Task& task) {
    for (int i = 1; i < m_threads; ++i) {
        Worker& victim = *m_workers[(self + i) % m_threads];
        std::lock_guard lock(victim.lock);
        if (victim.tasks.empty()) continue;
        task = std::move(victim.tasks.front());
        victim.tasks.pop_front();
        --m_queued;
        return true;
    }
    return false;
}

UniqueFd TreeWalk::OpenDir(const Task& task) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    if (task.parent == nullptr) {
        if (m_rootFd) return std::move(m_rootFd);
        std::string rootName = m_root;
        while (rootName.size() > 1 && rootName.back() == '/') rootName.pop_back();
        // Reached as the entry itself is: through no link at all, so a link
        // put above the entry cannot lead a walk (or a breakdown) elsewhere.
        const OpenedPath root = OpenWithoutLinks(rootName);
        if (!root.fd) return UniqueFd();
        return UniqueFd(openat(root.fd.get(), ".", flags));
    }
    const WalkEdge& edge = task.parent->edges[task.edgeIndex];
    int last = flags | (edge.isLink ? 0 : O_NOFOLLOW);
    if (task.parentHandle) return UniqueFd(openat(task.parentHandle->fd, edge.name.c_str(), last));

    // Too many descriptors were open when the parent was listed: go from
    // the nearest ancestor still open (or the root path) by name.
    std::vector<const std::string*> names{&edge.name};
    std::shared_ptr<DirHandle> base;
    for (WalkNode* n = task.parent; n != nullptr; n = n->treeParent) {
        base = n->handle.lock();
        if (base || n->treeParent == nullptr) break;
        names.push_back(&n->treeParent->edges[n->edgeIndex].name);
    }
    std::reverse(names.begin(), names.end());
    int dirFd = base ? base->fd : AT_FDCWD;
    std::string rel = base ? std::string() : m_root;
    UniqueFd owned;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!rel.empty() && rel.back() != '/') rel.push_back('/');
        rel += *names[i];
        bool lastName = i + 1 == names.size();
        if (!lastName && rel.size() < MaxPathChunk) continue;
        owned.reset(openat(dirFd, rel.c_str(), lastName ? last : flags));
        if (!owned) return owned;
        dirFd = owned.get();
        rel.clear();
    }
    return owned;
}

void TreeWalk::Process(Worker& me, Task task) {
    WalkEdge* edge = task.parent != nullptr ? &task.parent->edges[task.edgeIndex] : nullptr;
    UniqueFd directory = OpenDir(task);
    task.parentHandle.reset();
    if (!directory) return;
    const int fd = directory.get();
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    if ((task.parent == nullptr || st.st_dev != task.parent->dev) && IsPseudoFileSystem(fd, st.st_dev))
        return;
    WalkNode* node = nullptr;
    {
        std::lock_guard lock(m_claimLock);
        auto [it, inserted] = m_claims.try_emplace(DevIno{st.st_dev, st.st_ino}, nullptr);
        if (!inserted) {
            if (edge != nullptr) edge->target = it->second;
            m_crossEdges = true;
            return;
        }
        node = &me.nodes.emplace_back();
        it->second = node;
    }
    node->treeParent = task.parent;
    node->edgeIndex = task.edgeIndex;
    node->dev = st.st_dev;
    node->ino = st.st_ino;
    if (m_recordIndex) Record(*node, fd);
    node->viaLink = edge != nullptr && (edge->isLink || task.parent->viaLink);
    if (node->viaLink) m_anyViaLink = true;
    if (edge != nullptr) {
        edge->target = node;
    } else {
        m_rootNode = node;
    }

    List(me, fd, *node);

    if (node->edges.empty()) return;
    std::shared_ptr<DirHandle> handle;
    if (m_openCount.load() < m_maxOpen || task.parent == nullptr) {
        handle = std::make_shared<DirHandle>(std::move(directory), m_openCount);
        node->handle = handle;
        // Directories whose parents had to be closed are opened again from
        // the nearest open ancestor: the root stays open, so that is never
        // a path looked up afresh.
        if (task.parent == nullptr) m_rootHandle = handle;
    }
    std::vector<Task> children;
    children.reserve(node->edges.size());
    // Pushed in reverse so the owner pops them in directory order.
    for (std::size_t i = node->edges.size(); i-- > 0;) {
        children.push_back(Task{node, static_cast<std::uint32_t>(i), handle});
    }
    Push(me, std::move(children));
}

void TreeWalk::Record(WalkNode& node, int fd) {
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) == 0) {
        node.fileHandle.assign(reinterpret_cast<const char*>(&handle->handle_type), sizeof(int));
        node.fileHandle.append(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
    }
    std::lock_guard lock(m_claimLock);
    for (const auto& [dev, kept] : m_deviceFds) {
        if (dev == node.dev) return;
    }
    if (UniqueFd kept(fcntl(fd, F_DUPFD_CLOEXEC, 0)); kept)
        m_deviceFds.emplace_back(node.dev, std::move(kept));
}

void TreeWalk::List(Worker& me, int fd, WalkNode& node) {
    std::uint32_t ordinal = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        if (CancelRequested()) break;  // the walk's figures are void anyway
        ssize_t got = getdents64(fd, me.buffer.data(), me.buffer.size());
        if (got <= 0) break;  // end, or a directory that cannot be listed further
        for (ssize_t offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<dirent64*>(me.buffer.data() + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            std::uint32_t position = ordinal++;
            if (entry->d_type == DT_DIR) {
                node.edges.push_back(WalkEdge{name, position, false, nullptr});
                continue;
            }
            struct stat st {};
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                node.edges.push_back(WalkEdge{name, position, false, nullptr});
                continue;
            }
            if (st.st_nlink > 1) node.multiLink = true;
            if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                if (fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
                    node.edges.push_back(WalkEdge{name, position, true, nullptr});
                    continue;
                }
            }
            if (!Counts(st)) {
                if (m_recordIndex) node.otherInodes.push_back(st.st_ino);
                continue;
            }
            const std::uint64_t counted = CountedSize(st);
            bytes += counted;
            if (m_recordIndex) node.files.Append(name, counted, st.st_mtime, st.st_ino, position);
            if (st.st_mtime > m_registerTime && (!node.hasLatest || st.st_mtime > node.latestTime)) {
                node.hasLatest = true;
                node.latestTime = st.st_mtime;
                node.latestOrdinal = position;
                node.latestName = name;
            }
        }
    }
    node.ownBytes = bytes;
    me.bytes += bytes;
    if (m_recordIndex) {
        node.files.Seal();
        std::sort(node.otherInodes.begin(), node.otherInodes.end());
        node.otherInodes.shrink_to_fit();
    }
    if (node.hasLatest && m_recordIndex) {
        me.anyLatest = true;  // the index keeps every directory's latest file
    } else if (node.hasLatest) {
        // Only a directory holding the latest time seen so far can win;
        // a time seen beyond a link rules nothing out, since that
        // directory may turn out not to be the entry's own.
        if (!node.viaLink && node.latestTime < me.latestSeen) {
            node.hasLatest = false;
            std::string().swap(node.latestName);
        } else {
            if (!node.viaLink) me.latestSeen = node.latestTime;
            me.anyLatest = true;
        }
    }
}

bool TreeWalk::Counts(const struct stat& st) const {
    if (!m_filter.ownerBased) return true;
    if (!m_filter.owner) return false;
    return (m_filter.owner->kind == OwnerKind::User ? st.st_uid : st.st_gid) == m_filter.owner->id;
}

void TreeWalk::MarkInside() {
    m_insideDone = true;
    if (m_rootNode == nullptr) return;
    m_rootNode->inside = true;
    std::vector<WalkNode*> stack{m_rootNode};
    while (!stack.empty()) {
        WalkNode* n = stack.back();
        stack.pop_back();
        for (const WalkEdge& e : n->edges) {
            if (!e.isLink && e.target != nullptr && !e.target->inside) {
                e.target->inside = true;
                stack.push_back(e.target);
            }
        }
    }
}

// Without links between branches the walked directories form a tree.
void TreeWalk::ComputeSubtreeBytes() {
    m_subtreeDone = true;
    if (m_rootNode == nullptr) return;
    std::vector<std::pair<WalkNode*, std::size_t>> stack{{m_rootNode, 0}};
    m_rootNode->subtreeBytes = m_rootNode->ownBytes;
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next < n->edges.size()) {
            WalkNode* child = n->edges[next++].target;
            if (child != nullptr) {
                child->subtreeBytes = child->ownBytes;
                stack.emplace_back(child, 0);
            }
            continue;
        }
        WalkNode* done = n;
        stack.pop_back();
        if (!stack.empty()) stack.back().first->subtreeBytes += done->subtreeBytes;
    }
}

}  // namespace zentrav::measure
