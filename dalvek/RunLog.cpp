/*
 * Keeps one appendable log file per day under the installation root; Append does nothing until
 * Open has succeeded.
 */
#include "dalvek/RunLog.h"

#include <sys/stat.h>

namespace zentrav::utility {

bool RunLog::Open(const std::string& root, std::string_view date) {
    // Closing first lets Open be called again without leaking the earlier handle.
    Close();
    const std::string directory = root + "log";
    // The console's log viewer and other accounts read these files too.
    ::mkdir(directory.c_str(), 0777);
    m_path = directory + "/dalvek" + std::string(date) + ".log";
    m_file = std::fopen(m_path.c_str(), "ab");
    return m_file != nullptr;
}

void RunLog::Append(std::string_view bytes) {
    if (m_file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    // Flushing after each entry puts it in the file even if the log is never closed.
    std::fflush(m_file);
}

void RunLog::Close() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace zentrav::utility
