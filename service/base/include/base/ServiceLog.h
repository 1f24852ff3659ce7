// The service's activity log: one EUC-JP file per local day under
// <root>./log/yyyymmdd.log. Each entry is a title line chosen by a log code,
// the caller's detail text and two empty lines, written whole under one lock
// and the file closed again, so entries from the tick, the protocol thread and
// the discovery thread never interleave. A failed write is swallowed: logging
// never ends the service or the operation that logs.
//
// Details often carry names that users control (file and folder names,
// table cells). Control bytes in a detail are written escaped ("\x1b",
// "\r"), only line feeds and tabs pass, so a name cannot rewrite a terminal
// that shows the log; callers escape line feeds inside such names themselves
// (EscapeControlBytes), so a name cannot start a forged entry either. A new
// log file is created readable by owner and group only (0640).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/LogCode.h"

namespace zentrav::service {

// text with every control byte (0x00-0x1f, 0x7f) not listed in keep written
// as "\n", "\r", "\t" or "\xHH". EUC-JP bytes are never touched.
[[nodiscard]] std::string EscapeControlBytes(std::string_view text, std::string_view keep = {});

class ServiceLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // root: installation root text ending in "/"; clock defaults to the system clock.
    explicit ServiceLog(std::string root, Clock clock = {});

    // detail is EUC-JP (or ASCII), written unchanged but for escaped control
    // bytes other than line feeds and tabs.
    void WriteLog(LogCode code, std::string_view detail);

    // Entries with code 99 (SystemError) written so far by the calling
    // thread: the tick compares it before and after to tell a failed tick.
    [[nodiscard]] static std::uint64_t ErrorsWrittenOnThisThread();

    // Path of the file an entry written now would go to.
    [[nodiscard]] std::string CurrentFile() const;

private:
    std::string m_root;
    Clock m_clock;
    std::mutex m_lock;
};

}  // namespace zentrav::service
