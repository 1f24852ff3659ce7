#include "mail/MailClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/jcode.h"

namespace zentrav::service {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string UrlHost(const std::string& host) {
    // An IPv6 literal needs brackets inside a URL.
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

std::string StripLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

struct Upload {
    const std::string* data = nullptr;
    size_t position = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    size_t room = size * count;
    size_t left = upload->data->size() - upload->position;
    size_t n = std::min(room, left);
    std::copy_n(upload->data->data() + upload->position, n, buffer);
    upload->position += n;
    return n;
}

// The QUIT sent when a handle is cleaned up is bounded only by the server
// response timeout (whole seconds), not by the transfer's time limit.
long ResponseSeconds(std::chrono::milliseconds limit) {
    return std::max(1L, static_cast<long>((limit.count() + 999) / 1000));
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// SASL mechanisms allowed on a connection without TLS: each proves the
// password without sending it. PLAIN and LOGIN would send it readable.
constexpr const char* ClearTextLoginOptions = "AUTH=CRAM-MD5;AUTH=DIGEST-MD5";

// What a reusable connection depends on besides host and port; a change
// needs a fresh handle, since libcurl keeps TLS options on the handle.
std::string ConnectionKey(const MailSettings& settings) {
    const SmtpSecuritySettings& security = settings.security;
    return std::to_string(static_cast<int>(security.security)) + (security.authenticate ? "a" : "-") + "\n" +
           security.caFile + "\n" + (security.authenticate ? settings.popUser : std::string());
}

}  // namespace

// One libcurl easy handle and what its debug callback saw. Reusing the handle
// for the next mail reuses its cached connection.
struct MailClient::Handle {
    CURL* curl = nullptr;
    bool open = false;
    std::string connectionKey;   // ConnectionKey of the settings it was made for
    std::string lastServerLine;  // last reply line, for error texts
    std::string lastErrorLine;   // last "-ERR" (POP3) or 4xx/5xx (SMTP) reply
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Handle() {
        GlobalInit();
        curl = curl_easy_init();
    }
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);  // sends QUIT on a live connection
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        if (type != CURLINFO_HEADER_IN) return 0;
        auto* self = static_cast<Handle*>(user);
        std::string line = StripLineEnd(std::string(data, size));
        self->lastServerLine = line;
        if (line.rfind("-ERR", 0) == 0 || (!line.empty() && (line[0] == '4' || line[0] == '5')))
            self->lastErrorLine = line;
        return 0;
    }

    void Prepare() {
        errorBuffer[0] = '\0';
        lastServerLine.clear();
        lastErrorLine.clear();
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds Debug; nothing is printed
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Handle::Debug);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    }

    [[nodiscard]] std::string ErrorText(CURLcode code) const {
        std::string text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
        if (!lastErrorLine.empty() && text.find(lastErrorLine) == std::string::npos)
            text += " (" + lastErrorLine + ")";
        return text;
    }
};

MailClient::MailClient(std::string hostName, MailTimeouts timeouts)
    : m_hostName(std::move(hostName)), m_timeouts(timeouts) {}

MailClient::~MailClient() = default;

bool MailClient::IsOpen() const { return m_smtp && m_smtp->open; }

void MailClient::Close() { m_smtp.reset(); }

Status MailClient::PopLogin(const MailSettings& settings) {
    static const std::string failure = Utf8ToEuc("Pop Before SMTPのPopサーバ認証に失敗しました。");
    Handle pop;
    if (!pop.curl) return Failure(failure + "\nlibcurl unavailable");
    pop.Prepare();
    std::string url = "pop3://" + UrlHost(settings.popHost) + ":" + std::to_string(settings.popPort) + "/";
    auto limit = static_cast<long>(m_timeouts.popBeforeSmtp.count());
    curl_easy_setopt(pop.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(pop.curl, CURLOPT_PROTOCOLS_STR, "pop3");
    curl_easy_setopt(pop.curl, CURLOPT_USERNAME, settings.popUser.c_str());
    curl_easy_setopt(pop.curl, CURLOPT_PASSWORD, settings.popPassword.c_str());
    curl_easy_setopt(pop.curl, CURLOPT_NOBODY, 1L);  // log in only, no LIST or RETR
    curl_easy_setopt(pop.curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(pop.curl, CURLOPT_CONNECTTIMEOUT_MS, limit);
    curl_easy_setopt(pop.curl, CURLOPT_TIMEOUT_MS, limit);
    curl_easy_setopt(pop.curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseSeconds(m_timeouts.popBeforeSmtp));
    curl_easy_setopt(pop.curl, CURLOPT_FORBID_REUSE, 1L);
    CURLcode code = curl_easy_perform(pop.curl);
    if (code != CURLE_OK) {
        std::string detail = pop.lastErrorLine.empty() ? pop.ErrorText(code) : pop.lastErrorLine;
        return Failure(failure + "\n" + detail);
    }
    return {};  // the handle's destruction logs out (QUIT)
}

Status MailClient::Send(const MailSettings& settings, const MailMessage& message) {
    std::vector<std::string> recipients = SplitAddressList(message.to);
    for (auto& address : SplitAddressList(message.cc)) {
        if (std::find(recipients.begin(), recipients.end(), address) == recipients.end())
            recipients.push_back(std::move(address));
    }
    if (recipients.empty()) return Failure("SendMailMsg: no recipient");
    std::vector<std::string> senders = SplitAddressList(message.from);
    std::string sender = senders.empty() ? std::string(DefaultSenderAddress) : senders.front();

    if (Status usable = UsableSecurity(settings); !usable) {
        Close();
        return usable;
    }
    if (settings.popBeforeSmtp) {
        Status pop = PopLogin(settings);
        if (!pop) return pop;
    }

    if (m_smtp && m_smtp->connectionKey != ConnectionKey(settings)) Close();
    if (!m_smtp) m_smtp = std::make_unique<Handle>();
    Handle& smtp = *m_smtp;
    if (!smtp.curl) {
        Close();
        return Failure("SendMailMsg: libcurl unavailable");
    }
    smtp.Prepare();

    std::string payload = RenderMailMessage(message, m_hostName, std::chrono::system_clock::now());
    Upload upload{&payload, 0};
    curl_slist* rcpt = nullptr;
    for (const auto& address : recipients) rcpt = curl_slist_append(rcpt, ("<" + address + ">").c_str());
    std::string from = "<" + sender + ">";

    SetConnection(smtp, settings);
    curl_easy_setopt(smtp.curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(smtp.curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(smtp.curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(smtp.curl, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(smtp.curl, CURLOPT_READDATA, &upload);
    CURLcode code = curl_easy_perform(smtp.curl);
    curl_easy_setopt(smtp.curl, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(rcpt);

    if (code != CURLE_OK) {
        std::string error = FailureText(smtp, code, settings);
        Close();
        return Failure(error);
    }
    smtp.open = true;
    return {};
}

Status MailClient::UsableSecurity(const MailSettings& settings) {
    const SmtpSecuritySettings& security = settings.security;
    if (!security.invalid.empty()) return Failure("SendMailMsg: " + security.invalid);
    if (security.authenticate && settings.popUser.empty())
        return Failure("SendMailMsg: SmtpAuth=on needs the mail account's user name (pop_user)");
    return {};
}

// A refused AUTH carries the server's reply; a login libcurl did not even
// try, because the server offers only mechanisms that would send the password
// readable, says what to change.
std::string MailClient::FailureText(const Handle& smtp, long code, const MailSettings& settings) {
    std::string text = smtp.ErrorText(static_cast<CURLcode>(code));
    if (code == CURLE_LOGIN_DENIED && smtp.lastErrorLine.empty() && settings.security.authenticate &&
        settings.security.security == SmtpSecurity::None)
        text +=
            " (the server offers no AUTH mechanism that keeps the password unreadable without TLS; "
            "use SmtpSecurity=starttls or tls)";
    return text;
}

// Address, TLS, verification, authentication and time limits of one SMTP
// connection. The password goes to libcurl only, never into the URL, so no
// error text or log can carry it.
void MailClient::SetConnection(Handle& smtp, const MailSettings& settings) const {
    const SmtpSecuritySettings& security = settings.security;
    const bool implicitTls = security.security == SmtpSecurity::Tls;
    // The URL path is the EHLO name.
    std::string url = std::string(implicitTls ? "smtps://" : "smtp://") + UrlHost(settings.smtpHost) + ":" +
                      std::to_string(settings.smtpPort) + "/" +
                      (m_hostName.empty() ? std::string("localhost") : m_hostName);
    long connectLimit =
        static_cast<long>((settings.popBeforeSmtp ? m_timeouts.popBeforeSmtp : m_timeouts.exchange).count());

    curl_easy_setopt(smtp.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(smtp.curl, CURLOPT_PROTOCOLS_STR, implicitTls ? "smtps" : "smtp");
    if (security.security == SmtpSecurity::StartTls)
        curl_easy_setopt(smtp.curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (security.security != SmtpSecurity::None) {
        curl_easy_setopt(smtp.curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(smtp.curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!security.caFile.empty()) curl_easy_setopt(smtp.curl, CURLOPT_CAINFO, security.caFile.c_str());
    }
    if (security.authenticate) {
        curl_easy_setopt(smtp.curl, CURLOPT_USERNAME, settings.popUser.c_str());
        curl_easy_setopt(smtp.curl, CURLOPT_PASSWORD, settings.popPassword.c_str());
        if (security.security == SmtpSecurity::None)
            curl_easy_setopt(smtp.curl, CURLOPT_LOGIN_OPTIONS, ClearTextLoginOptions);
    }
    curl_easy_setopt(smtp.curl, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
    curl_easy_setopt(smtp.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeouts.exchange.count()));
    curl_easy_setopt(smtp.curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseSeconds(m_timeouts.exchange));
    smtp.connectionKey = ConnectionKey(settings);
}

Status MailClient::CheckConnection(const MailSettings& settings) {
    if (Status usable = UsableSecurity(settings); !usable) return usable;
    if (settings.popBeforeSmtp) {
        Status pop = PopLogin(settings);
        if (!pop) return pop;
    }
    Handle check;
    if (!check.curl) return Failure("SendMailMsg: libcurl unavailable");
    check.Prepare();
    SetConnection(check, settings);
    // Greeting, EHLO, STARTTLS or the TLS handshake and AUTH, then no
    // transfer; the handle's end sends QUIT.
    curl_easy_setopt(check.curl, CURLOPT_CONNECT_ONLY, 1L);
    CURLcode code = curl_easy_perform(check.curl);
    if (code != CURLE_OK) return Failure(FailureText(check, code, settings));
    return {};
}

}  // namespace zentrav::service
