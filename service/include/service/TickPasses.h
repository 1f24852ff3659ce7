// What one tick runs, as seen by the scheduler: the repeat notices, the full
// check, the light pass and the usage report. The scheduler decides which are
// due; the notification and check-cycle code implements them. Each run is
// called with the table lock held and TablesComplete set.
#pragma once

#include <string>

#include "core/Result.h"
#include "service/SmtpSecurity.h"

namespace zentrav::service {

// Mail settings read from the environment table on every tick and kept
// between ticks (a tick on an empty table keeps the previous values).
struct MailSettings {
    std::string smtpHost;  // empty: no mail at all
    int smtpPort = 25;
    bool popBeforeSmtp = false;
    std::string popHost;
    int popPort = 110;
    std::string popUser;
    std::string popPassword;
    std::string fromAddress;
    std::string adminAddress;
    int adminCopy = 0;  // admin_mail_flg
    int report = 0;     // 0 none, 1 report, 2 detailed report
    // From ./data/license, fixed for the service's run (not the table).
    SmtpSecuritySettings security;
};

class TickPasses {
public:
    virtual ~TickPasses() = default;
    // The names the log gives them stay those of the stored log texts:
    // "MailSend", "EverySetupCheckSub", "EveryTimeCheckSub", "ReportSend".
    // A failed run ends the tick: the scheduler logs code 99 with
    // "ChkIntervalTimer.\n" + its error and skips the steps after it.
    [[nodiscard]] virtual Status SendRepeatNotices(const MailSettings& mail) = 0;
    [[nodiscard]] virtual Status FullCheck(const MailSettings& mail) = 0;
    [[nodiscard]] virtual Status LightCheck(const MailSettings& mail) = 0;  // between full checks
    [[nodiscard]] virtual Status SendReport(const MailSettings& mail) = 0;  // usage report
};

}  // namespace zentrav::service
