/*
 * Exercises Installer against a fresh temporary root. Each test lays out program files with
 * WriteFile, then calls Install, RollBack or RecordVersions. It then checks the resulting file
 * contents, the .org backups, the execute bits and that no temp entry is left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TempRoot.h"
#include "updater/Installer.h"

namespace fs = std::filesystem;

namespace zentrav::updater {
namespace {

using zentrav::testing::ReadFile;
using zentrav::testing::TempRoot;
using zentrav::testing::WriteFile;

// True only when stat succeeds and all three execute bits (mask 0111) are set. For example, mode
// 0744 fails because group and other lack x.
bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

// Each test gets its own TempRoot. Console and Service give the two program paths under it that
// Install writes to and backs up.
class InstallerTest : public ::testing::Test {
protected:
    TempRoot m_root;
    std::string Console() const { return m_root.Path("./ZentravAS"); }
    std::string Service() const { return m_root.Path("./ZentravService"); }
};

TEST_F(InstallerTest, InstallKeepsPreviousProgramAndSetsRunBits) {
    WriteFile(Console(), "old console");
    // A stale backup already exists, so the test shows that Install replaces it with the current
    // program instead of keeping the older one.
    WriteFile(Console() + ".org", "older console");
    Installer installer(m_root.Root());
    ASSERT_TRUE(installer.Install(Program::Console, "new console").ok());
    EXPECT_EQ(ReadFile(Console()), "new console");
    EXPECT_EQ(ReadFile(Console() + ".org"), "old console");
    EXPECT_TRUE(Executable(Console()));
    EXPECT_FALSE(fs::exists(m_root.Path("temp")));
}

TEST_F(InstallerTest, FirstInstallNeedsNoPreviousProgram) {
    Installer installer(m_root.Root());
    ASSERT_TRUE(installer.Install(Program::Service, "service").ok());
    EXPECT_EQ(ReadFile(Service()), "service");
    EXPECT_FALSE(fs::exists(Service() + ".org"));
    // With no earlier program to restore, rolling back removes the newly installed file instead of
    // leaving it behind.
    installer.RollBack();
    EXPECT_FALSE(fs::exists(Service()));
}

TEST_F(InstallerTest, FailedStepLeavesProgramAndRollBackRestoresEarlierOnes) {
    WriteFile(Service(), "old service");
    // A directory in the console's place cannot be replaced.
    fs::create_directories(Console());
    WriteFile(Console() + "/keep", "x");

    Installer installer(m_root.Root());
    // The service step succeeds first, so RollBack has an earlier installed program to restore
    // after the console step fails.
    ASSERT_TRUE(installer.Install(Program::Service, "new service").ok());
    const Status failed = installer.Install(Program::Console, "new console");
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().empty());
    // The failed step leaves the directory where it was and still removes its temp entry.
    EXPECT_TRUE(fs::is_directory(Console()));
    EXPECT_FALSE(fs::exists(m_root.Path("temp")));

    installer.RollBack();
    EXPECT_EQ(ReadFile(Service()), "old service");
}

TEST_F(InstallerTest, RecordVersionsReplacesNowByLatest) {
    WriteFile(m_root.Path("./data/now.txt"), "old");
    WriteFile(m_root.Path("./data/latest.txt"), "new");
    Installer installer(m_root.Root());
    ASSERT_TRUE(installer.RecordVersions().ok());
    EXPECT_EQ(ReadFile(m_root.Path("./data/now.txt")), "new");
    EXPECT_FALSE(fs::exists(m_root.Path("./data/latest.txt")));
    // A second call finds no latest.txt to move and reports failure, and now.txt keeps the value
    // from the first call.
    EXPECT_FALSE(installer.RecordVersions().ok());
    EXPECT_EQ(ReadFile(m_root.Path("./data/now.txt")), "new");
}

}  // namespace
}  // namespace zentrav::updater
