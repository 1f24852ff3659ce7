/*
 * Tests how the service's pid file is judged. PidOfPidFileText parses the file's text.
 * JudgePidFile combines that text with whether the file's lock is held, the facts read for the
 * pid, the expected program path and the caller's uid to produce a ServiceLookup.
 * FindRunningService does the same against a real file. The live test forks a LockHolder child
 * that writes the file and holds an flock on it, so the lookup can be checked while the lock is
 * held and again after the child is killed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "TempRoot.h"
#include "core/RunningService.h"

namespace zentrav {
namespace {

using namespace std::chrono_literals;

// The executable path that JudgePidFile treats as the service's program.
constexpr const char* Program = "/opt/zentrav/bin/ZentravService";
constexpr uid_t Root = 0;
constexpr uid_t Nobody = 65534;

// Builds facts for a live process: alive, program path and uid, in that order.
ProcessFacts Running(std::string program, uid_t uid) { return {true, std::move(program), uid}; }

TEST(RunningServiceTest, ThePidFileTextNamesAPid) {
    const struct {
        const char* name;
        std::string text;
        std::optional<pid_t> pid;
    } cases[] = {
        {"written by the service", "4321\nZentravService\nStart Time 2026/01/01 00:00:00\n", 4321},
        {"empty: a start cut off", "", 0},
        {"no name line", "4321\n", std::nullopt},
        {"another program's", "4321\nsshd\n", std::nullopt},
        {"not a number", "43x1\nZentravService\n", std::nullopt},
        {"blank pid", "\nZentravService\n", std::nullopt},
        {"too long to be a pid", "1234567890\nZentravService\n", std::nullopt},
        {"some other file", "root:x:0:0:root:/root:/bin/bash\n", std::nullopt},
    };
    // Valid text is a pid line followed by a line holding the service program's name. Empty text
    // gives 0 rather than no value. Any other text, including a ten-digit number, gives nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PidOfPidFileText(c.text), c.pid);
    }
}

TEST(RunningServiceTest, OnlyALockedFileNamingTheProgramRunAsRootIsTheService) {
    const std::string pidFile = "4321\nZentravService\nStart Time 2026/01/01 00:00:00\n";
    const std::string deleted = std::string(Program) + " (deleted)";
    const struct {
        const char* name;
        std::string text;
        bool locked;
        ProcessFacts process;
        uid_t ownUid;
        ServiceFinding finding;
        const char* detail;
    } cases[] = {
        {"the service", pidFile, true, Running(Program, Root), Root, ServiceFinding::Service,
         "pid 4321, /opt/zentrav/bin/ZentravService"},
        {"the service whose program an upgrade replaced", pidFile, true, Running(deleted, Root), Root,
         ServiceFinding::Service, "pid 4321, /opt/zentrav/bin/ZentravService (deleted)"},
        {"stale: nobody holds the lock, whatever runs under the pid", pidFile, false, Running(Program, Root),
         Root, ServiceFinding::Unlocked, "pid 4321, lock not held"},
        {"a user's process named like the service", pidFile, true, Running("/tmp/x/ZentravService", Nobody),
         Root, ServiceFinding::OtherProgram,
         "pid 4321 runs /tmp/x/ZentravService as uid 65534, not /opt/zentrav/bin/ZentravService"},
        {"the service program run by a user", pidFile, true, Running(Program, Nobody), Root,
         ServiceFinding::OtherUser, "pid 4321 runs /opt/zentrav/bin/ZentravService as uid 65534"},
        {"the asking user's own service (a test run without root)", pidFile, true, Running(Program, 1000),
         1000, ServiceFinding::Service, "pid 4321, /opt/zentrav/bin/ZentravService"},
        {"another installation's program", pidFile, true, Running("/srv/other/bin/ZentravService", Root),
         Root, ServiceFinding::OtherProgram,
         "pid 4321 runs /srv/other/bin/ZentravService as uid 0, not /opt/zentrav/bin/ZentravService"},
        {"a program whose name only starts with the service's", pidFile, true,
         Running(std::string(Program) + "2", Root), Root, ServiceFinding::OtherProgram,
         "pid 4321 runs /opt/zentrav/bin/ZentravService2 as uid 0, not /opt/zentrav/bin/ZentravService"},
        {"an unreadable program", pidFile, true, Running("", Root), Root, ServiceFinding::OtherProgram,
         "pid 4321 runs an unreadable program as uid 0, not /opt/zentrav/bin/ZentravService"},
        {"the process has ended", pidFile, true, ProcessFacts{}, Root, ServiceFinding::ProcessGone,
         "pid 4321, process gone"},
        {"locked but empty", "", true, ProcessFacts{}, Root, ServiceFinding::NoPid, "no pid written"},
        {"unlocked and empty", "", false, ProcessFacts{}, Root, ServiceFinding::Unlocked,
         "no pid written, lock not held"},
        {"not a pid file, locked or not", "important data\n", true, Running(Program, Root), Root,
         ServiceFinding::NotAPidFile, "not a ZentravService pid file"},
    };
    // The cases fix the order of checks. Text that does not name the program is NotAPidFile even
    // when locked. Next, an unheld lock is Unlocked whatever runs under the pid. After that come
    // an empty pid, a gone process, and a program path that is neither exactly Program nor Program
    // followed by " (deleted)". Last is a uid that is neither root nor the caller's own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceLookup found = JudgePidFile(c.text, c.locked, c.process, Program, c.ownUid);
        EXPECT_EQ(found.finding, c.finding);
        EXPECT_EQ(found.detail, c.detail);
        EXPECT_EQ(found.Running(), c.finding == ServiceFinding::Service);
        // NotAPidFile reports pid 0. Every other case's text parses, empty text as 0, so value()
        // always has a value here.
        EXPECT_EQ(found.pid, c.finding == ServiceFinding::NotAPidFile ? 0 : PidOfPidFileText(c.text).value());
    }
}

// A child of this test that writes its pid to the file and holds the file's
// lock until it is killed; it runs this test's own program.
class LockHolder {
public:
    // The pipe makes the constructor wait until the child has locked the file and written its pid.
    // Without it, the lookup could run before the file exists.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // On any failure the child exits, so the parent's read gets end-of-file and Ready() is
            // false.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            const std::string text = std::to_string(::getpid()) + "\nZentravService\n";
            if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent's write end is closed before this read, so a child that exits early yields
        // end-of-file instead of blocking forever.
        m_ready = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { End(); }
    [[nodiscard]] bool Ready() const { return m_ready; }
    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // SIGKILL ends the child and waitpid reaps it, which releases its flock. Setting m_pid to -1
    // turns the destructor's later call into a no-op.
    void End() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Resolves this test's own executable, which the forked child also runs. Returns empty if readlink
// fails.
std::string OwnProgram() {
    char target[4096];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

TEST(RunningServiceTest, FindsTheProcessHoldingTheLockAndNothingOnceItIsKilled) {
    testing::TempRoot root;
    const std::string path = root.PidFile();
    // Before any child runs there is no file, so the result is NoPidFile.
    EXPECT_EQ(FindRunningService(path, OwnProgram()).finding, ServiceFinding::NoPidFile);

    LockHolder holder(path);
    ASSERT_TRUE(holder.Ready());
    const ServiceLookup found = FindRunningService(path, OwnProgram());
    EXPECT_EQ(found.finding, ServiceFinding::Service) << found.detail;
    EXPECT_EQ(found.pid, holder.Pid());
    // The same locked file judged against a different expected program gives OtherProgram.
    EXPECT_EQ(FindRunningService(path, "/usr/sbin/other").finding, ServiceFinding::OtherProgram);
    // The probe left the lock where it was.
    EXPECT_EQ(FindRunningService(path, OwnProgram()).finding, ServiceFinding::Service);

    // Killed: the file stays behind, its lock with the process.
    const pid_t killed = holder.Pid();
    holder.End();
    const ServiceLookup stale = FindRunningService(path, OwnProgram());
    EXPECT_EQ(stale.finding, ServiceFinding::Unlocked);
    EXPECT_EQ(stale.pid, killed);
    // ... and the probe took no lock that stays.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A non-blocking exclusive lock succeeds, so no lookup kept the file locked.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(RunningServiceTest, ProcessFactsOfALiveAndAnEndedProcess) {
    const ProcessFacts self = ReadProcessFacts("/proc", ::getpid());
    EXPECT_TRUE(self.alive);
    EXPECT_EQ(self.program, OwnProgram());
    EXPECT_EQ(self.uid, ::getuid());

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // A zombie until reaped: ended, though /proc still lists it.
    for (int i = 0; i < 500 && ReadProcessFacts("/proc", child).alive; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(ReadProcessFacts("/proc", child).alive);
    ::waitpid(child, nullptr, 0);
    // Once reaped, the child still reads as not alive.
    EXPECT_FALSE(ReadProcessFacts("/proc", child).alive);
}

}  // namespace
}  // namespace zentrav
