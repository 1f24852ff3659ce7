// What one tick runs, as seen by the scheduler: the repeat notices, the full
// check, the light pass and the usage report. The scheduler decides which are
// due; the notification and check-cycle code implements them. Each run is
// called with the table lock held and TablesComplete set.
#pragma once

#include "core/Result.h"
#include "mail/MailSettings.h"

namespace zentrav::service {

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
