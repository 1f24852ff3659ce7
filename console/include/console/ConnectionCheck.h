// The environment page's connection check of the mail servers, with the
// service's own mail code: the POP3 login first when POP before SMTP is on
// (as the service logs in before it sends), then the SMTP greeting and
// EHLO. Every connection is limited to 3000 ms. Blocking: run it on a worker
// thread (it touches no table and no widget).
#pragma once

#include <QString>

namespace zentrav::console {

struct ConnectionCheckRequest {
    QString smtpServer;
    QString smtpPort;
    bool popBeforeSmtp = false;
    QString popServer, popPort, popUser, popPassword;
    QString ownHostName = QStringLiteral("localhost");  // for EHLO
};

struct ConnectionCheckOutcome {
    bool connected = false;
    QString label;  // the text of the result label
};

inline constexpr int ConnectionCheckLimitMs = 3000;

[[nodiscard]] ConnectionCheckOutcome RunConnectionCheck(const ConnectionCheckRequest& request);

}  // namespace zentrav::console
