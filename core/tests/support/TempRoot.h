// Test support: a throw-away installation root and small helpers that tests
// of every subsystem share.
#pragma once

#include <string>
#include <string_view>

namespace zentrav::testing {

// A fresh installation root under $TMPDIR with bin/, data/ and log/, removed
// (recursively) when the object dies. Its ./data/license names the root
// itself as RootDir, a free loopback port and a pid file inside the root.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // Root text ending in "/".
    [[nodiscard]] const std::string& Root() const { return m_root; }
    [[nodiscard]] std::string Path(std::string_view relative) const;  // Root() + relative
    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::string PidFile() const { return Path("run/ZentravService.pid"); }

    // Rewrites ./data/license with the given extra lines after [System]'s
    // standard keys (RootDir, Port, PidFile).
    void WriteLicense(std::string_view extraLines = {}) const;

private:
    std::string m_root;
    int m_port = 0;
};

// A TCP and UDP port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] int FreePort();

[[nodiscard]] std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// Directory of the built programs (build/bin), from ZENTRAV_BIN_DIR.
[[nodiscard]] std::string BinDir();
// Repository root, from ZENTRAV_SOURCE_DIR.
[[nodiscard]] std::string SourceDir();

}  // namespace zentrav::testing
