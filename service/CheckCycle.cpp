/*
 * Runs the quota passes over the quota table. FullCheck and LightCheck share one path:
 * ChooseMeasurement (effective once per object), Notifier::BeginPass, DiskUsage::BeginBatch with a
 * plan, the row loop, then Finish, which closes the batch and the pass and logs any failure. The
 * row loops use the remembered kinds (m_kinds), the path identities (m_identities) and the write
 * restriction, which all outlive a pass. A row's flags are written only after its notice
 * succeeded, and the first failure returns straight out of the loop. Every pass returns an ok
 * status, so its caller goes on with the next pass.
 */
#include "service/CheckCycle.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "core/jcode.h"
#include "measure/UsageIndex.h"
#include "metrics/ServiceCounters.h"
#include "service/Report.h"

namespace zentrav::service {

namespace {

// A cell that is not a whole number ends the pass with its text in the message.
Result<std::int64_t> Number(const std::string& text) {
    // Measure and both row loops hand this failure up unchanged, so a bad cell stops every later
    // row of the pass.
    const auto value = ParseWholeNumber(text, CellNumber);
    if (!value) return Failure(NotANumberText(text));
    return *value;
}

}  // namespace

// The returned lambda holds context by reference, so the context must outlive every copy. Names
// are tried in the service's tables first and in the system lookup only when the tables give
// nothing.
measure::OwnerLookup ServiceOwnerLookup(const ServiceContext& context) {
    // The account and group tables are loaded once at start and never change
    // afterwards, so their index is built on first use and kept.
    auto tables = std::make_shared<measure::OwnerLookup>();
    // The flag is kept behind a shared pointer so the lambda stays copyable and all its copies
    // share one build of the table index.
    auto once = std::make_shared<std::once_flag>();
    measure::OwnerLookup system = measure::SystemOwnerLookup();
    return [&context, tables, once, system](std::string_view userName) -> std::optional<measure::OwnerId> {
        // The build waits for the first name looked up, not for this call; concurrent first calls
        // wait until one build finishes.
        std::call_once(*once, [&] { *tables = measure::TableOwnerLookup(context.accounts, context.groups); });
        if (auto id = (*tables)(userName)) return id;
        return system(userName);
    };
}

// m_notifier receives a reference to m_usage, and the restriction's log callback writes through
// the context's log.
CheckCycle::CheckCycle(ServiceContext& context, MailTimeouts timeouts)
    : m_context(context),
      m_usage(ServiceOwnerLookup(context)),
      m_restriction([&context](LogCode code, std::string_view detail) {
          // With no log set, restriction messages are dropped.
          if (context.log) context.log->WriteLog(code, detail);
      }),
      m_notifier(context, m_usage, timeouts) {}

// The notifier's result is ignored, so a failed repeat notice never stops the tick.
Status CheckCycle::SendRepeatNotices(const MailSettings& mail) {
    (void)m_notifier.SendRepeatNotices(mail);  // logs "MailSend.\n" itself
    return {};
}

// The report counter is touched only when both the SMTP host and the administrator address are
// set; otherwise no report was due and nothing is counted.
Status CheckCycle::SendReport(const MailSettings& mail) {
    const Status sent = service::SendReport(m_notifier, mail);  // logs "ReportSend.\n" itself
    // Without an SMTP host or an administrator address no report is due.
    if (!mail.smtpHost.empty() && !mail.adminAddress.empty())
        metrics::Counters().Notice(metrics::Channel::Mail, metrics::NoticeKind::Report, sent.ok());
    return {};
}

// The flag makes this run once per CheckCycle, so later changes to incrementalMeasurement or
// fullWalkHours are not picked up until a new object is built.
void CheckCycle::ChooseMeasurement() {
    if (m_measurementChosen) return;
    m_measurementChosen = true;
    if (!m_context.incrementalMeasurement) return;
    measure::UsageIndexOptions options;
    // A fullWalkHours of 24 gives a full walk interval of 24 hours.
    options.fullWalkInterval = std::chrono::hours(m_context.fullWalkHours);
    m_usage.UseIndex(
        measure::UsageIndex::Open(options, [&context = m_context](LogCode code, std::string_view detail) {
            if (context.log) context.log->WriteLog(code, detail);
        }));
}

// The start time is taken before any row is measured, so every row measured in this pass counts as
// measured since then.
Status CheckCycle::FullCheck(const MailSettings& mail) {
    ChooseMeasurement();
    m_notifier.BeginPass(mail);
    m_usage.BeginBatch(PlannedMeasurements(false));
    const auto started = std::chrono::steady_clock::now();
    Status rows = FullCheckRows();
    // Entries of rows removed from the table since the last full check.
    if (rows.ok() && m_usage.Index()) m_usage.Index()->ForgetUnmeasuredSince(started);
    return Finish("EverySetupCheckSub", rows);
}

Status CheckCycle::LightCheck(const MailSettings& mail) {
    ChooseMeasurement();
    m_notifier.BeginPass(mail);
    m_usage.BeginBatch(PlannedMeasurements(true));
    return Finish("EveryTimeCheckSub", LightPassRows());
}

// Rows are numbered from 1 to RowCount inclusive; with overOnly only rows whose over flag is on
// are planned, matching what LightPassRows visits.
std::vector<measure::PlannedMeasurement> CheckCycle::PlannedMeasurements(bool overOnly) const {
    std::vector<measure::PlannedMeasurement> plan;
    if (m_usage.Index()) return plan;  // the index measures nothing ahead
    const RecordTable& quota = m_context.quota;
    for (int row = 1; row <= quota.RowCount(); ++row) {
        QuotaEntry entry = QuotaEntryFromRow(quota, row);
        if (overOnly && !entry.over.IsOn()) continue;
        // The path and user name are moved out of a local copy of the row, not out of the table.
        plan.push_back({std::move(entry.path), entry.ownerBased.IsOn(), std::move(entry.userName)});
    }
    return plan;
}

// The batch ends and the pass ends even on failure; the failure becomes a SystemError log entry of
// the form operation + ".\n" + message, and the caller still gets ok.
Status CheckCycle::Finish(std::string_view operation, const Status& rows) {
    m_usage.EndBatch();
    // Also after a failure: a connection left open would hold the next pass
    // and the report to a broken session.
    m_notifier.EndPass();
    if (!rows) m_notifier.WriteLog(LogCode::SystemError, std::string(operation) + ".\n" + rows.error());
    return {};
}

// The log line is written only when the entry was not yet restricted, so an entry that stays over
// logs once while Restrict itself is repeated every pass.
void CheckCycle::Restrict(const std::string& shortName, const measure::MonitoredEntry& entry) {
    if (!m_restriction.IsRestricted(shortName, entry))
        m_notifier.WriteLog(LogCode::WritesRestricted, shortName + " " + entry.Path());
    (void)m_restriction.Restrict(shortName, entry);
}

// m_kinds remembers per path whether it was last seen as a plain directory and whether its change
// was logged. A plain directory resets changeLogged, so a later change is logged again. A path
// never seen as a directory and not marked over is a file entry and returns false.
bool CheckCycle::KindChanged(std::string_view operation, const QuotaEntry& row,
                             const measure::MonitoredEntry& entry) {
    auto seen = m_kinds.find(row.path);
    if (entry.IsPlainDirectory()) {
        m_kinds[row.path] = KindSeen{true, false};
        return false;
    }
    // Only a directory entry is ever marked over, so the mark still tells
    // after a restart.
    const bool wasDirectory = (seen != m_kinds.end() && seen->second.directory) || row.over.IsOn();
    if (!wasDirectory) return false;
    KindSeen& kind = m_kinds[row.path];
    kind.directory = true;
    if (!kind.changeLogged) {
        kind.changeLogged = true;
        m_notifier.WriteLog(LogCode::SystemError,
                            std::string(operation) + ".\n" + row.path +
                                " is no longer a directory: the entry is skipped until it is one again");
    }
    return true;
}

// Checks run in a fixed order: identity change, existence, kind change, then Resolves; the first
// one that fails skips the row.
bool CheckCycle::Usable(std::string_view operation, const QuotaEntry& row,
                        const measure::MonitoredEntry& entry) {
    // A path that now runs through a link, or names somebody else's object,
    // leads away from the entry: skipped with its limits as they were.
    const measure::EntryIdentities::Seen seen = m_identities.Check(entry);
    if (seen.change != measure::EntryChange::None) {
        if (seen.firstReport)
            m_notifier.WriteLog(LogCode::SystemError, std::string(operation) + ".\n" +
                                                          measure::EntryIdentities::Describe(row.path, seen));
        return false;
    }
    // A missing entry is skipped without a log line.
    if (!entry.Exists()) return false;
    // A directory replaced by a link, a file or anything else is neither
    // measured nor judged as a file entry: its limits stay, and no
    // permission changes on whatever took its place.
    if (KindChanged(operation, row, entry)) return false;
    return entry.Resolves();
}

void CheckCycle::NamedPopUp(const QuotaEntry& row, const std::string& shortName, const MessageSet& set,
                            std::string_view textField, const std::string& size, LogCode code) {
    // The header is converted once, on the first popup.
    static const std::string head = Utf8ToEuc("ユーザ名\t");
    // Example: for user "abc" the text is the header, "abc", a newline, the expanded message text
    // and a final newline.
    std::string text = head + shortName + "\n" +
                       ExpandPlaceholders(row, set.Get(textField), size, m_usage.LatestFileName()) + "\n";
    const bool started = m_notifier.SendPopup(shortName, text);
    // The notice kind follows the log code: WarningPopupSent counts as Warning, OverPopupSent as
    // Over, and any other code as Release. The popup is logged whether or not it started.
    metrics::Counters().Notice(metrics::Channel::Popup,
                               code == LogCode::WarningPopupSent ? metrics::NoticeKind::Warning
                               : code == LogCode::OverPopupSent  ? metrics::NoticeKind::Over
                                                                 : metrics::NoticeKind::Release,
                               started);
    m_notifier.WriteLog(code, text);
}

// Both cells are parsed before measuring, so a bad cell fails the row without measuring it. The
// size text returned by MeasureEntry must itself parse as a whole number.
Result<CheckCycle::Measurement> CheckCycle::Measure(const QuotaEntry& row,
                                                    const measure::MonitoredEntry& entry) {
    const Result<std::int64_t> messageSet = Number(row.messageSet.text);
    if (!messageSet) return Failure(messageSet.error());
    const Result<std::int64_t> unitCode = Number(row.unit.text);
    if (!unitCode) return Failure(unitCode.error());
    Measurement out;
    out.messageSet = messageSet.value();
    out.size =
        m_usage.MeasureEntry(entry, row.ownerBased.IsOn(), static_cast<int>(unitCode.value()), row.userName);
    // Counted after measuring but before the size text is checked, so an entry whose size fails to
    // parse is still counted.
    metrics::Counters().EntryMeasured(row.userName, row.path, entry.IsPlainDirectory());
    const Result<std::int64_t> n = Number(out.size);
    if (!n) return Failure(n.error());
    out.n = n.value();
    return out;
}

Status CheckCycle::FullCheckRows() {
    RecordTable& quota = m_context.quota;
    for (quota.First(); !quota.Eof(); quota.Next()) {
        m_notifier.SetAdminCopy();
        const QuotaEntry row = QuotaEntryFromCurrentRow(quota);
        const measure::MonitoredEntry entry(row.path);
        if (!Usable("EverySetupCheckSub", row, entry)) continue;
        const bool directoryEntry = entry.IsPlainDirectory();

        const Result<Measurement> measure = Measure(row, entry);
        if (!measure) return Failure(measure.error());
        const Measurement& measured = measure.value();
        const MessageSet set(m_context.msg, measured.messageSet);
        const std::string& size = measured.size;
        const std::int64_t n = measured.n;
        // Stored before the maximum is parsed, so a row with a bad maximum keeps its new size when
        // the pass ends.
        quota.SetValue(fields::quota::CurrentSize, size);
        const Result<std::int64_t> maximum = Number(row.maximum.text);
        if (!maximum) return Failure(maximum.error());

        const std::string shortName = measure::UserShortName(row.userName);
        const bool restricting = row.restrictWrites.IsOn();

        // Notices and popups fire only while the over flag is still off, so they go out once per
        // excursion. A failed notice returns before Over is set, so the next pass sends it again.
        // This over popup carries no user-name header and is not logged, unlike NamedPopUp.
        if (n > maximum.value()) {
            if (row.over.IsOff()) {
                if (m_notifier.NoticeConditions(row)) {
                    const Result<NoticeAddressee> sent =
                        m_notifier.SendNotice(NoticeKind::Over, row, set, size);
                    if (!sent) return Failure(sent.error());
                }
                if (set.IsOn(fields::msg::OverPopUp)) {
                    const bool started = m_notifier.SendPopup(
                        shortName, ExpandPlaceholders(row, set.Get(fields::msg::OverPopUpText), size,
                                                      m_usage.LatestFileName()));
                    metrics::Counters().Notice(metrics::Channel::Popup, metrics::NoticeKind::Over, started);
                }
                // For a file entry both limits become the current size. Example: maximum 100 and
                // size 150 set both limits to 150, and the next pass finds 150 > 150 false.
                if (directoryEntry) {
                    quota.SetValue(fields::quota::Over, "1");
                } else {
                    // A file entry has no over state: its limits follow the file.
                    quota.SetValue(fields::quota::Maximum, size);
                    quota.SetValue(fields::quota::WarningSize, size);
                }
            }
            // Reapplied on every pass while over, not only at the transition.
            if (restricting) Restrict(shortName, entry);
            continue;
        }

        // A release notice is sent only when the row was marked over and ReleaseMail is on; the
        // full check sends no release popup. When nothing is restricted, Release is still called
        // but nothing is logged.
        if (restricting) {
            if (m_restriction.IsRestricted(shortName, entry)) {
                if (m_notifier.NoticeConditions(row) && set.IsOn(fields::msg::ReleaseMail) &&
                    row.over.IsOn()) {
                    const Result<NoticeAddressee> sent =
                        m_notifier.SendNotice(NoticeKind::Release, row, set, size);
                    if (!sent) return Failure(sent.error());
                }
                if (m_restriction.Release(shortName, entry))
                    m_notifier.WriteLog(LogCode::WritesReleased, shortName + " " + row.path);
            } else {
                (void)m_restriction.Release(shortName, entry);
            }
        }

        const Result<std::int64_t> warning = Number(row.warningSize.text);
        if (!warning) return Failure(warning.error());
        const std::int64_t warningSize = warning.value();
        // Example for a directory with warning 80 and maximum 100: size 90 sends the warning once
        // and sets Warned, and Over is cleared; size 70 clears both flags.
        if (directoryEntry) {
            if (n > warningSize) {
                if (row.warned.IsOff()) {
                    if (m_notifier.NoticeConditions(row)) {
                        const Result<NoticeAddressee> sent =
                            m_notifier.SendNotice(NoticeKind::Warning, row, set, size);
                        if (!sent) return Failure(sent.error());
                    }
                    if (set.IsOn(fields::msg::WarningPopUp))
                        NamedPopUp(row, shortName, set, fields::msg::WarningPopUpText, size,
                                   LogCode::WarningPopupSent);
                    quota.SetValue(fields::quota::Warned, "1");
                }
                quota.SetValue(fields::quota::Over, "0");
            } else {
                quota.SetValue(fields::quota::Over, "0");
                quota.SetValue(fields::quota::Warned, "0");
            }
        } else {
            // Here the file has shrunk below its limits. Example: warning 150 and size 120 send
            // the warning and lower both limits to 120. Warned is set only when the notice reached
            // the owner, so otherwise a later shrink warns again.
            if (n < warningSize) {
                if (row.warned.IsOff()) {
                    if (m_notifier.NoticeConditions(row)) {
                        const Result<NoticeAddressee> sent =
                            m_notifier.SendNotice(NoticeKind::Warning, row, set, size);
                        if (!sent) return Failure(sent.error());
                        if (sent.value() == NoticeAddressee::Owner)
                            quota.SetValue(fields::quota::Warned, "1");
                    }
                    if (set.IsOn(fields::msg::WarningPopUp))
                        NamedPopUp(row, shortName, set, fields::msg::WarningPopUpText, size,
                                   LogCode::WarningPopupSent);
                    quota.SetValue(fields::quota::Maximum, size);
                    quota.SetValue(fields::quota::WarningSize, size);
                }
                quota.SetValue(fields::quota::Over, "0");
            } else {
                quota.SetValue(fields::quota::Over, "0");
                quota.SetValue(fields::quota::Warned, "0");
            }
        }
    }
    return {};
}

// Visits only rows marked over. While a row stays over, only its size is stored and its
// restriction reapplied; once under its maximum, it is released and its over flag is cleared.
// Warned is left as it is.
Status CheckCycle::LightPassRows() {
    RecordTable& quota = m_context.quota;
    for (quota.First(); !quota.Eof(); quota.Next()) {
        m_notifier.SetAdminCopy();
        const QuotaEntry row = QuotaEntryFromCurrentRow(quota);
        if (!row.over.IsOn()) continue;
        const measure::MonitoredEntry entry(row.path);
        if (!Usable("EveryTimeCheckSub", row, entry)) continue;

        const Result<Measurement> measure = Measure(row, entry);
        if (!measure) return Failure(measure.error());
        const Measurement& measured = measure.value();
        const MessageSet set(m_context.msg, measured.messageSet);
        const std::string& size = measured.size;
        const std::int64_t n = measured.n;
        const Result<std::int64_t> maximum = Number(row.maximum.text);
        if (!maximum) return Failure(maximum.error());

        const std::string shortName = measure::UserShortName(row.userName);
        const bool restricting = row.restrictWrites.IsOn();

        if (n > maximum.value()) {
            // Unlike the full check, the size is stored only after the maximum has parsed.
            quota.SetValue(fields::quota::CurrentSize, size);
            if (restricting) Restrict(shortName, entry);
            continue;
        }
        if (restricting) {
            if (m_restriction.IsRestricted(shortName, entry)) {
                // No over-flag check is needed here, since only rows marked over reach this point.
                if (m_notifier.NoticeConditions(row) && set.IsOn(fields::msg::ReleaseMail)) {
                    const Result<NoticeAddressee> sent =
                        m_notifier.SendNotice(NoticeKind::Release, row, set, size);
                    if (!sent) return Failure(sent.error());
                }
                if (set.IsOn(fields::msg::ReleasePopUp))
                    NamedPopUp(row, shortName, set, fields::msg::ReleasePopUpText, size,
                               LogCode::ReleasePopupSent);
                if (m_restriction.Release(shortName, entry))
                    m_notifier.WriteLog(LogCode::WritesReleased, shortName + " " + row.path);
            } else {
                (void)m_restriction.Release(shortName, entry);
            }
        }
        // Cleared only after the release notice succeeded, so a failed notice is retried on the
        // next light pass.
        quota.SetValue(fields::quota::Over, "0");
        quota.SetValue(fields::quota::CurrentSize, size);
    }
    return {};
}

}  // namespace zentrav::service
