// The incremental usage index against fresh walks of the same trees: after
// random changes of every kind the index must give what a walk gives, byte
// for byte and name for name, and every uncertain case must fall back to a
// walk with one log entry. fanotify filesystem marks need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AsUser.h"
#include "PrivateMounts.h"
#include "core/UniqueFd.h"
#include "measure/DiskUsage.h"
#include "measure/MonitoredEntry.h"
#include "measure/UsageIndex.h"

namespace fs = std::filesystem;
using namespace zentrav::measure;
using zentrav::testing::AsUser;
using zentrav::testing::InPrivateMounts;
using zentrav::testing::RunningAsRoot;

namespace {

constexpr uid_t DaemonId = 1;

OwnerLookup FixedLookup() {
    return [](std::string_view name) -> std::optional<OwnerId> {
        if (name == "daemon") return OwnerId{OwnerKind::User, DaemonId};
        if (name == "root") return OwnerId{OwnerKind::User, 0};
        return std::nullopt;
    };
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zentrav-index-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        chmod(m_root.c_str(), 0755);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string Path(const std::string& rel = {}) const {
        return rel.empty() ? m_root : m_root + "/" + rel;
    }

private:
    std::string m_root;
};

void WriteFile(const std::string& path, off_t size, time_t mtime) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    (void)!ftruncate(fd, size);
    close(fd);
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Other processes (other tests) mount file systems and give files second
// names; either sends the indexed entries it may touch back to a walk. Tests
// that count walks keep their tree on a file system of their own, in a mount
// namespace of their own (this test process's).
class OwnFileSystem {
public:
    explicit OwnFileSystem(const TempDir& t) : m_path(t.Path()) {
        m_mounted = unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=64m,mode=0755") == 0;
    }
    ~OwnFileSystem() {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    OwnFileSystem(const OwnFileSystem&) = delete;
    OwnFileSystem& operator=(const OwnFileSystem&) = delete;
    [[nodiscard]] bool Mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

// Whether fanotify can watch the file system that holds path. Overlayfs, the
// /tmp of most containers, cannot; the index rightly walks there.
bool MarkableFileSystem(const std::string& path) {
    const zentrav::UniqueFd fan(
        fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY));
    return fan && fanotify_mark(fan.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CREATE, AT_FDCWD,
                                path.c_str()) == 0;
}

// A temporary tree the index can watch: on the temp directory's own file
// system where fanotify can mark it (so a hashed directory order is met), else
// on a tmpfs of this test's own.
class MarkableTree {
public:
    MarkableTree() {
        if (!MarkableFileSystem(m_dir.Path())) m_own.emplace(m_dir);
    }
    [[nodiscard]] bool Usable() const { return MarkableFileSystem(m_dir.Path()); }
    [[nodiscard]] const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::optional<OwnFileSystem> m_own;
};

constexpr const char* NoMarkableFileSystem =
    "fanotify can mark neither the temp directory's file system nor a private tmpfs here";

// The index on a tree that nothing else on the machine touches.
class UsageIndexAlone : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) GTEST_SKIP() << "fanotify filesystem marks need root";
        if (!own.Mounted()) GTEST_SKIP() << "a private tmpfs mount could not be made here";
    }

    TempDir t;
    const OwnFileSystem own{t};
};

struct Entry {
    std::string path;
    bool ownerBased;
    std::string user;
};

// What a plain walk (no index) gives for the entry.
struct Seen {
    std::uint64_t bytes = 0;
    std::string latestName;
    time_t latestTime = 0;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* out) {
    *out << s.bytes << " bytes, latest " << s.latestName << " at " << s.latestTime;
}

Seen Walked(const Entry& e) {
    DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
    Seen s;
    s.bytes = du.MeasureBytes(MonitoredEntry(e.path), e.ownerBased, e.user);
    s.latestName = du.LatestFileName();
    s.latestTime = du.LatestFileTime();
    return s;
}

Seen Indexed(DiskUsage& du, const Entry& e) {
    Seen s;
    s.bytes = du.MeasureBytes(MonitoredEntry(e.path), e.ownerBased, e.user);
    s.latestName = du.LatestFileName();
    s.latestTime = du.LatestFileTime();
    return s;
}

struct LogRecord {
    std::vector<std::string> details;
    LogSink Sink() {
        return [this](zentrav::LogCode code, std::string_view detail) {
            EXPECT_EQ(code, zentrav::LogCode::Information);
            details.emplace_back(detail);
        };
    }
};

// Random changes over a few entries side by side, each list of names kept
// by walking the disk, so every operation works on what exists now.
class Mutator {
public:
    // filesOnly: no change of the directory structure, so every answer can
    // come from the index (hard links too, when hardLinks); timeSpread:
    // modification times are drawn from this many seconds (a few: many
    // equal times).
    Mutator(const TempDir& t, unsigned seed, bool filesOnly = false, int timeSpread = 5000,
            bool hardLinks = false)
        : m_t(t), m_rng(seed), m_filesOnly(filesOnly), m_hardLinks(hardLinks), m_timeSpread(timeSpread) {}

    void Apply() {
        auto dirs = Collect(true);
        auto files = Collect(false);
        const std::string dir = Pick(dirs);
        const std::string name = "n" + std::to_string(m_counter++);
        // Changes of files are the common case; those of the directory
        // structure (which send an entry back to a walk) about one in eight.
        int kind = Uniform(0, 45);
        if (kind > 13) kind = std::array{0, 1, 2, 3, 4, 5, 6, 12, 13, 0, 2, 5, 6, 12, 3, 4}[(kind - 14) % 16];
        if (m_filesOnly && kind >= 7 && kind <= 11 && !(m_hardLinks && kind == 10)) kind = 0;
        switch (kind) {
            case 0:
            case 1:  // create
                WriteFile(dir + "/" + name, Uniform(0, 100000), Time());
                break;
            case 2:  // append
                if (!files.empty()) {
                    int fd = open(Pick(files).c_str(), O_WRONLY | O_APPEND);
                    if (fd >= 0) {
                        std::string bytes(static_cast<std::size_t>(Uniform(1, 3000)), 'x');
                        (void)!write(fd, bytes.data(), bytes.size());
                        close(fd);
                    }
                }
                break;
            case 3:  // truncate
                if (!files.empty()) (void)!truncate(Pick(files).c_str(), Uniform(0, 50000));
                break;
            case 4:  // delete
                if (!files.empty()) unlink(Pick(files).c_str());
                break;
            case 5:  // rename a file, within or across directories and entries
                if (!files.empty()) (void)!rename(Pick(files).c_str(), (dir + "/" + name).c_str());
                break;
            case 6:  // chown (owner-based entries count uid 1)
                if (!files.empty()) (void)!lchown(Pick(files).c_str(), Uniform(0, 1) ? DaemonId : 0, 0);
                break;
            case 7:  // a new directory with a file
                if (mkdir((dir + "/" + name).c_str(), 0755) == 0)
                    WriteFile(dir + "/" + name + "/f", Uniform(0, 9000), Time());
                break;
            case 8:  // a directory moved, possibly into another entry
                if (dirs.size() > 6) {
                    std::string from = Pick(dirs);
                    if (!IsEntryRoot(from) && !dir.starts_with(from + "/") && dir != from)
                        (void)!rename(from.c_str(), (dir + "/" + name).c_str());
                }
                break;
            case 9:  // a link to a directory: inside, in another entry, or outside
                (void)!symlink(Pick(dirs).c_str(), (dir + "/" + name).c_str());
                break;
            case 10:  // a hard link
                if (!files.empty()) (void)!link(Pick(files).c_str(), (dir + "/" + name).c_str());
                break;
            case 11:  // a directory replaced by a file of the same name
                if (dirs.size() > 6) {
                    std::string victim = Pick(dirs);
                    if (!IsEntryRoot(victim)) {
                        std::error_code ignored;
                        fs::remove_all(victim, ignored);
                        WriteFile(victim, Uniform(0, 7000), Time());
                    }
                }
                break;
            case 12:  // a new modification time
                if (!files.empty()) {
                    timespec times[2] = {{0, UTIME_OMIT}, {Time(), 0}};
                    utimensat(AT_FDCWD, Pick(files).c_str(), times, AT_SYMLINK_NOFOLLOW);
                }
                break;
            default:  // a hidden file
                WriteFile(dir + "/." + name, Uniform(0, 4000), Time());
                break;
        }
    }

private:
    [[nodiscard]] bool IsEntryRoot(const std::string& path) const {
        return fs::path(path).parent_path() == fs::path(m_t.Path("share")) || path == m_t.Path("share") ||
               path == m_t.Path("outside");
    }
    std::vector<std::string> Collect(bool directories) const {
        std::vector<std::string> found;
        for (const char* top : {"share", "outside"}) {
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(m_t.Path(top), error);
                 !error && it != decltype(it)(); it.increment(error)) {
                const auto status = it->symlink_status();
                if (directories ? fs::is_directory(status) : fs::is_regular_file(status))
                    found.push_back(it->path().string());
            }
            if (directories) found.push_back(m_t.Path(top));
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    time_t Time() { return 1600000000 + Uniform(0, m_timeSpread); }
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    const std::string& Pick(const std::vector<std::string>& from) {
        return from[static_cast<std::size_t>(Uniform(0, static_cast<int>(from.size()) - 1))];
    }

    const TempDir& m_t;
    std::mt19937 m_rng;
    bool m_filesOnly;
    bool m_hardLinks;
    int m_timeSpread;
    int m_counter = 0;
};

}  // namespace

TEST(UsageIndex, EqualsAFreshWalkAfterEveryBatchOfRandomChanges) {
    if (!RunningAsRoot()) GTEST_SKIP() << "fanotify filesystem marks need root";
    const MarkableTree tree;
    if (!tree.Usable()) GTEST_SKIP() << NoMarkableFileSystem;
    const TempDir& t = tree.Dir();
    // On the machine's own file system (a hashed directory order on ext4):
    // the few walks that mounts and links of other processes cause leave the
    // share of answers from the index well above the bound below.
    std::vector<Entry> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string root = t.Path("share/e" + std::to_string(i));
        fs::create_directories(root + "/a/b");
        WriteFile(root + "/a/b/f", 1000 * (i + 1), 1600000000 + i);
        WriteFile(root + "/.h", 10, 1600000000);
        entries.push_back({root, i % 2 == 1, i == 3 ? "root" : "daemon"});
    }
    fs::create_directories(t.Path("outside/o"));
    LogRecord log;
    auto index = UsageIndex::Open(UsageIndexOptions{}, log.Sink());
    ASSERT_NE(index, nullptr) << (log.details.empty() ? "" : log.details[0]);
    DiskUsage du(FixedLookup(), DiskUsageOptions{2, 256});
    du.UseIndex(std::move(index));
    Mutator mutate(t, 20240601);
    constexpr int Batches = 200;
    constexpr int PerBatch = 15;
    for (int batch = 0; batch <= Batches; ++batch) {
        for (const Entry& e : entries) {
            SCOPED_TRACE("batch " + std::to_string(batch) + " " + e.path);
            ASSERT_EQ(Indexed(du, e), Walked(e));
        }
        for (int i = 0; i < PerBatch; ++i) mutate.Apply();
    }
    EXPECT_TRUE(log.details.empty()) << log.details[0];
    // A good share of the answers came from the index, not from walks.
    EXPECT_GT(du.Index()->FromIndexCount(), du.Index()->WalkedCount() / 2)
        << du.Index()->FromIndexCount() << " from the index, " << du.Index()->WalkedCount() << " walked";
}

// Changes of files alone are applied from the change reports, file by file,
// without walking: with many equal times, which file is the latest depends
// on where a new file stands in its directory's listing, beside files and
// sub-directories, and must still be the one a walk finds. Hard links within
// and across entries and to and from outside them are among the changes:
// they are counted per name, as a walk counts them, without a walk.
TEST_F(UsageIndexAlone, FileChangesAreAppliedWithoutWalksAndKeepTheWalksLatestFile) {
    std::vector<Entry> entries;
    for (int i = 0; i < 3; ++i) {
        const std::string root = t.Path("share/e" + std::to_string(i));
        fs::create_directories(root + "/a/b");
        fs::create_directories(root + "/c");
        WriteFile(root + "/a/f", 1000, 1600000001);
        WriteFile(root + "/a/b/f", 1000, 1600000001);
        entries.push_back({root, i == 1, "daemon"});
    }
    fs::create_directories(t.Path("outside/o"));
    LogRecord log;
    auto index = UsageIndex::Open(UsageIndexOptions{}, log.Sink());
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{2, 256});
    du.UseIndex(std::move(index));
    Mutator mutate(t, 20241214, true, 2, true);
    for (int batch = 0; batch <= 120; ++batch) {
        for (const Entry& e : entries) {
            SCOPED_TRACE("batch " + std::to_string(batch) + " " + e.path);
            ASSERT_EQ(Indexed(du, e), Walked(e));
        }
        for (int i = 0; i < 6; ++i) mutate.Apply();
    }
    EXPECT_EQ(du.Index()->WalkedCount(), entries.size()) << "only the first measurements walk";
    EXPECT_TRUE(log.details.empty()) << log.details[0];
}

// Unchanged entries are answered from the index: a directory whose file
// changes without a change report (only possible behind the index's back,
// here by not reading reports at all) keeps its indexed size.
TEST_F(UsageIndexAlone, AnEntryWithoutReportedChangesIsNotWalked) {
    fs::create_directories(t.Path("e/d"));
    WriteFile(t.Path("e/d/f"), 100, 1600000000);
    LogRecord log;
    auto index = UsageIndex::Open(UsageIndexOptions{}, log.Sink());
    ASSERT_NE(index, nullptr);
    DiskUsage reference;
    reference.ResetLatestFile();
    const std::time_t start = reference.LatestFileTime();
    const MonitoredEntry entry(t.Path("e"));
    auto first = index->Measure(entry, CountFilter{}, start, 1, 256, nullptr);
    EXPECT_FALSE(first.fromIndex);
    EXPECT_EQ(first.bytes, 100u);
    auto second = index->Measure(entry, CountFilter{}, start, 1, 256, nullptr);
    EXPECT_TRUE(second.fromIndex);
    EXPECT_EQ(second.bytes, 100u);
    WriteFile(t.Path("e/d/g"), 50, 1600000100);
    auto third = index->Measure(entry, CountFilter{}, start, 1, 256, nullptr);
    EXPECT_TRUE(third.fromIndex);
    EXPECT_EQ(third.bytes, 150u);
    ASSERT_TRUE(third.latest);
    EXPECT_EQ(third.latest->first, t.Path("e/d/g"));
}

// New files sharing the latest time: a walk names the first of them in its
// listing, which the index knows only by listing the directory once asked.
TEST_F(UsageIndexAlone, NewFilesOfEqualTimeNameTheFileAWalkNames) {
    fs::create_directories(t.Path("e/leaf"));
    WriteFile(t.Path("e/leaf/old"), 10, 1600000000);
    auto index = UsageIndex::Open(UsageIndexOptions{}, nullptr);
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
    du.UseIndex(std::move(index));
    const Entry e{t.Path("e"), false, "root"};
    ASSERT_EQ(Indexed(du, e), Walked(e));
    for (int round = 0; round < 3; ++round) {
        // Made in an order whose first and last names are not the
        // smallest: a listing in creation order or in its reverse does not
        // start with the name that sorts first.
        for (int i = 0; i < 30; ++i)
            WriteFile(t.Path("e/leaf/r" + std::to_string(round) + "-" + std::to_string((i * 7 + 3) % 30)), 5,
                      1600000100 + round);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(Indexed(du, e), Walked(e));
    }
    EXPECT_EQ(du.Index()->WalkedCount(), 1u);
}

// An entry no longer measured (its row was removed) leaves the index; the
// others stay.
// The index keeps only reports about directories it holds, but an entry's
// directories are known only once its walk is done: a file written while
// the walk runs, in a directory listed already, must still be taken.
TEST_F(UsageIndexAlone, ChangesMadeWhileAnEntryIsWalkedAreTaken) {
    constexpr int Directories = 1000;
    const Entry e{t.Path("e"), false, "root"};
    auto file = [&](int d) { return e.path + "/d" + std::to_string(d) + "/f"; };
    for (int d = 0; d < Directories; ++d) {
        fs::create_directories(e.path + "/d" + std::to_string(d));
        for (int i = 0; i < 20; ++i) WriteFile(file(d) + std::to_string(i), 100, 1600000000);
    }
    auto index = UsageIndex::Open(UsageIndexOptions{}, nullptr);
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
    du.UseIndex(std::move(index));
    std::atomic<bool> walking{true};
    std::thread writer([&] {
        const std::string byte(1, 'x');
        for (int round = 0; walking; ++round) {
            const int fd = open((file(round % Directories) + "0").c_str(), O_WRONLY | O_APPEND);
            if (fd < 0) return;
            (void)!write(fd, byte.data(), byte.size());
            close(fd);
        }
    });
    (void)Indexed(du, e);
    walking = false;
    writer.join();
    EXPECT_EQ(Indexed(du, e), Walked(e));
    EXPECT_EQ(du.Index()->WalkedCount(), 1u);
}

TEST_F(UsageIndexAlone, EntriesNotMeasuredSinceAGivenTimeAreForgotten) {
    for (const char* dir : {"kept/d", "removed/d"}) {
        fs::create_directories(t.Path(dir));
        WriteFile(t.Path(dir) + "/f", 100, 1600000000);
    }
    LogRecord log;
    auto index = UsageIndex::Open(UsageIndexOptions{}, log.Sink());
    ASSERT_NE(index, nullptr);
    const MonitoredEntry kept(t.Path("kept")), removed(t.Path("removed"));
    const std::time_t start = 0;
    (void)index->Measure(kept, CountFilter{}, start, 1, 256, nullptr);
    (void)index->Measure(removed, CountFilter{}, start, 1, 256, nullptr);
    const std::size_t both = index->MemoryEstimate();
    const auto pass = std::chrono::steady_clock::now();
    EXPECT_TRUE(index->Measure(kept, CountFilter{}, start, 1, 256, nullptr).fromIndex);
    index->ForgetUnmeasuredSince(pass);
    EXPECT_LT(index->MemoryEstimate(), both);
    EXPECT_TRUE(index->Measure(kept, CountFilter{}, start, 1, 256, nullptr).fromIndex);
    EXPECT_FALSE(index->Measure(removed, CountFilter{}, start, 1, 256, nullptr).fromIndex);
}

// A file system mounted on or unmounted from a directory of an entry changes
// what the entry holds without any change report: the index sees the mount
// table change and walks again.
TEST(UsageIndex, MountingInsideAnEntryIsMeasuredAsAWalkWould) {
    if (!RunningAsRoot()) GTEST_SKIP() << "fanotify marks and mounting need root";
    TempDir t;
    fs::create_directories(t.Path("e/sub"));
    WriteFile(t.Path("e/f"), 100, 1600000000);
    const Entry e{t.Path("e"), false, "root"};
    // 0 when every measurement agreed with a walk, else the step that did not.
    auto failedStep = InPrivateMounts([&]() -> std::optional<std::uint64_t> {
        auto index = UsageIndex::Open(UsageIndexOptions{}, nullptr);
        if (!index) return std::nullopt;
        DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
        du.UseIndex(std::move(index));
        if (!(Indexed(du, e) == Walked(e))) return 1;
        if (mount("tmpfs", t.Path("e/sub").c_str(), "tmpfs", 0, "size=1m") != 0) return std::nullopt;
        WriteFile(t.Path("e/sub/g"), 5000, 1600000100);
        if (!(Indexed(du, e) == Walked(e))) return 2;
        if (!(Indexed(du, e) == Walked(e))) return 3;
        if (umount2(t.Path("e/sub").c_str(), MNT_DETACH) != 0) return std::nullopt;
        if (!(Indexed(du, e) == Walked(e))) return 4;
        return 0;
    });
    if (!failedStep) GTEST_SKIP() << "a private tmpfs mount could not be made here";
    EXPECT_EQ(*failedStep, 0u);
}

// The mount table as the kernel writes it: escaped blanks, a mount moved
// (same id, new place), mounts appearing and going.
TEST(UsageIndexMounts, ChangedMountPointsAndWhatTheyTouch) {
    const auto before = ParseMountPoints(
        "22 1 8:1 / / rw - ext4 /dev/root rw\n"
        "30 22 0:5 / /run rw - tmpfs tmpfs rw\n"
        "41 22 0:40 / /srv/with\\040blank rw - tmpfs tmpfs rw\n"
        "42 22 0:41 / /mnt/moved rw - tmpfs tmpfs rw\n");
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[2].path, "/srv/with blank");
    const auto after = ParseMountPoints(
        "22 1 8:1 / / rw - ext4 /dev/root rw\n"
        "30 22 0:5 / /run rw - tmpfs tmpfs rw\n"
        "42 22 0:41 / /mnt/elsewhere rw - tmpfs tmpfs rw\n"
        "50 30 0:4 net:[4026532] /run/netns/x rw - nsfs nsfs rw\n");
    EXPECT_EQ(ChangedMountPoints(before, after),
              (std::vector<std::string>{"/mnt/elsewhere", "/mnt/moved", "/run/netns/x", "/srv/with blank"}));
    EXPECT_TRUE(ChangedMountPoints(after, after).empty());

    struct Case {
        const char* name;
        const char* path;
        const char* point;
        bool touches;
    };
    for (const Case& c : {
             Case{"below the path", "/srv/e", "/srv/e/sub", true},
             Case{"deep below", "/srv/e", "/srv/e/a/b/c", true},
             Case{"on the path", "/srv/e", "/srv/e", true},
             Case{"above the path", "/srv/e", "/srv", true},
             Case{"on the root", "/srv/e", "/", true},
             Case{"a sibling sharing the prefix", "/srv/e", "/srv/e2", false},
             Case{"elsewhere", "/srv/e", "/run/user/1000", false},
             Case{"a network namespace", "/srv/e", "/run/netns/x", false},
             Case{"an entry at the root", "/", "/run/user/1000", true},
         }) {
        EXPECT_EQ(MountTouches(c.path, c.point), c.touches) << c.name;
    }
}

// A busy host mounts all the time (logins, containers, network namespaces):
// mounts outside every entry leave the index alone, while one below a
// directory an entry reaches through a link is measured as a walk would.
TEST_F(UsageIndexAlone, MountsOutsideEveryEntryCauseNoWalk) {
    fs::create_directories(t.Path("e/d"));
    fs::create_directories(t.Path("target/sub"));
    fs::create_directories(t.Path("outside/m"));
    fs::create_directories(t.Path("run/netns"));
    WriteFile(t.Path("e/d/f"), 100, 1600000000);
    WriteFile(t.Path("target/sub/g"), 200, 1600000001);
    WriteFile(t.Path("run/netns/x"), 0, 1600000000);
    fs::create_directories(t.Path("plain/d"));
    WriteFile(t.Path("plain/d/f"), 50, 1600000000);
    ASSERT_EQ(symlink(t.Path("target").c_str(), t.Path("e/link").c_str()), 0);
    auto index = UsageIndex::Open(UsageIndexOptions{}, nullptr);
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
    du.UseIndex(std::move(index));
    const Entry linked{t.Path("e"), false, "root"};
    const Entry plain{t.Path("plain"), false, "root"};
    auto agree = [&] { return Indexed(du, linked) == Walked(linked) && Indexed(du, plain) == Walked(plain); };
    ASSERT_TRUE(agree());

    ASSERT_EQ(mount("tmpfs", t.Path("outside/m").c_str(), "tmpfs", 0, "size=1m"), 0);
    EXPECT_TRUE(agree());
    ASSERT_EQ(umount2(t.Path("outside/m").c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(agree());
    // What "ip netns add" mounts: a network namespace on a file.
    ASSERT_EQ(mount("/proc/self/ns/net", t.Path("run/netns/x").c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(agree());
    ASSERT_EQ(umount2(t.Path("run/netns/x").c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(agree());
    EXPECT_EQ(du.Index()->WalkedCount(), 2u) << "mounts outside every entry sent one back to a walk";

    // Below the link's target: only the entry holding the link walks again.
    ASSERT_EQ(mount("tmpfs", t.Path("target/sub").c_str(), "tmpfs", 0, "size=1m"), 0);
    WriteFile(t.Path("target/sub/h"), 5000, 1600000100);
    EXPECT_TRUE(agree());
    ASSERT_EQ(umount2(t.Path("target/sub").c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(agree());
    EXPECT_EQ(du.Index()->WalkedCount(), 4u);
}

// A file's second name (a lock file made by link(), a backup, a package
// manager's copy) is counted per name as a walk counts it, without walks:
// only the directories holding the file are listed again.
TEST_F(UsageIndexAlone, HardLinksAreCountedAsAWalkCountsThemWithoutWalks) {
    for (const char* dir : {"e0/d", "e0/x", "e0/n", "e1/d", "e1/r", "outside/etc"}) {
        fs::create_directories(t.Path(dir));
        for (int i = 0; i < 4; ++i)
            WriteFile(t.Path(dir) + "/f" + std::to_string(i), 100 * (i + 1), 1600000000 + i);
    }
    // Owned by root: the owner-based entry does not count it until its
    // owner changes through another name.
    WriteFile(t.Path("e1/d/root-owned"), 777, 1600000000);
    for (const char* file : {"e1/d/f1", "e1/r/f0"}) ASSERT_EQ(lchown(t.Path(file).c_str(), DaemonId, 0), 0);
    auto index = UsageIndex::Open(UsageIndexOptions{}, nullptr);
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
    du.UseIndex(std::move(index));
    const std::vector<Entry> entries{{t.Path("e0"), false, "root"}, {t.Path("e1"), true, "daemon"}};
    auto append = [](const std::string& path, std::size_t bytes) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return false;
        const std::string data(bytes, 'x');
        const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        close(fd);
        return written;
    };
    struct Step {
        const char* name;
        std::function<bool()> change;
    };
    // Each step that gives a file a name outside its directory works in a
    // directory no earlier step made the index list at every measurement.
    const std::vector<Step> steps{
        {"a passwd-style lock file outside every entry",
         [&] {
             WriteFile(t.Path("outside/etc/passwd.123"), 900, 1600000000);
             return link(t.Path("outside/etc/passwd.123").c_str(),
                         t.Path("outside/etc/passwd.lock").c_str()) == 0 &&
                    unlink(t.Path("outside/etc/passwd.lock").c_str()) == 0 &&
                    unlink(t.Path("outside/etc/passwd.123").c_str()) == 0;
         }},
        {"from an entry to outside, then written and touched there",
         [&] {
             timespec times[2] = {{0, UTIME_OMIT}, {1600000300, 0}};
             return link(t.Path("e0/d/f3").c_str(), t.Path("outside/etc/copy").c_str()) == 0 &&
                    append(t.Path("outside/etc/copy"), 1234) &&
                    utimensat(AT_FDCWD, t.Path("outside/etc/copy").c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
         }},
        {"an uncounted file linked outside and given to the entry's owner there",
         [&] {
             return link(t.Path("e1/d/root-owned").c_str(), t.Path("outside/etc/given").c_str()) == 0 &&
                    lchown(t.Path("outside/etc/given").c_str(), DaemonId, 0) == 0;
         }},
        {"linked, then renamed at once, then written",
         [&] {
             return link(t.Path("e1/r/f0").c_str(), t.Path("outside/etc/tmp").c_str()) == 0 &&
                    rename(t.Path("outside/etc/tmp").c_str(), t.Path("outside/etc/lock").c_str()) == 0 &&
                    append(t.Path("outside/etc/lock"), 999);
         }},
        {"from one entry to another, then written and chowned through the new name",
         [&] {
             return link(t.Path("e0/x/f2").c_str(), t.Path("e1/d/from-e0").c_str()) == 0 &&
                    append(t.Path("e1/d/from-e0"), 2500) &&
                    lchown(t.Path("e1/d/from-e0").c_str(), DaemonId, 0) == 0;
         }},
        {"from outside into an entry, then written through the outside name",
         [&] {
             WriteFile(t.Path("outside/etc/shared"), 300, 1600000200);
             return link(t.Path("outside/etc/shared").c_str(), t.Path("e0/d/in").c_str()) == 0 &&
                    append(t.Path("outside/etc/shared"), 4000);
         }},
        {"the other name removed, the file written again through the first",
         [&] { return unlink(t.Path("outside/etc/copy").c_str()) == 0 && append(t.Path("e0/d/f3"), 10); }},
        {"a file made in an entry after its walk",
         [&] {
             WriteFile(t.Path("e0/n/late"), 50, 1600000400);
             return true;
         }},
        {"that file linked outside and written there",
         [&] {
             return link(t.Path("e0/n/late").c_str(), t.Path("outside/etc/late").c_str()) == 0 &&
                    append(t.Path("outside/etc/late"), 700);
         }},
    };
    for (const Entry& e : entries) ASSERT_EQ(Indexed(du, e), Walked(e)) << e.path;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.change());
        for (const Entry& e : entries) EXPECT_EQ(Indexed(du, e), Walked(e)) << e.path;
        // A second measurement, with nothing reported in between.
        for (const Entry& e : entries) EXPECT_EQ(Indexed(du, e), Walked(e)) << e.path;
    }
    EXPECT_EQ(du.Index()->WalkedCount(), entries.size()) << "only the first measurements walk";
}

// Each way the index cannot be trusted ends in walks, logged once.
TEST(UsageIndexFallback, LostReportsWalkEveryEntryAgainWithOneLogEntry) {
    if (!RunningAsRoot()) GTEST_SKIP() << "fanotify filesystem marks need root";
    const MarkableTree tree;
    if (!tree.Usable()) GTEST_SKIP() << NoMarkableFileSystem;
    const TempDir& t = tree.Dir();
    fs::create_directories(t.Path("e/d"));
    LogRecord log;
    UsageIndexOptions options;
    options.readInBackground = false;
    auto index = UsageIndex::Open(options, log.Sink());
    ASSERT_NE(index, nullptr);
    DiskUsage du(FixedLookup(), DiskUsageOptions{2, 256});
    du.UseIndex(std::move(index));
    const Entry e{t.Path("e"), false, "root"};
    ASSERT_EQ(Indexed(du, e), Walked(e));
    // More reports than the queue holds (16384 unless raised).
    int queue = 16384;
    if (FILE* f = std::fopen("/proc/sys/fs/fanotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &queue) != 1) queue = 16384;
        std::fclose(f);
    }
    ASSERT_LT(queue, 200000) << "the queue is too large to overflow here";
    for (int i = 0; i < queue + 1000; ++i)
        WriteFile(t.Path("e/d/f" + std::to_string(i)), 1, 1600000000 + i % 7);
    EXPECT_EQ(Indexed(du, e), Walked(e));
    ASSERT_EQ(log.details.size(), 1u);
    EXPECT_NE(log.details[0].find("overflowed"), std::string::npos) << log.details[0];
    EXPECT_EQ(Indexed(du, e), Walked(e));
    EXPECT_EQ(log.details.size(), 1u);
}

TEST(UsageIndexFallback, NetworkFileSystemsAreWalkedEveryTimeWithOneLogEntry) {
    if (!RunningAsRoot()) GTEST_SKIP() << "fanotify filesystem marks need root";
    TempDir t;
    fs::create_directories(t.Path("e/d"));
    WriteFile(t.Path("e/d/f"), 10, 1600000000);
    LogRecord log;
    UsageIndexOptions options;
    // The temp directory's file system stands for an NFS mount: what it is
    // called decides nothing else.
    options.walkedEveryTime = [](long) { return true; };
    auto index = UsageIndex::Open(options, log.Sink());
    ASSERT_NE(index, nullptr);
    DiskUsage reference;
    reference.ResetLatestFile();
    for (int i = 0; i < 3; ++i) {
        WriteFile(t.Path("e/d/g" + std::to_string(i)), 5, 1600000000);
        auto measured = index->Measure(MonitoredEntry(t.Path("e")), CountFilter{}, reference.LatestFileTime(),
                                       1, 256, nullptr);
        EXPECT_FALSE(measured.fromIndex);
        EXPECT_EQ(measured.bytes, 10u + 5u * static_cast<unsigned>(i + 1));
    }
    ASSERT_EQ(log.details.size(), 1u);
    EXPECT_NE(log.details[0].find("network"), std::string::npos) << log.details[0];
    EXPECT_TRUE(IsNetworkFileSystem(0x6969));      // NFS
    EXPECT_TRUE(IsNetworkFileSystem(0xFF534D42));  // CIFS
    EXPECT_FALSE(IsNetworkFileSystem(0xEF53));     // ext4
}

// Without the privilege fanotify filesystem marks need, measuring still
// works: by walks, with one log entry saying why.
TEST(UsageIndexFallback, WithoutFanotifyEveryEntryIsWalkedWithOneLogEntry) {
    if (!RunningAsRoot()) GTEST_SKIP() << "dropping to another user needs root";
    TempDir t;
    fs::create_directories(t.Path("e/d"));
    WriteFile(t.Path("e/d/f"), 10, 1600000000);
    chmod(t.Path("e").c_str(), 0777);
    chmod(t.Path("e/d").c_str(), 0777);
    EXPECT_TRUE(AsUser([&] {
        std::vector<std::string> details;
        auto index = UsageIndex::Open(UsageIndexOptions{},
                                      [&](zentrav::LogCode, std::string_view d) { details.emplace_back(d); });
        DiskUsage du(FixedLookup(), DiskUsageOptions{1, 256});
        if (index) du.UseIndex(std::move(index));
        const Entry e{t.Path("e"), false, "root"};
        for (int i = 0; i < 3; ++i) {
            WriteFile(t.Path("e/d/g" + std::to_string(i)), 5, 1600000000);
            if (!(Indexed(du, e) == Walked(e))) return false;
        }
        return details.size() == 1;
    }));
}
