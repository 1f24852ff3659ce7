// SMTP delivery of the service's mail, with optional POP before SMTP.
//
// One SMTP connection serves all mails of a pass: Send opens it when none is
// open and leaves it open; Close (QUIT) ends it and must be called at the end
// of every pass, also a failed one. A failed send closes the connection at
// once, so the next send starts afresh.
//
// settings.security (SmtpSecurity.h) decides TLS and SMTP AUTH; with its
// defaults the exchange is plain SMTP without authentication. The password
// is handed to libcurl only: it never appears in a URL, an error text or the
// process list.
//
// Every exchange is bounded in time: with POP before SMTP the POP3 login and
// the SMTP connect each get popBeforeSmtp (3000 ms); everything else gets
// exchange. libcurl stays inside MailClient.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/Result.h"
#include "mail/MailMessage.h"
#include "mail/MailSettings.h"

namespace zentrav::service {

struct MailTimeouts {
    std::chrono::milliseconds exchange{30000};
    std::chrono::milliseconds popBeforeSmtp{3000};
};

class MailClient {
public:
    // hostName: own host name, used in EHLO and the Message-ID.
    explicit MailClient(std::string hostName = "localhost", MailTimeouts timeouts = {});
    ~MailClient();
    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;

    // Sends message to every address of To and Cc. With settings.popBeforeSmtp
    // a POP3 login precedes it; a refused or unreachable POP server fails with
    // "Pop Before SMTPのPopサーバ認証に失敗しました。" and the server's answer.
    [[nodiscard]] Status Send(const MailSettings& settings, const MailMessage& message);

    void SetHostName(std::string hostName) { m_hostName = std::move(hostName); }
    [[nodiscard]] bool IsOpen() const;
    void Close();

    // POP3 login and logout alone.
    [[nodiscard]] Status PopLogin(const MailSettings& settings);

    // Checks that mail could be sent with these settings, sending none: the
    // POP login when POP before SMTP is on, then connect, EHLO, STARTTLS or
    // the TLS handshake with certificate and host name checks, AUTH, QUIT.
    // Uses a connection of its own; an open one of Send is left alone.
    [[nodiscard]] Status CheckConnection(const MailSettings& settings);

private:
    struct Handle;
    // Fails with the reason when settings.security cannot be used for a send.
    [[nodiscard]] static Status UsableSecurity(const MailSettings& settings);
    void SetConnection(Handle& smtp, const MailSettings& settings) const;
    [[nodiscard]] static std::string FailureText(const Handle& smtp, long code, const MailSettings& settings);
    std::string m_hostName;
    MailTimeouts m_timeouts;
    std::unique_ptr<Handle> m_smtp;
};

}  // namespace zentrav::service
