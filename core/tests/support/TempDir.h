#pragma once

#include <string>

namespace zentrav::testing {

// A directory under $TMPDIR (mode 0755, so unprivileged children get in)
// removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& Path() const { return m_path; }  // no trailing "/"
    [[nodiscard]] std::string Path(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

}  // namespace zentrav::testing
