// The Disk quotas page in a real cockpit-ws and a real Chromium, driven by
// cockpit_page.py (Selenium): it needs root for throw-away accounts, the
// login through PAM and a network namespace of its own, and skips with its
// reason where cockpit-ws, Chromium or Selenium are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "TempRoot.h"

extern char** environ;

namespace zentrav {
namespace {

constexpr int Skipped = 77;

TEST(CockpitPageTest, AdministratorChangesAndLimitedSessionCannot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: accounts, PAM login, network namespace";
    testing::TempDir out;
    const std::string script = testing::SourceDir() + "/cockpit/tests/cockpit_page.py";
    const std::string log = out.Path("page.log");
    std::vector<std::string> args = {"/usr/bin/python3", script, testing::BinDir(),
                                     testing::SourceDir() + "/cockpit"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) GTEST_SKIP() << "/usr/bin/python3 cannot start";
    // The script bounds itself (600 s) and cleans up whatever happens.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string output = testing::ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    if (WEXITSTATUS(status) == Skipped) GTEST_SKIP() << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
}  // namespace zentrav
