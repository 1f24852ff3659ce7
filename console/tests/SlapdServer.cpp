/*
 * Test helpers that run a throwaway LDAP server and two kinds of loopback TCP endpoints.
 * SlapdServer writes a config and an LDIF into a fresh temporary directory, loads the LDIF with
 * slapadd, then starts slapd on a free loopback port, trying up to three ports until one accepts
 * connections. Its destructor stops the process and removes the directory. SilentListener binds
 * and listens, but nothing here ever accepts a connection, while RefusingPort binds without
 * listening. Where setpriv exists, each spawned process is tied to the test process's life through
 * a parent-death signal.
 */
#include "SlapdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TempRoot.h"

extern char** environ;

namespace zentrav::console::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The setpriv prefix sends the child SIGTERM when the test process dies. args points into argv's
// strings, which live until this function returns. posix_spawn does not search PATH, so each
// program needs a full path.
pid_t Spawn(std::vector<std::string> argv) {
    if (fs::exists("/usr/bin/setpriv"))
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// SIGTERM, then SIGKILL after two seconds.
void Stop(pid_t pid) {
    // A pid of 0 or less means nothing was started.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        // Polls up to 2 s at 10 ms steps and reaps the child once it has exited.
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The exit status of a short program, or -1 (killed after 30 s).
int RunToEnd(std::vector<std::string> argv) {
    const pid_t pid = Spawn(std::move(argv));
    const auto end = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A program that died by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Ended(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT checks for an exit without reaping the child, so a later Stop can still waitpid it.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed whether or not connect succeeded.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A TCP socket bound to 127.0.0.1 on a port of the kernel's choice.
int BoundSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a port, and getsockname reads back the one it chose.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    port = ntohs(address.sin_port);
    return fd;
}

// A base entry, an organizational unit and three inetOrgPerson entries. The :: lines hold base64
// values.
constexpr const char* kDirectory =
    "dn: dc=example,dc=jp\n"
    "objectClass: dcObject\n"
    "objectClass: organization\n"
    "o: Example\n"
    "dc: example\n"
    "\n"
    "dn: ou=people,dc=example,dc=jp\n"
    "objectClass: organizationalUnit\n"
    "ou: people\n"
    "\n"
    "dn: uid=yamada,ou=people,dc=example,dc=jp\n"
    "objectClass: inetOrgPerson\n"
    "displayName:: 5bGx55SwIOWkqumDjg==\n"  // "山田 太郎"
    "cn: Taro Yamada\n"
    "sn: Yamada\n"
    "uid: yamada\n"
    "\n"
    "dn: uid=suzuki,ou=people,dc=example,dc=jp\n"
    "objectClass: inetOrgPerson\n"
    "displayName: Hanako Suzuki\n"
    "cn: Hanako Suzuki\n"
    "sn: Suzuki\n"
    "uid: suzuki\n"
    "\n"
    "dn: uid=emoji,ou=people,dc=example,dc=jp\n"
    "objectClass: inetOrgPerson\n"
    "displayName:: U21pbGUg8J+YgA==\n"  // "Smile 😀"
    "cn: Emoji User\n"
    "sn: User\n"
    "uid: emoji\n";

}  // namespace

SlapdServer::SlapdServer() {
    std::string pattern = (fs::temp_directory_path() / "zentrav-slapd-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    fs::create_directory(m_dir + "/db");
    const std::string config = m_dir + "/slapd.conf";
    zentrav::testing::WriteFile(config,
                                "include /etc/ldap/schema/core.schema\n"
                                "include /etc/ldap/schema/cosine.schema\n"
                                "include /etc/ldap/schema/inetorgperson.schema\n"
                                "pidfile " +
                                    m_dir +
                                    "/slapd.pid\n"
                                    "modulepath /usr/lib/ldap\n"
                                    "moduleload back_mdb\n"
                                    "database mdb\n"
                                    "suffix \"dc=example,dc=jp\"\n"
                                    "rootdn \"cn=admin,dc=example,dc=jp\"\n"
                                    "directory " +
                                    m_dir +
                                    "/db\n"
                                    "maxsize 10485760\n"
                                    "access to * by * read\n");
    zentrav::testing::WriteFile(m_dir + "/directory.ldif", kDirectory);
    // slapadd -q loads the LDIF into the mdb directory before slapd starts. The constructor
    // removes the temporary directory itself before throwing, because the destructor does not run
    // when a constructor throws.
    if (RunToEnd({"/usr/sbin/slapadd", "-q", "-f", config, "-l", m_dir + "/directory.ldif"}) != 0) {
        fs::remove_all(m_dir);
        throw std::runtime_error("slapadd failed");
    }
    // A port free a moment ago may be taken meanwhile: a few tries.
    for (int attempt = 0; attempt < 3 && m_pid < 0; ++attempt) {
        m_port = zentrav::testing::FreePort();
        const pid_t pid = Spawn({kSlapdProgram, "-d", "0", "-h",
                                 "ldap://127.0.0.1:" + std::to_string(m_port) + "/", "-f", config});
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Waits up to 10 s until the process exits or the port accepts a connection. Ended does
        // not reap, so Stop can still collect the child.
        while (std::chrono::steady_clock::now() < end && !Ended(pid) && !Accepts(m_port))
            std::this_thread::sleep_for(20ms);
        // Checked again because the wait can also end by timing out.
        if (!Ended(pid) && Accepts(m_port))
            m_pid = pid;
        else
            Stop(pid);
    }
    if (m_pid < 0) {
        fs::remove_all(m_dir);
        throw std::runtime_error("slapd did not start");
    }
}

SlapdServer::~SlapdServer() {
    Stop(m_pid);
    std::error_code ignored;
    // The error_code form keeps remove_all from throwing out of the destructor.
    fs::remove_all(m_dir, ignored);
}

std::string SlapdServer::HostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

SilentListener::SilentListener() {
    m_fd = BoundSocket(m_port);
    // A backlog of 8: connections complete and queue, but nothing here accepts them.
    if (listen(m_fd, 8) != 0) throw std::runtime_error("cannot listen");
}

SilentListener::~SilentListener() { close(m_fd); }

// Bound without listen, so a connect to this port on loopback is refused.
RefusingPort::RefusingPort() { m_fd = BoundSocket(m_port); }

RefusingPort::~RefusingPort() { close(m_fd); }

}  // namespace zentrav::console::testing
