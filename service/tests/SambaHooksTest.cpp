// Samba's quota and free-space hooks against a real smbd: the service (its
// runtime, with the check cycle and the quota socket, ticked by the test so a
// check runs when the test says) monitors a directory that smbd shares; smbd
// runs zentrav-samba-quota as its `dfree command` and `get quota command`.
// smbd listens on 445 inside a network namespace of the test's own, with
// its own smb.conf and state under a temporary directory and a throw-away
// account; nothing of the host's Samba is used or changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "TempDir.h"
#include "TempRoot.h"
#include "check/CheckCycle.h"
#include "core/QuotaEntry.h"
#include "frame/ServiceRuntime.h"

extern char** environ;

namespace zentrav::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used as the Samba password of both the throw-away account and root, and in the `user%password`
// strings smbclient and smbcquotas are given.
constexpr const char* Password = "Zq-test-4711";
// Bounds how long RunProgram reads a child's output, so a hung Samba tool cannot stall the test
// for good.
constexpr auto CommandLimit = 30s;

// Only these four fixed directories are checked, not PATH, so a program installed elsewhere counts
// as missing and the test is skipped.
bool Installed(const std::string& program) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs args to its end (bounded); its exit status and output (stderr included).
struct Ran {
    // Stays -1 when the spawn fails, since RunProgram then returns a default Ran.
    int status = -1;
    std::string output;
};
// The whole input is written first and stdin is then closed, so a tool that reads its answers from
// stdin (smbpasswd -s) sees end of input. Output is read until the child closes it or CommandLimit
// passes, and FinishChild then gets 5 s to report the status.
Ran RunProgram(const std::vector<std::string>& args, const std::string& input = {}) {
    testing::PipedChild child = testing::SpawnPiped(args, true);
    if (child.pid < 0) return {};
    // A short or failed write is not retried; the child then simply sees less input.
    if (!input.empty()) (void)!::write(child.in, input.data(), input.size());
    ::close(child.in);
    child.in = -1;
    Ran ran;
    ran.output = testing::ReadUntilClosed(child.out, CommandLimit);
    ran.status = testing::FinishChild(child, 5s);
    return ran;
}

// A local account for the test only, removed with the object.
class ThrowAwayAccount {
public:
    // The name carries the test's pid, so runs in different processes use different accounts. The
    // account has no home (-M), no group of its own (-N) and a nologin shell.
    ThrowAwayAccount() : m_name("zsq" + std::to_string(::getpid())) {
        const Ran added =
            RunProgram({"useradd", "-M", "-N", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", m_name});
        // m_created stays false here, so the destructor runs no userdel; the test asserts on
        // Failure and prints the useradd output.
        if (added.status != 0) {
            m_failure = "useradd: " + added.output;
            return;
        }
        m_created = true;
        // If the lookup fails, m_uid stays 0, and the test's check that the uid is not 0 stops it
        // before the share would be chowned to root.
        if (const passwd* account = ::getpwnam(m_name.c_str())) m_uid = account->pw_uid;
    }
    ~ThrowAwayAccount() {
        if (m_created) (void)RunProgram({"userdel", m_name});
    }
    ThrowAwayAccount(const ThrowAwayAccount&) = delete;
    ThrowAwayAccount& operator=(const ThrowAwayAccount&) = delete;

    [[nodiscard]] const std::string& Name() const { return m_name; }
    [[nodiscard]] uid_t Uid() const { return m_uid; }
    [[nodiscard]] const std::string& Failure() const { return m_failure; }

private:
    std::string m_name;
    uid_t m_uid = 0;
    bool m_created = false;
    std::string m_failure;
};

// smbd in the foreground in a process group of its own (it forks one child
// per connection), stopped with the group.
class Smbd {
public:
    // env owns the strings that envp points into, so it must outlive the posix_spawnp call below.
    // ZENTRAV_QUOTA_SOCKET is added to the environment smbd starts with, naming the service's
    // quota socket.
    Smbd(const std::string& config, const std::string& log, const std::string& quotaSocket)
        : m_config(config) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back("ZENTRAV_QUOTA_SOCKET=" + quotaSocket);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // -F keeps smbd in the foreground, so m_pid stays the daemon itself. --no-process-group
        // keeps the group made by the spawn attributes. Debug output at level 1 goes to stdout,
        // which is the log file.
        std::vector<std::string> args = {"smbd",           "-s", config, "-F", "--no-process-group",
                                         "--debug-stdout", "-d", "1"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // stderr is duplicated from the log file on descriptor 1, so both streams land where the
        // test prints them when port 445 never opens.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A process group id of 0 makes the child lead a new group whose id is its pid, so
        // kill(-m_pid) reaches smbd and every connection child it forks.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // The spawn failing leaves m_pid at -1: Started is then false and the destructor does
        // nothing.
        if (::posix_spawnp(&m_pid, "smbd", &actions, &attributes, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGTERM goes to the whole group, and the leader is then polled every 20 ms for up to 10 s.
    // After that comes SIGKILL and a blocking wait.
    ~Smbd() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        // waitpid with WNOHANG returns 0 while the child still runs. A reaped pid or -1 ends the
        // loop.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(-m_pid, SIGKILL);
                (void)::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Connection children left behind end with the group.
        ::kill(-m_pid, SIGKILL);
        // samba-dcerpcd and its workers (smbcquotas looks the user up over
        // RPC) start a session of their own: found by our smb.conf's path.
        for (int round = 0; round < 100; ++round) {
            // Up to 100 rounds of 50 ms, about 5 s. The first 50 rounds send SIGTERM and the rest
            // SIGKILL; it stops as soon as no process carries our smb.conf path.
            const std::vector<pid_t> helpers = ProcessesWith("--configfile=" + m_config);
            if (helpers.empty()) break;
            for (const pid_t pid : helpers) ::kill(pid, round < 50 ? SIGTERM : SIGKILL);
            std::this_thread::sleep_for(50ms);
        }
    }
    Smbd(const Smbd&) = delete;
    Smbd& operator=(const Smbd&) = delete;

    [[nodiscard]] bool Started() const { return m_pid > 0; }
    // An exited child is reaped here; later calls get -1 from waitpid, so Running stays false.
    [[nodiscard]] bool Running() const {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    // Numeric /proc entries are processes. Their cmdline holds the arguments separated by NUL, and
    // a process matches when any one whole argument equals the given one. A process that ends
    // during the scan reads as empty and is skipped.
    static std::vector<pid_t> ProcessesWith(const std::string& argument) {
        std::vector<pid_t> found;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::string word;
            while (std::getline(in, word, '\0'))
                if (word == argument) found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }

    std::string m_config;
    pid_t m_pid = -1;
};

// Each block is 1 MiB, so 10 gives 10485760 bytes; an existing file is truncated first.
void WriteMegabytes(const std::string& path, int megabytes) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, 'z');
    for (int i = 0; i < megabytes; ++i) out << block;
}

// -1 in every field means the du line was not found.
struct DiskFree {
    long long blocks = -1, blockSize = -1, available = -1;
};

// "  102400 blocks of size 1024. 92160 blocks available" of smbclient's du.
DiskFree ParseDu(const std::string& output) {
    // For the example above, the captures are 102400, 1024 and 92160: 100 MiB in total, 90 MiB
    // free.
    static const std::regex line(R"((\d+) blocks of size (\d+)\. (\d+) blocks available)");
    std::smatch m;
    if (!std::regex_search(output, m, line)) return {};
    return {std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
}

TEST(SambaHooksTest, TheShareShowsTheEntrysQuotaFromTheLatestCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: smbd, an account and a network namespace";
    for (const char* program : {"smbd", "smbclient", "smbcquotas", "smbpasswd", "useradd", "userdel"})
        if (!Installed(program))
            GTEST_SKIP() << program << " is not installed (Debian packages samba, smbclient)";
    const std::string helper = testing::BinDir() + "/zentrav-samba-quota";
    if (::access(helper.c_str(), X_OK) != 0) GTEST_SKIP() << helper << " is not built";

    // The namespace gives the test a port 445 of its own, apart from any Samba on the host.
    testing::PrivateNetwork network;
    if (!network.ok()) GTEST_SKIP() << network.failure();
    ThrowAwayAccount account;
    ASSERT_TRUE(account.Failure().empty()) << account.Failure();
    ASSERT_NE(account.Uid(), 0U);

    // Everything smbd and the hooks touch, readable by the connected user
    // where it must be: the share, the helper's copy and the quota socket.
    testing::TempDir dir;
    const std::string share = dir.Path("share");
    fs::create_directories(share);
    // The account owns the share so it can write there over SMB; a gid of -1 leaves the group
    // unchanged.
    ASSERT_EQ(::chown(share.c_str(), account.Uid(), static_cast<gid_t>(-1)), 0);
    const std::string hook = dir.Path("zentrav-samba-quota");
    // The hook is copied with mode 0755 so smbd can run it from the temporary directory.
    fs::copy_file(helper, hook);
    fs::permissions(hook, fs::perms(0755));
    const std::string samba = dir.Path("samba");
    for (const char* sub : {"private", "lock", "state", "cache", "log"})
        fs::create_directories(samba + "/" + sub);
    const std::string config = samba + "/smb.conf";
    // The quota hook is global and the free-space hook belongs to the share. Every state, lock,
    // cache and password path lies under the temporary samba directory.
    testing::WriteFile(config,
                       "[global]\n"
                       "  server role = standalone server\n"
                       "  smb ports = 445\n"
                       "  interfaces = lo\n"
                       "  bind interfaces only = yes\n"
                       "  disable netbios = yes\n"
                       "  load printers = no\n"
                       "  printcap name = /dev/null\n"
                       "  private dir = " +
                           samba +
                           "/private\n"
                           "  lock directory = " +
                           samba +
                           "/lock\n"
                           "  state directory = " +
                           samba +
                           "/state\n"
                           "  cache directory = " +
                           samba +
                           "/cache\n"
                           "  pid directory = " +
                           samba +
                           "/lock\n"
                           "  ncalrpc dir = " +
                           samba +
                           "/lock/ncalrpc\n"
                           "  log file = " +
                           samba +
                           "/log/log.%m\n"
                           "  passdb backend = tdbsam:" +
                           samba +
                           "/private/passdb.tdb\n"
                           "  get quota command = " +
                           hook +
                           "\n"
                           "[share]\n"
                           "  path = " +
                           share +
                           "\n"
                           "  read only = no\n"
                           "  dfree command = " +
                           hook + "\n");
    // smbpasswd -s reads the new password and its confirmation as two lines of stdin.
    const std::string passwords = std::string(Password) + "\n" + Password + "\n";
    // root needs an entry too, because smbcquotas below connects as root.
    for (const std::string& user : {account.Name(), std::string("root")}) {
        const Ran added = RunProgram({"smbpasswd", "-c", config, "-s", "-a", user}, passwords);
        ASSERT_EQ(added.status, 0) << added.output;
    }

    // The service, monitoring the share for the account: 100 MB, warning at 80.
    testing::TempRoot root;
    const std::string socket = dir.Path("quota.sock");
    // The socket path written here is the one Smbd hands to the hook through the environment.
    root.WriteLicense("QuotaSocket=" + socket + "\nMeasurement=walk\n");
    ServiceRuntimeOptions options;
    options.programPath = root.Path("bin/ZentravService");
    // Each RunTick runs one CheckCycle, so a check happens only where the test calls RunTick.
    options.passes = [](ServiceContext& ctx) -> std::unique_ptr<TickPasses> {
        return std::make_unique<CheckCycle>(ctx);
    };
    ServiceRuntime service(options);
    ASSERT_TRUE(service.Start()) << service.StartError();
    {
        // The runtime has already started, so the quota table is changed only under its lock.
        std::lock_guard lock(service.Context().tableLock);
        QuotaEntry entry;
        entry.userName = account.Name();
        entry.path = share;
        // With unit "1", these texts must come out as the 100 << 20 maximum and 80 << 20 warning
        // that smbcquotas is expected to show.
        entry.maximum.text = "100";
        entry.warningSize.text = "80";
        entry.currentSize.text = "0";
        entry.unit.text = "1";
        entry.restrictWrites.text = "0";
        entry.warned.text = "0";
        entry.over.text = "0";
        entry.ownerBased.text = "0";
        entry.messageSet.text = "0";
        AppendQuotaRow(service.Context().quota, entry);
    }
    // The 10 MB are written before the first tick, so that check records them before smbd ever
    // asks.
    WriteMegabytes(share + "/first.bin", 10);
    service.RunTick();

    Smbd smbd(config, samba + "/log/smbd.out", socket);
    ASSERT_TRUE(smbd.Started());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waiting ends when the port accepts, when smbd exits, or after 30 s; the assert below shows
    // smbd's log if the port never opened.
    while (!testing::PortAccepts(445) && smbd.Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(testing::PortAccepts(445)) << testing::ReadFile(samba + "/log/smbd.out");

    const std::string user = account.Name() + "%" + Password;
    const auto du = [&] {
        // One smbclient run per call, so each du is a fresh connection that runs the dfree hook
        // again.
        const Ran ran = RunProgram({"smbclient", "//127.0.0.1/share", "-s", config, "-U", user, "-c", "du"});
        EXPECT_EQ(ran.status, 0) << ran.output;
        const DiskFree free = ParseDu(ran.output);
        EXPECT_EQ(free.blockSize, 1024) << ran.output;
        return free;
    };

    // Total = the maximum, free = maximum - usage, in blocks of 1024 bytes.
    const DiskFree first = du();
    // 100 * 1024 = 102400 blocks of 1024 bytes, the 100 MB maximum. 90 * 1024 = 92160 remain after
    // the 10 MB measured by the check.
    EXPECT_EQ(first.blocks, 100 * 1024);
    EXPECT_EQ(first.available, 90 * 1024);

    // The figures are those of the latest check: the growth shows after it.
    WriteMegabytes(share + "/second.bin", 5);
    // 15 MB are on disk now, but no tick has run, so the free figure must still be 92160.
    EXPECT_EQ(du().available, 90 * 1024) << "figures changed without a check";
    service.RunTick();
    const DiskFree grown = du();
    EXPECT_EQ(grown.blocks, 100 * 1024);
    // 85 * 1024 = 87040 blocks: 100 MB minus the 15 MB measured by the second tick.
    EXPECT_EQ(grown.available, 85 * 1024) << "free space did not fall by the 5 MB written";

    // smbcquotas asks as an administrator (the quota file of a share is
    // theirs only); it shows usage / warning / maximum in bytes.
    const Ran quotas = RunProgram({"smbcquotas", "-s", config, "-U", std::string("root%") + Password, "-u",
                                   account.Name(), "//127.0.0.1/share"});
    EXPECT_EQ(quotas.status, 0) << quotas.output;
    static const std::regex figures(R"(:\s*(\d+)/\s*(\d+)/\s*(\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(quotas.output, m, figures)) << quotas.output;
    // Usage 15 << 20 = 15728640, warning 80 << 20 = 83886080, maximum 100 << 20 = 104857600 bytes.
    EXPECT_EQ(m[1].str(), std::to_string(15LL << 20)) << quotas.output;
    EXPECT_EQ(m[2].str(), std::to_string(80LL << 20)) << quotas.output;
    EXPECT_EQ(m[3].str(), std::to_string(100LL << 20)) << quotas.output;
    EXPECT_NE(quotas.output.find(account.Name()), std::string::npos) << quotas.output;

    // Without the service the share shows the file system's own figures.
    service.Stop();
    const DiskFree without = du();
    struct statvfs fileSystem {};
    ASSERT_EQ(::statvfs(share.c_str(), &fileSystem), 0);
    // Only the total is compared, because free space on the host's file system can change between
    // the two reads.
    EXPECT_EQ(without.blocks * 1024, static_cast<long long>(fileSystem.f_blocks * fileSystem.f_frsize));
}

}  // namespace
}  // namespace zentrav::service
