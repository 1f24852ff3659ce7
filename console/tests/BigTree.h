// A tree of 100,000 files for the measurement tests: 1,000 directories of
// 100 sparse files of 1 KByte each, made once per test program (creating
// the files is the slow part) and removed at its end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempRoot.h"

namespace zentrav::console::testing {

class BigTree {
public:
    static constexpr int Dirs = 1000;
    static constexpr int FilesPerDir = 100;
    static constexpr off_t FileBytes = 1024;

    static const BigTree& Get() {
        static BigTree tree;
        return tree;
    }
    [[nodiscard]] std::string Path() const { return m_root.Path("data/tree"); }
    [[nodiscard]] static std::string TotalKBytes() {
        return std::to_string(Dirs * FilesPerDir * FileBytes / 1024);
    }

private:
    BigTree() {
        for (int d = 0; d < Dirs; ++d) {
            const std::string dir = Path() + "/d" + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < FilesPerDir; ++f) {
                const std::string file = dir + "/f" + std::to_string(f);
                int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ftruncate(fd, FileBytes) != 0) std::abort();
                close(fd);
            }
        }
    }
    zentrav::testing::TempRoot m_root;
};

}  // namespace zentrav::console::testing
