// The quota check cycle: what the tick runs (TickPasses).
//
//  - EverySetupCheckSub, the full check: measures every entry, moves it
//    between the normal, warning and over states (keikoku_flg, over_flg),
//    sends the warning, over and release notices and popups at the
//    transitions and restricts or releases write permission (security_flg).
//    Single-file entries have no over state: their limits follow the file.
//  - EveryTimeCheckSub, the light pass between scheduled checks: follows only
//    entries marked over, keeps them restricted and releases them (notice,
//    popup, permission) as soon as they fall back under their maximum.
//  - MailSend (repeat notices) and ReportSend (usage report).
//
// Inside a row the order is fixed: measurement; notices (mail, command)
// before popups; then the state fields; write restriction last when over and
// first otherwise. A row's state changes only after its notice went out, so a
// notice that failed is tried again by the next pass.
//
// Failures: the first error of a pass (a non-numeric cell, a mail that could
// not be sent) ends that pass; it is logged with code 99 and the pass's name
// ("EverySetupCheckSub.\n" + message), the SMTP connection is closed, and the
// run still reports ok, so the rest of the tick (the report) goes on. Rows
// before the failing one keep their changes.
//
// One CheckCycle lives as long as the service: it owns the measurement state
// (latest-file register, breakdown list), the mail client and the message.
// Every call runs on the tick with the table lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DiskUsage.h"
#include "MailClient.h"
#include "Notifier.h"
#include "ServiceContext.h"
#include "TickPasses.h"
#include "WriteRestriction.h"

namespace zentrav::service {

// Owner-based sizing looks a user_name up in the service's account table,
// then its group table, then asks the system (accounts served by NSS).
[[nodiscard]] OwnerLookup ServiceOwnerLookup(const ServiceContext& context);

class CheckCycle final : public TickPasses {
public:
    explicit CheckCycle(ServiceContext& context, MailTimeouts timeouts = {});

    [[nodiscard]] PassResult MailSend(const MailSettings& mail) override;
    [[nodiscard]] PassResult EverySetupCheckSub(const MailSettings& mail) override;
    [[nodiscard]] PassResult EveryTimeCheckSub(const MailSettings& mail) override;
    [[nodiscard]] PassResult ReportSend(const MailSettings& mail) override;

    [[nodiscard]] Notifier& Notices() { return m_notifier; }

private:
    // The rows of each pass; an error ends the rows and is returned.
    [[nodiscard]] PassResult FullCheckRows();
    [[nodiscard]] PassResult LightPassRows();
    // The entry's message set number and its current size, both as numbers;
    // the text of the size too, as it is stored and put into notices.
    struct Measurement {
        std::int64_t msgNo = 0;
        std::string size;
        std::int64_t n = 0;
    };
    // Measures the entry; the error text when one of its cells is not a number.
    [[nodiscard]] std::optional<std::string> Measure(const QuotaRow& row, Measurement& out);
    // Logs the failure of a pass and closes the connection it may have left.
    PassResult Finish(std::string_view operation, PassResult rows);
    void Restrict(const std::string& shortName, const std::string& path);
    // Sends a popup headed by the user's name and logs it under code.
    void NamedPopUp(const QuotaRow& row, const std::string& shortName, const MessageSet& set,
                    std::string_view textField, const std::string& size, int code);

    ServiceContext& m_context;
    DiskUsage m_usage;
    WriteRestriction m_restriction;
    Notifier m_notifier;
};

}  // namespace zentrav::service
