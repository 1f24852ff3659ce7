/*
 * Builds a temporary installation root with its subdirectories, a free port and a settings file,
 * and provides file and path helpers shared by tests.
 */
#include "TempRoot.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/UniqueFd.h"

namespace fs = std::filesystem;

namespace zentrav::testing {

TempRoot::TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "zentrav-root-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The trailing "/" lets Path and the subdirectory loop append relative names directly.
    m_root = pattern + "/";
    for (const char* dir : {"bin", "data", "log", "run"}) fs::create_directories(m_root + dir);
    // The port must be chosen before WriteLicense, which writes it into the file.
    m_port = FreePort();
    WriteLicense();
}

TempRoot::~TempRoot() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Plain concatenation: Path("data/license") gives "<root>/data/license".
std::string TempRoot::Path(std::string_view relative) const { return m_root + std::string(relative); }

// Each call rebuilds the whole file, with RootDir ending in "/" and PidFile as root +
// "run/ZentravService.pid", so extra lines from an earlier call are dropped.
void TempRoot::WriteLicense(std::string_view extraLines) const {
    std::ostringstream ini;
    ini << "[System]\nRootDir=" << m_root << "\nPort=" << m_port << "\nPidFile=" << PidFile() << "\n"
        << extraLines;
    WriteFile(Path("data/license"), ini.str());
    // The service refuses a settings file that group or others may write,
    // whatever the umask of the test run.
    fs::permissions(Path("data/license"), fs::perms::owner_read | fs::perms::owner_write);
}

// Port 0 lets the kernel pick a TCP port, which getsockname reads back.
int FreePort() {
    // Bind TCP to port 0, read the port back and check UDP can bind it too.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const UniqueFd tcp(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            // This also catches a failed socket(), since bind then fails on the invalid
            // descriptor.
            continue;
        }
        const UniqueFd udp(socket(AF_INET, SOCK_DGRAM, 0));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // The same port is tried for UDP on any address. If UDP is taken, the next attempt picks a
        // new TCP port, and after 20 failures the function throws.
        const bool udpFree = bind(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (udpFree) return ntohs(addr.sin_port);
    }
    throw std::runtime_error("no free port");
}

// An unreadable file yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent directories and truncates any existing file.
void WriteFile(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string BinDir() {
    const char* dir = std::getenv("ZENTRAV_BIN_DIR");
    // The environment variable takes precedence over the built-in default.
    return dir ? dir : ZENTRAV_DEFAULT_BIN_DIR;
}

std::string SourceDir() {
    const char* dir = std::getenv("ZENTRAV_SOURCE_DIR");
    return dir ? dir : ZENTRAV_DEFAULT_SOURCE_DIR;
}

}  // namespace zentrav::testing
