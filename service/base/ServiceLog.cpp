#include "base/ServiceLog.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include "base/Clock.h"
#include "core/LogTitles.h"
#include "core/UniqueFd.h"
#include "core/jcode.h"

namespace zentrav::service {
namespace {

// The titles as the files carry them; converted to EUC-JP once.
const std::map<int, std::string>& Titles() {
    static const std::map<int, std::string> titles = [] {
        std::map<int, std::string> euc;
        for (const auto& [code, text] : LogTitles()) euc.emplace(code, Utf8ToEuc(text));
        return euc;
    }();
    return titles;
}

std::atomic<bool> toJournal{false};

// The entry as the journal shows it: the title and the detail (as the file
// has it) in UTF-8, and its fields. sd_journal_sendv takes the fields as
// they are, so no text of a user's ever passes through a format string.
void WriteJournalEntry(int code, std::string_view detail, const LogSubject& subject) {
    const auto& titles = Titles();
    std::string message;
    if (auto title = titles.find(code); title != titles.end()) message = EucToUtf8(title->second);
    if (code != 75 && !detail.empty()) {
        std::string shown = EscapeControlBytes(detail, "\n\t");
        while (!shown.empty() && shown.back() == '\n') shown.pop_back();
        if (!message.empty()) message += '\n';
        message += EucToUtf8(shown);
    }
    std::vector<std::string> fields = {
        "MESSAGE=" + message,
        "PRIORITY=" + std::to_string(JournalPriority(static_cast<LogCode>(code))),
        "ZENTRAV_CODE=" + std::to_string(code),
        "SYSLOG_IDENTIFIER=ZentravService",
    };
    if (!subject.user.empty()) fields.push_back("ZENTRAV_USER=" + EucToUtf8(subject.user));
    if (!subject.path.empty()) fields.push_back("ZENTRAV_PATH=" + EucToUtf8(subject.path));
    std::vector<iovec> parts;
    for (std::string& field : fields) parts.push_back({field.data(), field.size()});
    // Best effort, as the file: no journal must not stop the caller.
    (void)sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

std::string ComposeEntry(int code, std::string_view detail, LocalDateTime now) {
    std::string entry;
    const auto& titles = Titles();
    if (auto title = titles.find(code); title != titles.end()) {
        entry = FormatDateTime(now) + " " + title->second + "\n";
        if (code != 75) {
            entry += EscapeControlBytes(detail, "\n\t");
            entry += '\n';
            if (code == 70) entry += '\n';
        }
    }
    entry += "\n\n";
    return entry;
}

// Best effort: a log that cannot be written must never stop the caller.
void AppendWhole(const std::string& path, const std::string& bytes) {
    // Entries hold mail bodies and user file names: not for every local user.
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    if (!fd) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string EscapeControlBytes(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7f) || keep.find(c) != std::string_view::npos) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            }
        }
    }
    return out;
}

ServiceLog::ServiceLog(std::string root, Clock clock) : m_root(std::move(root)), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = SystemWallClock();
}

namespace {
thread_local std::uint64_t errorsWrittenHere = 0;
}  // namespace

std::uint64_t ServiceLog::ErrorsWrittenOnThisThread() { return errorsWrittenHere; }

int JournalPriority(LogCode code) {
    switch (code) {
        case LogCode::StartFailed:
        case LogCode::TableExchangeFailed:
        case LogCode::PermissionChangeFailed:
        case LogCode::ProtectionFailed:
        case LogCode::CommandFailed:
        case LogCode::SystemError:
            return LOG_ERR;
        case LogCode::RemoteSessionFailed:
            return LOG_WARNING;
        default:
            return LOG_INFO;
    }
}

void ServiceLog::SendToJournal(bool on) { toJournal = on; }

bool ServiceLog::SendingToJournal() { return toJournal; }

void ServiceLog::WriteLog(LogCode code, std::string_view detail, LogSubject subject) {
    if (code == LogCode::SystemError) ++errorsWrittenHere;
    // Title table built before taking the lock so the first writer does not
    // hold up the others while converting.
    (void)Titles();
    {
        std::lock_guard lock(m_lock);
        LocalDateTime now = ToLocal(m_clock());
        AppendWhole(m_root + "./log/" + FormatDay(now) + ".log",
                    ComposeEntry(static_cast<int>(code), detail, now));
        if (toJournal) WriteJournalEntry(static_cast<int>(code), detail, subject);
    }
    if (code != LogCode::SystemError) return;
    std::lock_guard observing(m_observerLock);
    if (m_errorObserver) m_errorObserver(detail, subject);
}

void ServiceLog::SetErrorObserver(ErrorObserver observer) {
    std::lock_guard observing(m_observerLock);
    m_errorObserver = std::move(observer);
}

std::string ServiceLog::CurrentFile() const {
    return m_root + "./log/" + FormatDay(ToLocal(m_clock())) + ".log";
}

}  // namespace zentrav::service
