/*
 * Builds the text of the disk usage report from the quota table and mails it to the administrator.
 * MakeReportLines walks every row and measures each existing path through the DiskUsage object. It
 * writes each result back into the row's CurrentSize field, so a report pass also refreshes the
 * table. SendReport fills the notifier's shared MailMessage, sends it, and logs the report text on
 * success or the error on failure.
 */
#include "notify/Report.h"

#include "core/SizeUnit.h"
#include "core/jcode.h"
#include "notify/Placeholders.h"

namespace zentrav::service {

// A row whose path is gone gets a one-line notice and is not measured. In detailed mode every
// entry is followed by a blank line and the header again, and the last header pushed is removed at
// the end. A unit that is not a number fails the whole report, and rows before it keep the
// CurrentSize already written.
Result<std::vector<std::string>> MakeReportLines(ServiceContext& context, measure::DiskUsage& usage,
                                                 bool detailed) {
    static const std::string title = Utf8ToEuc("ZentravAS ディスク管理レポート");
    static const std::string header = Utf8ToEuc("ユーザ名\t割当領域\t\t割当容量\t使用容量");
    static const std::string ownerNote = Utf8ToEuc("[次のユーザは、所有者単位での設定になっています。]");
    static const std::string breakdownTitle = Utf8ToEuc("　使用状況の内訳");
    static const std::string missing = Utf8ToEuc("このフォルダ、ファイルは存在しません。");
    static const std::string wideSpace = Utf8ToEuc("　");

    static const std::string daysColumn = Utf8ToEuc("\t満杯までの日数");
    const std::string shownHeader = context.reportForecast ? header + daysColumn : header;
    std::vector<std::string> lines = {title, "", shownHeader};
    RecordTable& quota = context.quota;
    for (quota.First(); !quota.Eof(); quota.Next()) {
        QuotaEntry row = QuotaEntryFromCurrentRow(quota);
        if (!EntryExists(row.path)) {
            lines.push_back(row.userAlias + "\t" + row.path + "\t\t" + missing);
            if (detailed) {
                lines.emplace_back();
                lines.push_back(shownHeader);
            }
            continue;
        }
        const auto unitCode = row.unit.Value(CellNumber);
        if (!unitCode) return Failure(NotANumberText(row.unit.text));
        const bool ownerBased = row.ownerBased.IsOn();
        if (ownerBased) lines.push_back(ownerNote);
        std::string size =
            usage.MeasureEntry(row.path, ownerBased, static_cast<int>(*unitCode), row.userName);
        quota.SetValue(fields::quota::CurrentSize, size);
        std::string line = row.userName + "\t" + row.path + "\t\t" + row.maximum.text + "\t\t" + size +
                           wideSpace + UnitName(*unitCode);
        // Last, so that readers of the columns before it keep working.
        if (context.reportForecast) line += "\t" + ForecastOf(row).daysUntilFull;
        lines.push_back(std::move(line));
        if (detailed) {
            lines.push_back(breakdownTitle);
            auto breakdown =
                ShownBreakdown(usage, row.path, ownerBased, static_cast<int>(*unitCode), row.userName, size);
            lines.insert(lines.end(), breakdown.begin(), breakdown.end());
            lines.emplace_back();
            lines.push_back(shownHeader);
        }
    }
    if (detailed) lines.pop_back();  // the repeated shownHeader after the last entry
    return lines;
}

Status SendReport(Notifier& notifier, const MailSettings& settings) {
    // Without a mail server or an administrator address this returns a default Status and sends
    // nothing.
    if (settings.smtpHost.empty() || settings.adminAddress.empty()) return {};
    notifier.BeginPass(settings);
    MailMessage& message = notifier.Message();
    message.body.clear();
    message.ClearRecipients();
    message.from = settings.fromAddress.empty() ? std::string(DefaultSenderAddress) : settings.fromAddress;
    message.to = settings.adminAddress;
    message.subject = EncodeSubject(Utf8ToEuc("ディスク管理レポート"));

    // A report setting of 2 selects the detailed form with per-entry breakdowns.
    Result<std::vector<std::string>> report =
        MakeReportLines(notifier.Context(), notifier.Usage(), settings.report == 2);
    Status result;
    if (report) {
        std::vector<std::string>& lines = report.value();
        message.body = EucToJis(JoinLines(lines));
        // A connection still open here belongs to an earlier pass; start afresh
        // rather than drop the report.
        notifier.EndPass();
        result = notifier.SendPreparedMail();
        if (result) {
            // The extra empty entry makes the logged text end with a blank line after JoinLines.
            lines.emplace_back();
            notifier.WriteLog(LogCode::ReportSent, JoinLines(lines));
        }
    } else {
        result = Failure(report.error());
    }
    notifier.EndPass();
    if (!result) notifier.WriteLog(LogCode::SystemError, "ReportSend.\n" + result.error());
    return result;
}

}  // namespace zentrav::service
