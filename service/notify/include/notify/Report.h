// The usage report: one mail to the administrator listing every quota entry
// with its maximum and its current usage; the detailed form adds the
// two-level sub-folder breakdown of each entry. Measuring for the report also
// refreshes dir_now of every existing entry.
//
// Runs on the tick with the table lock held, after the scheduler stored the
// next report time.
#pragma once

#include <string>
#include <vector>

#include "notify/Notifier.h"

namespace zentrav::service {

// The EUC-JP body lines for every row of the quota table, in table order;
// sets dir_now of each existing entry. Fails on a non-numeric tani.
[[nodiscard]] Result<std::vector<std::string>> MakeReportLines(ServiceContext& context,
                                                               measure::DiskUsage& usage, bool detailed);

// Builds and sends the report when the SMTP host and the administrator
// address are set (settings.report 2: detailed). Logs code 65 with the body
// after sending, or code 99 "ReportSend.\n" + the error. A connection left
// open by an earlier pass is closed first, so the report is never skipped.
[[nodiscard]] Status SendReport(Notifier& notifier, const MailSettings& settings);

}  // namespace zentrav::service
