// Disk usage on real trees in a temp directory. Where the walker's parallel
// work, link guard and single-walk breakdown could change a result, the test
// compares with a plain sequential walk written here from the rules.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AsUser.h"
#include "PrivateMounts.h"
#include "core/RecordTable.h"
#include "core/SizeUnit.h"
#include "measure/DiskUsage.h"

namespace fs = std::filesystem;
using zentrav::measure::DiskUsage;
using zentrav::measure::DiskUsageOptions;
using zentrav::measure::OwnerId;
using zentrav::measure::OwnerKind;
using zentrav::measure::OwnerLookup;
using zentrav::measure::SystemOwnerLookup;
using zentrav::testing::AsUser;
using zentrav::testing::InPrivateMounts;
using zentrav::testing::RunningAsRoot;
using zentrav::testing::ThrowAwayGid;
using zentrav::testing::ThrowAwayUid;

namespace {

constexpr uid_t DaemonId = 1;  // daemon:x:1:1 and bin:x:2:2 on Debian
constexpr uid_t BinId = 2;
constexpr gid_t AdmGid = 4;  // adm: a group, not an account

class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "zentrav-du-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        chmod(m_root.c_str(), 0755);  // the unprivileged child must get in
    }
    // By descriptor, since some trees are deeper than PATH_MAX.
    ~TempTree() {
        int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) Clear(fd);
        rmdir(m_root.c_str());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    [[nodiscard]] std::string Path(const std::string& rel = {}) const {
        return rel.empty() ? m_root : m_root + "/" + rel;
    }

    void Dir(const std::string& rel) const { fs::create_directories(Path(rel)); }
    // Sparse: the size is apparent, the disk stays empty.
    void File(const std::string& rel, off_t size, time_t mtime = 0) const {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        if (mtime != 0) SetTime(rel, mtime);
    }
    void Link(const std::string& target, const std::string& rel) const {
        fs::create_directories(fs::path(Path(rel)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
    }
    void SetTime(const std::string& rel, time_t mtime) const {
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    void Own(const std::string& rel, uid_t uid, gid_t gid) const {
        ASSERT_EQ(lchown(Path(rel).c_str(), uid, gid), 0) << rel;
    }

private:
    static void Clear(int fd) {
        DIR* d = fdopendir(fd);
        if (d == nullptr) {
            close(fd);
            return;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        for (const auto& name : names) {
            struct stat st {};
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                fchmodat(fd, name.c_str(), 0755, 0);
                int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (sub >= 0) Clear(sub);
                unlinkat(fd, name.c_str(), AT_REMOVEDIR);
            } else {
                unlinkat(fd, name.c_str(), 0);
            }
        }
        closedir(d);
    }

    std::string m_root;
};

// ---------------------------------------------------------------------------
// The rules, walked the plain way: sequential, depth first, in directory
// order, each directory (device, inode) once.

struct Reference {
    std::function<bool(const struct stat&)> counts = [](const struct stat&) { return true; };
    std::uint64_t total = 0;
    std::string latestName;
    time_t latestTime = -100000000;
    // The entry's own tree: directories reachable without passing a link.
    // Only their files can be named by the register.
    std::set<std::pair<dev_t, ino_t>> own;

    void MarkOwn(const std::string& dir) {
        struct stat self {};
        if (lstat(dir.c_str(), &self) != 0 || !S_ISDIR(self.st_mode) ||
            !own.insert({self.st_dev, self.st_ino}).second)
            return;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") MarkOwn(dir + "/" + name);
        }
        closedir(d);
    }

    void Add(const std::string& dir, std::set<std::pair<dev_t, ino_t>>& seen) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        struct stat self {};
        if (fstat(dirfd(d), &self) != 0 || !seen.insert({self.st_dev, self.st_ino}).second) {
            closedir(d);
            return;
        }
        const bool ownDir = own.count({self.st_dev, self.st_ino}) != 0;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + name;
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0) continue;
            struct stat target {};
            bool dirMark = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 &&
                                                   S_ISDIR(target.st_mode));
            if (dirMark) {
                Add(path + "/", seen);
            } else if (counts(st)) {
                total += static_cast<std::uint64_t>(st.st_size);
                if (ownDir && st.st_mtime > latestTime) {
                    latestTime = st.st_mtime;
                    latestName = path;
                }
            }
        }
        closedir(d);
    }

    std::uint64_t Measure(const std::string& path) {
        total = 0;
        if (path.empty() || path.back() == '/') return 0;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return 0;
        std::string name = fs::path(path).filename().string();
        bool hidden = name[0] == '.' && name != "." && name != "..";
        if (S_ISDIR(st.st_mode) && !hidden && access(path.c_str(), W_OK) == 0) {
            std::set<std::pair<dev_t, ino_t>> seen;
            own.clear();
            MarkOwn(path);
            Add(path + "/", seen);
            return total;
        }
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Each listed sub-folder measured on its own, as the breakdown's rules say.
    void Breakdown(const std::string& dir, int unit, int depth, std::vector<std::string>& lines) {
        ++depth;
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat target {};
            if (stat((dir + name).c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) continue;
            std::string size = std::to_string(zentrav::BytesToUnits(Measure(dir + name), unit));
            if (depth == 1) lines.push_back("\t" + name + "\t\t\t" + size);
            if (depth == 2) lines.push_back("\t\t" + name + "\t\t\t" + size);
            if (depth < 2) Breakdown(dir + name + "/", unit, depth, lines);
        }
        closedir(d);
    }
};

std::vector<std::string> Breakdown(DiskUsage& du, const std::string& dir, int unit, bool ownerBased = false,
                                   const std::string& user = {}) {
    // dir is the entry's path with its final "/".
    return du.SubFolderLines(dir.substr(0, dir.size() - 1), ownerBased, unit, user);
}

// A deterministic mix of files, hidden files, equal and different times,
// links to files, links across branches, a cycle and a dangling link.
void BuildTangle(const TempTree& t) {
    const time_t base = 1600000000;
    t.File("a/one", 100, base);
    t.File("a/.hidden", 50, base + 7);
    t.File("a/x/two", 2000, base + 7);
    t.File("a/x/y/three", 3, base + 7);
    t.File("b/four", 4096, base + 7);
    t.File("b/z/five", 5, base + 3);
    t.Link("../../b", "a/x/tob");  // reaches b from inside a
    t.Link("../..", "a/x/y/up");   // a cycle
    t.Link("one", "a/toone");      // a link to a file counts itself
    t.Link("nowhere", "b/dangling");
    t.Link("a", "ln");
    t.Dir("c/.secret/d");
    t.File("c/.secret/d/six", 6, base + 7);
    t.Dir("c/empty");
}

// ---------------------------------------------------------------------------

TEST(DiskUsageUnits, SizesTruncateToTheUnit) {
    struct Case {
        const char* name;
        off_t bytes;
        int unit;
        const char* expected;
    } cases[] = {
        {"empty GByte", 0, 0, "0"},
        {"empty Byte", 0, 3, "0"},
        {"1536 in KByte", 1536, 2, "1"},
        {"1536 in Byte", 1536, 3, "1536"},
        {"2^30-1 in GByte", (1LL << 30) - 1, 0, "0"},
        {"2^30 in GByte", 1LL << 30, 0, "1"},
        {"3 MByte - 1", 3 * (1LL << 20) - 1, 1, "2"},
        {"unknown unit counts bytes", 1536, 7, "1536"},
        {"beyond 32 bits", 5LL << 32, 3, "21474836480"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.Dir("entry");
        // Split in two files so the total, not one size, is divided.
        if (c.bytes > 0) {
            t.File("entry/a", c.bytes / 2);
            t.File("entry/sub/b", c.bytes - c.bytes / 2);
        }
        DiskUsage du;
        EXPECT_EQ(du.MeasureEntry(t.Path("entry"), false, c.unit, "root"), c.expected);
    }
    EXPECT_EQ(zentrav::UnitName(0), "GByte");
    EXPECT_EQ(zentrav::UnitName(1), "MByte");
    EXPECT_EQ(zentrav::UnitName(2), "KByte");
    EXPECT_EQ(zentrav::UnitName(3), "Byte");
    EXPECT_EQ(zentrav::UnitName(7), "MByte");
}

TEST(DiskUsageEntry, TheEntryItselfDecidesWhetherItIsWalked) {
    TempTree t;
    t.File("file", 5000);
    t.File(".hid/inner", 9000);
    t.File("dir/inner", 9000);
    t.Link("dir", "linkdir");
    auto ownSize = [&](const std::string& rel) {
        struct stat st {};
        lstat(t.Path(rel).c_str(), &st);
        return std::to_string(st.st_size);
    };
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    } cases[] = {
        {"single file", t.Path("file"), "5000"},
        {"plain directory is walked", t.Path("dir"), "9000"},
        {"hidden directory counts itself", t.Path(".hid"), ownSize(".hid")},
        {"link to a directory counts the link", t.Path("linkdir"), ownSize("linkdir")},
        {"path ending in /", t.Path("dir") + "/", "0"},
        {"missing path", t.Path("missing"), "0"},
        {"wildcards are not patterns", t.Path("fil?"), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskUsage du;
        EXPECT_EQ(du.MeasureEntry(c.path, false, 3, "root"), c.expected);
    }
}

// The register belongs to the entry just measured: a single file has no
// walk, so it names no file, and the tree measured before it is forgotten.
TEST(DiskUsageEntry, SingleFileEntryNamesNoFile) {
    TempTree t;
    t.File("tree/old", 10, 1500000000);
    t.File("single", 5000, 1700000000);
    DiskUsage du;
    EXPECT_EQ(du.LatestFileName(), "");
    (void)du.MeasureEntry(t.Path("tree"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), t.Path("tree/old"));
    EXPECT_EQ(du.MeasureEntry(t.Path("single"), false, 3, "root"), "5000");
    EXPECT_EQ(du.LatestFileName(), "");
}

TEST(DiskUsageWalk, LinksHiddenFilesAndCyclesFollowTheRules) {
    TempTree t;
    BuildTangle(t);
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{threads, 256});
        Reference ref;
        std::uint64_t expected = ref.Measure(t.Path("a"));
        // a: one, .hidden, toone (its own size 3), x/two, x/y/three, and b
        // through tob: four, dangling (its own size 7), z/five. The cycle
        // back to a adds nothing.
        EXPECT_EQ(expected, 100u + 50 + 3 + 2000 + 3 + 4096 + 7 + 5);
        EXPECT_EQ(du.MeasureBytes(t.Path("a"), false, "root"), expected);
        EXPECT_EQ(du.LatestFileName(), ref.latestName);
        EXPECT_EQ(du.LatestFileTime(), ref.latestTime);
    }
}

TEST(DiskUsageWalk, LinkToADirectoryAlreadyWalkedAddsNothing) {
    TempTree t;
    t.File("root/data/f", 1000);
    t.Link("data", "root/again");
    t.Link("data", "root/zz-again");
    t.Link(".", "root/data/self");
    DiskUsage du;
    EXPECT_EQ(du.MeasureBytes(t.Path("root"), false, "root"), 1000u);
}

// Two links per level to the next level, twenty levels deep, plus a link
// back to the top: unguarded that is 2^20 walks of the deepest level.
TEST(DiskUsageWalk, ForkingLinksCountEachDirectoryOnce) {
    TempTree t;
    std::string rel = "top";
    for (int level = 0; level < 20; ++level) {
        t.File(rel + "/f", 10);
        std::string next = rel + "/d" + std::to_string(level);
        t.Dir(next);
        t.Link("d" + std::to_string(level), rel + "/l1");
        t.Link("d" + std::to_string(level), rel + "/l2");
        t.Link(t.Path("top"), rel + "/back");
        rel = next;
    }
    for (auto options : {DiskUsageOptions{1, 256}, DiskUsageOptions{2, 256}, DiskUsageOptions{2, 2}}) {
        DiskUsage du(SystemOwnerLookup(), options);
        EXPECT_EQ(du.MeasureBytes(t.Path("top"), false, "root"), 200u);
    }
}

// Equal modification times are decided by depth-first directory order,
// whichever thread listed which directory.
TEST(DiskUsageRegister, LatestFileIsTheFirstNewestInWalkOrder) {
    TempTree t;
    for (int i = 0; i < 30; ++i) {
        std::string dir = "r/d" + std::to_string(i % 5) + "/e" + std::to_string(i % 3);
        t.File(dir + "/f" + std::to_string(i), i, 1650000000 + (i % 4));  // ties at the newest time
    }
    t.Link("../../d1", "r/d0/e0/tod1");
    for (int round = 0; round < 5; ++round) {
        DiskUsage du;
        Reference ref;
        ref.latestTime = du.LatestFileTime();
        ref.Measure(t.Path("r"));
        (void)du.MeasureEntry(t.Path("r"), false, 3, "root");
        EXPECT_EQ(du.LatestFileName(), ref.latestName);
        EXPECT_EQ(du.LatestFileTime(), 1650000003);
    }
    // Each measurement starts afresh: an older tree names its own file.
    DiskUsage du;
    (void)du.MeasureEntry(t.Path("r"), false, 3, "root");
    t.File("older/f", 1, 1600000000);
    (void)du.MeasureEntry(t.Path("older"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), t.Path("older/f"));
}

// Deep and bushy: with only two descriptors allowed to stay open, most
// directories are opened again by name, some through paths longer than
// PATH_MAX.
TEST(DiskUsageWalk, DescriptorCapStillMeasuresDeepTrees) {
    TempTree t;
    std::string name(40, 'n');
    int fd = open(t.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::uint64_t expected = 0;
    for (int level = 0; level < 150; ++level) {
        ASSERT_EQ(mkdirat(fd, "leaf", 0755), 0);
        int leaf = openat(fd, "leaf", O_RDONLY | O_DIRECTORY);
        int file = openat(leaf, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(file, level + 1), 0);
        expected += level + 1;
        close(file);
        close(leaf);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    for (auto options : {DiskUsageOptions{1, 2}, DiskUsageOptions{2, 2}, DiskUsageOptions{2, 1000}}) {
        DiskUsage du(SystemOwnerLookup(), options);
        EXPECT_EQ(du.MeasureBytes(t.Path(), false, "root"), expected);
    }
}

// An unprivileged child, so that permissions apply (we run as root).
TEST(DiskUsageWalk, UnreadableDirectoryIsSkipped) {
    TempTree t;
    t.File("tree/ok/f", 100);
    t.File("tree/closed/f", 1000);
    t.File("tree/closed/sub/g", 1000);
    t.File("tree/g", 10);
    ASSERT_EQ(chmod(t.Path("tree/closed").c_str(), 0), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        DiskUsage du;
        // As nobody the tree is read-only, so it is measured as a directory
        // through AddDirSize directly.
        du.AddDirSize(t.Path("tree") + "/", "root", false);
        std::string result = std::to_string(du.RunningTotal());
        if (write(fds[1], result.data(), result.size()) < 0) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    char buffer[64] = {};
    ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer), "110");
}

TEST(DiskUsageOwner, CountsExactlyTheUsersOrTheGroupsFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives files to other accounts";
    TempTree t;
    t.File("e/daemons", 1000);
    t.Own("e/daemons", DaemonId, 0);
    t.File("e/sub/daemons", 200);
    t.Own("e/sub/daemons", DaemonId, BinId);
    // Owned by bin, but "1" appears in its group id and size: a text search
    // of its listing line would count it for daemon.
    t.File("e/sub/bins", 11);
    t.Own("e/sub/bins", BinId, DaemonId);
    t.File("e/adm", 30);
    t.Own("e/adm", BinId, AdmGid);
    t.File("e/roots", 5);
    t.Link("daemons", "e/linkbydaemon");
    t.Own("e/linkbydaemon", DaemonId, 0);  // the link's own owner and size (7)
    // The directory's owner does not matter, only the entries'.
    t.Own("e/sub", BinId, BinId);

    struct Case {
        const char* name;
        const char* user;
        std::uint64_t expected;
    } cases[] = {
        {"account", "daemon", 1000 + 200 + 7},
        {"other account", "bin", 11 + 30},
        {"group (not an account)", "adm", 30},
        {"DOMAIN\\user short name", "EXAMPLE\\daemon", 1000 + 200 + 7},
        {"unknown user owns nothing", "no-such-user-here", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiskUsage du;
        EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, c.user), c.expected);
    }
    DiskUsage du;
    EXPECT_TRUE(du.IsOwnedBy(t.Path("e/daemons"), "daemon"));
    EXPECT_FALSE(du.IsOwnedBy(t.Path("e/sub/bins"), "daemon"));
    EXPECT_TRUE(du.IsOwnedBy(t.Path("e/sub/bins"), "bin"));
    EXPECT_FALSE(du.IsOwnedBy(t.Path("e/missing"), "daemon"));
    EXPECT_FALSE(du.IsOwnedBy(t.Path("e/roots"), "no-such-user-here"));
    // A user found nowhere counts nothing, so the register stays as it was.
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "no-such-user-here"), 0u);
    EXPECT_EQ(du.LatestFileName(), "");
}

// The service passes ids from its own tables: account rows first, then groups.
TEST(DiskUsageOwner, TableLookupUsesTheServicesTables) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives files to other accounts";
    zentrav::RecordTable accounts;
    for (const char* f : {"UserName", "Passwd", "UserID", "GroupID"}) accounts.AddField(f);
    zentrav::RecordTable groups;
    for (const char* f : {"GroupName", "Passwd", "GroupID"}) groups.AddField(f);
    auto addRow = [](zentrav::RecordTable& table, const char* name, const char* id) {
        ASSERT_TRUE(table.AppendRow());
        table.SetValueAt(1, name);
        table.SetValueAt(3, id);
    };
    addRow(accounts, "taro", "2");
    addRow(accounts, "taro", "1");  // a later duplicate is never found
    addRow(accounts, "both", "1");
    addRow(groups, "both", "4");
    addRow(groups, "team", "4");
    OwnerLookup lookup = zentrav::measure::TableOwnerLookup(accounts, groups);

    TempTree t;
    t.File("e/a", 100);
    t.Own("e/a", DaemonId, AdmGid);
    t.File("e/b", 20);
    t.Own("e/b", BinId, 0);
    DiskUsage du(lookup);
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "taro"), 20u);
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "DOM\\taro"), 20u);
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "both"), 100u);  // the account wins
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "team"), 100u);
    EXPECT_EQ(du.MeasureBytes(t.Path("e"), true, "root"), 0u);
}

// Id cells are whole numbers from 0 to 4294967295, blanks around them
// allowed; a row whose id is anything else is passed over, so the next row
// of the same name is found.
TEST(DiskUsageOwner, TableIdsAreUnsignedWholeNumbers) {
    struct Case {
        const char* what;
        const char* cell;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"plain", "7", 7},
        {"blanks around", "  7 ", 7},
        {"leading zeros", "007", 7},
        {"largest", "4294967295", 4294967295u},
        {"too large", "4294967296", std::nullopt},
        {"plus sign", "+7", std::nullopt},
        {"minus sign", "-1", std::nullopt},
        {"tab", "\t7", std::nullopt},
        {"trailing letter", "7x", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zentrav::RecordTable accounts;
        for (const char* f : {"UserName", "Passwd", "UserID", "GroupID"}) accounts.AddField(f);
        zentrav::RecordTable groups;
        for (const char* f : {"GroupName", "Passwd", "GroupID"}) groups.AddField(f);
        auto addRow = [](zentrav::RecordTable& table, const char* name, const char* id) {
            ASSERT_TRUE(table.AppendRow());
            table.SetValueAt(1, name);
            table.SetValueAt(3, id);
        };
        addRow(accounts, "taro", c.cell);
        addRow(groups, "taro", "99");  // found when the account row is passed over
        std::optional<OwnerId> found = zentrav::measure::TableOwnerLookup(accounts, groups)("taro");
        ASSERT_TRUE(found.has_value());
        if (c.id) {
            EXPECT_EQ(found->kind, OwnerKind::User);
            EXPECT_EQ(found->id, *c.id);
        } else {
            EXPECT_EQ(found->kind, OwnerKind::Group);
            EXPECT_EQ(found->id, 99u);
        }
    }
}

TEST(DiskUsageBreakdown, ListsTwoLevelsOfSubFolders) {
    TempTree t;
    t.File("e/a/f", 1024);
    t.File("e/a/b/f", 2048);
    t.File("e/a/b/c/f", 4096);
    t.File("e/top", 999);
    DiskUsage du;
    EXPECT_EQ(Breakdown(du, t.Path("e") + "/", 2), (std::vector<std::string>{"\ta\t\t\t7", "\t\tb\t\t\t6"}));
}

TEST(DiskUsageBreakdown, MatchesMeasuringEachSubFolderAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives files to other accounts";
    TempTree t;
    BuildTangle(t);
    t.Own("a/x/two", DaemonId, 0);
    t.Own("b/four", DaemonId, 0);
    Reference owned;
    owned.counts = [](const struct stat& st) { return st.st_uid == DaemonId; };
    std::vector<std::string> expectedOwned;
    owned.Breakdown(t.Path() + "/", 3, 0, expectedOwned);
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{threads, 256});
        for (int unit : {2, 3}) {
            Reference ref;
            std::vector<std::string> expected;
            ref.Breakdown(t.Path() + "/", unit, 0, expected);
            // Alone, and right after measuring the entry (its walk is reused).
            EXPECT_EQ(Breakdown(du, t.Path() + "/", unit), expected);
            (void)du.MeasureEntry(t.Path(), false, unit, "root");
            EXPECT_EQ(Breakdown(du, t.Path() + "/", unit), expected);
            // The sub-folders a and b reach each other through links, so
            // their sizes overlap: each is measured as its own entry.
            std::string lnLine = std::string("\tln\t\t\t") + (unit == 3 ? "1" : "0");
            EXPECT_NE(std::find(expected.begin(), expected.end(), lnLine), expected.end());
        }
        // A walk that counted every file does not serve an owner-based breakdown.
        (void)du.MeasureEntry(t.Path(), false, 3, "daemon");
        EXPECT_EQ(Breakdown(du, t.Path() + "/", 3, true, "daemon"), expectedOwned);
        (void)du.MeasureEntry(t.Path(), true, 3, "daemon");
        EXPECT_EQ(Breakdown(du, t.Path() + "/", 3, true, "daemon"), expectedOwned);
    }
}

// ---------------------------------------------------------------------------
// What a local user can do to the trees the service measures as root.

// A read-only mount does not make a directory any less a directory: it is
// still walked, not measured by its own size.
TEST(DiskUsageEntry, ReadOnlyMountIsStillADirectory) {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
    TempTree t;
    t.File("entry/a", 16 * 1024);
    t.File("entry/sub/b", 32 * 1024);
    const std::string entry = t.Path("entry");
    auto measured = InPrivateMounts([&]() -> std::optional<std::uint64_t> {
        if (mount(entry.c_str(), entry.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, entry.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::nullopt;
        if (access(entry.c_str(), W_OK) == 0 || errno != EROFS) return std::nullopt;  // really read-only
        DiskUsage du;
        return std::stoull(du.MeasureEntry(entry, false, 2, "root"));
    });
    if (!measured) GTEST_SKIP() << "a private read-only bind mount could not be made here";
    EXPECT_EQ(*measured, 48u);
}

// The entry is opened once: a measurement through that descriptor walks the
// directory it denoted, whatever the name has become since.
TEST(DiskUsageEntry, MeasuredThroughTheDescriptorOpenedOnce) {
    TempTree t;
    t.File("entry/a", 5000);
    zentrav::measure::MonitoredEntry entry(t.Path("entry"));
    ASSERT_TRUE(entry.IsPlainDirectory());
    fs::rename(t.Path("entry"), t.Path("entry.real"));
    t.File("elsewhere/huge", 1 << 30);
    t.Link(t.Path("elsewhere"), "entry");
    DiskUsage du;
    EXPECT_EQ(du.MeasureBytes(entry, false, "root"), 5000u);
    zentrav::measure::MonitoredEntry now(t.Path("entry"));
    EXPECT_TRUE(now.IsLink());
    EXPECT_FALSE(now.IsPlainDirectory());
}

// A user who owns a directory above an entry puts a link in its place: the
// entry's path leads nowhere, whichever way the measurement asks for it
// (the entry, the breakdown, a walk by name, a batch measured ahead), and
// nothing of where the link points is counted or named.
TEST(DiskUsageEntry, LinkAboveTheEntryLeadsNowhere) {
    TempTree t;
    t.File("secret/data/payroll-2026/salaries-ceo.xlsx", 5000, 1700000000);
    t.File("secret/data/top", 100);
    t.Link(t.Path("secret"), "home/p1");
    const std::string entry = t.Path("home/p1/data");
    const std::string deeper = t.Path("home/p1/data/payroll-2026");
    ASSERT_TRUE(fs::exists(entry + "/payroll-2026/salaries-ceo.xlsx"));

    DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{2, 256});
    for (const std::string& path : {entry, deeper}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(du.MeasureEntry(path, false, 3, "root"), "0");
        EXPECT_EQ(du.LatestFileName(), "");
        EXPECT_TRUE(du.SubFolderLines(path, false, 3, "root").empty());
        EXPECT_EQ(du.BuildBreakdown(path, false, 3, "root", "0"),
                  (std::vector<std::string>{"\t" + path + "\t0"}));
        du.AddDirSize(path + "/", "root", false);
        EXPECT_EQ(du.RunningTotal(), 0u);
        EXPECT_EQ(du.LatestFileName(), "");
        const zentrav::measure::MonitoredEntry opened(path);
        EXPECT_FALSE(opened.Exists());
        EXPECT_TRUE(opened.LinkOnTheWay());
    }
    du.BeginBatch({{entry, false, "root"}, {deeper, false, "root"}});
    EXPECT_EQ(du.MeasureBytes(entry, false, "root"), 0u);
    EXPECT_EQ(du.MeasureBytes(deeper, false, "root"), 0u);
    EXPECT_EQ(du.LatestFileName(), "");
    du.EndBatch();
    // The same tree reached without a link is measured as usual.
    EXPECT_EQ(du.MeasureEntry(t.Path("secret/data"), false, 3, "root"), "5100");
}

// A user links a folder only root can read into their own tree: its files
// count, but neither the notice's latest file nor the breakdown names them.
TEST(DiskUsageRegister, NamesBeyondALinkOutOfTheTreeAreCountedNeverShown) {
    if (!RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    TempTree t;
    t.File("private-project/salaries-2025.xlsx", 700, 1750000000);
    t.File("private-project/contracts/x", 20, 1600000000);
    ASSERT_EQ(chmod(t.Path("private-project").c_str(), 0700), 0);
    t.Dir("home");
    t.Own("home", ThrowAwayUid, ThrowAwayGid);
    const std::string home = t.Path("home");
    const std::string secret = t.Path("private-project");
    ASSERT_TRUE(AsUser([&] {
        if (mkdir((home + "/docs").c_str(), 0755) != 0) return false;
        int fd = open((home + "/docs/mine.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || ftruncate(fd, 100) != 0) return false;
        close(fd);
        timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        return utimensat(AT_FDCWD, (home + "/docs/mine.txt").c_str(), times, 0) == 0 &&
               symlink(secret.c_str(), (home + "/peek").c_str()) == 0;
    }));
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{threads, 256});
        EXPECT_EQ(du.MeasureBytes(home, false, "root"), 100u + 700 + 20);
        EXPECT_EQ(du.LatestFileName(), home + "/docs/mine.txt");
        std::vector<std::string> lines = Breakdown(du, home + "/", 3);
        std::sort(lines.begin(), lines.end());
        struct stat link {};
        ASSERT_EQ(lstat((home + "/peek").c_str(), &link), 0);
        // The link's own name is the user's; what lies beyond it is not listed.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"	docs			100",
                                            "	peek			" + std::to_string(link.st_size)}));
    }
}

// Each entry's notice names a file of that entry, never one of the entry
// measured before it.
TEST(DiskUsageRegister, StartsEmptyForEachEntry) {
    TempTree t;
    t.File("bob/bob-medical-leave.doc", 10, 1750000000);
    t.File("alice/report.txt", 10, 1600000000);
    t.Dir("carol/empty");
    t.File("dave.dat", 10, 1760000000);
    DiskUsage du;
    (void)du.MeasureEntry(t.Path("bob"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), t.Path("bob/bob-medical-leave.doc"));
    (void)du.MeasureEntry(t.Path("alice"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), t.Path("alice/report.txt"));
    EXPECT_EQ(du.LatestFileTime(), 1600000000);
    (void)du.MeasureEntry(t.Path("bob"), false, 3, "root");
    (void)du.MeasureEntry(t.Path("carol"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), "");  // a walk that found no file
    (void)du.MeasureEntry(t.Path("bob"), false, 3, "root");
    (void)du.MeasureEntry(t.Path("dave.dat"), false, 3, "root");
    EXPECT_EQ(du.LatestFileName(), "");  // a single-file entry has no walk
    // A breakdown leaves the register as its entry's measurement set it.
    (void)du.MeasureEntry(t.Path("alice"), false, 3, "root");
    (void)Breakdown(du, t.Path("bob") + "/", 3);
    EXPECT_EQ(du.LatestFileName(), t.Path("alice/report.txt"));
}

bool IsDevtmpfs(const std::string& mountPoint) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        if (point == mountPoint && type == "devtmpfs") return true;
    }
    return false;
}

// Kernel views are never walked, whether reached through a link or named as
// the entry: a link to /proc would otherwise walk every process's root.
TEST(DiskUsageWalk, PseudoFileSystemsAreNeverWalked) {
    std::vector<std::string> views;
    for (const char* dir : {"/proc", "/sys", "/sys/fs/cgroup", "/dev"}) {
        struct statfs fs {};
        if (statfs(dir, &fs) != 0) continue;
        if (std::string(dir) == "/dev" && !IsDevtmpfs("/dev")) continue;
        if (std::string(dir) == "/sys/fs/cgroup" && fs.f_type != 0x27e0eb && fs.f_type != 0x63677270)
            continue;
        views.push_back(dir);
    }
    if (views.empty()) GTEST_SKIP() << "no proc, sysfs, cgroup or devtmpfs mounted here";
    TempTree t;
    t.File("tree/own", 1234);
    for (std::size_t i = 0; i < views.size(); ++i) t.Link(views[i], "tree/view" + std::to_string(i));
    DiskUsage du;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(du.MeasureBytes(t.Path("tree"), false, "root"), 1234u);
    EXPECT_EQ(du.LatestFileName(), t.Path("tree/own"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (const auto& view : views) {
        SCOPED_TRACE(view);
        EXPECT_EQ(du.MeasureBytes(view, false, "root"), 0u);
    }
}

// Space a user reserves beyond a file's end (fallocate --keep-size) is
// counted; sparse files still count their apparent size.
TEST(DiskUsageWalk, PreallocatedSpaceCounts) {
    if (!RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    TempTree t;
    t.Dir("home");
    t.Own("home", ThrowAwayUid, ThrowAwayGid);
    const std::string home = t.Path("home");
    struct Case {
        const char* name;
        off_t written;    // bytes of data written
        off_t truncated;  // apparent size set afterwards (0: as written)
        off_t reserved;   // fallocate --keep-size length (0: none)
    } cases[] = {
        {"reserved, empty", 0, 0, 3 << 20},
        {"reserved beyond data", 1000, 0, 1 << 20},
        {"sparse", 0, 10 << 20, 0},
        {"plain data", 5000, 0, 0},
    };
    ASSERT_TRUE(AsUser([&] {
        for (const auto& c : cases) {
            int fd = open((home + "/" + c.name).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd < 0) return false;
            std::string data(static_cast<std::size_t>(c.written), 'x');
            if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return false;
            if (c.truncated != 0 && ftruncate(fd, c.truncated) != 0) return false;
            if (c.reserved != 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, c.reserved) != 0) return false;
            if (fsync(fd) != 0) return false;
            close(fd);
        }
        return true;
    })) << "fallocate --keep-size is not supported here";
    std::uint64_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(stat((home + "/" + c.name).c_str(), &st), 0);
        std::uint64_t apparent = c.truncated != 0 ? c.truncated : c.written;
        std::uint64_t expected = apparent;
        if (c.reserved != 0) {
            // What the file system allocated beyond the data's last block.
            std::uint64_t rounded = (apparent + st.st_blksize - 1) / st.st_blksize * st.st_blksize;
            ASSERT_GT(static_cast<std::uint64_t>(st.st_blocks) * 512, rounded);
            expected += static_cast<std::uint64_t>(st.st_blocks) * 512 - rounded;
            EXPECT_GE(expected, apparent + c.reserved - static_cast<std::uint64_t>(st.st_blksize));
        }
        DiskUsage du;
        EXPECT_EQ(du.MeasureBytes(home + "/" + c.name, false, "root"), expected);  // as a single-file entry
        total += expected;
    }
    DiskUsage du;
    EXPECT_EQ(du.MeasureBytes(home, false, "root"), total);
}

// The walk asks for more threads than the user may start: the threads that
// did start (the caller's at least) walk the whole tree, and nothing is left
// to be destroyed unjoined.
TEST(DiskUsageWalk, ThreadsThatCannotStartLeaveTheWalkToTheOthers) {
    if (!RunningAsRoot()) GTEST_SKIP() << "limiting another local user's threads needs root";
    TempTree t;
    for (int i = 0; i < 40; ++i) {
        std::string dir = "home/d" + std::to_string(i % 8) + "/s" + std::to_string(i % 5) + "/";
        t.File(dir + "f" + std::to_string(i), 100 + i, 1600000000 + i * 7 % 13);
    }
    t.Own("home", ThrowAwayUid, ThrowAwayGid);  // the entry is the user's own directory
    const std::string root = t.Path("home");
    DiskUsage reference(SystemOwnerLookup(), DiskUsageOptions{1, 256});
    const std::uint64_t expected = reference.MeasureBytes(root, false, "root");
    const std::string expectedLatest = reference.LatestFileName();
    ASSERT_GT(expected, 0u);
    for (rlim_t limit : {1, 2}) {
        SCOPED_TRACE(limit);
        // The child is this user's one process: with a limit of 1 no thread
        // starts, with 2 one starts and the next one fails.
        EXPECT_TRUE(AsUser([&] {
            const rlimit threads{limit, limit};
            if (setrlimit(RLIMIT_NPROC, &threads) != 0) return false;
            DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{4, 256});
            return du.MeasureBytes(root, false, "root") == expected && du.LatestFileName() == expectedLatest;
        }));
    }
}

}  // namespace

namespace {

// What one measurement left behind: size, register and breakdown.
struct Measured {
    std::uint64_t bytes = 0;
    std::string latestName;
    time_t latestTime = 0;
    std::vector<std::string> subFolders;
    bool operator==(const Measured&) const = default;
};

Measured MeasureWith(DiskUsage& du, const std::string& path, bool ownerBased, const std::string& user) {
    Measured m;
    m.bytes = du.MeasureBytes(zentrav::measure::MonitoredEntry(path), ownerBased, user);
    m.latestName = du.LatestFileName();
    m.latestTime = du.LatestFileTime();
    m.subFolders = du.SubFolderLines(path, ownerBased, 3, user);
    return m;
}

// Users known without the system's name service: owner-based entries count
// "daemon" (uid 1) and find "nobody-here" nowhere.
OwnerLookup FixedLookup() {
    return [](std::string_view name) -> std::optional<OwnerId> {
        if (name == "daemon") return OwnerId{OwnerKind::User, DaemonId};
        return std::nullopt;
    };
}

}  // namespace

// Entries measured ahead by the walker threads give what measuring each one
// when asked gives: skipped entries, entries asked for that were never
// planned, owner rules, links and single files included.
TEST(DiskUsageBatch, MeasuringAheadChangesNoResult) {
    TempTree t;
    BuildTangle(t);
    for (int i = 0; i < 12; ++i) {
        const std::string dir = "e" + std::to_string(i);
        t.File(dir + "/sub/f", 100 + i, 1600000000 + i);
        t.File(dir + "/sub/deeper/g", 7 * i, 1600000000 - i);
        t.File(dir + "/.h", 3, 1600000100 + i % 3);
    }
    t.File("single", 5000);
    t.Link(t.Path("e1"), "e2/to-e1");
    struct Ask {
        std::string path;
        bool ownerBased;
        std::string user;
        bool planned;
    };
    std::vector<Ask> asks;
    for (int i = 0; i < 12; ++i) {
        asks.push_back(
            {t.Path("e" + std::to_string(i)), i % 3 == 1, i % 4 == 3 ? "nobody-here" : "daemon", i != 5});
    }
    asks.push_back({t.Path("a"), false, "root", true});
    asks.push_back({t.Path("single"), false, "root", true});
    asks.push_back({t.Path("missing"), false, "root", true});
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        DiskUsage batched(FixedLookup(), DiskUsageOptions{threads, 256});
        std::vector<zentrav::measure::PlannedMeasurement> plan;
        for (const auto& ask : asks) {
            if (ask.planned) plan.push_back({ask.path, ask.ownerBased, ask.user});
        }
        // Planned but never asked for: the rows a pass skips.
        plan.insert(plan.begin() + 3, {t.Path("e9"), false, "skipped"});
        batched.BeginBatch(plan);
        for (const auto& ask : asks) {
            SCOPED_TRACE(ask.path);
            DiskUsage alone(FixedLookup(), DiskUsageOptions{1, 256});
            EXPECT_EQ(MeasureWith(batched, ask.path, ask.ownerBased, ask.user),
                      MeasureWith(alone, ask.path, ask.ownerBased, ask.user));
        }
        batched.EndBatch();
    }
}

// A directory measured ahead and then replaced under its name is measured
// again as it is when its row asks.
TEST(DiskUsageBatch, DirectoryReplacedAfterItWasMeasuredAheadIsMeasuredAgain) {
    TempTree t;
    for (int i = 0; i < 200; ++i) t.File("big/d" + std::to_string(i % 20) + "/f" + std::to_string(i), 10);
    t.File("home/old", 1000);
    t.File("other/new", 2345, 1600000000);
    DiskUsage du(FixedLookup(), DiskUsageOptions{4, 256});
    du.BeginBatch({{t.Path("big"), false, "root"}, {t.Path("home"), false, "root"}});
    // While the tick walks "big" itself the threads measure "home" ahead.
    EXPECT_EQ(du.MeasureBytes(t.Path("big"), false, "root"), 2000u);
    fs::rename(t.Path("home"), t.Path("home-away"));
    fs::rename(t.Path("other"), t.Path("home"));
    EXPECT_EQ(du.MeasureBytes(t.Path("home"), false, "root"), 2345u);
    EXPECT_EQ(du.LatestFileName(), t.Path("home/new"));
    du.EndBatch();
}

// A window's Cancel: a raised flag stops the walk before it lists anything
// more, a flag raised while the threads walk stops them before the rest of
// the tree, and the same DiskUsage measures in full again once it is down.
// Raises flag when dir is opened. As root the opening waits (a fanotify
// permission event) until the flag is up, so the walk meets it at its next
// directory whatever the load; otherwise an inotify report races the walk.
class RaiseWhenOpened {
public:
    RaiseWhenOpened(const std::string& dir, std::atomic<bool>& flag) : m_flag(flag) {
        m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        m_holds = m_fd >= 0 &&
                  fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, dir.c_str()) == 0;
        if (!m_holds) {
            if (m_fd >= 0) close(m_fd);
            m_fd = inotify_init1(IN_CLOEXEC);
            if (m_fd < 0 || inotify_add_watch(m_fd, dir.c_str(), IN_OPEN) < 0) return;
        }
        m_thread = std::thread([this] { Watch(); });
    }
    ~RaiseWhenOpened() {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    RaiseWhenOpened(const RaiseWhenOpened&) = delete;
    RaiseWhenOpened& operator=(const RaiseWhenOpened&) = delete;

private:
    void Watch() {
        while (!m_done) {
            pollfd ready{m_fd, POLLIN, 0};
            if (poll(&ready, 1, 50) != 1) continue;
            if (!m_holds) {
                m_flag = true;
                return;
            }
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                m_flag = true;  // before the opening may go on
                const fanotify_response answer{event->fd, FAN_ALLOW};
                (void)!write(m_fd, &answer, sizeof answer);
                if (event->fd >= 0) close(event->fd);
            }
        }
    }

    std::atomic<bool>& m_flag;
    int m_fd = -1;
    bool m_holds = false;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(DiskUsageWalk, CancelStopsTheWalkAndTheUsageStaysUsable) {
    TempTree t;
    constexpr int Dirs = 500;
    constexpr int Files = 50;
    for (int d = 0; d < Dirs; ++d) {
        for (int f = 0; f < Files; ++f) t.File("tree/d" + std::to_string(d) + "/f" + std::to_string(f), 100);
    }
    const std::uint64_t total = std::uint64_t{Dirs} * Files * 100;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::atomic<bool> cancel{true};
        DiskUsage du(SystemOwnerLookup(), DiskUsageOptions{threads, 256, &cancel});
        EXPECT_EQ(du.MeasureBytes(t.Path("tree"), false, "root"), 0u) << "raised before: nothing is listed";

        // Raised as soon as the walk opens the tree's top directory: the
        // hundreds of directories below are mostly never listed.
        cancel = false;
        std::uint64_t partial = 0;
        {
            const RaiseWhenOpened canceller(t.Path("tree"), cancel);
            partial = du.MeasureBytes(t.Path("tree"), false, "root");
        }
        ASSERT_TRUE(cancel.load()) << "the walk opened its top directory unseen";
        EXPECT_LT(partial, total / 2) << "the walk went on after the flag was raised";

        cancel = false;
        EXPECT_EQ(du.MeasureBytes(t.Path("tree"), false, "root"), total);
    }
}
