/*
 * Creates a uniquely named directory under the system temp path, opens it to mode 0755, and
 * removes it recursively on destruction.
 */
#include "TempDir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zentrav::testing {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zentrav-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    // mkdtemp creates the directory as 0700, so this widens it.
    chmod(m_path.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

}  // namespace zentrav::testing
