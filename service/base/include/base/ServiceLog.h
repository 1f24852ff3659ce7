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
//
// Under systemd the journal is where administrators look first: with
// SendToJournal on, every entry also goes to the journal, in UTF-8, with a
// priority (errors LOG_ERR, a refused or broken administration connection
// LOG_WARNING, the rest LOG_INFO) and the fields ZENTRAV_CODE and, where
// the entry is about one user's entry, ZENTRAV_USER and ZENTRAV_PATH. The
// file log stays as it is.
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

// Whom and what an entry is about, for the journal's fields; empty: none.
struct LogSubject {
    std::string_view user;
    std::string_view path;
};

// The journal's priority (syslog level) of an entry with code.
[[nodiscard]] int JournalPriority(LogCode code);

class ServiceLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // root: installation root text ending in "/"; clock defaults to the system clock.
    explicit ServiceLog(std::string root, Clock clock = {});

    // detail is EUC-JP (or ASCII), written unchanged but for escaped control
    // bytes other than line feeds and tabs.
    void WriteLog(LogCode code, std::string_view detail, LogSubject subject = {});

    // Told of every code 99 entry after it is written (the webhook's error
    // events); empty: nobody. Setting it waits for a call in progress, so
    // once it is cleared its target may go.
    using ErrorObserver = std::function<void(std::string_view detail, LogSubject subject)>;
    void SetErrorObserver(ErrorObserver observer);

    // Every ServiceLog of the process also writes to the journal from now on
    // (the process was started by systemd, or asked to with --journal).
    static void SendToJournal(bool on);
    [[nodiscard]] static bool SendingToJournal();

    // Entries with code 99 (SystemError) written so far by the calling
    // thread: the tick compares it before and after to tell a failed tick.
    [[nodiscard]] static std::uint64_t ErrorsWrittenOnThisThread();

    // Path of the file an entry written now would go to.
    [[nodiscard]] std::string CurrentFile() const;

private:
    std::string m_root;
    Clock m_clock;
    std::mutex m_lock;
    // Recursive: the observer may itself write an error entry.
    std::recursive_mutex m_observerLock;
    ErrorObserver m_errorObserver;
};

}  // namespace zentrav::service
