// Real servers and programs for the notification tests, started and stopped
// by the test itself on loopback:
//  - SmtpSink: aiosmtpd with the handler in tests/data/smtp_sink.py, which
//    saves each message and its subject and body decoded to EUC-JP by Python's
//    own codecs;
//  - Pop3Server: dovecot with its own configuration in a temp dir, one
//    passwd-file user, POP3 only;
//  - RecordingProgram: a stand-in for a program such as smbclient, first on
//    PATH, recording its arguments and standard input.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TempDir.h"

namespace zentrav::testing {

using namespace std::chrono_literals;

// True once something accepts TCP connections on 127.0.0.1:port; false on
// timeout or, when server is given, as soon as that child has ended.
[[nodiscard]] bool WaitForPort(int port, std::chrono::milliseconds timeout, pid_t server = -1);

struct ReceivedMail {
    std::map<std::string, std::string> meta;  // peer, from, rcpt, header.<Name>, decode_error
    std::string raw;                          // bytes after DATA
    std::string subject;                      // decoded, EUC-JP
    std::string body;                         // decoded, EUC-JP, "\n" line ends

    [[nodiscard]] std::string Meta(const std::string& key) const;
    [[nodiscard]] std::string Header(const std::string& name) const { return Meta("header." + name); }
    [[nodiscard]] std::vector<std::string> Recipients() const;  // RCPT TO addresses
};

// The mails that smtp_sink.SaveToDir saved in directory, in arrival order.
[[nodiscard]] std::vector<ReceivedMail> ReadSavedMails(const std::string& directory);

class SmtpSink {
public:
    explicit SmtpSink(int port = 0);  // 0: a free port
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    [[nodiscard]] int Port() const { return m_port; }
    // The mails saved so far, in arrival order.
    [[nodiscard]] std::vector<ReceivedMail> Mails() const;
    // Forgets the mails saved so far.
    void Clear();
    // Answers every message with reply (e.g. "451 4.3.0 Try again later")
    // instead of saving it, until Accept.
    void Refuse(const std::string& reply);
    void Accept();

private:
    int m_port = 0;
    pid_t m_pid = -1;
    TempDir m_dir;
};

// A test CA and certificates it signs, made with openssl in a temp dir.
class TestCertificates {
public:
    TestCertificates();  // makes the CA
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    struct Issued {
        std::string certificate;  // PEM file
        std::string key;          // PEM file
    };
    // A server certificate for subjectAltName (for example
    // "DNS:localhost,IP:127.0.0.1"), saved under name.
    [[nodiscard]] Issued Issue(const std::string& name, const std::string& subjectAltName) const;
    [[nodiscard]] std::string CaFile() const { return m_dir.Path() + "/ca.pem"; }

private:
    TempDir m_dir;
};

// aiosmtpd started through tests/data/smtp_secure_server.py: STARTTLS,
// implicit TLS and AUTH as the options say; mails saved as SmtpSink does.
struct SecureSmtpOptions {
    enum class Mode { Plain, StartTls, Tls };
    Mode mode = Mode::Plain;
    TestCertificates::Issued certificate;  // for StartTls and Tls
    std::string user;                      // not empty: every mail needs AUTH as user/password
    std::string password;
    bool authInClear = false;  // offer AUTH PLAIN and LOGIN without TLS
    bool cramMd5 = false;      // offer AUTH CRAM-MD5 besides PLAIN and LOGIN
};

class SecureSmtpServer {
public:
    explicit SecureSmtpServer(const SecureSmtpOptions& options);
    ~SecureSmtpServer();
    SecureSmtpServer(const SecureSmtpServer&) = delete;
    SecureSmtpServer& operator=(const SecureSmtpServer&) = delete;

    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::vector<ReceivedMail> Mails() const;
    // One line per AUTH attempt that reached the credentials check: its mechanism.
    [[nodiscard]] std::vector<std::string> AuthAttempts() const;

private:
    int m_port = 0;
    pid_t m_pid = -1;
    TempDir m_dir;     // saved mails, auth.log
    TempDir m_config;  // the credentials file
};

// tests/data/webhook_receiver.py: HTTPS on 127.0.0.1, a port of its own
// choosing, with a certificate the caller's TestCertificates issued.
// Recording: each POST's body, target (path and query) and Content-Type are
// kept in arrival order. Hanging: accepts and never answers.
class WebhookReceiver {
public:
    enum class Mode { Record, Hang };
    WebhookReceiver(const TestCertificates::Issued& certificate, Mode mode = Mode::Record);
    ~WebhookReceiver();
    WebhookReceiver(const WebhookReceiver&) = delete;
    WebhookReceiver& operator=(const WebhookReceiver&) = delete;

    [[nodiscard]] int Port() const { return m_port; }
    struct Request {
        std::string target, contentType, body;
    };
    [[nodiscard]] std::vector<Request> Requests() const;
    // Waits until at least count requests arrived; false on timeout.
    [[nodiscard]] bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) const;
    // Answers every later request with status (e.g. 503) instead of 200.
    void AnswerWith(int status);

private:
    int m_port = 0;
    pid_t m_pid = -1;
    TempDir m_dir;
};

class Pop3Server {
public:
    Pop3Server(const std::string& user, const std::string& password);
    ~Pop3Server();
    Pop3Server(const Pop3Server&) = delete;
    Pop3Server& operator=(const Pop3Server&) = delete;

    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::string LogText() const;

private:
    int m_port = 0;
    pid_t m_pid = -1;
    TempDir m_dir;
};

// Puts a program named `name` first on PATH for the object's lifetime.
class RecordingProgram {
public:
    explicit RecordingProgram(const std::string& name);
    ~RecordingProgram();
    RecordingProgram(const RecordingProgram&) = delete;
    RecordingProgram& operator=(const RecordingProgram&) = delete;

    struct Call {
        std::vector<std::string> args;  // without the program name
        std::string input;
    };
    // Completed calls in start order.
    [[nodiscard]] std::vector<Call> Calls() const;
    void Clear();

private:
    TempDir m_dir;
    std::string m_oldPath;
};

}  // namespace zentrav::testing

namespace zentrav::testing {

// One entry of a service log file: its title (EUC-JP, without the time) and
// its detail text (without the line end and the two empty lines after it).
struct LogEntry {
    int code = -1;  // from the title; -1 for a title this helper does not know
    std::string detail;
};
// Entries of the log file at path, in order.
[[nodiscard]] std::vector<LogEntry> ReadLogEntries(const std::string& path);
// Only the entries with the given code.
[[nodiscard]] std::vector<std::string> LogDetails(const std::string& path, int code);

}  // namespace zentrav::testing
