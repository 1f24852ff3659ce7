/*
 * Tests the whole-file helpers. ReadWholeFile returns every byte, or an error with errno set.
 * WriteFileAtomically goes through a PendingFile, where CreatePendingFile puts a temp file beside
 * the target, and Commit replaces the target or destruction removes the temp file. ReplacementFor
 * takes the stat of an existing target (or null when there is none) and the writer's uid, and
 * decides whether to refuse and which mode and group the new file keeps. The root-only tests run
 * these rules in a real sticky shared directory, with AsUser creating files under another uid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "AsUser.h"
#include "TempRoot.h"
#include "core/WholeFile.h"

namespace fs = std::filesystem;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

TEST(WholeFileTest, ReadWholeFileGivesEveryByteOrSaysWhyNot) {
    TempRoot root;
    const std::string path = root.Path("data/bytes.bin");
    std::string bytes(200000, '\0');
    // Since 7 and 256 share no factor, i * 7 cycles through every byte value, zero included, so a
    // read that stopped at a NUL would show up as a mismatch.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteFile(path, bytes);
    const zentrav::Result<std::string> read = zentrav::ReadWholeFile(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), bytes) << "more than one read buffer, NUL bytes included";

    const std::string missing = root.Path("data/missing");
    const zentrav::Result<std::string> absent = zentrav::ReadWholeFile(missing);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(errno, ENOENT) << "callers tell a missing file by errno";
    // The message is "Cannot read ", the path, ": " and the system's text for the errno.
    EXPECT_EQ(absent.error(), "Cannot read " + missing + ": No such file or directory");

    const zentrav::Result<std::string> directory = zentrav::ReadWholeFile(root.Path("data"));
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(errno, EISDIR);
}

TEST(WholeFileTest, WriteFileAtomically) {
    TempRoot root;
    const std::string path = root.Path("data/file.txt");
    WriteFile(path, "old");
    // The old file's mode 0604 has no write bits for group or others, so the rules below keep it
    // as it is.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    // The length argument keeps the embedded NUL; a plain literal would stop at "new".
    const zentrav::Status ok = zentrav::WriteFileAtomically(path, std::string("new\0bytes", 9));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ReadFile(path), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // No directory: the temp file cannot be created.
    const zentrav::Result<zentrav::PendingFile> missingDir =
        zentrav::CreatePendingFile(root.Path("nodir/file.txt"));
    ASSERT_FALSE(missingDir.ok());
    EXPECT_NE(missingDir.error().find("No such file"), std::string::npos) << missingDir.error();
    // WriteFileAtomically gives the same message as CreatePendingFile, which shows it fails at
    // creating the temp file.
    EXPECT_EQ(zentrav::WriteFileAtomically(root.Path("nodir/file.txt"), "x").error(), missingDir.error());

    // Counts what is in data, to see the temp file appear beside its target and go away again.
    auto entriesOfData = [&] {
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root.Path("data"))) ++entries;
        return entries;
    };
    // Replacing fails (the target is a directory): created, but the commit
    // fails and the temp file goes away.
    fs::create_directories(root.Path("data/adir/inner"));
    zentrav::Result<zentrav::PendingFile> notReplaced = zentrav::CreatePendingFile(root.Path("data/adir"));
    ASSERT_TRUE(notReplaced.ok()) << notReplaced.error();
    EXPECT_EQ(entriesOfData(), 4);  // license, file.txt, adir, the temp file
    // The target is a directory that is not empty, so creating the temp file works but replacing
    // the directory with it fails.
    const zentrav::Status committed = notReplaced.value().Commit("x");
    ASSERT_FALSE(committed.ok());
    // rfind with position 0 is a prefix test: the error starts with "Cannot replace ", the path
    // and ": ".
    EXPECT_EQ(committed.error().rfind("Cannot replace " + root.Path("data/adir") + ": ", 0), 0u)
        << committed.error();
    EXPECT_EQ(entriesOfData(), 3);  // license, file.txt, adir

    // Given up before the commit: the temp file goes away, the target stays.
    {
        // The PendingFile goes out of scope without Commit, and its destructor removes the temp
        // file, as the count going back to 3 shows.
        const zentrav::Result<zentrav::PendingFile> abandoned = zentrav::CreatePendingFile(path);
        ASSERT_TRUE(abandoned.ok());
        EXPECT_EQ(entriesOfData(), 4);
    }
    EXPECT_EQ(entriesOfData(), 3);
    EXPECT_EQ(ReadFile(path), std::string("new\0bytes", 9));
}

// A shared, sticky, world-writable directory (like /tmp) in which a local
// user has put a link where a root program is told to write.
TEST(WholeFileTest, WriteFileAtomicallyNeverWritesThroughAFinalLink) {
    // GTEST_SKIP ends the test and reports it as skipped, not as passed.
    if (!zentrav::testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    TempRoot root;
    // Opens the root to 0755 so that the other uid run by AsUser can reach the shared directory
    // below it.
    ASSERT_EQ(::chmod(root.Root().c_str(), 0755), 0);
    const std::string shared = root.Path("shared");
    fs::create_directories(shared);
    // 01777 is world-writable with the sticky bit, like /tmp.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string systemFile = root.Path("data/system-file");  // a stand-in for /etc/shadow
    WriteFile(systemFile, "precious\n");
    ASSERT_EQ(::chmod(systemFile.c_str(), 0640), 0);

    const std::string planted = shared + "/report.csv";
    // AsUser runs symlink as ThrowAwayUid, so the link belongs to another user than the writer.
    ASSERT_TRUE(
        zentrav::testing::AsUser([&] { return ::symlink(systemFile.c_str(), planted.c_str()) == 0; }));
    const zentrav::Status refused = zentrav::WriteFileAtomically(planted, "csv\n");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("symbolic link"), std::string::npos) << refused.error();
    // The link's target keeps its content, so nothing was written through the link.
    EXPECT_EQ(ReadFile(systemFile), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    // Only the planted link is left in the directory, so the refused write removed its temp file.
    for (const auto& entry : fs::directory_iterator(shared))
        EXPECT_EQ(entry.path().string(), planted) << "a temp file was left behind";

    // The caller's own link is replaced by the file; its target stays.
    const std::string own = shared + "/own.csv";
    // This link is made by the writer itself, so the rule for an own link applies: it is replaced
    // like a free name.
    ASSERT_EQ(::symlink(systemFile.c_str(), own.c_str()), 0);
    const zentrav::Status written = zentrav::WriteFileAtomically(own, "csv\n");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_FALSE(fs::is_symlink(own));
    EXPECT_EQ(ReadFile(own), "csv\n");
    EXPECT_EQ(ReadFile(systemFile), "precious\n");
    struct stat st {};
    ASSERT_EQ(::stat(systemFile.c_str(), &st), 0);
    // The target also keeps 0640, so replacing the link did not follow it to change the target's
    // mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// One row of the ReplacementFor table: the existing target (type, owner, mode) and the expected
// refusal text, whether the old file's attributes are kept, and the resulting mode. newMode is
// only checked when keepsOldFile is true.
struct ReplacementCase {
    const char* name;
    bool exists;
    mode_t type;  // S_IFREG, S_IFLNK, S_IFDIR
    uid_t owner;
    mode_t mode;
    const char* refusal;  // nullptr: written
    bool keepsOldFile;
    mode_t newMode;  // when keepsOldFile
};

// Only whether a uid equals the target's owner matters, so any two different values would do.
constexpr uid_t Writer = 1000;
constexpr uid_t Other = 1001;
constexpr const char* ForeignFile = "a file of another user; not written over it";
constexpr const char* ForeignLink = "a symbolic link of another user; not written through it";

TEST(WholeFileTest, ReplacementTakesNothingFromAnotherUserAndNoWriteBitsForOthers) {
    // Worked rows: an own 0777 file becomes 0755 (group and other write dropped), and 07755
    // becomes 0755 (set-id and sticky bits dropped). A file owned by uid 0 is foreign to Writer.
    // Another user's directory gets the file refusal, and an own link keeps nothing of the old
    // entry.
    const ReplacementCase cases[] = {
        {"FreeName", false, 0, 0, 0, nullptr, false, 0},
        {"OwnFileKeepsItsMode", true, S_IFREG, Writer, 0644, nullptr, true, 0644},
        {"OwnPrivateFileStaysPrivate", true, S_IFREG, Writer, 0600, nullptr, true, 0600},
        {"OwnFileLosesGroupWrite", true, S_IFREG, Writer, 0664, nullptr, true, 0644},
        {"OwnFileLosesOtherWrite", true, S_IFREG, Writer, 0666, nullptr, true, 0644},
        {"OwnFileLosesEveryWriteButTheOwners", true, S_IFREG, Writer, 0777, nullptr, true, 0755},
        {"OwnFileKeepsExecuteAndReadOnly", true, S_IFREG, Writer, 0500, nullptr, true, 0500},
        {"OwnFileLosesSetIdAndStickyBits", true, S_IFREG, Writer, 07755, nullptr, true, 0755},
        {"OwnLinkIsReplacedLikeAFreeName", true, S_IFLNK, Writer, 0777, nullptr, false, 0},
        {"OtherUsersFile", true, S_IFREG, Other, 0666, ForeignFile, false, 0},
        {"OtherUsersReadOnlyFile", true, S_IFREG, Other, 0444, ForeignFile, false, 0},
        {"OtherUsersLink", true, S_IFLNK, Other, 0777, ForeignLink, false, 0},
        {"OtherUsersDirectory", true, S_IFDIR, Other, 0755, ForeignFile, false, 0},
        {"RootsFileForAnotherWriter", true, S_IFREG, 0, 0644, ForeignFile, false, 0},
    };
    for (const ReplacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat existing {};
        // The stat record is built by hand, so this table needs neither the filesystem nor root.
        // Group 4242 is only a marker to check that the group is carried over.
        existing.st_mode = c.type | c.mode;
        existing.st_uid = c.owner;
        existing.st_gid = 4242;
        const zentrav::Replacement replacement =
            zentrav::ReplacementFor(c.exists ? &existing : nullptr, Writer);
        EXPECT_STREQ(replacement.refusal, c.refusal);
        EXPECT_EQ(replacement.keepsOldFile, c.keepsOldFile);
        // Mode and group mean something only when the old file is kept, so they are checked only
        // then.
        if (c.keepsOldFile) {
            EXPECT_EQ(replacement.mode, c.newMode);
            EXPECT_EQ(replacement.group, 4242u) << "the group of the writer's own file is kept";
        }
    }
}

// Uses lstat, so a link at the path is described itself rather than its target.
struct StatOf {
    explicit StatOf(const std::string& path) { ok = ::lstat(path.c_str(), &st) == 0; }
    bool ok = false;
    struct stat st {};
};

// A shared, sticky, world-writable directory (like /tmp) in which a local
// user has made, ahead of a root program, the file it is told to write.
TEST(WholeFileTest, WriteFileAtomicallyNeverWritesOverAnotherUsersFile) {
    if (!zentrav::testing::RunningAsRoot()) GTEST_SKIP() << "acting as another local user needs root";
    TempRoot root;
    ASSERT_EQ(::chmod(root.Root().c_str(), 0755), 0);
    const std::string shared = root.Path("shared");
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

    const std::string planted = shared + "/export.csv";
    ASSERT_TRUE(zentrav::testing::AsUser([&] {
        WriteFile(planted, "planted\n");
        return ::chmod(planted.c_str(), 0666) == 0;
    }));
    const zentrav::Status refused = zentrav::WriteFileAtomically(planted, "csv\n");
    ASSERT_FALSE(refused.ok());
    // The exact error is the path, ": " and the ForeignFile text.
    EXPECT_EQ(refused.error(), planted + ": a file of another user; not written over it");
    EXPECT_EQ(ReadFile(planted), "planted\n");
    const StatOf after(planted);
    ASSERT_TRUE(after.ok);
    // The planted file still belongs to the other uid with mode 0666: refusing did not chown or
    // chmod it.
    EXPECT_EQ(after.st.st_uid, zentrav::testing::ThrowAwayUid);
    EXPECT_EQ(after.st.st_mode & 07777, 0666u);
    for (const auto& entry : fs::directory_iterator(shared))
        EXPECT_EQ(entry.path().string(), planted) << "a temp file was left behind";

    // Root's own files there: written, never left writable by others.
    struct OwnCase {
        const char* name;
        mode_t before;
        mode_t after;
    };
    // The rows show the mode rules: 0666 becomes 0644, and 02775 becomes 0755 (set-group-id and
    // group write dropped).
    const OwnCase own[] = {{"Readable", 0644, 0644},
                           {"Private", 0600, 0600},
                           {"GroupAndOthersWritable", 0666, 0644},
                           {"GroupWritableExecutable", 02775, 0755}};
    for (const OwnCase& c : own) {
        SCOPED_TRACE(c.name);
        const std::string path = shared + "/" + c.name + ".csv";
        WriteFile(path, "old\n");
        // The group is set to ThrowAwayGid so the check below can tell that the old file's group
        // was kept, not root's.
        ASSERT_EQ(::chown(path.c_str(), 0, zentrav::testing::ThrowAwayGid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        // The 0600 given here is not used for an existing own file: 0644 stays 0644, so the old
        // file's mode wins, minus the write bits for group and others.
        const zentrav::Status written = zentrav::WriteFileAtomically(path, "new\n", 0600);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(ReadFile(path), "new\n");
        const StatOf replaced(path);
        ASSERT_TRUE(replaced.ok);
        EXPECT_EQ(replaced.st.st_mode & 07777, c.after);
        EXPECT_EQ(replaced.st.st_uid, 0u);
        EXPECT_EQ(replaced.st.st_gid, zentrav::testing::ThrowAwayGid);
    }
}

}  // namespace
