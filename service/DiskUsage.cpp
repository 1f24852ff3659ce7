#include "DiskUsage.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "MonitoredEntry.h"
#include "store.h"

namespace zentrav::service {

namespace {

// ---------------------------------------------------------------------------
// Owner lookups

std::string_view ShortName(std::string_view name) {
    auto slash = name.rfind('\\');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::optional<OwnerId> SystemIdOf(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* pwResult = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult != nullptr) {
        return OwnerId{OwnerKind::User, static_cast<std::uint32_t>(pw.pw_uid)};
    }
    group gr{};
    group* grResult = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &grResult) == 0 && grResult != nullptr) {
        return OwnerId{OwnerKind::Group, static_cast<std::uint32_t>(gr.gr_gid)};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ParseId(const std::string& text) {
    std::string trimmed = TrimSpaces(text);
    if (trimmed.empty() || trimmed.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : trimmed) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// First row wins, as a search from the first row would find it.
std::unordered_map<std::string, std::uint32_t> IdsOf(const TMlb2& table, std::string_view nameField,
                                                     std::string_view idField) {
    std::unordered_map<std::string, std::uint32_t> ids;
    int nameColumn = table.FieldNumber(nameField);
    int idColumn = table.FieldNumber(idField);
    if (nameColumn == 0 || idColumn == 0) return ids;
    for (int row = 1; row <= table.RowCount(); ++row) {
        if (auto id = ParseId(table.GetCell(idColumn, row)))
            ids.try_emplace(table.GetCell(nameColumn, row), *id);
    }
    return ids;
}

// ---------------------------------------------------------------------------
// File systems that are views of the kernel, not storage: walking them
// measures nothing a user stored and lists other processes' files (a link to
// /proc reaches every process's root directory).

// Magic numbers not in every <linux/magic.h>.
constexpr unsigned long ConfigFsMagic = 0x62656570;
constexpr unsigned long FuseCtlMagic = 0x65735543;
constexpr unsigned long MqueueMagic = 0x19800202;

// The type /proc/self/mountinfo gives the mount of dev; empty when unknown.
std::string MountTypeOf(dev_t dev) {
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

// ---------------------------------------------------------------------------
// The walk

struct Node;

// An entry with the directory mark inside a walked directory.
struct Edge {
    std::string name;
    std::uint32_t ordinal = 0;  // position in the directory's listing
    bool isLink = false;
    Node* target = nullptr;  // the directory walked for it; null when it could not be opened
};

// An open directory descriptor shared by the tasks that open its children.
struct DirHandle {
    DirHandle(int fd, std::atomic<int>& openCount) : fd(fd), openCount(openCount) { ++openCount; }
    ~DirHandle() {
        close(fd);
        --openCount;
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    int fd;
    std::atomic<int>& openCount;
};

// One directory (device, inode), listed exactly once per walk.
struct Node {
    Node* treeParent = nullptr;   // the directory whose listing reached it first
    std::uint32_t edgeIndex = 0;  // its edge there
    std::uint64_t ownBytes = 0;   // counted entries directly inside
    dev_t dev = 0;
    // Claimed through a link or below one: it may lie outside the entry's own
    // tree, so its time does not rule out other candidates during the walk.
    bool viaLink = false;
    bool inside = false;      // reachable from the root without a link (after the walk)
    std::vector<Edge> edges;  // in listing order
    std::weak_ptr<DirHandle> handle;
    // The latest counted entry directly inside that is later than the register.
    bool hasLatest = false;
    std::time_t latestTime = 0;
    std::uint32_t latestOrdinal = 0;
    std::string latestName;
    // Scratch of the sequential passes after the walk.
    std::uint64_t mark = 0;
    std::uint64_t subtreeBytes = 0;
};

struct Task {
    Node* parent = nullptr;  // null for the root
    std::uint32_t edgeIndex = 0;
    std::shared_ptr<DirHandle> parentHandle;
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

constexpr std::size_t MaxPathChunk = 3800;  // below PATH_MAX with room for one more name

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
    TreeWalk(std::string root, int rootFd, CountFilter filter, std::time_t registerTime,
             DiskUsageOptions options)
        : m_root(std::move(root)),
          m_rootFd(rootFd),
          m_filter(std::move(filter)),
          m_registerTime(registerTime),
          m_threads(std::clamp(options.threads, 1, 64)),
          m_maxOpen(std::max(options.maxOpenDirs, 1)) {
        if (m_root.empty() || m_root.back() != '/') m_root.push_back('/');
    }
    ~TreeWalk() {
        if (m_rootFd >= 0) close(m_rootFd);
    }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    void Run() {
        for (int i = 0; i < m_threads; ++i) m_workers.push_back(std::make_unique<Worker>());
        Push(*m_workers[0], {Task{}});
        std::vector<std::thread> helpers;
        for (int i = 1; i < m_threads; ++i) helpers.emplace_back([this, i] { Work(i); });
        Work(0);
        for (auto& t : helpers) t.join();
        m_rootHandle.reset();
        // Only the graph is kept for the passes after the walk.
        for (auto& w : m_workers) std::vector<char>().swap(w->buffer);
        decltype(m_claims)().swap(m_claims);
    }

    [[nodiscard]] Node* Root() const { return m_rootNode; }
    [[nodiscard]] bool HasCrossEdges() const { return m_crossEdges.load(); }
    [[nodiscard]] std::uint64_t TotalBytes() const {
        std::uint64_t total = 0;
        for (const auto& w : m_workers) total += w->bytes;
        return total;
    }

    // Whether node belongs to the entry's own tree: reachable from the root
    // through directories alone. What is reached only through a link may be
    // anyone's (a link to a folder only root can read): it is counted, but
    // its names are never shown.
    [[nodiscard]] bool Inside(const Node* node) {
        if (!m_anyViaLink.load()) return true;
        if (!m_insideDone) MarkInside();
        return node->inside;
    }

    // The first counted entry of the entry's own tree, in depth-first
    // directory order, with the latest time strictly after the register's:
    // what a sequential walk would leave in the register. Empty when there
    // is none.
    [[nodiscard]] std::optional<std::pair<std::string, std::time_t>> Latest() {
        if (m_rootNode == nullptr) return std::nullopt;
        bool any = false;
        for (const auto& w : m_workers) any = any || w->anyLatest;
        if (!any) return std::nullopt;
        struct Frame {
            Node* node;
            std::size_t nextEdge;
            bool candidateDone;
            std::size_t pathLength;
        };
        std::optional<std::pair<std::string, std::time_t>> best;
        std::time_t bestTime = m_registerTime;
        std::string path = m_root;
        std::uint64_t stamp = ++m_stamp;
        m_rootNode->mark = stamp;
        std::vector<Frame> stack{{m_rootNode, 0, !m_rootNode->hasLatest || !Inside(m_rootNode), path.size()}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            Node* n = f.node;
            bool edgesLeft = f.nextEdge < n->edges.size();
            if (!f.candidateDone && (!edgesLeft || n->latestOrdinal < n->edges[f.nextEdge].ordinal)) {
                f.candidateDone = true;
                if (n->latestTime > bestTime) {
                    bestTime = n->latestTime;
                    best.emplace(path + n->latestName, n->latestTime);
                }
                continue;
            }
            if (edgesLeft) {
                const Edge& e = n->edges[f.nextEdge++];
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

    // Bytes counted in every directory reachable from node (node included),
    // each once: what a measurement starting at that directory counts.
    [[nodiscard]] std::uint64_t ReachableBytes(Node* node) {
        if (node == nullptr) return 0;
        if (!HasCrossEdges()) {
            if (!m_subtreeDone) ComputeSubtreeBytes();
            return node->subtreeBytes;
        }
        std::uint64_t stamp = ++m_stamp;
        std::uint64_t total = 0;
        std::vector<Node*> stack{node};
        node->mark = stamp;
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            total += n->ownBytes;
            for (const Edge& e : n->edges) {
                if (e.target != nullptr && e.target->mark != stamp) {
                    e.target->mark = stamp;
                    stack.push_back(e.target);
                }
            }
        }
        return total;
    }

private:
    struct Worker {
        std::mutex lock;
        std::deque<Task> tasks;
        std::deque<Node> nodes;  // stable addresses
        std::uint64_t bytes = 0;
        std::time_t latestSeen = std::numeric_limits<std::time_t>::min();
        bool anyLatest = false;
        std::vector<char> buffer = std::vector<char>(64 * 1024);
    };

    void Work(int self) {
        Worker& me = *m_workers[self];
        for (;;) {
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
            std::unique_lock lock(m_idleLock);
            ++m_idle;
            m_idleCv.wait(lock, [this] { return m_queued.load() > 0 || m_pending.load() == 0; });
            --m_idle;
        }
    }

    void Push(Worker& me, std::vector<Task> tasks) {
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

    bool Pop(Worker& me, Task& task) {
        std::lock_guard lock(me.lock);
        if (me.tasks.empty()) return false;
        task = std::move(me.tasks.back());
        me.tasks.pop_back();
        --m_queued;
        return true;
    }

    // Takes the oldest task of another worker: the shallowest directory, the
    // largest share of the tree.
    bool Steal(int self, Task& task) {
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

    int OpenDir(const Task& task) {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
        if (task.parent == nullptr) {
            if (m_rootFd >= 0) return std::exchange(m_rootFd, -1);
            std::string rootName = m_root;
            while (rootName.size() > 1 && rootName.back() == '/') rootName.pop_back();
            return open(rootName.c_str(), flags | O_NOFOLLOW);
        }
        const Edge& edge = task.parent->edges[task.edgeIndex];
        int last = flags | (edge.isLink ? 0 : O_NOFOLLOW);
        if (task.parentHandle) return openat(task.parentHandle->fd, edge.name.c_str(), last);

        // Too many descriptors were open when the parent was listed: go from
        // the nearest ancestor still open (or the root path) by name.
        std::vector<const std::string*> names{&edge.name};
        std::shared_ptr<DirHandle> base;
        for (Node* n = task.parent; n != nullptr; n = n->treeParent) {
            base = n->handle.lock();
            if (base || n->treeParent == nullptr) break;
            names.push_back(&n->treeParent->edges[n->edgeIndex].name);
        }
        std::reverse(names.begin(), names.end());
        int dirFd = base ? base->fd : AT_FDCWD;
        std::string rel = base ? std::string() : m_root;
        int owned = -1;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!rel.empty() && rel.back() != '/') rel.push_back('/');
            rel += *names[i];
            bool lastName = i + 1 == names.size();
            if (!lastName && rel.size() < MaxPathChunk) continue;
            int fd = openat(dirFd, rel.c_str(), lastName ? last : flags);
            if (owned >= 0) close(owned);
            if (fd < 0) return -1;
            owned = fd;
            dirFd = fd;
            rel.clear();
        }
        return owned;
    }

    void Process(Worker& me, Task task) {
        Edge* edge = task.parent != nullptr ? &task.parent->edges[task.edgeIndex] : nullptr;
        int fd = OpenDir(task);
        task.parentHandle.reset();
        if (fd < 0) return;
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            close(fd);
            return;
        }
        if ((task.parent == nullptr || st.st_dev != task.parent->dev) && IsPseudoFileSystem(fd, st.st_dev)) {
            close(fd);
            return;
        }
        Node* node = nullptr;
        {
            std::lock_guard lock(m_claimLock);
            auto [it, inserted] = m_claims.try_emplace(DevIno{st.st_dev, st.st_ino}, nullptr);
            if (!inserted) {
                if (edge != nullptr) edge->target = it->second;
                m_crossEdges = true;
                close(fd);
                return;
            }
            node = &me.nodes.emplace_back();
            it->second = node;
        }
        node->treeParent = task.parent;
        node->edgeIndex = task.edgeIndex;
        node->dev = st.st_dev;
        node->viaLink = edge != nullptr && (edge->isLink || task.parent->viaLink);
        if (node->viaLink) m_anyViaLink = true;
        if (edge != nullptr) {
            edge->target = node;
        } else {
            m_rootNode = node;
        }

        List(me, fd, *node);

        if (node->edges.empty()) {
            close(fd);
            return;
        }
        std::shared_ptr<DirHandle> handle;
        if (m_openCount.load() < m_maxOpen || task.parent == nullptr) {
            handle = std::make_shared<DirHandle>(fd, m_openCount);
            node->handle = handle;
            // Directories whose parents had to be closed are opened again from
            // the nearest open ancestor: the root stays open, so that is never
            // a path looked up afresh.
            if (task.parent == nullptr) m_rootHandle = handle;
        } else {
            close(fd);
        }
        std::vector<Task> children;
        children.reserve(node->edges.size());
        // Pushed in reverse so the owner pops them in directory order.
        for (std::size_t i = node->edges.size(); i-- > 0;) {
            children.push_back(Task{node, static_cast<std::uint32_t>(i), handle});
        }
        Push(me, std::move(children));
    }

    void List(Worker& me, int fd, Node& node) {
        std::uint32_t ordinal = 0;
        std::uint64_t bytes = 0;
        for (;;) {
            ssize_t got = getdents64(fd, me.buffer.data(), me.buffer.size());
            if (got <= 0) break;  // end, or a directory that cannot be listed further
            for (ssize_t offset = 0; offset < got;) {
                auto* entry = reinterpret_cast<dirent64*>(me.buffer.data() + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                std::uint32_t position = ordinal++;
                if (entry->d_type == DT_DIR) {
                    node.edges.push_back(Edge{name, position, false, nullptr});
                    continue;
                }
                struct stat st {};
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    node.edges.push_back(Edge{name, position, false, nullptr});
                    continue;
                }
                if (S_ISLNK(st.st_mode)) {
                    struct stat target {};
                    if (fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
                        node.edges.push_back(Edge{name, position, true, nullptr});
                        continue;
                    }
                }
                if (m_filter.ownerBased) {
                    if (!m_filter.owner) continue;
                    auto id = m_filter.owner->kind == OwnerKind::User ? st.st_uid : st.st_gid;
                    if (id != m_filter.owner->id) continue;
                }
                bytes += CountedSize(st);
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
        if (node.hasLatest) {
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

    void MarkInside() {
        m_insideDone = true;
        if (m_rootNode == nullptr) return;
        m_rootNode->inside = true;
        std::vector<Node*> stack{m_rootNode};
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            for (const Edge& e : n->edges) {
                if (!e.isLink && e.target != nullptr && !e.target->inside) {
                    e.target->inside = true;
                    stack.push_back(e.target);
                }
            }
        }
    }

    // Without links between branches the walked directories form a tree.
    void ComputeSubtreeBytes() {
        m_subtreeDone = true;
        if (m_rootNode == nullptr) return;
        std::vector<std::pair<Node*, std::size_t>> stack{{m_rootNode, 0}};
        m_rootNode->subtreeBytes = m_rootNode->ownBytes;
        while (!stack.empty()) {
            auto& [n, next] = stack.back();
            if (next < n->edges.size()) {
                Node* child = n->edges[next++].target;
                if (child != nullptr) {
                    child->subtreeBytes = child->ownBytes;
                    stack.emplace_back(child, 0);
                }
                continue;
            }
            Node* done = n;
            stack.pop_back();
            if (!stack.empty()) stack.back().first->subtreeBytes += done->subtreeBytes;
        }
    }

    std::string m_root;
    int m_rootFd;
    std::shared_ptr<DirHandle> m_rootHandle;
    CountFilter m_filter;
    std::time_t m_registerTime;
    int m_threads;
    int m_maxOpen;

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<std::int64_t> m_pending{0};  // pushed and not yet processed
    std::atomic<std::int64_t> m_queued{0};   // waiting in a worker's queue
    std::atomic<int> m_idle{0};
    std::mutex m_idleLock;
    std::condition_variable m_idleCv;

    std::mutex m_claimLock;
    std::unordered_map<DevIno, Node*, DevInoHash> m_claims;
    std::atomic<bool> m_crossEdges{false};
    std::atomic<bool> m_anyViaLink{false};
    std::atomic<int> m_openCount{0};

    Node* m_rootNode = nullptr;
    std::uint64_t m_stamp = 0;
    bool m_subtreeDone = false;
    bool m_insideDone = false;
};

// A breakdown this soon after the measurement of the same directory uses its
// walk; the tick measures an entry and composes its notice in one go.
constexpr std::chrono::seconds BreakdownReuseWindow{10};

std::time_t RegisterStartTime() {
    std::tm start{};
    start.tm_year = 1967 - 1900;
    start.tm_mon = 11;
    start.tm_mday = 21;
    start.tm_isdst = -1;
    return std::mktime(&start);
}

}  // namespace

// ---------------------------------------------------------------------------

OwnerLookup SystemOwnerLookup() {
    return [](std::string_view userName) -> std::optional<OwnerId> {
        if (auto id = SystemIdOf(std::string(userName))) return id;
        std::string_view shortName = ShortName(userName);
        if (shortName.size() != userName.size() && !shortName.empty())
            return SystemIdOf(std::string(shortName));
        return std::nullopt;
    };
}

OwnerLookup TableOwnerLookup(const TMlb2& accounts, const TMlb2& groups) {
    auto users = std::make_shared<const std::unordered_map<std::string, std::uint32_t>>(
        IdsOf(accounts, "UserName", "UserID"));
    auto groupIds = std::make_shared<const std::unordered_map<std::string, std::uint32_t>>(
        IdsOf(groups, "GroupName", "GroupID"));
    auto find = [users, groupIds](std::string_view name) -> std::optional<OwnerId> {
        std::string key(name);
        if (auto it = users->find(key); it != users->end()) return OwnerId{OwnerKind::User, it->second};
        if (auto it = groupIds->find(key); it != groupIds->end())
            return OwnerId{OwnerKind::Group, it->second};
        return std::nullopt;
    };
    return [find](std::string_view userName) -> std::optional<OwnerId> {
        if (auto id = find(userName)) return id;
        std::string_view shortName = ShortName(userName);
        if (shortName.size() != userName.size() && !shortName.empty()) return find(shortName);
        return std::nullopt;
    };
}

std::string GetTaniName(int tani) {
    switch (tani) {
        case 0:
            return "GByte";
        case 1:
            return "MByte";
        case 2:
            return "KByte";
        case 3:
            return "Byte";
        default:
            return "MByte";
    }
}

std::uint64_t BytesToTani(std::uint64_t bytes, int tani) {
    switch (tani) {
        case 0:
            return bytes >> 30;
        case 1:
            return bytes >> 20;
        case 2:
            return bytes >> 10;
        default:
            return bytes;
    }
}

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

DiskUsage::DiskUsage(OwnerLookup lookup, DiskUsageOptions options)
    : m_lookup(std::move(lookup)), m_options(options) {
    ResetLatestFile();
}

DiskUsage::~DiskUsage() = default;

void DiskUsage::ResetLatestFile() {
    m_latestFileName.clear();
    m_latestFileTime = RegisterStartTime();
}

std::optional<OwnerId> DiskUsage::ResolveOwner(bool ownerBased, std::string_view userName) const {
    if (!ownerBased || !m_lookup) return std::nullopt;
    return m_lookup(userName);
}

std::unique_ptr<DiskUsage::WalkResult> DiskUsage::Walk(const std::string& dir, int rootFd, bool ownerBased,
                                                       std::optional<OwnerId> owner, bool updateRegister) {
    m_lastWalk.reset();
    auto walk =
        std::make_unique<TreeWalk>(dir, rootFd, CountFilter{ownerBased, owner}, m_latestFileTime, m_options);
    walk->Run();
    if (updateRegister) {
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

std::uint64_t DiskUsage::MeasureBytes(const MonitoredEntry& entry, bool ownerBased,
                                      std::string_view userName) {
    m_runningTotal = 0;
    m_lastWalk.reset();
    // Each entry's notice names a file of that entry only.
    ResetLatestFile();
    if (entry.IsPlainDirectory()) {
        int listing = entry.OpenForListing();
        if (listing >= 0) AddTree(entry.Path() + "/", listing, userName, ownerBased);
    } else if (entry.Exists()) {
        m_runningTotal = entry.OwnSize();
    }
    return m_runningTotal;
}

std::uint64_t DiskUsage::MeasureBytes(const std::string& path, bool ownerBased, std::string_view userName) {
    return MeasureBytes(MonitoredEntry(path), ownerBased, userName);
}

std::string DiskUsage::GetDirSize(const MonitoredEntry& entry, bool ownerBased, int tani,
                                  std::string_view userName) {
    return std::to_string(BytesToTani(MeasureBytes(entry, ownerBased, userName), tani));
}

std::string DiskUsage::GetDirSize(const std::string& path, bool ownerBased, int tani,
                                  std::string_view userName) {
    return std::to_string(BytesToTani(MeasureBytes(path, ownerBased, userName), tani));
}

bool DiskUsage::OwnerJudg(const std::string& filePath, std::string_view userName) const {
    auto owner = m_lookup ? m_lookup(userName) : std::nullopt;
    if (!owner) return false;
    struct stat st {};
    if (lstat(filePath.c_str(), &st) != 0) return false;
    return (owner->kind == OwnerKind::User ? st.st_uid : st.st_gid) == owner->id;
}

void DiskUsage::MakeSyosaiList(const std::string& dir, bool ownerBased, int tani, std::string_view userName) {
    auto owner = ResolveOwner(ownerBased, userName);
    std::unique_ptr<WalkResult> result;
    if (m_lastWalk && m_lastWalk->Serves(dir, ownerBased, owner)) {
        result = std::move(m_lastWalk);
    } else {
        // The register belongs to the measurement of the entry: a breakdown
        // leaves it as that measurement set it.
        result = Walk(dir, -1, ownerBased, owner, false);
    }
    TreeWalk& walk = *result->walk;

    auto sizeOf = [&](const std::string& path, Node* target) -> std::string {
        MonitoredEntry entry(path);
        std::uint64_t bytes = entry.IsPlainDirectory() ? walk.ReachableBytes(target) : entry.OwnSize();
        return std::to_string(BytesToTani(bytes, tani));
    };

    // Depth 1 lists the entry's sub-folders, depth 2 theirs; deeper levels
    // are neither listed nor entered, and neither is a folder outside the
    // entry's own tree (reached through a link): its names are not the user's.
    auto list = [&](auto& self, const Node* node, const std::string& nodePath, int depth) -> void {
        for (const Edge& edge : node->edges) {
            std::string path = nodePath + edge.name;
            if (depth == 1 || depth == 2) {
                m_syosaiList.push_back((depth == 1 ? "\t" : "\t\t") + edge.name + "\t\t\t" +
                                       sizeOf(path, edge.target));
            }
            if (depth < 2 && edge.target != nullptr && walk.Inside(edge.target))
                self(self, edge.target, path + "/", depth + 1);
        }
    };
    if (walk.Root() != nullptr) list(list, walk.Root(), dir, m_syosaiDepth + 1);
}

}  // namespace zentrav::service
