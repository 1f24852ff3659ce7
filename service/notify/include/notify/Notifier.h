// Notices, popups and configured commands of the check cycle's passes.
//
// A pass uses one Notifier like this: BeginPass (sender, empty recipient
// lists); per row SetAdminCopy, then SendNotice / SendPopup as the row's
// decision asks; EndPass closes the SMTP connection — also after a failed
// row, so the next pass and the report start with a fresh connection.
//
// All texts are EUC-JP. Subjects are sent as stored (no placeholders
// expanded); bodies and popup texts get ExpandPlaceholders as plain text;
// command templates are bound (PrepareNoticeCommand): their values reach the
// shell in the environment, never in the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ServiceContext.h"
#include "base/TickPasses.h"
#include "core/LogCode.h"
#include "core/QuotaEntry.h"
#include "core/TableFields.h"
#include "mail/MailClient.h"
#include "mail/MailMessage.h"
#include "measure/DiskUsage.h"
#include "measure/WriteRestriction.h"  // UserShortName
#include "notify/CellNumber.h"
#include "notify/NoticeKind.h"
#include "notify/Placeholders.h"
#include "notify/TextLines.h"

namespace zentrav::service {

// dir_name exists (following links), as a directory or any other path.
[[nodiscard]] bool EntryExists(const std::string& path);
// dir_name is an existing directory (following links).
[[nodiscard]] bool IsExistingDirectory(const std::string& path);

// Breakdown lines as mails, reports and the log show them: control bytes in
// the names escaped (tabs kept).
[[nodiscard]] std::vector<std::string> ShownBreakdown(std::vector<std::string> lines);
// The breakdown of reports (DiskUsage::BuildBreakdown), shown.
[[nodiscard]] std::vector<std::string> ShownBreakdown(measure::DiskUsage& usage, const std::string& dir,
                                                      bool ownerBased, int unit, const std::string& userName,
                                                      std::string_view size);

// Whom a notice's mail is addressed to (chosen also when the message set has
// the command run instead of the mail).
enum class NoticeAddressee {
    Nobody,         // no address: no mail
    Owner,          // the row's mail_addr
    Administrator,  // admin_mail_flg 1 and no mail_addr: the administrator
};

// What a notice tells of the entry's measurement.
struct NoticeMeasurement {
    std::string_view size;        // in the row's unit, as dir_now holds it
    std::string_view latestFile;  // %FileName%
    // The breakdown (DiskUsage::BuildBreakdown), asked for only by a
    // detailed notice; none when empty.
    std::function<std::vector<std::string>()> breakdown;
};

class Notifier {
public:
    // usage is the tick's, which the report measures with.
    Notifier(ServiceContext& context, measure::DiskUsage& usage, MailTimeouts timeouts = {});

    // Sender and empty recipient lists; the settings stay for the pass. In
    // a repeat pass the over notices are counted as repeats.
    void BeginPass(const MailSettings& settings, bool repeating = false);
    // Closes the SMTP connection if it is open.
    void EndPass();

    void SetAdminCopy();
    // SMTP host set, and the administrator address or the row's address set.
    [[nodiscard]] bool NoticeConditions(const QuotaEntry& row) const;

    // Which parts of a notice go out: a mail sent again after a failure
    // must not run the notice's command a second time.
    enum class NoticeParts { MailAndCommand, MailOnly };

    // Composes and sends one notice (mail and/or command). Call only when
    // NoticeConditions hold. A failed mail fails the result; the command
    // still runs, so a broken mail relay holds back nothing but the mail.
    [[nodiscard]] Result<NoticeAddressee> SendNotice(NoticeKind kind, const QuotaEntry& row,
                                                     const MessageSet& set, const NoticeMeasurement& measured,
                                                     NoticeParts parts = NoticeParts::MailAndCommand);

    // Starts "smbclient -M shortName" with text + "\n" on its input; false
    // when it could not be started (counted as a failed popup by the caller).
    bool SendPopup(const std::string& shortName, const std::string& text);
    // Runs a command line through the shell without waiting; false when it
    // could not be started.
    bool RunCommand(const std::string& commandLine);
    // Runs a notice command template for row the same way, its placeholder
    // values in the environment; false when it could not be started or the
    // template was refused (logged with code 99).
    bool RunCommandTemplate(const QuotaEntry& row, const std::string& commandTemplate, std::string_view size,
                            std::string_view latestFile);
    // Sends the prepared message.
    [[nodiscard]] Status SendPreparedMail();

    [[nodiscard]] MailMessage& Message() { return m_message; }
    [[nodiscard]] const MailSettings& Settings() const { return m_settings; }
    [[nodiscard]] MailClient& Client() { return m_client; }
    [[nodiscard]] ServiceContext& Context() { return m_context; }
    [[nodiscard]] measure::DiskUsage& Usage() { return m_usage; }
    void WriteLog(LogCode code, std::string_view detail, LogSubject subject = {});

private:
    ServiceContext& m_context;
    measure::DiskUsage& m_usage;
    MailSettings m_settings;
    MailMessage m_message;
    MailClient m_client;
    bool m_repeating = false;  // a repeat pass: its over notices count as repeats
};

}  // namespace zentrav::service
