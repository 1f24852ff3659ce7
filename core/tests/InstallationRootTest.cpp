/*
 * Tests how the installation root is derived from a program path, using fixed cases, and checks
 * that the running test program's root matches its own executable path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "core/InstallationRoot.h"

namespace {

// The cases cover nested "bin" directories, names that only contain "bin", a program at the top
// level, and relative paths, which can give an empty root.
TEST(InstallationRootTest, FromProgramPath) {
    struct Case {
        const char* program;
        const char* root;
    };
    const std::vector<Case> cases = {
        {"/opt/quota/bin/ZentravService", "/opt/quota/"},
        {"/opt/quota/ZentravAS", "/opt/quota/"},
        {"/usr/local/bin/zentrav/bin/dalvek", "/usr/local/zentrav/"},
        {"/opt/cabin/bin/Pelnor", "/opt/cabin/"},  // "cabin/" is not a "bin/" component
        {"/opt/q/binaries/bin/x", "/opt/q/binaries/"},
        {"/bin/x", "/"},
        {"bin/x", ""},
        {"x", ""},
        {"/opt/q/bin", "/opt/q/"},  // "bin" is the program's own name here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(zentrav::InstallationRootFromProgram(c.program), c.root);
    }
}

// readlink does not add a terminator, so its returned length builds the string; one byte of the
// buffer is kept back. The root must always end with a slash.
TEST(InstallationRootTest, RunningProgram) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string root = zentrav::InstallationRoot();
    EXPECT_EQ(root, zentrav::InstallationRootFromProgram(std::string(self, static_cast<std::size_t>(n))));
    EXPECT_EQ(root.back(), '/');
}

}  // namespace
