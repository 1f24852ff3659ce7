// The utility's daily log: <root>log/dalvek + yyyymmdd + ".log", appended to.
// Open creates the log directory when needed and keeps the file open for the
// run; only a successful job appends its summary, each entry in one write.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zentrav::utility {

class RunLog {
public:
    RunLog() = default;
    ~RunLog() { Close(); }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // root ends in "/"; date is "yyyymmdd". False when the file cannot be
    // opened; the run goes on without a log then.
    [[nodiscard]] bool Open(const std::string& root, std::string_view date);
    // Writes EUC-JP bytes as they are.
    void Append(std::string_view bytes);
    void Close();
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
};

}  // namespace zentrav::utility
