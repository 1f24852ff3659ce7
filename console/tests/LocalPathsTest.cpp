// The console's own-host probes on real files: the path kinds the user grid
// and the editor go by, the release button test and the release itself.
// Ownership cases give directories to the system account daemon (uid 1,
// group 1) and need root.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempRoot.h"
#include "console/LocalPaths.h"
#include "measure/WriteRestriction.h"

using namespace zentrav::console;
namespace fs = std::filesystem;

namespace {

class LocalPaths : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zentrav-paths-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    std::string Dir(const std::string& name, mode_t mode, uid_t uid = geteuid(), gid_t gid = getegid()) {
        const std::string path = m_root + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;  // after chown, which may clear set-id bits
        return path;
    }
    std::string File(const std::string& name) {
        const std::string path = m_root + "/" + name;
        zentrav::testing::WriteFile(path, "1234");
        return path;
    }
    std::string Link(const std::string& name, const std::string& target) {
        const std::string path = m_root + "/" + name;
        fs::create_symlink(target, path);
        return path;
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    static std::string OwnName() {
        const passwd* pw = getpwuid(geteuid());
        return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
    }

    // Our directories' group carries our name too (a private group, or
    // root's): the release then gives the group's bit back as well.
    static bool GroupIsNamedLikeUs() {
        const group* gr = getgrgid(getegid());
        return gr != nullptr && OwnName() == gr->gr_name;
    }

    std::string m_root;
};

TEST_F(LocalPaths, KindsAsTheServiceSeesThem) {
    const std::string dir = Dir("home", 0755);
    const std::string file = File("notes.txt");
    const struct {
        const char* name;
        std::string path;
        bool plainDirectory;
        bool exists;
    } cases[] = {
        {"directory", dir, true, true},
        {"hidden directory", Dir(".cache", 0755), false, true},
        {"file", file, false, true},
        {"link to a directory", Link("to-home", dir), false, true},
        {"link to a file", Link("to-notes", file), false, true},
        {"dangling link", Link("dangling", m_root + "/gone"), false, false},
        {"missing", m_root + "/missing", false, false},
        {"empty", "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostPathProbe().IsPlainDirectory(c.path), c.plainDirectory) << c.name;
        EXPECT_EQ(ExistsAsDirectoryOrFile(c.path), c.exists) << c.name;
    }
}

TEST_F(LocalPaths, ADirectoryWeMayNotWriteIsNoPlainDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
    EXPECT_FALSE(HostPathProbe().IsPlainDirectory(Dir("readonly", 0555)));
}

TEST_F(LocalPaths, ReleaseButtonTestAndReleaseOfTheOwnersBits) {
    const std::string user = OwnName();
    const mode_t groupToo = GroupIsNamedLikeUs() ? 020 : 0;
    const struct {
        const char* name;
        mode_t mode;
        bool restricted;
        mode_t afterRelease;
    } cases[] = {
        {"restricted owner", 0555, true, 0755},
        {"owner 0500", 0500, true, 0700},
        {"writable", 0755, false, 0755},
        {"no read or execute", 0000, false, 0200},
        {"sticky and setgid kept", 03555, true, 03755},
    };
    const zentrav::measure::WriteRestriction service;
    for (const auto& c : cases) {
        const std::string path = Dir(c.name, c.mode);
        EXPECT_EQ(HostPathProbe().IsWriteRestricted(user, path), c.restricted) << c.name;
        EXPECT_EQ(service.IsRestricted(user, path), c.restricted) << c.name << ": the service's own answer";
        EXPECT_EQ(HostPathProbe().IsWriteRestricted("DOMAIN\\" + user, path), c.restricted) << c.name;
        EXPECT_TRUE(GiveWriteBack(user, path)) << c.name;
        EXPECT_EQ(ModeOf(path), c.afterRelease | groupToo) << c.name;
        EXPECT_FALSE(HostPathProbe().IsWriteRestricted(user, path)) << c.name;
    }
}

TEST_F(LocalPaths, NothingIsGivenToSomeoneWithoutBitsOfTheirOwn) {
    const std::string user = OwnName();
    const std::string stranger = user + "-nobody-of-that-name";
    const std::string dir = Dir("theirs", 0555);
    EXPECT_FALSE(HostPathProbe().IsWriteRestricted(stranger, dir));
    EXPECT_FALSE(GiveWriteBack(stranger, dir));
    EXPECT_EQ(ModeOf(dir), 0555u);
    // A link is judged as itself: no bits, no button, no change to what it names.
    const std::string link = Link("to-theirs", dir);
    EXPECT_FALSE(HostPathProbe().IsWriteRestricted(user, link));
    EXPECT_FALSE(GiveWriteBack(user, link));
    EXPECT_EQ(ModeOf(dir), 0555u);
    EXPECT_FALSE(GiveWriteBack(user, m_root + "/missing"));
}

// The release button follows the service's rule for the whole path: a
// directory above the entry that is now a link (a user renamed theirs away
// and put one in its place) leads nowhere, so there is no button and no
// release, and what the link points to keeps its mode.
TEST_F(LocalPaths, LinkAboveTheEntryLeadsNowhere) {
    const std::string user = OwnName();
    Dir("elsewhere", 0755);
    const std::string target = Dir("elsewhere/data", 0550);
    Dir("home", 0755);
    const std::string real = Dir("home/data", 0550);
    EXPECT_TRUE(HostPathProbe().IsWriteRestricted(user, real)) << "the same mode on a path without a link";

    const std::string entry = Link("via", m_root + "/elsewhere") + "/data";
    EXPECT_FALSE(HostPathProbe().IsPlainDirectory(entry));
    EXPECT_FALSE(HostPathProbe().IsWriteRestricted(user, entry));
    EXPECT_FALSE(GiveWriteBack(user, entry));
    EXPECT_EQ(ModeOf(target), 0550u);
}

TEST_F(LocalPaths, GroupMembershipByNameAndTheUsersSideOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to another account";
    // Owner root, group daemon: daemon gets the group bit back, the owner's stays as it was.
    const std::string groupSide = Dir("group-side", 0555, 0, 1);
    EXPECT_TRUE(HostPathProbe().IsWriteRestricted("daemon", groupSide));
    EXPECT_TRUE(zentrav::measure::WriteRestriction().IsRestricted("daemon", groupSide));
    EXPECT_FALSE(HostPathProbe().IsWriteRestricted("root", Dir("root-writable-group-not", 0755, 0, 1)));
    EXPECT_TRUE(GiveWriteBack("daemon", groupSide));
    EXPECT_EQ(ModeOf(groupSide), 0575u);
    // An owner without a name is compared by its number.
    const std::string numeric = Dir("numeric", 0555, 4242, 4242);
    EXPECT_TRUE(HostPathProbe().IsWriteRestricted("4242", numeric));
    EXPECT_TRUE(GiveWriteBack("4242", numeric));
    EXPECT_EQ(ModeOf(numeric), 0775u);
}

}  // namespace
