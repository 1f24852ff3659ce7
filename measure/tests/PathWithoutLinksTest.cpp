// Opening paths without following links, on a real tree, both ways the
// library can resolve them: the kernel's (openat2) and component by
// component (the fallback for kernels and filters without openat2). Both
// must give the same answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "TempRoot.h"
#include "measure/PathWithoutLinks.h"

namespace fs = std::filesystem;
using zentrav::measure::OpenWithoutLinks;
using zentrav::measure::PathOutcome;
using zentrav::measure::PathResolution;

namespace {

// None covers both a missing descriptor and a failed fstat. Anything that is neither a directory
// nor a link counts as File.
enum class Kind { None, Directory, File, Link };

Kind KindOf(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return Kind::None;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return Kind::File;
}

// lstat does not follow a final link, so for a link's path this gives the link's own inode. It
// gives 0 when the path is missing.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Changes the process's working directory for its lifetime and restores the old one on
// destruction. fs::current_path throws if either change fails.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

TEST(PathWithoutLinks, NoLinkIsFollowedOnTheWay) {
    zentrav::testing::TempDir tree;
    const std::string t = tree.Path();
    fs::create_directories(t + "/real/data/sub");
    zentrav::testing::WriteFile(t + "/real/data/file", "x");
    // via is an absolute link to real. relative holds the link text data, so it resolves inside
    // real. dangling points at a name that is never made.
    fs::create_directory_symlink(t + "/real", t + "/via");
    fs::create_directory_symlink("data", t + "/real/relative");
    fs::create_symlink(t + "/gone", t + "/dangling");

    // A link only at the end opens as the link itself. Any link before the last component gives
    // LinkOnTheWay, including one reached through a trailing slash or one that lies above a
    // missing name. A file used as a directory gives Missing.
    struct Case {
        const char* name;
        std::string path;
        PathOutcome outcome;
        Kind kind;
        std::string sameAs;  // the object opened, by a path without links
    } cases[] = {
        {"directory", t + "/real/data", PathOutcome::Opened, Kind::Directory, t + "/real/data"},
        {"file", t + "/real/data/file", PathOutcome::Opened, Kind::File, t + "/real/data/file"},
        {"link at the end is opened as itself", t + "/via", PathOutcome::Opened, Kind::Link, t + "/via"},
        {"dangling link at the end", t + "/dangling", PathOutcome::Opened, Kind::Link, t + "/dangling"},
        {"link above", t + "/via/data", PathOutcome::LinkOnTheWay, Kind::None, ""},
        {"link two levels above", t + "/via/data/sub", PathOutcome::LinkOnTheWay, Kind::None, ""},
        {"relative link above", t + "/real/relative/sub", PathOutcome::LinkOnTheWay, Kind::None, ""},
        {"link with a final slash", t + "/via/", PathOutcome::LinkOnTheWay, Kind::None, ""},
        {"directory with a final slash", t + "/real/data/", PathOutcome::Opened, Kind::Directory,
         t + "/real/data"},
        {"doubled slashes", t + "//real///data", PathOutcome::Opened, Kind::Directory, t + "/real/data"},
        {"dot and dot-dot", t + "/real/./data/sub/..", PathOutcome::Opened, Kind::Directory,
         t + "/real/data"},
        {"file on the way", t + "/real/data/file/more", PathOutcome::Missing, Kind::None, ""},
        {"file with a final slash", t + "/real/data/file/", PathOutcome::Missing, Kind::None, ""},
        {"missing", t + "/real/missing", PathOutcome::Missing, Kind::None, ""},
        {"missing below a link", t + "/via/missing", PathOutcome::LinkOnTheWay, Kind::None, ""},
        {"empty", "", PathOutcome::Missing, Kind::None, ""},
        {"root", "/", PathOutcome::Opened, Kind::Directory, "/"},
    };
    // Both resolutions run the same table, and the trace suffix names which of them failed.
    for (const auto resolution : {PathResolution::Kernel, PathResolution::ComponentWise}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (resolution == PathResolution::Kernel ? " (kernel)" : " (component-wise)"));
            const auto opened = OpenWithoutLinks(c.path, resolution);
            EXPECT_EQ(opened.outcome, c.outcome);
            EXPECT_EQ(KindOf(opened.fd.get()), c.kind);
            // A descriptor is held exactly when the outcome is Opened.
            EXPECT_EQ(opened.fd.valid(), c.outcome == PathOutcome::Opened);
            // sameAs is set only for opened rows. Inodes are compared because the same object may
            // be reached by a path written differently, with doubled slashes or dot-dot.
            if (!c.sameAs.empty()) {
                struct stat st {};
                // A failed fstat ends the test instead of comparing a zeroed stat.
                ASSERT_EQ(fstat(opened.fd.get(), &st), 0);
                EXPECT_EQ(st.st_ino, InodeOf(c.sameAs));
            }
            // Every outcome other than Opened must carry a nonzero error code.
            if (c.outcome != PathOutcome::Opened) {
                EXPECT_NE(opened.error, 0);
            }
        }
    }
}

TEST(PathWithoutLinks, RelativePathsStartAtTheWorkingDirectory) {
    zentrav::testing::TempDir tree;
    fs::create_directories(tree.Path() + "/real/data");
    fs::create_directory_symlink(tree.Path() + "/real", tree.Path() + "/via");
    // Relative paths are resolved from the working directory, which this guard sets to the tree's
    // root until the test ends.
    const WorkingDirectory here(tree.Path());
    for (const auto resolution : {PathResolution::Kernel, PathResolution::ComponentWise}) {
        EXPECT_EQ(OpenWithoutLinks("real/data", resolution).outcome, PathOutcome::Opened);
        EXPECT_EQ(OpenWithoutLinks("via/data", resolution).outcome, PathOutcome::LinkOnTheWay);
        // A relative path whose only link is its last component still opens as the link itself.
        EXPECT_EQ(KindOf(OpenWithoutLinks("via", resolution).fd.get()), Kind::Link);
    }
}

}  // namespace
