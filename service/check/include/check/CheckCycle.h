// The quota check cycle: what the tick runs (TickPasses).
//
//  - FullCheck, the full check (logged as "EverySetupCheckSub"): measures
//    every entry, moves it between the normal, warning and over states
//    (keikoku_flg, over_flg), sends the warning, over and release notices and
//    popups at the transitions and restricts or releases write permission
//    (security_flg). Single-file entries have no over state: their limits
//    follow the file.
//  - LightCheck, the light pass between scheduled checks (logged as
//    "EveryTimeCheckSub"): follows only entries marked over, keeps them
//    restricted and releases them (notice, popup, permission) as soon as they
//    fall back under their maximum.
//  - SendRepeatNotices, the repeat notice at the mail interval (logged as
//    "MailSend"): the over notice and popup again for entries marked over
//    and still over; it changes no field.
//  - SendReport, the usage report (logged as "ReportSend").
//
// The three row passes share one path per row: the entry is measured once
// (Measure), the rules decide what the row needs (Decide, EntryDecision.h:
// which notices and popups, restrict or release, the new state cells), and
// one apply step carries that out. Inside a row the order is fixed:
// measurement; notices (mail, command) before popups; then the state fields;
// write restriction last when over and first otherwise.
//
// A mail relay that refuses or cannot be reached must not switch the quotas
// off: a notice whose mail fails is logged (code 99 with the pass's name and
// the server's answer, once per attempt) and kept in UnsentNotices, and the
// row goes on as if it had been sent: its command and popup, its
// restriction or release, its new state, and the rows after it. Each later
// pass that reaches the entry (the full check every entry, the light pass
// and the repeat notice those over) sends the kept mail again, alone, while
// the entry's state still asks for it, so once the relay answers the user
// gets it once.
//
// Failures: a non-numeric cell ends the pass; it is logged with code 99 and
// the pass's name ("EverySetupCheckSub.\n" + message), the SMTP connection is
// closed, and the run still reports ok, so the rest of the tick (the report)
// goes on. Rows before the failing one keep their changes.
//
// Each row's entry is opened once without following a link at its end; its
// kind, its measurement and any permission change go through that one
// descriptor. An entry that was a directory and has become anything else (a
// link, a file) is skipped, with one log entry (code 99) per change: it is
// never turned into a single-file entry whose limits follow it, and no
// restriction is applied to or lifted from what took its place.
//
// The usage history (HistoryStore.h): the full check and a light pass that
// measured something each add one sample per measured entry, written in one
// transaction as the pass ends; a history that cannot be written is logged
// and the checks go on without it.
//
// Webhooks (Webhook.h), when WebhookUrl is set: a warning, over or release
// event when the row's state moves (whether or not a mail goes out: the
// hook does not depend on the mail settings), a report event when the
// report is due, and an error event for every code 99 entry of the log.
// They are queued for the sender's worker, never sent on the tick.
//
// One CheckCycle lives as long as the service: it owns the measurement (its
// walker threads, the usage index), the mail client and the message.
// Every call runs on the tick with the table lock held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ServiceContext.h"
#include "base/TickPasses.h"
#include "check/EntryDecision.h"
#include "history/Forecast.h"
#include "history/HistoryStore.h"
#include "mail/MailClient.h"
#include "measure/DiskUsage.h"
#include "measure/EntryIdentities.h"
#include "measure/MonitoredEntry.h"
#include "measure/WriteRestriction.h"
#include "notify/Notifier.h"
#include "notify/Webhook.h"

namespace zentrav::service {

// Owner-based sizing looks a user_name up in the service's account table,
// then its group table, then asks the system (accounts served by NSS).
[[nodiscard]] measure::OwnerLookup ServiceOwnerLookup(const ServiceContext& context);

// Notices whose mail could not be sent, at most one per entry and kind,
// oldest first; in memory only (a restart forgets them: the state they
// belong to has been stored, so they are not sent again).
class UnsentNotices {
public:
    struct Notice {
        std::string path;  // dir_name of the entry
        NoticeKind kind = NoticeKind::Warning;
        std::uint64_t decision = 0;  // which apply step kept it
    };

    explicit UnsentNotices(std::size_t capacity = 1000) : m_capacity(capacity) {}

    // Keeps a notice; one of the same entry and kind is replaced, and so are
    // the entry's notices kept by an earlier decision: the newer state has
    // the say. Returns the oldest notice dropped to stay within capacity.
    std::optional<Notice> Keep(const std::string& path, NoticeKind kind, std::uint64_t decision);
    void Forget(const std::string& path, NoticeKind kind);
    [[nodiscard]] std::vector<NoticeKind> KindsOf(const std::string& path) const;
    [[nodiscard]] std::size_t Size() const { return m_notices.size(); }

private:
    std::size_t m_capacity;
    std::vector<Notice> m_notices;  // oldest first
};

class CheckCycle final : public TickPasses {
public:
    explicit CheckCycle(ServiceContext& context, MailTimeouts timeouts = {});
    // The webhook sender's limits, for tests; the settings come from the context.
    CheckCycle(ServiceContext& context, MailTimeouts timeouts, const WebhookSender::Limits& webhookLimits);
    ~CheckCycle() override;
    CheckCycle(const CheckCycle&) = delete;
    CheckCycle& operator=(const CheckCycle&) = delete;

    [[nodiscard]] Status SendRepeatNotices(const MailSettings& mail) override;
    [[nodiscard]] Status FullCheck(const MailSettings& mail) override;
    [[nodiscard]] Status LightCheck(const MailSettings& mail) override;
    [[nodiscard]] Status SendReport(const MailSettings& mail) override;

    [[nodiscard]] Notifier& Notices() { return m_notifier; }
    // The repeat notice with its result (SendRepeatNotices reports ok either
    // way: the tick goes on); a failure is logged as "MailSend".
    [[nodiscard]] Status RepeatNotices(const MailSettings& mail);

    [[nodiscard]] const UnsentNotices& Unsent() const { return m_unsent; }
    [[nodiscard]] WebhookSender& Webhook() { return *m_webhook; }

private:
    // The rows of a pass; an error ends the rows and is returned.
    [[nodiscard]] Status PassRows(CheckPass pass);
    // The row's message set number and its entry measured in the row's unit.
    struct Measured {
        std::int64_t messageSet = 0;
        std::int64_t size = 0;
        measure::EntryMeasurement measurement;
    };
    // Fails with the cell's text when msg_no or tani is not a number, and
    // with the size's when it is beyond what a cell's number holds.
    [[nodiscard]] Result<Measured> Measure(CheckPass pass, const QuotaEntry& row,
                                           const measure::MonitoredEntry& entry);
    // Carries the row's decision out: the measured cells, the actions in
    // order, then the new state, then the entry's kept notices still due.
    // A notice that cannot be sent is kept and the row goes on; only the
    // decision's failure is returned.
    [[nodiscard]] Status Apply(CheckPass pass, const QuotaEntry& row, const EntryDecision& decision,
                               const MessageSet& set, const measure::MonitoredEntry& entry,
                               measure::EntryMeasurement& measured, bool noticeConditions);
    // Sends a notice; a failed mail is logged and, unless it is a kept one
    // sent again (MailOnly), kept for a later pass.
    void Send(CheckPass pass, NoticeKind kind, const QuotaEntry& row, const MessageSet& set,
              const NoticeMeasurement& about, Notifier::NoticeParts parts);
    void PopUp(PopupKind kind, const QuotaEntry& row, const MessageSet& set, std::string_view size,
               std::string_view latestFile);
    // False when the row is skipped: its entry does not exist, its path runs
    // through a link or names another owner's object (EntryIdentities), or
    // it was a directory and is something else now (each logged once per
    // change, code 99).
    [[nodiscard]] bool Usable(std::string_view operation, const QuotaEntry& row,
                              const measure::MonitoredEntry& entry);
    [[nodiscard]] bool KindChanged(std::string_view operation, const QuotaEntry& row,
                                   const measure::MonitoredEntry& entry);
    // Takes the Measurement setting at the first pass: the usage index when
    // it is incremental and fanotify can be used, walks otherwise.
    void ChooseMeasurement();
    // The entries the pass will measure, in table order, so the walkers can
    // measure ahead of the row being handled (all rows, or those over).
    [[nodiscard]] std::vector<measure::PlannedMeasurement> PlannedMeasurements(bool overOnly) const;
    // The row's warning, over or release event when its state moved.
    void PostStateEvent(const QuotaEntry& row, const QuotaEntry& next, measure::EntryMeasurement& measured);
    // The usage history, opened at first use.
    [[nodiscard]] history::HistoryStore& History();
    // The entry's forecast placeholders from its history of the last week.
    [[nodiscard]] ForecastPlaceholders Forecast(const QuotaEntry& row);
    // Logs the failure of a pass and closes the connection it may have left;
    // writes the pass's history samples.
    Status Finish(std::string_view operation, const Status& rows);

    // Per dir_name: measured as a directory in this run, and whether its
    // change to something else has been logged.
    struct KindSeen {
        bool directory = false;
        bool changeLogged = false;
    };

    ServiceContext& m_context;
    bool m_measurementChosen = false;
    std::unordered_map<std::string, KindSeen> m_kinds;
    measure::EntryIdentities m_identities;
    measure::DiskUsage m_usage;
    measure::WriteRestriction m_restriction;
    Notifier m_notifier;
    UnsentNotices m_unsent;
    std::uint64_t m_decisions = 0;  // apply steps so far
    // The first mail failure of the running pass (the repeat notice's result).
    std::optional<std::string> m_mailFailure;
    std::unique_ptr<WebhookSender> m_webhook;
    std::unique_ptr<history::HistoryStore> m_history;
    std::vector<history::CheckedEntry> m_samples;  // of the running pass
    struct KeptForecast {
        std::int64_t hour = -1;
        std::optional<history::Growth> growth;
    };
    std::map<std::pair<std::string, std::string>, KeptForecast> m_forecasts;  // by path and user
};

}  // namespace zentrav::service
