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
// write restriction last when over and first otherwise. A row's state
// changes only after its notice went out, so a notice that failed is tried
// again by the next pass.
//
// Failures: the first error of a pass (a non-numeric cell, a mail that could
// not be sent) ends that pass; it is logged with code 99 and the pass's name
// ("EverySetupCheckSub.\n" + message), the SMTP connection is closed, and the
// run still reports ok, so the rest of the tick (the report) goes on. Rows
// before the failing one keep their changes.
//
// Each row's entry is opened once without following a link at its end; its
// kind, its measurement and any permission change go through that one
// descriptor. An entry that was a directory and has become anything else (a
// link, a file) is skipped, with one log entry (code 99) per change: it is
// never turned into a single-file entry whose limits follow it, and no
// restriction is applied to or lifted from what took its place.
//
// One CheckCycle lives as long as the service: it owns the measurement (its
// walker threads, the usage index), the mail client and the message.
// Every call runs on the tick with the table lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ServiceContext.h"
#include "base/TickPasses.h"
#include "check/EntryDecision.h"
#include "mail/MailClient.h"
#include "measure/DiskUsage.h"
#include "measure/EntryIdentities.h"
#include "measure/MonitoredEntry.h"
#include "measure/WriteRestriction.h"
#include "notify/Notifier.h"

namespace zentrav::service {

// Owner-based sizing looks a user_name up in the service's account table,
// then its group table, then asks the system (accounts served by NSS).
[[nodiscard]] measure::OwnerLookup ServiceOwnerLookup(const ServiceContext& context);

class CheckCycle final : public TickPasses {
public:
    explicit CheckCycle(ServiceContext& context, MailTimeouts timeouts = {});

    [[nodiscard]] Status SendRepeatNotices(const MailSettings& mail) override;
    [[nodiscard]] Status FullCheck(const MailSettings& mail) override;
    [[nodiscard]] Status LightCheck(const MailSettings& mail) override;
    [[nodiscard]] Status SendReport(const MailSettings& mail) override;

    [[nodiscard]] Notifier& Notices() { return m_notifier; }
    // The repeat notice with its result (SendRepeatNotices reports ok either
    // way: the tick goes on); a failure is logged as "MailSend".
    [[nodiscard]] Status RepeatNotices(const MailSettings& mail);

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
    // order, then the new state. Returns what ended it: the notice that
    // could not be sent (the rest of the row is not done, its state stays)
    // or the decision's failure.
    [[nodiscard]] Status Apply(const QuotaEntry& row, const EntryDecision& decision, const MessageSet& set,
                               const measure::MonitoredEntry& entry, measure::EntryMeasurement& measured);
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
    // Logs the failure of a pass and closes the connection it may have left.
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
};

}  // namespace zentrav::service
