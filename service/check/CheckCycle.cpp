/*
 * Runs the quota passes over the quota table and carries out each row's decision. A pass opens
 * with BeginPass and the measurement batch. PassRows then walks the rows: Usable filters each
 * entry, Measure sizes it, Decide chooses the actions, and Apply performs them, writes the cells
 * and retries kept notices. Finish (or RepeatNotices) stores the pass's history samples, calls
 * EndPass and logs any failure. Mail failures go into UnsentNotices rather than stopping the row,
 * and state moves are posted as webhook events through the sender built in the constructor.
 */
#include "check/CheckCycle.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "core/SizeUnit.h"
#include "core/jcode.h"
#include "core/records.h"
#include "history/Forecast.h"
#include "measure/UsageIndex.h"
#include "metrics/ServiceCounters.h"
#include "notify/Report.h"

namespace zentrav::service {

namespace {

// A cell that is not a whole number ends the pass with its text in the message.
Result<std::int64_t> Number(const std::string& text) {
    // Parsed as CellNumber, so the same text read elsewhere with that parser gives the same value.
    const auto value = ParseWholeNumber(text, CellNumber);
    if (!value) return Failure(NotANumberText(text));
    return *value;
}

}  // namespace

// The returned lookup keeps a reference to the context, so the context must outlive every copy of
// it. The copies share one table index and one once_flag through the shared pointers, so the index
// is built only once however often the lookup is copied.
measure::OwnerLookup ServiceOwnerLookup(const ServiceContext& context) {
    // The account and group tables are loaded once at start and never change
    // afterwards, so their index is built on first use and kept.
    auto tables = std::make_shared<measure::OwnerLookup>();
    auto once = std::make_shared<std::once_flag>();
    // Built now, at creation, not at first lookup; it is only asked when the account and group
    // tables have no match.
    measure::OwnerLookup system = measure::SystemOwnerLookup();
    return [&context, tables, once, system](std::string_view userName) -> std::optional<measure::OwnerId> {
        std::call_once(*once, [&] { *tables = measure::TableOwnerLookup(context.accounts, context.groups); });
        if (auto id = (*tables)(userName)) return id;
        return system(userName);
    };
}

// Default sender limits; only the tests pass their own.
CheckCycle::CheckCycle(ServiceContext& context, MailTimeouts timeouts)
    : CheckCycle(context, timeouts, WebhookSender::Limits{}) {}

// m_notifier is given m_usage, which the header declares before it, so it is handed an already
// constructed member.
CheckCycle::CheckCycle(ServiceContext& context, MailTimeouts timeouts,
                       const WebhookSender::Limits& webhookLimits)
    : m_context(context), m_usage(ServiceOwnerLookup(context)), m_notifier(context, m_usage, timeouts) {
    const ServiceContext::WebhookTexts& texts = context.webhook;
    WebhookSettings settings = ParseWebhookSettings(texts.url, texts.format, texts.events, texts.caFile);
    // A setting that cannot be used sends nothing rather than something
    // else than asked for (plain HTTP to another host, say).
    if (!settings.invalid.empty())
        m_notifier.WriteLog(LogCode::SystemError, "Webhook.\n" + settings.invalid + "; no events are sent");
    // The sender is built even when the settings are invalid. Its log sink checks context.log on
    // each call, so a missing log just drops the message.
    m_webhook = std::make_unique<WebhookSender>(
        std::move(settings),
        [&context](LogCode code, const std::string& detail) {
            if (context.log) context.log->WriteLog(code, detail);
        },
        webhookLimits);
    // The observer captures this, so the destructor removes it under the same condition before the
    // sender goes away.
    if (context.log && m_webhook->Wants(WebhookEvent::Error))
        context.log->SetErrorObserver([this](std::string_view detail, LogSubject subject) {
            WebhookFacts facts;
            facts.event = WebhookEvent::Error;
            facts.host = m_context.hostName;
            facts.time = Rfc3339(std::chrono::system_clock::now());
            facts.user = EucToUtf8(subject.user);
            facts.path = EucToUtf8(subject.path);
            facts.message = EucToUtf8(detail);
            m_webhook->Post(facts);
        });
    // The hook captures this; the destructor clears it first.
    UseForecasts([this](const QuotaEntry& row) { return Forecast(row); });
}

history::HistoryStore& CheckCycle::History() {
    // Made at first use: the root is known by then.
    if (!m_history)
        m_history = std::make_unique<history::HistoryStore>(
            m_context.DataPath(paths::History), [&context = m_context](const std::string& problem) {
                if (context.log) context.log->WriteLog(LogCode::SystemError, "History.\n" + problem);
            });
    return *m_history;
}

// The fit is kept per path and user. kept.hour starts at -1, which no real hour equals, so the
// first call for a row always reads the history.
ForecastPlaceholders CheckCycle::Forecast(const QuotaEntry& row) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The fit is over hourly points: within the clock hour it is kept, so a
    // tick that asks for every entry (metrics, the report) reads the
    // history once an hour, not once a tick.
    const std::int64_t hour = now / history::kHour;
    // operator[] creates the slot on first use; entries stay in the map for the life of the cycle.
    KeptForecast& kept = m_forecasts[{row.path, row.userName}];
    if (kept.hour != hour) {
        kept.hour = hour;
        kept.growth = history::ForecastGrowth(History().LastWeek({row.path, row.userName}, now), now);
    }
    // An unreadable tani is treated as unit 1 here rather than failing: a forecast never ends a
    // pass.
    const int unit = static_cast<int>(row.unit.Value(CellNumber).value_or(1));
    return {history::GrowthPerDayText(kept.growth, unit), history::DaysUntilFullText(kept.growth),
            kept.growth ? kept.growth->daysUntilFull : std::nullopt};
}

CheckCycle::~CheckCycle() {
    UseForecasts({});
    // The observer goes first: it posts to the sender.
    if (m_context.log && m_webhook->Wants(WebhookEvent::Error)) m_context.log->SetErrorObserver({});
}

// The result is dropped on purpose, so a failed repeat notice never stops the rest of the tick.
Status CheckCycle::SendRepeatNotices(const MailSettings& mail) {
    (void)RepeatNotices(mail);  // logs "MailSend.\n" itself
    return {};
}

Status CheckCycle::RepeatNotices(const MailSettings& mail) {
    // EndPass follows PassRows whatever it returns, so a failed pass still closes its session.
    m_notifier.BeginPass(mail, true);
    Status rows = PassRows(CheckPass::Repeat);
    m_notifier.EndPass();
    if (!rows) m_notifier.WriteLog(LogCode::SystemError, "MailSend.\n" + rows.error());
    // A row error takes precedence over a mail failure. The mail failure is not logged again here
    // because Send logged it when it happened.
    if (rows && m_mailFailure) return Failure(*m_mailFailure);  // logged when it failed
    return rows;
}

Status CheckCycle::SendReport(const MailSettings& mail) {
    const Status sent = service::SendReport(m_notifier, mail);  // logs "ReportSend.\n" itself
    // Without an SMTP host or an administrator address no report is due.
    const bool mailDue = !mail.smtpHost.empty() && !mail.adminAddress.empty();
    if (mailDue) metrics::Counters().Notice(metrics::Channel::Mail, metrics::NoticeKind::Report, sent.ok());
    if (m_webhook->Wants(WebhookEvent::Report)) {
        // The webhook tells the counts: the report itself is for the mail.
        int entries = 0, warned = 0, over = 0;
        // Rows are numbered from 1. An entry both over and warned counts as over only. For
        // example, three rows, one over and warned and one warned, give "3 entries, 1 above the
        // warning size, 1 over the maximum".
        for (int row = 1; row <= m_context.quota.RowCount(); ++row) {
            const QuotaEntry entry = QuotaEntryFromRow(m_context.quota, row);
            ++entries;
            if (entry.over.IsOn())
                ++over;
            else if (entry.warned.IsOn())
                ++warned;
        }
        WebhookFacts facts;
        facts.event = WebhookEvent::Report;
        facts.host = m_context.hostName;
        facts.time = Rfc3339(std::chrono::system_clock::now());
        facts.message = std::to_string(entries) + " entries, " + std::to_string(warned) +
                        " above the warning size, " + std::to_string(over) +
                        " over the maximum; report mail " +
                        (!mailDue    ? "not configured"
                         : sent.ok() ? "sent"
                                     : "failed");
        m_webhook->Post(facts);
    }
    // Always ok: service::SendReport has already logged its own failure.
    return {};
}

void CheckCycle::ChooseMeasurement() {
    // The setting is read once, at the first pass; later changes to incrementalMeasurement or
    // fullWalkHours have no effect on this cycle.
    if (m_measurementChosen) return;
    m_measurementChosen = true;
    if (!m_context.incrementalMeasurement) return;
    measure::UsageIndexOptions options;
    options.fullWalkInterval = std::chrono::hours(m_context.fullWalkHours);
    m_usage.UseIndex(
        measure::UsageIndex::Open(options, [&context = m_context](LogCode code, std::string_view detail) {
            if (context.log) context.log->WriteLog(code, detail);
        }));
}

Status CheckCycle::FullCheck(const MailSettings& mail) {
    ChooseMeasurement();
    m_notifier.BeginPass(mail);
    m_usage.BeginBatch(PlannedMeasurements(false));
    // Taken before the rows, so every index entry measured by this pass is newer than started.
    const auto started = std::chrono::steady_clock::now();
    Status rows = PassRows(CheckPass::Full);
    // Entries of rows removed from the table since the last full check.
    if (rows.ok() && m_usage.Index()) m_usage.Index()->ForgetUnmeasuredSince(started);
    return Finish("EverySetupCheckSub", rows);
}

Status CheckCycle::LightCheck(const MailSettings& mail) {
    ChooseMeasurement();
    m_notifier.BeginPass(mail);
    m_usage.BeginBatch(PlannedMeasurements(true));
    return Finish("EveryTimeCheckSub", PassRows(CheckPass::Light));
}

std::vector<measure::PlannedMeasurement> CheckCycle::PlannedMeasurements(bool overOnly) const {
    std::vector<measure::PlannedMeasurement> plan;
    // With the usage index there is nothing to measure ahead, so the batch gets an empty plan.
    if (m_usage.Index()) return plan;  // the index measures nothing ahead
    const RecordTable& quota = m_context.quota;
    for (int row = 1; row <= quota.RowCount(); ++row) {
        QuotaEntry entry = QuotaEntryFromRow(quota, row);
        // The same filter PassRows uses for the light pass, so the plan and the rows handled
        // match, in table order.
        if (overOnly && !entry.over.IsOn()) continue;
        plan.push_back({std::move(entry.path), entry.ownerBased.IsOn(), std::move(entry.userName)});
    }
    return plan;
}

Status CheckCycle::Finish(std::string_view operation, const Status& rows) {
    // EndBatch comes first so that walkers measuring ahead are done before the pass is closed.
    m_usage.EndBatch();
    if (!m_samples.empty()) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        // Every sample of the pass gets the same time, the pass's end, not the moment its row was
        // handled.
        for (history::CheckedEntry& sample : m_samples) sample.sample.time = now;
        (void)History().Record(m_samples, now);  // logged by the store's sink
        // Cleared whether or not Record succeeded: a failed pass's samples are not written again
        // with the next pass.
        m_samples.clear();
    }
    // Also after a failure: a connection left open would hold the next pass
    // and the report to a broken session.
    m_notifier.EndPass();
    if (!rows) m_notifier.WriteLog(LogCode::SystemError, std::string(operation) + ".\n" + rows.error());
    // Always ok, so the tick goes on to the report; the failure is only logged.
    return {};
}

bool CheckCycle::KindChanged(std::string_view operation, const QuotaEntry& row,
                             const measure::MonitoredEntry& entry) {
    auto seen = m_kinds.find(row.path);
    // Seeing a plain directory resets changeLogged, so a later change of kind is logged again.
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
    if (!entry.Exists()) return false;
    // A directory replaced by a link, a file or anything else is neither
    // measured nor judged as a file entry: its limits stay, and no
    // permission changes on whatever took its place.
    if (KindChanged(operation, row, entry)) return false;
    return entry.Resolves();
}

Result<CheckCycle::Measured> CheckCycle::Measure(CheckPass pass, const QuotaEntry& row,
                                                 const measure::MonitoredEntry& entry) {
    // msg_no, then tani; the first unreadable cell's text is the error that ends the pass.
    const Result<std::int64_t> messageSet = Number(row.messageSet.text);
    if (!messageSet) return Failure(messageSet.error());
    const Result<std::int64_t> unitCode = Number(row.unit.text);
    if (!unitCode) return Failure(unitCode.error());
    // size starts at 0 and is set below only once the measured size fits an int64.
    Measured out{
        messageSet.value(), 0,
        m_usage.Measure(entry, row.ownerBased.IsOn(), static_cast<int>(unitCode.value()), row.userName)};
    // The repeat notice only looks again at what the checks counted.
    if (pass != CheckPass::Repeat)
        metrics::Counters().EntryMeasured(row.userName, row.path, entry.IsPlainDirectory());
    const std::uint64_t size = out.measurement.Size();
    // A size above the int64 maximum fails with its digits, as a non-numeric cell would.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Failure(NotANumberText(std::to_string(size)));
    out.size = static_cast<std::int64_t>(size);
    return out;
}

std::optional<UnsentNotices::Notice> UnsentNotices::Keep(const std::string& path, NoticeKind kind,
                                                         std::uint64_t decision) {
    // Removes the entry's notice of the same kind and any of its notices kept by an earlier
    // decision. Notices of other kinds from the same decision stay.
    std::erase_if(m_notices, [&](const Notice& kept) {
        return kept.path == path && (kept.kind == kind || kept.decision < decision);
    });
    m_notices.push_back({path, kind, decision});
    // When over capacity, the front (oldest) notice goes. Example: with capacity 2 holding A and B
    // for other paths, keeping C makes the size 3, so A is returned as dropped.
    if (m_notices.size() <= m_capacity) return std::nullopt;
    Notice dropped = std::move(m_notices.front());
    m_notices.erase(m_notices.begin());
    return dropped;
}

void UnsentNotices::Forget(const std::string& path, NoticeKind kind) {
    std::erase_if(m_notices, [&](const Notice& kept) { return kept.path == path && kept.kind == kind; });
}

std::vector<NoticeKind> UnsentNotices::KindsOf(const std::string& path) const {
    std::vector<NoticeKind> kinds;
    // Returned in kept order, oldest first, as a copy that callers can hold while changing the
    // list.
    for (const Notice& kept : m_notices)
        if (kept.path == path) kinds.push_back(kept.kind);
    return kinds;
}

namespace {

// The entry as the pass left it, limits in bytes, for the usage history.
history::CheckedEntry HistorySample(const QuotaEntry& next, std::uint64_t bytes) {
    // Unit 1 when tani is unreadable, as in Forecast.
    const int unit = static_cast<int>(next.unit.Value().value_or(1));
    const std::int64_t perUnit = history::BytesPerUnit(unit);
    history::CheckedEntry sample;
    sample.key = {next.path, next.userName};
    sample.unit = unit;
    sample.sample.bytes =
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
    // Negative or unreadable limits count as 0. The product saturates at the int64 maximum instead
    // of overflowing; for example, a limit of 5 with perUnit 1024 gives 5120.
    const auto inBytes = [perUnit](const StoredNumber& cell) -> std::int64_t {
        const std::int64_t value = std::max<std::int64_t>(cell.Value(CellNumber).value_or(0), 0);
        const std::int64_t most = std::numeric_limits<std::int64_t>::max();
        return value > most / perUnit ? most : value * perUnit;
    };
    sample.sample.warningBytes = inBytes(next.warningSize);
    sample.sample.maximumBytes = inBytes(next.maximum);
    // Over takes precedence over warned, as in the report counts. The sample's time is set later
    // by Finish.
    sample.sample.state = next.over.IsOn()     ? history::EntryState::Over
                          : next.warned.IsOn() ? history::EntryState::Warning
                                               : history::EntryState::Normal;
    return sample;
}

// These are the names that Finish and RepeatNotices log a pass under, so mail errors and pass
// errors share the same prefix.
std::string_view PassName(CheckPass pass) {
    switch (pass) {
        case CheckPass::Full:
            return "EverySetupCheckSub";
        case CheckPass::Light:
            return "EveryTimeCheckSub";
        case CheckPass::Repeat:
            break;
    }
    return "MailSend";
}

std::string_view KindName(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Warning:
            return "warning";
        case NoticeKind::Over:
            return "over";
        case NoticeKind::Release:
            break;
    }
    return "release";
}

}  // namespace

Status CheckCycle::PassRows(CheckPass pass) {
    // The repeat pass never calls Usable, the only user of operation, so only the full and light
    // names matter here.
    const std::string_view operation = pass == CheckPass::Full ? "EverySetupCheckSub" : "EveryTimeCheckSub";
    // Reset per pass, so RepeatNotices reports only the mail failures of its own pass.
    m_mailFailure.reset();
    RecordTable& quota = m_context.quota;
    for (quota.First(); !quota.Eof(); quota.Next()) {
        m_notifier.SetAdminCopy();
        const QuotaEntry row = QuotaEntryFromCurrentRow(quota);
        // The light pass and the repeat notice follow only entries over.
        if (pass != CheckPass::Full && !row.over.IsOn()) continue;
        // The repeat pass skips Usable and checks only that a directory is there.
        if (pass == CheckPass::Repeat && !IsExistingDirectory(row.path)) continue;
        const measure::MonitoredEntry entry(row.path);
        if (pass != CheckPass::Repeat && !Usable(operation, row, entry)) continue;

        Result<Measured> measured = Measure(pass, row, entry);
        // The first error stops the remaining rows. Rows already applied keep their changes.
        if (!measured) return Failure(measured.error());
        const MessageSet set = MessageSetNumbered(m_context.msg, measured.value().messageSet);
        EntryFacts facts;
        facts.pass = pass;
        facts.row = row;
        facts.size = measured.value().size;
        facts.directory = entry.IsPlainDirectory();
        // Computed once and passed to both Decide and Apply, so the retry of kept notices follows
        // the same answer as the decision.
        facts.noticeConditions = m_notifier.NoticeConditions(row);
        if (pass != CheckPass::Repeat && row.restrictWrites.IsOn())
            facts.restricted = m_restriction.IsRestricted(measure::UserShortName(row.userName), entry);
        const EntryDecision decision = Decide(facts, set);
        if (Status applied =
                Apply(pass, row, decision, set, entry, measured.value().measurement, facts.noticeConditions);
            !applied)
            return applied;
    }
    return {};
}

void CheckCycle::Send(CheckPass pass, NoticeKind kind, const QuotaEntry& row, const MessageSet& set,
                      const NoticeMeasurement& about, Notifier::NoticeParts parts) {
    const Result<NoticeAddressee> sent = m_notifier.SendNotice(kind, row, set, about, parts);
    if (sent) {
        // A sent notice replaces the kept one of its kind, so the user gets that mail only once.
        m_unsent.Forget(row.path, kind);
        return;
    }
    m_notifier.WriteLog(LogCode::SystemError, std::string(PassName(pass)) + ".\n" + sent.error(),
                        {row.userName, row.path});
    // Only the first failure of the pass is kept, and it becomes RepeatNotices' result.
    if (!m_mailFailure) m_mailFailure = sent.error();
    // A kept notice sent again is still in the list, since it was not forgotten, so it keeps its
    // original decision number.
    if (parts == Notifier::NoticeParts::MailOnly) return;  // kept already
    // m_decisions was already raised by this Apply, so every notice kept in this step shares one
    // number and replaces those kept by older steps.
    if (std::optional<UnsentNotices::Notice> dropped = m_unsent.Keep(row.path, kind, m_decisions))
        m_notifier.WriteLog(LogCode::SystemError,
                            std::string(PassName(pass)) + ".\n" + dropped->path + ": the unsent " +
                                std::string(KindName(dropped->kind)) + " notice is dropped, " +
                                std::to_string(m_unsent.Size()) + " newer ones wait already");
}

Status CheckCycle::Apply(CheckPass pass, const QuotaEntry& row, const EntryDecision& decision,
                         const MessageSet& set, const measure::MonitoredEntry& entry,
                         measure::EntryMeasurement& measured, bool noticeConditions) {
    // Raised before any Send in this step, so the notices kept here are newer than any earlier
    // ones.
    ++m_decisions;
    RecordTable& quota = m_context.quota;
    // The measured cells are written before any action, so they stay written even when the
    // decision fails below.
    UpdateCurrentQuotaRow(quota, row, decision.measured);
    const std::string size = std::to_string(measured.Size());
    const std::string shortName = measure::UserShortName(row.userName);
    const NoticeMeasurement about{size, measured.LatestFile(), [&measured] { return measured.Breakdown(); }};
    std::vector<NoticeKind> decided;
    for (const EntryAction& action : decision.actions) {
        switch (action.type) {
            case EntryAction::Type::Notice:
                decided.push_back(action.notice);
                Send(pass, action.notice, row, set, about, Notifier::NoticeParts::MailAndCommand);
                break;
            case EntryAction::Type::Popup:
                PopUp(action.popup, row, set, size, measured.LatestFile());
                break;
            case EntryAction::Type::Restrict:
                // The restriction is logged before it is tried; a failed change adds a
                // PermissionChangeFailed entry.
                if (action.logged)
                    m_notifier.WriteLog(LogCode::WritesRestricted, shortName + " " + entry.Path(),
                                        {shortName, row.path});
                if (const Status restricted = m_restriction.Restrict(shortName, entry); !restricted.ok())
                    m_notifier.WriteLog(LogCode::PermissionChangeFailed, restricted.error());
                break;
            case EntryAction::Type::Release:
                // The release is logged only after it succeeded.
                if (const Status released = m_restriction.Release(shortName, entry); !released.ok())
                    m_notifier.WriteLog(LogCode::PermissionChangeFailed, released.error());
                else if (action.logged)
                    m_notifier.WriteLog(LogCode::WritesReleased, shortName + " " + row.path,
                                        {shortName, row.path});
                break;
        }
    }
    // Actions pushed before an unreadable limit have already run; the new state, the event and the
    // sample are not stored.
    if (decision.failure) return Failure(*decision.failure);
    UpdateCurrentQuotaRow(quota, decision.measured, decision.next);
    PostStateEvent(row, decision.next, measured);
    if (pass != CheckPass::Repeat) m_samples.push_back(HistorySample(decision.next, measured.Bytes()));

    // The entry's mails kept from earlier passes, unless this decision sent
    // (or kept) a newer one of the same kind.
    for (NoticeKind kind : m_unsent.KindsOf(row.path)) {
        if (std::find(decided.begin(), decided.end(), kind) != decided.end()) continue;
        // A kept notice is dropped once notices no longer apply or the entry's new state no longer
        // asks for it; otherwise only its mail is sent again.
        if (!noticeConditions || !NoticeStillDue(kind, decision.next, entry.IsPlainDirectory()))
            m_unsent.Forget(row.path, kind);
        else
            Send(pass, kind, row, set, about, Notifier::NoticeParts::MailOnly);
    }
    return {};
}

void CheckCycle::PostStateEvent(const QuotaEntry& row, const QuotaEntry& next,
                                measure::EntryMeasurement& measured) {
    // As the notices go: an entry straight over gets the over event only; one
    // released to above its warning size gets the release, then the warning.
    std::vector<WebhookEvent> events;
    // Over only when the flag was not on before, so an entry already over posts nothing again.
    if (!row.over.IsOn() && next.over.IsOn()) events.push_back(WebhookEvent::Over);
    if (row.over.IsOn() && next.over.IsOff()) events.push_back(WebhookEvent::Release);
    // Example: over to not over with warned newly on gives Release, then Warning; normal straight
    // to over with warned gives Over only.
    if (!row.warned.IsOn() && next.warned.IsOn() && !next.over.IsOn())
        events.push_back(WebhookEvent::Warning);
    // Unwanted events are removed first, so the facts are only built when at least one event will
    // be posted.
    std::erase_if(events, [this](WebhookEvent event) { return !m_webhook->Wants(event); });
    if (events.empty()) return;
    WebhookFacts facts;
    facts.host = m_context.hostName;
    facts.time = Rfc3339(std::chrono::system_clock::now());
    facts.user = EucToUtf8(row.userName);
    facts.alias = EucToUtf8(row.userAlias);
    facts.path = EucToUtf8(row.path);
    facts.sizeBytes = measured.Bytes();
    facts.size = std::to_string(measured.Size());
    facts.unit = UnitName(row.unit.Value().value_or(1));
    facts.warning = EucToUtf8(next.warningSize.text);
    facts.maximum = EucToUtf8(next.maximum.text);
    facts.state = next.over.IsOn() ? "over" : next.warned.IsOn() ? "warning" : "normal";
    // Reported restricted only when over and the row restricts writes, regardless of the actual
    // permission.
    facts.restricted = next.over.IsOn() && row.restrictWrites.IsOn();
    facts.latestFile = EucToUtf8(measured.LatestFile());
    // One facts value serves every event, with only the event changed between posts.
    for (WebhookEvent event : events) {
        facts.event = event;
        m_webhook->Post(facts);
    }
}

void CheckCycle::PopUp(PopupKind kind, const QuotaEntry& row, const MessageSet& set, std::string_view size,
                       std::string_view latestFile) {
    struct Wording {
        // A reference into set, which outlives this call.
        const std::string& text;
        bool named;  // headed by the user's name
        std::optional<LogCode> logged;
        metrics::NoticeKind counted;
    };
    const Wording wording = [kind, &set]() -> Wording {
        switch (kind) {
            case PopupKind::Warning:
                return {set.warningPopup.text, true, LogCode::WarningPopupSent, metrics::NoticeKind::Warning};
            case PopupKind::Over:
                // The first over popup is counted but not logged; the repeated one is logged as
                // OverPopupSent.
                return {set.overPopup.text, false, std::nullopt, metrics::NoticeKind::Over};
            case PopupKind::RepeatOver:
                return {set.overPopup.text, false, LogCode::OverPopupSent, metrics::NoticeKind::Repeat};
            case PopupKind::Release:
                break;
        }
        return {set.releasePopup.text, true, LogCode::ReleasePopupSent, metrics::NoticeKind::Release};
    }();
    // Converted to EUC once and reused for every later popup.
    static const std::string head = Utf8ToEuc("ユーザ名\t");
    const std::string shortName = measure::UserShortName(row.userName);
    std::string text = ExpandPlaceholders(row, wording.text, size, latestFile);
    if (wording.named) text = head + shortName + "\n" + text + "\n";
    const bool started = m_notifier.SendPopup(shortName, text);
    // Counted with whether the popup started, whether or not it was sent successfully.
    metrics::Counters().Notice(metrics::Channel::Popup, wording.counted, started);
    // The log entry carries the full expanded text, including the name header when the popup has
    // one.
    if (wording.logged) m_notifier.WriteLog(*wording.logged, text, {shortName, row.path});
}

}  // namespace zentrav::service
