// Write restriction on real directories owned by system accounts (we run as
// root): daemon (uid 1, group daemon 1), bin (uid 2, group bin 2).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "measure/WriteRestriction.h"

namespace fs = std::filesystem;
using zentrav::Status;
using zentrav::measure::WriteRestriction;

namespace {

constexpr uid_t Daemon = 1;
constexpr uid_t Bin = 2;
constexpr uid_t Root = 0;

class WriteRestrictionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zentrav-wr-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // A directory with the given owner, group and mode (set after chown,
    // which may clear the set-id bits).
    std::string Dir(const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
        std::string path = m_root + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // The text the service writes to its log under PermissionChangeFailed.
    static void ExpectFailure(const Status& status, const std::string& detail) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), detail);
    }
    static constexpr const char* FailedStat = "SecurityControl.\nSecurityControl Failed Stat";
    static constexpr const char* FailedChmod = "SecurityControl.\nSecurityControl Failed Chmod";

    WriteRestriction m_wr;
    std::string m_root;
};

TEST_F(WriteRestrictionTest, RestrictAndReleaseChangeOnlyTheUsersOwnBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to other accounts";
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        const char* user;
        mode_t mode;
        int status;
        mode_t restricted;
        bool restrictedStatus;
        mode_t released;
    } cases[] = {
        {"owner 0755", Daemon, Root, "daemon", 0755, 1, 0555, true, 0755},
        {"group 0775", Root, Daemon, "daemon", 0775, 2, 0755, true, 0775},
        {"owner and group 0775", Daemon, Daemon, "daemon", 0775, 3, 0555, true, 0775},
        {"owner 0777: others keep writing", Daemon, Root, "daemon", 0777, 1, 0577, true, 0777},
        {"owner 0700", Daemon, Root, "daemon", 0700, 1, 0500, true, 0700},
        {"owner 0000 never counts as restricted", Daemon, Root, "daemon", 0000, 1, 0000, false, 0200},
        {"DOMAIN\\user compares the short name", Daemon, Root, "EXAMPLE\\daemon", 0755, 1, 0555, true, 0755},
        {"setgid kept", Root, Daemon, "daemon", 02775, 2, 02755, true, 02775},
        {"setuid and sticky kept", Daemon, Daemon, "daemon", 05775, 3, 05555, true, 05775},
        {"neither owner nor group: nothing changes", Daemon, Daemon, "bin", 0775, 0, 0775, false, 0775},
        {"names are case-sensitive", Daemon, Root, "Daemon", 0755, 0, 0755, false, 0755},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Dir("d" + std::to_string(n++), c.uid, c.gid, c.mode);
        EXPECT_EQ(m_wr.OwnershipOf(c.user, path), c.status);
        EXPECT_FALSE(m_wr.IsRestricted(c.user, path));

        EXPECT_TRUE(m_wr.Restrict(c.user, path).ok());
        EXPECT_EQ(ModeOf(path), c.restricted);
        EXPECT_EQ(m_wr.IsRestricted(c.user, path), c.restrictedStatus);

        EXPECT_TRUE(m_wr.Release(c.user, path).ok());
        EXPECT_EQ(ModeOf(path), c.released);
        EXPECT_FALSE(m_wr.IsRestricted(c.user, path));
    }
}

TEST_F(WriteRestrictionTest, OwnerWithoutANameIsComparedByNumber) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to other accounts";
    std::string path = Dir("numeric", 54321, 54322, 0755);
    EXPECT_EQ(m_wr.OwnershipOf("54321", path), 1);
    EXPECT_EQ(m_wr.OwnershipOf("54322", path), 2);
}

TEST_F(WriteRestrictionTest, SingleFileEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to other accounts";
    std::string path = m_root + "/file";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chown(path.c_str(), Bin, Bin), 0);
    EXPECT_TRUE(m_wr.Restrict("bin", path).ok());
    EXPECT_EQ(ModeOf(path), 0444u);
    EXPECT_TRUE(m_wr.IsRestricted("bin", path));
}

// A link at the entry's path is never followed: the owner that decides is
// the link's, a link has no write bits to change, and what it points to is
// left alone, whoever owns it.
TEST_F(WriteRestrictionTest, LinkIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its link and directories to other accounts";
    std::string rootsDir = Dir("target", Root, Daemon, 0750);
    std::string link = m_root + "/link";
    ASSERT_EQ(symlink(rootsDir.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), Daemon, Daemon), 0);
    EXPECT_EQ(m_wr.OwnershipOf("daemon", link), 3);  // the link's own owner and group
    EXPECT_FALSE(m_wr.IsRestricted("daemon", link));
    ExpectFailure(m_wr.Release("daemon", link), FailedChmod);
    ExpectFailure(m_wr.Restrict("daemon", link), FailedChmod);
    EXPECT_EQ(ModeOf(rootsDir), 0750u);

    // A link of someone else to the user's own directory gives nothing either.
    std::string owned = Dir("owned", Daemon, Root, 0755);
    std::string link2 = m_root + "/link2";
    ASSERT_EQ(symlink(owned.c_str(), link2.c_str()), 0);
    EXPECT_EQ(m_wr.OwnershipOf("daemon", link2), 0);
    EXPECT_TRUE(m_wr.Restrict("daemon", link2).ok());
    EXPECT_EQ(ModeOf(owned), 0755u);
}

// A link in place of a directory above the entry (made by the user who owns
// that directory's parent) leads nowhere: the root-owned directory of the
// user's group it points into keeps its mode, as if the entry were missing.
TEST_F(WriteRestrictionTest, LinkAboveThePathIsNeverFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to other accounts";
    const std::string team = Dir("team", Root, Daemon, 0750);
    const std::string teamData = Dir("team/data", Root, Daemon, 0750);
    const std::string p2 = m_root + "/p2";
    ASSERT_EQ(symlink(team.c_str(), p2.c_str()), 0);
    ASSERT_EQ(lchown(p2.c_str(), Daemon, Daemon), 0);
    const std::string entry = p2 + "/data";
    ASSERT_TRUE(m_wr.IsRestricted("daemon", teamData)) << "the same directory by its own path";

    EXPECT_EQ(m_wr.OwnershipOf("daemon", entry), 0);
    EXPECT_FALSE(m_wr.IsRestricted("daemon", entry));
    ExpectFailure(m_wr.Release("daemon", entry), FailedStat);
    ExpectFailure(m_wr.Restrict("daemon", entry), FailedStat);
    EXPECT_EQ(ModeOf(teamData), 0750u);
    EXPECT_EQ(ModeOf(team), 0750u);
}

TEST_F(WriteRestrictionTest, MissingPathFailsWithTheLogDetail) {
    std::string path = m_root + "/missing";
    EXPECT_EQ(m_wr.OwnershipOf("daemon", path), 0);
    EXPECT_FALSE(m_wr.IsRestricted("daemon", path));
    ExpectFailure(m_wr.Restrict("daemon", path), FailedStat);
    ExpectFailure(m_wr.Release("daemon", path), FailedStat);
}

// Paths are never given to a shell: metacharacters are plain name bytes.
TEST_F(WriteRestrictionTest, ShellCharactersInPathsAreJustNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives its directories to other accounts";
    std::string path = Dir("a b;$(touch pwned)'\"", Daemon, Root, 0755);
    EXPECT_TRUE(m_wr.Restrict("daemon", path).ok());
    EXPECT_EQ(ModeOf(path), 0555u);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_root + "/pwned"));
}

}  // namespace
