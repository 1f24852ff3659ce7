// The environment page's connection check against real servers on
// loopback: aiosmtpd for SMTP, dovecot for POP3 (root only), a listener that
// accepts and never greets, and a port nobody listens on. The page must stay
// responsive while a check runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <memory>

#include "ConsoleFakes.h"
#include "MailTestServers.h"
#include "console/ConnectionCheck.h"
#include "console/EnvironmentPage.h"

using namespace zentrav::console;
using zentrav::testing::Pop3Server;
using zentrav::testing::SmtpSink;

namespace {

// A loopback port that refuses connections (bound, then closed).
int RefusingPort() {
    // Listening on port 0 lets the kernel pick a free port. Closing the server leaves nothing
    // listening there, so a connect to that port is refused.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// One SMTP sink serves the whole suite; the POP3 server is made only when a test first asks for
// it.
class ConnectionCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_smtp = std::make_unique<SmtpSink>(); }
    static void TearDownTestSuite() {
        s_smtp.reset();
        s_pop.reset();
    }
    // Made lazily, so only the root-only test starts the POP3 server. Its user and password are
    // the ones PopLogin enters.
    static Pop3Server& Pop() {
        if (!s_pop) s_pop = std::make_unique<Pop3Server>("taro", "secret");
        return *s_pop;
    }

    // The page is given the real current time as its clock.
    ConnectionCheckTest() : page(prompter, [] { return QDateTime::currentDateTime(); }) {}

    // Adds a failure but does not stop the test when a control is missing, and returns null.
    template <typename T>
    T* Find(const char* name) {
        T* control = page.findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) ADD_FAILURE() << "no control " << name;
        return control;
    }
    // Clicks 接続チェック and waits (bounded) for the outcome, counting the
    // ticks of a 20 ms timer meanwhile.
    QString Check(int* ticks = nullptr) {
        QTimer timer;
        int count = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++count; });
        // Ticks every 20 ms while the event loop runs, so a blocked loop would leave count at
        // zero.
        timer.start(20);
        bool done = false;
        // Connected before the click, because a check that ended inside click() would otherwise
        // signal before anyone listened.
        auto connection = QObject::connect(&page, &EnvironmentPage::connectionChecked, [&] { done = true; });
        Find<QPushButton>("BtnSmtpCheck")->click();
        // The button is expected to be disabled only while a check runs; if the check already
        // ended inside click, there is nothing to check.
        if (!done) {
            EXPECT_FALSE(Find<QPushButton>("BtnSmtpCheck")->isEnabled());
        }
        // Waits up to 15 s, with each processEvents call waiting at most 50 ms.
        const QDeadlineTimer deadline(15000);
        while (!done && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Disconnected because the lambda refers to this call's local done.
        QObject::disconnect(connection);
        EXPECT_TRUE(done) << "the check did not end";
        EXPECT_TRUE(Find<QPushButton>("BtnSmtpCheck")->isEnabled());
        if (ticks != nullptr) *ticks = count;
        // The outcome is read from the error label's text.
        return Find<QLabel>("LblSmtpError")->text();
    }
    void Smtp(int port) {
        Find<QLineEdit>("EdtSmtpServer")->setText(QStringLiteral("127.0.0.1"));
        Find<QLineEdit>("EdtSmtpPort")->setText(QString::number(port));
    }
    void PopLogin(int port, const QString& password) {
        Find<QCheckBox>("ChkPopSmtp")->setChecked(true);
        Find<QLineEdit>("EdtPopServer")->setText(QStringLiteral("127.0.0.1"));
        Find<QLineEdit>("EdtPopPort")->setText(QString::number(port));
        Find<QLineEdit>("EdtPopUser")->setText(QStringLiteral("taro"));
        Find<QLineEdit>("EdtPopPasswd")->setText(password);
    }

    static std::unique_ptr<SmtpSink> s_smtp;
    static std::unique_ptr<Pop3Server> s_pop;
    zentrav::console::testing::ScriptedPrompter prompter;
    EnvironmentPage page;
};
std::unique_ptr<SmtpSink> ConnectionCheckTest::s_smtp;
std::unique_ptr<Pop3Server> ConnectionCheckTest::s_pop;

const QString kConnected = QStringLiteral("接続できます。");
// A failed check's label starts with this text, ending in CRLF, and a reason follows it.
const QString kFailedPrefix = QStringLiteral("接続できません。 \r\n");

TEST_F(ConnectionCheckTest, AGreetingSmtpServerIsConnected) {
    Smtp(s_smtp->Port());
    EXPECT_EQ(Check(), kConnected);
    // The check only connects, so no mail reaches the sink.
    EXPECT_TRUE(s_smtp->Mails().empty());
}

TEST_F(ConnectionCheckTest, ARefusedPortIsNotConnected) {
    Smtp(RefusingPort());
    const QString label = Check();
    EXPECT_TRUE(label.startsWith(kFailedPrefix)) << qPrintable(label);
    // A reason follows the prefix.
    EXPECT_GT(label.size(), kFailedPrefix.size());
}

TEST_F(ConnectionCheckTest, AServerThatNeverGreetsEndsWithinTheLimitAndTheWindowKeepsRunning) {
    QTcpServer silent;  // the kernel completes the connections; nobody answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Smtp(silent.serverPort());
    QElapsedTimer elapsed;
    elapsed.start();
    int ticks = 0;
    const QString label = Check(&ticks);
    EXPECT_TRUE(label.startsWith(kFailedPrefix)) << qPrintable(label);
    // Bounded by the limit (with room for a loaded machine), and the event
    // loop ran all along: a blocked window would have let no tick through.
    EXPECT_LT(elapsed.elapsed(), 3 * ConnectionCheckLimitMs);
    // More than 10 ticks of 20 ms need the event loop to have run for over 200 ms during the
    // check.
    EXPECT_GT(ticks, 10);
}

TEST_F(ConnectionCheckTest, PopBeforeSmtpLogsInWithTheGivenPassword) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the POP3 server (dovecot) owns its files as root";
    Smtp(s_smtp->Port());
    PopLogin(Pop().Port(), QStringLiteral("secret"));
    EXPECT_EQ(Check(), kConnected);
    // The POP3 server's log shows the login, so the check really logged in before SMTP.
    EXPECT_NE(Pop().LogText().find("Login: user=<taro>"), std::string::npos);

    // The same server with a wrong password must give the POP authentication failure right after
    // the prefix.
    PopLogin(Pop().Port(), QStringLiteral("wrong"));
    const QString label = Check();
    EXPECT_TRUE(
        label.startsWith(kFailedPrefix + QStringLiteral("Pop Before SMTPのPopサーバ認証に失敗しました。")))
        << qPrintable(label);
}

// With no server name, the page shows a fixed text instead of the failure prefix.
TEST_F(ConnectionCheckTest, AnEmptyServerNameChecksNothing) {
    Find<QLineEdit>("EdtSmtpServer")->clear();
    EXPECT_EQ(Check(), QStringLiteral("サーバ名なし。"));
}

// Calls RunConnectionCheck directly, without the page.
TEST(ConnectionCheckRun, APortThatIsNoNumberFailsWithoutTraffic) {
    ConnectionCheckRequest request;
    request.smtpServer = QStringLiteral("127.0.0.1");
    request.smtpPort = QStringLiteral("x");
    const ConnectionCheckOutcome outcome = RunConnectionCheck(request);
    EXPECT_FALSE(outcome.connected);
    EXPECT_TRUE(outcome.label.startsWith(kFailedPrefix));
}

}  // namespace
