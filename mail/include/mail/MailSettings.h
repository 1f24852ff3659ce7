// The mail server settings every send and connection check takes.
#pragma once

#include <string>

#include "mail/SmtpSecurity.h"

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

}  // namespace zentrav::service
