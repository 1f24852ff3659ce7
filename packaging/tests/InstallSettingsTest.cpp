// The install step that writes a new root's settings file and tables (the
// setup component of make install), run for real into a throw-away root
// while a watcher holds every open under data/ (fanotify permission events:
// the writer waits for our answer, so what we see is the file as it was
// when the writer opened it, with no race to lose). At each open a local
// user (nobody) tries to open the file too, as one watching data/ with
// inotify would, and keeps what it got until the install has ended.
// Needs root (fanotify, acting as another user); skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "AsUser.h"
#include "ChildProcess.h"
#include "TempRoot.h"
#include "core/UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zentrav::UniqueFd;
using zentrav::testing::ReadFile;

// A throw-away installation root that another local user may look into, as
// /opt/zentrav/ is.
class OpenRoot {
public:
    OpenRoot() {
        std::string pattern =
            (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
            "/zentrav-install-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_root = pattern + "/";
        ::chmod(pattern.c_str(), 0755);
        fs::create_directories(m_root + "bin");
        fs::create_directories(m_root + "data");
    }
    ~OpenRoot() {
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }
    OpenRoot(const OpenRoot&) = delete;
    OpenRoot& operator=(const OpenRoot&) = delete;
    [[nodiscard]] const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

// What one open by the install step showed.
struct SeenOpen {
    std::string path;
    mode_t mode = 0;
    bool nobodyOpened = false;  // nobody could open it at that moment
    std::string nobodyRead;     // what nobody read through it once the install had ended
};

// A local user's process that opens path at once, says whether it could,
// and on its cue reads the file through what it opened.
struct Onlooker {
    pid_t pid = -1;
    UniqueFd report;  // 'o' opened or 'd' denied, then (on cue) the bytes read
    UniqueFd cue;     // closed: read now
    std::size_t seen = 0;
};

Onlooker StartOnlooker(const std::string& path, uid_t uid, gid_t gid) {
    int reportPipe[2];
    int cuePipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) return {};
    if (::pipe2(cuePipe, O_CLOEXEC) != 0) {
        ::close(reportPipe[0]);
        ::close(reportPipe[1]);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Nothing of the test's but its own two pipe ends: an earlier
        // onlooker's cue must close when the test closes it.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != reportPipe[1] && fd != cuePipe[0]) ::close(fd);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const char said = fd >= 0 ? 'o' : 'd';
        if (::write(reportPipe[1], &said, 1) != 1) ::_exit(4);
        char byte = 0;
        while (::read(cuePipe[0], &byte, 1) > 0) {
        }
        char buffer[4096];
        for (off_t at = 0; fd >= 0;) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
            if (got <= 0) break;
            if (::write(reportPipe[1], buffer, static_cast<std::size_t>(got)) != got) break;
            at += got;
        }
        ::_exit(0);
    }
    ::close(reportPipe[1]);
    ::close(cuePipe[0]);
    Onlooker onlooker;
    onlooker.pid = child;
    onlooker.report = UniqueFd(reportPipe[0]);
    onlooker.cue = UniqueFd(cuePipe[1]);
    return onlooker;
}

std::string PathOf(int fd) {
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

class InstallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zentrav::testing::RunningAsRoot())
            GTEST_SKIP() << "watching opens and acting as nobody need root";
        ASSERT_FALSE(m_root.Root().empty());
        fs::copy_file(zentrav::testing::BinDir() + "/zentrav-demo-setup",
                      m_root.Root() + "bin/zentrav-init-data");
        if (const std::string why = Watch(); !why.empty()) GTEST_SKIP() << why;
        m_watch.reset();
        const passwd* nobody = ::getpwnam("nobody");
        m_uid = nobody != nullptr ? nobody->pw_uid : zentrav::testing::ThrowAwayUid;
        m_gid = nobody != nullptr ? nobody->pw_gid : zentrav::testing::ThrowAwayGid;
    }

    // Holds every open of a file under data/ until it is answered; the
    // reason it cannot, or empty.
    std::string Watch() {
        m_watch = UniqueFd(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
        if (!m_watch) return std::string("fanotify is not available here: ") + std::strerror(errno);
        if (::fanotify_mark(m_watch.get(), FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            (m_root.Root() + "data").c_str()) != 0)
            return std::string("cannot watch opens under data/ here: ") + std::strerror(errno);
        return {};
    }

    // Runs the setup component of the install into the root, answering every
    // open under data/ on the way; the install's exit status. The watch
    // ends with the install, so the test's own opens afterwards are not held.
    int InstallSetup() {
        if (const std::string why = Watch(); !why.empty()) {
            ADD_FAILURE() << why;
            return -1;
        }
        ::unsetenv("DESTDIR");
        const mode_t umaskBefore = ::umask(022);  // an administrator's usual umask
        zentrav::testing::PipedChild install = zentrav::testing::SpawnPiped(
            {CMAKE_PROGRAM, "--install", INSTALL_BUILD_DIR, "--prefix",
             m_root.Root().substr(0, m_root.Root().size() - 1), "--component", "setup"},
            true);
        ::umask(umaskBefore);
        if (install.pid < 0) return -1;
        ::close(install.in);
        install.in = -1;

        std::map<pid_t, std::size_t> onlookerOf;  // pid of an onlooker -> its open
        int held = -1;                            // the install's open, held until the onlooker has tried
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        int status = -1;
        bool ended = false;
        while (!ended || held >= 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the install did not end within 60 s";
                break;
            }
            std::vector<pollfd> fds = {{m_watch.get(), POLLIN, 0}, {install.out, POLLIN, 0}};
            if (held >= 0) fds.push_back({m_onlookers.back().report.get(), POLLIN, 0});
            (void)::poll(fds.data(), fds.size(), 100);
            if ((fds[0].revents & POLLIN) != 0) HandleOpens(onlookerOf, held);
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t got = ::read(install.out, buffer, sizeof buffer);
                if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
            }
            if (held >= 0 && (fds[2].revents & (POLLIN | POLLHUP)) != 0) {
                char said = 'd';
                if (::read(m_onlookers.back().report.get(), &said, 1) != 1) said = 'd';
                m_seen[onlookerOf[m_onlookers.back().pid]].nobodyOpened = said == 'o';
                Answer(held);
                held = -1;
            }
            if (!ended) {
                int raw = 0;
                if (::waitpid(install.pid, &raw, WNOHANG) == install.pid) {
                    ended = true;
                    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                }
            }
        }
        output += zentrav::testing::ReadUntilClosed(install.out, 5s);
        ::close(install.out);
        if (!ended) {
            ::kill(install.pid, SIGKILL);
            ::waitpid(install.pid, nullptr, 0);
        }
        m_output = output;
        // The install is over: the watch ends (an open still held is let
        // through) and every onlooker reads what it opened.
        m_watch.reset();
        for (Onlooker& onlooker : m_onlookers) {
            onlooker.cue.reset();
            const std::string read = zentrav::testing::ReadUntilClosed(onlooker.report.get(), 5s);
            ::waitpid(onlooker.pid, nullptr, 0);
            m_seen[onlookerOf[onlooker.pid]].nobodyRead = read;
        }
        m_onlookers.clear();
        return status;
    }

    void HandleOpens(std::map<pid_t, std::size_t>& onlookerOf, int& held) {
        alignas(fanotify_event_metadata) char buffer[8192];
        const ssize_t length = ::read(m_watch.get(), buffer, sizeof buffer);
        if (length <= 0) return;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) continue;
            struct stat st {};
            const bool regular = ::fstat(event->fd, &st) == 0 && S_ISREG(st.st_mode);
            if (onlookerOf.count(static_cast<pid_t>(event->pid)) != 0 || !regular || held >= 0) {
                Answer(event->fd);
                continue;
            }
            m_seen.push_back({PathOf(event->fd), st.st_mode & 07777, false, {}});
            m_onlookers.push_back(StartOnlooker(m_seen.back().path, m_uid, m_gid));
            if (m_onlookers.back().pid < 0) {
                ADD_FAILURE() << "cannot start a process as nobody";
                m_onlookers.pop_back();
                Answer(event->fd);
                continue;
            }
            onlookerOf[m_onlookers.back().pid] = m_seen.size() - 1;
            held = event->fd;
        }
    }

    void Answer(int eventFd) {
        const fanotify_response response{eventFd, FAN_ALLOW};
        (void)!::write(m_watch.get(), &response, sizeof response);
        ::close(eventFd);
    }

    OpenRoot m_root;
    UniqueFd m_watch;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::vector<SeenOpen> m_seen;
    std::vector<Onlooker> m_onlookers;
    std::string m_output;
};

TEST_F(InstallSettingsTest, NewSettingsFileAndTablesAreOwnerOnlyFromTheirFirstOpen) {
    ASSERT_EQ(InstallSetup(), 0) << m_output;

    const std::string license = m_root.Root() + "data/license";
    const std::string text = ReadFile(license);
    std::smatch key;
    ASSERT_TRUE(std::regex_search(text, key, std::regex("(^|\n)ProtectionKey=([0-9a-f]{48})\n"))) << text;
    EXPECT_NE(text.find("\nRootDir=" + m_root.Root() + "\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(license.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    bool sawLicense = false;
    for (const SeenOpen& open : m_seen) {
        SCOPED_TRACE(open.path);
        sawLicense = sawLicense || open.path.find("license") != std::string::npos;
        EXPECT_EQ(open.mode & 077, 0u) << "mode " << std::oct << open.mode << " when the install opened it";
        EXPECT_FALSE(open.nobodyOpened) << "nobody opened it then and read afterwards: " << open.nobodyRead;
        EXPECT_EQ(open.nobodyRead.find(key[2].str()), std::string::npos) << "nobody read the new key";
    }
    EXPECT_TRUE(sawLicense) << "the watcher saw no open of the settings file";
    for (const char* table : {"data/quota.csv", "data/msg.csv", "data/env.csv"}) {
        ASSERT_EQ(::stat((m_root.Root() + table).c_str(), &st), 0) << table;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << table;
    }

    // Installing again over the used root keeps its settings and its key.
    m_seen.clear();
    ASSERT_EQ(InstallSetup(), 0) << m_output;
    EXPECT_EQ(ReadFile(license), text);
}

}  // namespace
