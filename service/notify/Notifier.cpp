/*
 * Sends the quota notices of one pass. BeginPass stores the mail settings and chooses the sender.
 * SendNotice picks the addressee, builds the subject and body from the message set's wording, then
 * mails, logs and counts the notice, and may queue the wording's command. Popups and commands are
 * handed to CommandRunner's queue rather than run here. EndPass closes the mail client when it is
 * open.
 */
#include "notify/Notifier.h"

#include <sys/stat.h>

#include "base/ServiceLog.h"  // EscapeControlBytes
#include "core/jcode.h"
#include "metrics/ServiceCounters.h"
#include "notify/CommandRunner.h"

namespace zentrav::service {

namespace {

// Release breaks out of the switch to the final return, which also covers a value outside the
// listed cases.
LogCode SentCode(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Warning:
            return LogCode::WarningNoticeSent;
        case NoticeKind::Over:
            return LogCode::OverNoticeSent;
        case NoticeKind::Release:
            break;
    }
    return LogCode::ReleaseNoticeSent;
}

// A repeated notice is counted as Repeat whatever its kind.
metrics::NoticeKind CountedKind(NoticeKind kind, bool repeating) {
    if (repeating) return metrics::NoticeKind::Repeat;
    switch (kind) {
        case NoticeKind::Warning:
            return metrics::NoticeKind::Warning;
        case NoticeKind::Over:
            return metrics::NoticeKind::Over;
        case NoticeKind::Release:
            break;
    }
    return metrics::NoticeKind::Release;
}

}  // namespace

// An empty path is reported missing without calling stat; stat follows symbolic links, so a
// dangling link counts as missing.
bool EntryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ShownBreakdown(std::vector<std::string> lines) {
    // Each line is one folder: a line feed in a folder name must not add
    // lines to the mail or its log entry. Tabs lay the breakdown out.
    for (std::string& line : lines) line = EscapeControlBytes(line, "\t");
    return lines;
}

// Builds the per-folder breakdown from the disk usage measure, then escapes it like the overload
// above.
std::vector<std::string> ShownBreakdown(measure::DiskUsage& usage, const std::string& dir, bool ownerBased,
                                        int unit, const std::string& userName, std::string_view size) {
    return ShownBreakdown(usage.BuildBreakdown(dir, ownerBased, unit, userName, size));
}

Notifier::Notifier(ServiceContext& context, measure::DiskUsage& usage, MailTimeouts timeouts)
    : m_context(context), m_usage(usage), m_client(context.hostName, timeouts) {}

void Notifier::WriteLog(LogCode code, std::string_view detail, LogSubject subject) {
    if (m_context.log) m_context.log->WriteLog(code, detail, subject);
}

// The sender is the configured from address, else the administrator address, else
// DefaultSenderAddress.
void Notifier::BeginPass(const MailSettings& settings, bool repeating) {
    m_settings = settings;
    m_repeating = repeating;
    // The host name is read from the context again each pass, so a change takes effect at the next
    // pass.
    m_client.SetHostName(m_context.hostName);
    m_message.ClearRecipients();
    if (!settings.fromAddress.empty())
        m_message.from = settings.fromAddress;
    else if (!settings.adminAddress.empty())
        m_message.from = settings.adminAddress;
    else
        m_message.from = std::string(DefaultSenderAddress);
}

void Notifier::EndPass() {
    m_repeating = false;
    if (m_client.IsOpen()) m_client.Close();
}

void Notifier::SetAdminCopy() {
    if (m_settings.adminAddress.empty()) return;
    // With no administrator address, cc keeps its value; otherwise it holds the administrator only
    // when adminCopy is 1 and is cleared for any other value.
    m_message.cc = m_settings.adminCopy == 1 ? m_settings.adminAddress : std::string();
}

bool Notifier::NoticeConditions(const QuotaEntry& row) const {
    // A notice needs an SMTP host and at least one of the administrator and owner addresses.
    return !m_settings.smtpHost.empty() && (!m_settings.adminAddress.empty() || !row.mailAddress.empty());
}

Result<NoticeAddressee> Notifier::SendNotice(NoticeKind kind, const QuotaEntry& row, const MessageSet& set,
                                             const NoticeMeasurement& measured, NoticeParts parts) {
    const std::string_view size = measured.size;
    NoticeAddressee addressee = NoticeAddressee::Nobody;
    const NoticeWording& wording = WordingOf(set, kind);
    m_message.body.clear();
    m_message.to.clear();

    // The owner's address comes first. Without it, the administrator gets the notice only when
    // adminCopy is 1 and the row's message set is not "0", with no copy to itself. Otherwise
    // Nobody is returned, and neither mail nor command is sent.
    if (!row.mailAddress.empty()) {
        m_message.to = row.mailAddress;
        addressee = NoticeAddressee::Owner;
    } else if (m_settings.adminCopy == 1 && row.messageSet.text != "0") {
        m_message.to = m_settings.adminAddress;
        m_message.cc.clear();
        addressee = NoticeAddressee::Administrator;
    } else {
        return addressee;
    }
    if (m_message.to.empty()) return NoticeAddressee::Nobody;  // admin_mail_flg 1 without an admin address

    m_message.subject = EncodeSubject(wording.subject);
    std::vector<std::string> lines =
        SplitLines(ExpandPlaceholders(row, wording.body, size, measured.latestFile));

    // The release wording has no details field: its empty text adds none.
    if (wording.withoutDetails.text == "0") {
        // A blank line, the heading, then one escaped line per folder when a breakdown function is
        // given.
        lines.emplace_back();
        lines.push_back(Utf8ToEuc("　使用状況の内訳"));
        if (measured.breakdown) {
            std::vector<std::string> breakdown = ShownBreakdown(measured.breakdown());
            lines.insert(lines.end(), breakdown.begin(), breakdown.end());
        }
    }
    m_message.body = EucToJis(JoinLines(lines));

    // It stays default-constructed when no mail is sent, and that value decides the return at the
    // end.
    Status sent;
    // The mail is counted on the Mail channel whether it succeeded or not; only a sent mail is
    // logged, with a trailing blank line added to the logged text.
    if (wording.commandOnly.IsOff()) {
        sent = SendPreparedMail();
        metrics::Counters().Notice(metrics::Channel::Mail, CountedKind(kind, m_repeating), sent.ok());
        if (sent) {
            lines.emplace_back();
            WriteLog(SentCode(kind), JoinLines(lines), {row.userName, row.path});
        }
    }
    const std::string& command = wording.command;
    // The command is queued even when the mail failed, and only in MailAndCommand mode; started
    // means queued, not finished.
    if (parts == NoticeParts::MailAndCommand && !command.empty()) {
        const bool started = RunCommandTemplate(row, command, size, measured.latestFile);
        metrics::Counters().Notice(metrics::Channel::Command, CountedKind(kind, m_repeating), started);
    }
    if (!sent) return Failure(sent.error());
    return addressee;
}

bool Notifier::SendPopup(const std::string& shortName, const std::string& text) {
    // The name is smbclient's -M argument; one starting with "-" would be read
    // as an option.
    if (shortName.empty() || shortName.front() == '-') return false;
    // Returns whether the job was queued; the text, with a trailing line feed, is fed to
    // smbclient's standard input.
    return CommandRunner::Start({"smbclient", "-M", shortName}, text + "\n");
}

bool Notifier::RunCommand(const std::string& commandLine) { return CommandRunner::StartShell(commandLine); }

bool Notifier::RunCommandTemplate(const QuotaEntry& row, const std::string& commandTemplate,
                                  std::string_view size, std::string_view latest) {
    // A template that cannot be prepared is logged with its raw text and nothing is started.
    Result<NoticeCommand> command = PrepareNoticeCommand(row, commandTemplate, size, latest);
    if (!command) {
        WriteLog(LogCode::SystemError, "ExecCommand.\n" + commandTemplate + "\n" + command.error(),
                 {row.userName, row.path});
        return false;
    }
    // The third argument is the template expanded for display; CommandRunner names the job by it
    // in its log entries in place of the real command line.
    return CommandRunner::StartShell(
        command.value().commandLine, std::move(command.value().environment),
        ExpandPlaceholders(row, commandTemplate, size, latest, Substitution::ShownCommand));
}

// Uses the settings and message filled in by BeginPass, SetAdminCopy and SendNotice.
Status Notifier::SendPreparedMail() { return m_client.Send(m_settings, m_message); }

}  // namespace zentrav::service
