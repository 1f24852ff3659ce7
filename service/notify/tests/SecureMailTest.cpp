// Mail over STARTTLS and implicit TLS, with and without SMTP AUTH, against
// real aiosmtpd servers started by the test with certificates it makes with
// openssl: delivery in each mode, and the failures that must not fall back to
// something weaker (no STARTTLS offered, a certificate for another host or
// from an unknown CA, a wrong password, AUTH offered only in the clear).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "NoticeFixture.h"
#include "check/CheckCycle.h"
#include "core/Base64.h"
#include "mail/MailClient.h"
#include "mail/SmtpSecurity.h"
#include "notify/Notifier.h"
#include "notify/Report.h"

namespace zentrav::service {
namespace {

using namespace zentrav::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using Mode = SecureSmtpOptions::Mode;

// These credentials are given to both the test servers and the client. The log is checked to hold
// neither password, whether raw or in AUTH PLAIN form.
constexpr const char* User = "taro";
constexpr const char* Password = "Kq7-secret-Zv3";
constexpr const char* WrongPassword = "Wr0ng-guess-Pw9";

class SecureMailTest : public NoticeFixture {
protected:
    // The suite's certificates are released before the base fixture tears down its own suite
    // state.
    static void TearDownTestSuite() {
        s_certificates.reset();
        NoticeFixture::TearDownTestSuite();
    }

    void SetUp() override {
        NoticeFixture::SetUp();
        if (!s_certificates) {
            ASSERT_NO_THROW({
                s_certificates = std::make_unique<TestCertificates>();
                s_ownHost = s_certificates->Issue("own-host", "DNS:localhost,IP:127.0.0.1");
                s_otherHost = s_certificates->Issue("other-host", "DNS:mail.example.test");
            });
        }
        // One entry over its maximum: a repeat notice mails it.
        std::filesystem::create_directories(work.Path() + "/home");
        // 130 KByte, together with over_flg 1, makes the repeat notice mail this entry; the
        // expected body says 130KByte.
        WriteSized(work.Path() + "/home/big", 130 * 1024);
        SetMessageSet(1, FullMessageSet());
        AddQuota({{"over_flg", "1"}});
        // popUser and popPassword serve as the SMTP AUTH credentials; an error about a missing
        // user names pop_user.
        mail.popUser = User;
        mail.popPassword = Password;
        // This CA file makes the test certificates verifiable, unless a case replaces it.
        mail.security.caFile = s_certificates->CaFile();
    }

    // A server of the given mode with the own host's certificate; auth: AUTH
    // required with User and Password.
    static SecureSmtpOptions Server(Mode mode, bool auth,
                                    const TestCertificates::Issued* certificate = nullptr) {
        // The certificate defaults to the own host's. The user and password are set only when AUTH
        // is required.
        SecureSmtpOptions options;
        options.mode = mode;
        options.certificate = certificate ? *certificate : s_ownHost;
        if (auth) {
            options.user = User;
            options.password = Password;
        }
        return options;
    }

    // The whole service log, to look for secrets in it.
    [[nodiscard]] std::string LogText() const {
        // Cases remove the log before they run, so a log that was never written reads as empty.
        return std::filesystem::exists(LogFile()) ? ReadFile(LogFile()) : std::string();
    }

    void ExpectNoSecretInTheLog() const {
        const std::string text = LogText();
        // Both passwords are checked, because some cases switch to the wrong one.
        for (const std::string& secret : {std::string(Password), std::string(WrongPassword)}) {
            EXPECT_THAT(text, Not(HasSubstr(secret)));
            // The AUTH PLAIN form of it, should a reply ever echo the command.
            EXPECT_THAT(text, Not(HasSubstr(Base64Encode(std::string("\0", 1) + User + '\0' + secret))));
        }
    }

    static std::unique_ptr<TestCertificates> s_certificates;
    static TestCertificates::Issued s_ownHost;
    static TestCertificates::Issued s_otherHost;
    // Each case sends its notice as a repeat notice of the check cycle.
    CheckCycle cycle{context};
    // This reference points into cycle, so cycle must be declared first.
    Notifier& notifier = cycle.Notices();
};

std::unique_ptr<TestCertificates> SecureMailTest::s_certificates;
TestCertificates::Issued SecureMailTest::s_ownHost;
TestCertificates::Issued SecureMailTest::s_otherHost;

TEST_F(SecureMailTest, ANoticeIsDeliveredInEachSecurityMode) {
    struct Case {
        const char* name;
        Mode server;
        SmtpSecurity security;
        bool auth;
    };
    const Case cases[] = {
        {"plain", Mode::Plain, SmtpSecurity::None, false},
        {"starttls", Mode::StartTls, SmtpSecurity::StartTls, false},
        {"starttls with auth", Mode::StartTls, SmtpSecurity::StartTls, true},
        {"implicit tls", Mode::Tls, SmtpSecurity::Tls, false},
        {"implicit tls with auth", Mode::Tls, SmtpSecurity::Tls, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is removed for each case, so Logged counts only what this case wrote.
        std::filesystem::remove(LogFile());
        SecureSmtpServer server(Server(c.server, c.auth));
        mail.smtpPort = server.Port();
        mail.security.security = c.security;
        mail.security.authenticate = c.auth;

        Status result = cycle.RepeatNotices(mail);
        ASSERT_TRUE(result.ok()) << result.error();
        auto mails = server.Mails();
        ASSERT_THAT(mails, SizeIs(1));
        EXPECT_EQ(mails[0].body, E("山田　様 超過 130KByte\n"));
        // One delivery reaches both the entry's owner and the administrator.
        EXPECT_EQ(mails[0].Recipients(), (std::vector<std::string>{"taro@example.com", "admin@example.com"}));
        // Meta("tls") holds the negotiated protocol, or "none" for a plain connection.
        if (c.security == SmtpSecurity::None)
            EXPECT_EQ(mails[0].Meta("tls"), "none");
        else
            EXPECT_THAT(mails[0].Meta("tls"), StartsWith("TLSv1."));
        // The server takes no mail without AUTH, so one attempt means it passed.
        EXPECT_THAT(server.AuthAttempts(), SizeIs(c.auth ? 1 : 0));
        // Each case logs one entry under code 60, logs no error under 99, and leaves the
        // connection closed.
        EXPECT_THAT(Logged(60), SizeIs(1));
        EXPECT_THAT(Logged(99), IsEmpty());
        EXPECT_FALSE(notifier.Client().IsOpen());
    }
}

// The report is sent with the same security settings as notices: implicit TLS with AUTH, logged
// under code 65.
TEST_F(SecureMailTest, TheUsageReportUsesTheSameSettings) {
    SecureSmtpServer server(Server(Mode::Tls, true));
    mail.smtpPort = server.Port();
    mail.security.security = SmtpSecurity::Tls;
    mail.security.authenticate = true;
    mail.report = 1;
    Status result = SendReport(notifier, mail);
    ASSERT_TRUE(result.ok()) << result.error();
    auto mails = server.Mails();
    ASSERT_THAT(mails, SizeIs(1));
    EXPECT_EQ(mails[0].subject, E("ディスク管理レポート"));
    EXPECT_THAT(mails[0].Meta("tls"), StartsWith("TLSv1."));
    EXPECT_THAT(Logged(65), SizeIs(1));
}

TEST_F(SecureMailTest, AWrongPasswordFailsTheSendAndLogsTheReplyWithoutThePassword) {
    for (Mode mode : {Mode::StartTls, Mode::Tls}) {
        SCOPED_TRACE(mode == Mode::Tls ? "implicit tls" : "starttls");
        std::filesystem::remove(LogFile());
        SecureSmtpServer server(Server(mode, true));
        mail.smtpPort = server.Port();
        mail.security.security = mode == Mode::Tls ? SmtpSecurity::Tls : SmtpSecurity::StartTls;
        mail.security.authenticate = true;
        mail.popPassword = WrongPassword;

        // The server's 535 reply reaches the error log but the password does not. Exactly one AUTH
        // attempt is made, so the client does not retry with another mechanism.
        EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
        auto errors = Logged(99);
        ASSERT_THAT(errors, SizeIs(1));
        EXPECT_THAT(errors[0], StartsWith("MailSend.\n"));
        EXPECT_THAT(errors[0], HasSubstr("535 5.7.8 Authentication credentials invalid"));
        ExpectNoSecretInTheLog();
        EXPECT_THAT(server.AuthAttempts(), SizeIs(1));
        EXPECT_THAT(server.Mails(), IsEmpty());
        EXPECT_FALSE(notifier.Client().IsOpen());
    }
}

TEST_F(SecureMailTest, StartTlsAgainstAServerWithoutItFailsInsteadOfSendingInTheClear) {
    // The server offers no STARTTLS but would take AUTH PLAIN and the mail.
    SecureSmtpOptions options = Server(Mode::Plain, true);
    // authInClear makes the plain server offer AUTH without TLS.
    options.authInClear = true;
    SecureSmtpServer server(options);
    mail.smtpPort = server.Port();
    mail.security.security = SmtpSecurity::StartTls;
    // Both passes must fail with an error that names STARTTLS, before any AUTH attempt or mail.
    for (bool auth : {false, true}) {
        SCOPED_TRACE(auth ? "with auth" : "without auth");
        std::filesystem::remove(LogFile());
        mail.security.authenticate = auth;
        EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
        auto errors = Logged(99);
        ASSERT_THAT(errors, SizeIs(1));
        EXPECT_THAT(errors[0], StartsWith("MailSend.\n"));
        EXPECT_THAT(errors[0], HasSubstr("STARTTLS"));
        EXPECT_THAT(server.AuthAttempts(), IsEmpty());
        EXPECT_THAT(server.Mails(), IsEmpty());
    }
    ExpectNoSecretInTheLog();
}

// Three ways verification can fail, tried in both modes: a certificate for another host name; an
// empty caFile, which leaves only the system's store, where the test CA is absent; and a CA file
// that does not exist.
TEST_F(SecureMailTest, CertificatesAndHostNamesAreAlwaysVerified) {
    struct Case {
        const char* name;
        const TestCertificates::Issued* certificate;
        std::string caFile;
    };
    const std::string ownCa = s_certificates->CaFile();
    const Case cases[] = {
        {"certificate for another host name", &s_otherHost, ownCa},
        {"CA not in the system's store", &s_ownHost, ""},
        {"CA file that does not exist", &s_ownHost, work.Path() + "/missing-ca.pem"},
    };
    for (Mode mode : {Mode::StartTls, Mode::Tls}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(mode == Mode::Tls ? "implicit tls, " : "starttls, ") + c.name);
            std::filesystem::remove(LogFile());
            SecureSmtpServer server(Server(mode, true, c.certificate));
            mail.smtpPort = server.Port();
            mail.security.security = mode == Mode::Tls ? SmtpSecurity::Tls : SmtpSecurity::StartTls;
            mail.security.authenticate = true;
            mail.security.caFile = c.caFile;

            EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
            auto errors = Logged(99);
            ASSERT_THAT(errors, SizeIs(1));
            EXPECT_THAT(errors[0], StartsWith("MailSend.\n"));
            // The password never reaches a server that could not be verified.
            EXPECT_THAT(server.AuthAttempts(), IsEmpty());
            EXPECT_THAT(server.Mails(), IsEmpty());
        }
    }
    ExpectNoSecretInTheLog();
}

// The server offers only PLAIN and LOGIN without TLS. The client refuses before sending AUTH, and
// its error names the setting to change.
TEST_F(SecureMailTest, AuthenticationWithoutTlsNeverSendsThePasswordReadable) {
    // Offers only PLAIN and LOGIN, in the clear, and requires AUTH.
    SecureSmtpOptions options = Server(Mode::Plain, true);
    options.authInClear = true;
    SecureSmtpServer server(options);
    mail.smtpPort = server.Port();
    mail.security.security = SmtpSecurity::None;
    mail.security.authenticate = true;

    EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
    EXPECT_THAT(server.AuthAttempts(), IsEmpty());
    EXPECT_THAT(server.Mails(), IsEmpty());
    auto errors = Logged(99);
    ASSERT_THAT(errors, SizeIs(1));
    EXPECT_THAT(errors[0], StartsWith("MailSend.\n"));
    EXPECT_THAT(errors[0], HasSubstr("use SmtpSecurity=starttls or tls"));
    ExpectNoSecretInTheLog();
}

TEST_F(SecureMailTest, AuthenticationWithoutTlsUsesAChallengeResponseMechanism) {
    // Offers CRAM-MD5 besides PLAIN and LOGIN, in the clear.
    SecureSmtpOptions options = Server(Mode::Plain, true);
    options.authInClear = true;
    options.cramMd5 = true;
    SecureSmtpServer server(options);
    mail.smtpPort = server.Port();
    mail.security.security = SmtpSecurity::None;
    mail.security.authenticate = true;

    Status result = cycle.RepeatNotices(mail);
    ASSERT_TRUE(result.ok()) << result.error();
    // With CRAM-MD5 offered, it is the only mechanism tried, and the received raw text holds no
    // password.
    EXPECT_THAT(server.AuthAttempts(), ::testing::ElementsAre("CRAM-MD5"));
    auto mails = server.Mails();
    ASSERT_THAT(mails, SizeIs(1));
    EXPECT_EQ(mails[0].Meta("tls"), "none");
    EXPECT_THAT(mails[0].raw, Not(HasSubstr(Password)));
}

TEST_F(SecureMailTest, SettingsThatCannotBeReadStopTheMailInsteadOfFallingBack) {
    // The plain sink would take the mail in the clear.
    mail.smtpPort = s_sink->Port();
    struct Case {
        const char* name;
        SmtpSecuritySettings security;
        std::string error;
    };
    const Case cases[] = {
        {"misspelt SmtpSecurity", ParseSmtpSecuritySettings("startls", "on", ""), "SmtpSecurity=startls"},
        {"unknown SmtpAuth", ParseSmtpSecuritySettings("tls", "yes", ""), "SmtpAuth=yes"},
        {"AUTH without a user name", ParseSmtpSecuritySettings("tls", "on", ""), "pop_user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LogFile());
        mail.security = c.security;
        // Only this case clears the user name, so that AUTH has no user; it is the last case, so
        // no later case sees the cleared name.
        if (std::string(c.name) == "AUTH without a user name") mail.popUser.clear();
        EXPECT_FALSE(cycle.RepeatNotices(mail).ok());
        auto errors = Logged(99);
        ASSERT_THAT(errors, SizeIs(1));
        EXPECT_THAT(errors[0], StartsWith("MailSend.\n"));
        EXPECT_THAT(errors[0], HasSubstr(c.error));
        EXPECT_THAT(s_sink->Mails(), IsEmpty());
        // CheckConnection refuses the same settings.
        EXPECT_FALSE(notifier.Client().CheckConnection(mail).ok());
    }
}

TEST_F(SecureMailTest, ConnectionCheckGoesThroughTheHandshakeAndAuthButSendsNothing) {
    SecureSmtpServer tls(Server(Mode::Tls, true));
    SecureSmtpServer otherHost(Server(Mode::StartTls, true, &s_otherHost));
    struct Case {
        const char* name;
        int port;
        SmtpSecurity security;
        std::string password;
        bool ok;
        std::string error;
    };
    // Each case gives the port, security, password, whether the check must pass, and a substring
    // its error must hold. An empty substring matches any error.
    const Case cases[] = {
        {"plain", s_sink->Port(), SmtpSecurity::None, Password, true, ""},
        {"implicit tls with auth", tls.Port(), SmtpSecurity::Tls, Password, true, ""},
        {"wrong password", tls.Port(), SmtpSecurity::Tls, WrongPassword, false, "535"},
        {"certificate for another host name", otherHost.Port(), SmtpSecurity::StartTls, Password, false, ""},
    };
    MailClient client("testhost");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mail.smtpPort = c.port;
        mail.security.security = c.security;
        // AUTH is asked for only when TLS is on, so the plain case checks the connection without
        // credentials.
        mail.security.authenticate = c.security != SmtpSecurity::None;
        mail.popPassword = c.password;
        Status result = client.CheckConnection(mail);
        const std::string error = result.ok() ? std::string() : result.error();
        EXPECT_EQ(result.ok(), c.ok) << error;
        EXPECT_THAT(error, HasSubstr(c.error));
        // The error must not contain the password that was tried.
        EXPECT_THAT(error, Not(HasSubstr(c.password)));
        EXPECT_FALSE(client.IsOpen());
    }
    // The TLS server sees two AUTH attempts, one with the right password and one with the wrong
    // one. The other-host server sees none, because verification fails first.
    EXPECT_THAT(tls.AuthAttempts(), SizeIs(2));
    EXPECT_THAT(otherHost.AuthAttempts(), IsEmpty());
    EXPECT_THAT(tls.Mails(), IsEmpty());
    EXPECT_THAT(s_sink->Mails(), IsEmpty());
}

// Values are trimmed and matched without regard to case. Empty values give the defaults: no
// security and no AUTH. "ssl" is not a mode, and "1" is not an AUTH value.
TEST(SmtpSecuritySettingsTest, ParsesTheThreeSettings) {
    struct Case {
        const char* name;
        const char* security;
        const char* auth;
        const char* caFile;
        SmtpSecurity expected;
        bool authenticate;
        std::string expectedCaFile;
        bool valid;
    };
    const Case cases[] = {
        {"absent", "", "", "", SmtpSecurity::None, false, "", true},
        {"explicit defaults", "none", "off", "", SmtpSecurity::None, false, "", true},
        {"starttls with auth", "starttls", "on", "/etc/ssl/site.pem", SmtpSecurity::StartTls, true,
         "/etc/ssl/site.pem", true},
        {"case and spaces", " TLS ", "On", " /ca.pem ", SmtpSecurity::Tls, true, "/ca.pem", true},
        {"misspelt mode", "startls", "off", "", SmtpSecurity::None, false, "", false},
        {"ssl is not a mode here", "ssl", "off", "", SmtpSecurity::None, false, "", false},
        {"unknown auth", "tls", "1", "", SmtpSecurity::Tls, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSecuritySettings settings = ParseSmtpSecuritySettings(c.security, c.auth, c.caFile);
        EXPECT_EQ(settings.invalid.empty(), c.valid) << settings.invalid;
        // For an invalid setting only the message in invalid is checked; the other fields are not
        // compared.
        if (!c.valid) continue;
        EXPECT_EQ(settings.security, c.expected);
        EXPECT_EQ(settings.authenticate, c.authenticate);
        EXPECT_EQ(settings.caFile, c.expectedCaFile);
    }
}

}  // namespace
}  // namespace zentrav::service
