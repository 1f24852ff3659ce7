// The built zentrav-samba-quota as smbd runs it, when the service cannot
// answer: it must still print a line Samba accepts, promptly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TempRoot.h"
#include "core/UniqueFd.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using zentrav::UniqueFd;

// status stays -1 when the program could not be spawned or did not exit normally. took runs from
// just before the spawn until waitpid returns.
struct Output {
    int status = -1;
    std::string text;
    std::chrono::milliseconds took{};
};

// Runs the program in directory with ZENTRAV_QUOTA_SOCKET=socket.
Output RunHook(const std::vector<std::string>& args, const std::string& directory,
               const std::string& socket) {
    std::string program = zentrav::testing::BinDir() + "/zentrav-samba-quota";
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The child gets only these two variables, so the test's own environment cannot steer it to
    // another socket.
    std::vector<std::string> env = {"ZENTRAV_QUOTA_SOCKET=" + socket, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both ends are close-on-exec, while dup2 gives the child a stdout copy without the flag. The
    // program therefore inherits only fd 1 of the pipe.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child starts in directory, so the "." argument the tests pass names that directory.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Output result;
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }
    // read reaches 0 only once every write end is closed. The parent closed its copy after
    // spawning, so EOF comes when the child exits.
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        result.text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A program killed by a signal reports -1 rather than a made-up exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Builds the file system's figures as a dfree line, "blocks available block-size\n", for
// comparison with the program's output.
std::string FileSystemLine(const std::string& directory) {
    struct statvfs figures {};
    if (::statvfs(directory.c_str(), &figures) != 0) return "statvfs failed";
    return std::to_string(figures.f_blocks) + " " + std::to_string(figures.f_bavail) + " " +
           std::to_string(figures.f_frsize) + "\n";
}

class SambaQuotaProgramTest : public ::testing::Test {
protected:
    zentrav::testing::TempDir m_dir;
};

// No socket file exists at this path, so every question to the service fails at once.
TEST_F(SambaQuotaProgramTest, WithoutTheServiceTheFileSystemAndNoQuota) {
    const std::string socket = m_dir.Path("absent.sock");
    const Output dfree = RunHook({"."}, m_dir.Path(), socket);
    EXPECT_EQ(dfree.status, 0);
    // Blocks may be taken by others between the two looks: compare the total.
    EXPECT_EQ(dfree.text.substr(0, dfree.text.find(' ')),
              FileSystemLine(m_dir.Path()).substr(0, FileSystemLine(m_dir.Path()).find(' ')));
    EXPECT_EQ(dfree.text.back(), '\n');

    // For each of types 1 to 4 the quota line must be seven zeros, meaning no quota.
    for (const char* type : {"1", "2", "3", "4"}) {
        const Output quota = RunHook({".", type, "1001"}, m_dir.Path(), socket);
        EXPECT_EQ(quota.status, 0) << type;
        EXPECT_EQ(quota.text, "0 0 0 0 0 0 0\n") << type;
    }
}

TEST_F(SambaQuotaProgramTest, AServiceThatNeverAnswersIsGivenUpWithinASecond) {
    // Accepts connections (the kernel does, from the backlog) and never reads.
    const std::string socket = m_dir.Path("stuck.sock");
    // Nothing ever calls accept or read. Connects still complete from the listen backlog, so the
    // program's request is taken and its reply never comes.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);

    const Output dfree = RunHook({"."}, m_dir.Path(), socket);
    EXPECT_EQ(dfree.status, 0);
    EXPECT_NE(dfree.text.find(' '), std::string::npos) << dfree.text;
    // 3 s leaves room over the program's 1000 ms service limit plus its start-up and statvfs.
    EXPECT_LT(dfree.took, 3s);
    const Output quota = RunHook({".", "2", "0"}, m_dir.Path(), socket);
    EXPECT_EQ(quota.text, "0 0 0 0 0 0 0\n");
    EXPECT_LT(quota.took, 3s);
}

TEST_F(SambaQuotaProgramTest, ArgumentsSmbdNeverPassesAreRefused) {
    // With no directory, or with a type but no id, the arguments fit neither hook, so the program
    // prints usage and exits 2.
    EXPECT_EQ(RunHook({}, m_dir.Path(), "/nonexistent").status, 2);
    EXPECT_EQ(RunHook({".", "2"}, m_dir.Path(), "/nonexistent").status, 2);
    // A query smbd could pass but this program does not know: no quota.
    EXPECT_EQ(RunHook({".", "9", "1"}, m_dir.Path(), "/nonexistent").text, "0 0 0 0 0 0 0\n");
}

}  // namespace
