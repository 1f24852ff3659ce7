// The RootDir refresh of ./data/license: only the value of that one line
// changes; every other byte stays, and a file without the key is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempRoot.h"
#include "console/SettingsFile.h"

using namespace zentrav::console;
using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

namespace {

struct RewriteCase {
    const char* name;
    std::string before;
    std::string after;  // empty: the file must not change
};

// Lets gtest print each case by its name instead of as raw bytes.
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RootDirRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RootDirRewrite, ChangesOnlyTheValueOfThatLine) {
    const TempRoot root;
    const std::string path = root.Path("data/license");
    WriteFile(path, GetParam().before);
    // The inode before the call. A file replaced by a new one gets a new inode, so an equal inode
    // shows the file was left in place.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const zentrav::Status status = RefreshRootDir(path, "/opt/new/");
    ASSERT_TRUE(status.ok()) << status.error();
    // An empty after means the text must come back unchanged.
    const std::string expected = GetParam().after.empty() ? GetParam().before : GetParam().after;
    EXPECT_EQ(ReadFile(path), expected);
    if (GetParam().after.empty()) {
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was rewritten although nothing changed";
    }
}

// Only the value of the RootDir line in [System] changes, in any letter case. "RootDir = /old/  "
// becomes "RootDir =/opt/new/": the text before the = is kept, the old value and its trailing
// spaces are replaced, and CR LF stays. A commented line, a key only in another section, or an
// equal value leaves the file untouched.
INSTANTIATE_TEST_SUITE_P(
    SettingsFile, RootDirRewrite,
    ::testing::Values(
        RewriteCase{"PlainLines", "[System]\nRootDir=/old/\nPort=4006\n",
                    "[System]\nRootDir=/opt/new/\nPort=4006\n"},
        RewriteCase{"CommentsOrderAndCrLfKept",
                    "; site settings\r\n[System]\r\nPort=14006\r\n; where we live\r\nRootDir = /old/  \r\n"
                    "ProtectionKey=Abcd\r\n",
                    "; site settings\r\n[System]\r\nPort=14006\r\n; where we live\r\nRootDir =/opt/new/\r\n"
                    "ProtectionKey=Abcd\r\n"},
        RewriteCase{"OtherSectionUntouched",
                    "[Other]\nRootDir=/keep/\n\n[System]\nRootDir=/old/\n[Later]\nRootDir=/keep-too/",
                    "[Other]\nRootDir=/keep/\n\n[System]\nRootDir=/opt/new/\n[Later]\nRootDir=/keep-too/"},
        RewriteCase{"KeyAndSectionInAnyCase", "[system]\nrootdir=/old/\n", "[system]\nrootdir=/opt/new/\n"},
        RewriteCase{"NoRootDirLeavesTheFile", "[System]\nPort=4006\n;RootDir=/commented/\n", ""},
        RewriteCase{"RootDirOnlyElsewhere", "[Other]\nRootDir=/x/\n[System]\nPort=1\n", ""},
        RewriteCase{"SameValueLeavesTheFile", "[System]\nRootDir=/opt/new/\n", ""}),
    [](const auto& info) { return info.param.name; });

// A missing file counts as success and is not created.
TEST(SettingsFile, MissingFileStaysMissing) {
    const TempRoot root;
    const std::string path = root.Path("data/absent-license");
    ASSERT_TRUE(RefreshRootDir(path, "/opt/new/").ok());
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
}

// Only the [System] section is searched, and spaces around the value are dropped. Text with no
// [System] section gives no value.
TEST(SettingsFile, ReadsValuesOfSystemOnly) {
    const std::string text = "[Other]\nLogViewer=wrong\n[System]\nLogViewer = gedit --new-window \nPort=1\n";
    EXPECT_EQ(SystemValue(text, "LogViewer").value_or("?"), "gedit --new-window");
    EXPECT_FALSE(SystemValue(text, "RootDir").has_value());
    EXPECT_FALSE(SystemValue("[Other]\nLogViewer=x\n", "LogViewer").has_value());
}

}  // namespace
