// The updater's windows against a real download site and a real forwarding
// proxy on loopback: check, update, failures, console restart.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <memory>

#include "SiteServers.h"
#include "TempRoot.h"
#include "core/records.h"
#include "updater/DownloadDialog.h"
#include "updater/HttpFetcher.h"
#include "updater/UpdateSession.h"
#include "updater/UpdateWindow.h"
#include "updater/Widgets.h"

using namespace zentrav::updater;
using zentrav::testing::TempRoot;
using zentrav::updater::testing::ForwardProxy;
using zentrav::updater::testing::HttpSite;

namespace {

// Small shell scripts, so the installed programs are runnable. Their lengths differ, so the byte
// text shows which download is current.
const QByteArray NewConsole = "#!/bin/sh\necho console 3.03\n";
const QByteArray NewService = "#!/bin/sh\necho service 3.03 with a longer body\n";
const QByteArray OldConsole = "old console";
const QByteArray OldService = "old service";
// The locally installed version file: both programs at 3.02, with LF line ends.
const QByteArray NowVersions =
    "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n\"3.02\",\"3.02\",\"11\",\"11\"\n";

// Lowercase hex SHA-256, the form the sha256 columns hold.
QByteArray Sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The site's latest.txt, with CR LF line ends as a Windows-made file has.
QByteArray Latest(const QByteArray& console, const QByteArray& service, const QByteArray& consoleSize,
                  const QByteArray& serviceSize, const QByteArray& consoleSha, const QByteArray& serviceSha) {
    // Six quoted columns, namely versions, sizes and hashes for console then service, each line
    // ending in CR LF.
    return "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\",\"sha256_1\",\"sha256_2\"\r\n\"" + console +
           "\",\"" + service + "\",\"" + consoleSize + "\",\"" + serviceSize + "\",\"" + consoleSha +
           "\",\"" + serviceSha + "\"\r\n";
}

// A 3.03 release whose sizes and hashes describe NewConsole and NewService exactly, so a run with
// it installs both.
QByteArray Valid() {
    return Latest("3.03", "3.03", QByteArray::number(NewConsole.size()),
                  QByteArray::number(NewService.size()), Sha(NewConsole), Sha(NewService));
}

// A missing or unreadable file yields empty bytes, which differ from every non-empty expectation.
QByteArray Read(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const std::string& path, const QByteArray& bytes) {
    // Passes an explicit length, so bytes containing zero bytes are written whole.
    zentrav::testing::WriteFile(path,
                                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessibility interface reads as an empty name.
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Name);
}

// testFlags needs owner, group and other execute together; missing any one of them gives false.
bool Executable(const std::string& path) {
    return QFileInfo(QString::fromStdString(path))
        .permissions()
        .testFlags(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

}  // namespace

// QtTest runs initTestCase once, then init, one test slot and cleanup for each test. The servers
// live for the whole run, while the root, fetcher, session and window are rebuilt for every test.
class UpdateWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startStateAndAccessibleNames();
    void currentVersionsOfferNothing();
    void updatesBothProgramsAndRestartsConsole();
    void proxyCarriesTheDownloads();
    void mismatchInstallsNothing_data();
    void mismatchInstallsNothing();
    void missingProgramFailsTheRun();
    void silentSiteTimesOut();
    void httpsSiteWithVerifiedCertificate();
    void signedRelease_data();
    void signedRelease();
    void qtTextsAreJapanese();
    void pelnorInstallsTheCatalogue();

private:
    void OpenWindow(const QString& site, int timeoutMs = 60000);
    template <typename T>
    T* Control(const char* name) const {
        T* control = m_window->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) qFatal("no control %s", name);
        return control;
    }
    void Check();
    void RunUpdate();
    void ExpectOldInstallation();
    // A signed release of NewConsole and NewService in m_release, signed by
    // scripts/sign-release with m_keys' "site.pem".
    void SignRelease(const QString& key);
    void Publish(const QString& name, const QByteArray& bytes) {
        m_site->Put(QStringLiteral("ZentravAS/") + name, bytes);
    }
    QByteArray Released(const char* name) const {
        QFile file(m_release.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] std::string Path(std::string_view relative) const { return m_root->Path(relative); }

    // Started once in initTestCase and shared by all tests. Each test republishes the files it
    // needs.
    std::unique_ptr<HttpSite> m_site;
    std::unique_ptr<ForwardProxy> m_proxy;
    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<HttpFetcher> m_fetcher;
    std::unique_ptr<UpdateSession> m_session;
    std::unique_ptr<UpdateWindow> m_window;
    // Texts the window reports through its message callback, collected here instead of being shown
    // in a box.
    QStringList m_messages;
    // Lives as long as the test object, so the key files made on the first signedRelease row serve
    // every later row.
    QTemporaryDir m_keys;
    QByteArray m_publicKey;  // PelnorPublicKey of the key site.pem in m_keys
    // Receives the signing script's output: both programs plus the latest.txt and latest.txt.sig
    // it writes.
    QTemporaryDir m_release;
};

void UpdateWindowTest::initTestCase() {
    // Keeps the application running when a test closes the updater window.
    QApplication::setQuitOnLastWindowClosed(false);
    m_site = std::make_unique<HttpSite>();
    QVERIFY2(m_site->Running(), "python3 -m http.server did not start");
    m_proxy = std::make_unique<ForwardProxy>();
    QVERIFY2(m_proxy->Running(), "tinyproxy did not start");
}

void UpdateWindowTest::init() {
    m_root = std::make_unique<TempRoot>();
    m_messages.clear();
    Write(Path("./data/now.txt"), NowVersions);
    Write(Path("./ZentravAS"), OldConsole);
    Write(Path("./ZentravService"), OldService);
    // The start script appends one line to started, so each console start adds one "started" line.
    Write(Path("./ZentravAS-Start"),
          QByteArray("#!/bin/sh\necho started >> '") + Path("started").c_str() + "'\n");
    // Owner-only read, write and execute so the updater can run the script.
    QFile::setPermissions(QString::fromStdString(Path("./ZentravAS-Start")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Every test begins with the valid release published; tests that need a different latest.txt
    // overwrite it.
    m_site->Put(QStringLiteral("ZentravAS/latest.txt"), Valid());
    m_site->Put(QStringLiteral("ZentravAS/ZentravAS"), NewConsole);
    m_site->Put(QStringLiteral("ZentravAS/ZentravService"), NewService);
    OpenWindow(m_site->Address());
}

void UpdateWindowTest::cleanup() {
    // Torn down in dependency order: the window uses the session, and the session uses the fetcher
    // and the root.
    m_window.reset();
    m_session.reset();
    m_fetcher.reset();
    m_root.reset();
}

void UpdateWindowTest::OpenWindow(const QString& site, int timeoutMs) {
    // The old window and session go first because they refer to the fetcher about to be replaced.
    m_window.reset();
    m_session.reset();
    m_fetcher = std::make_unique<HttpFetcher>(site);
    // silentSiteTimesOut passes 300 here; every other test keeps the 60000 default.
    m_fetcher->SetTimeout(timeoutMs);
    m_session = std::make_unique<UpdateSession>(m_root->Root(), *m_fetcher);
    m_window = std::make_unique<UpdateWindow>(
        *m_session, m_fetcher->Site(), [this](QWidget*, const QString& message) { m_messages << message; });
    m_window->Download().SetTickInterval(20);
    m_window->show();
}

void UpdateWindowTest::Check() {
    Control<QPushButton>("BtnCheck")->click();
    // The cancel button becoming enabled is taken as the end of the check, with a 10 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(Control<QPushButton>("BtnCancel")->isEnabled(), 10000);
}

void UpdateWindowTest::RunUpdate() {
    Control<QPushButton>("BtnUpdate")->click();
    // The download dialog must appear immediately with zero counters, before any byte arrives. The
    // run counts as finished once it hides again, within 10 s.
    QVERIFY(m_window->Download().isVisible());
    QCOMPARE(m_window->Download().ByteText(), QStringLiteral("0 of 0  retrieved"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->Download().isVisible(), 10000);
}

void UpdateWindowTest::ExpectOldInstallation() {
    QCOMPARE(Read(Path("./ZentravAS")), OldConsole);
    QCOMPARE(Read(Path("./ZentravService")), OldService);
    QCOMPARE(Read(Path("./data/now.txt")), NowVersions);
    // Neither .org backup may remain, and neither may the temp entry.
    QVERIFY(!QFile::exists(QString::fromStdString(Path("./ZentravAS.org"))));
    QVERIFY(!QFile::exists(QString::fromStdString(Path("./ZentravService.org"))));
    QVERIFY(!QFile::exists(QString::fromStdString(Path("temp"))));
    // No download file is left behind either.
    QCOMPARE(QDir(QString::fromStdString(m_root->Root())).entryList({QStringLiteral("temp*")}, QDir::Files),
             QStringList());
}

void UpdateWindowTest::startStateAndAccessibleNames() {
    // These controls start disabled until a check or the proxy box enables them.
    QCOMPARE(m_window->windowTitle(), QStringLiteral("ZentravAS Updater 2.1"));
    for (const char* name : {"LblUpdate", "PnlUpdate", "ChkUpdate1", "ChkUpdate2", "BtnUpdate", "LblProxy",
                             "EdtProxy", "EdtPort"})
        QVERIFY2(!Control<QWidget>(name)->isEnabled(), name);
    QVERIFY(Control<QLabel>("LblStatus")->isHidden());
    // The port field shows 8080 while no proxy is stored.
    QCOMPARE(Control<QLineEdit>("EdtPort")->text(), QStringLiteral("8080"));
    QCOMPARE(Control<QLabel>("LblSite")->text(), m_site->Address());

    // Ticking the proxy box alone enables its three fields, without any check.
    Control<QCheckBox>("ChkProxy")->setChecked(true);
    for (const char* name : {"LblProxy", "EdtProxy", "EdtPort"})
        QVERIFY2(Control<QWidget>(name)->isEnabled(), name);

    // Every control has a name for assistive technology; a label whose text is
    // the information is announced under that text, not under a fixed name.
    const QStringList informationLabels{QStringLiteral("LblStatus"), QStringLiteral("LblDownload"),
                                        QStringLiteral("lbl_byte")};
    for (QWidget* parent :
         {static_cast<QWidget*>(m_window.get()), static_cast<QWidget*>(&m_window->Download())})
        for (QWidget* w : parent->findChildren<QWidget*>()) {
            // Qt's internal children and unnamed widgets are skipped.
            if (w->objectName().startsWith(QLatin1String("qt_")) || w->objectName().isEmpty()) continue;
            const QString name = AccessibleName(w);
            // The status, download and byte labels must be announced by their current text; every
            // other named widget just needs a non-empty name.
            if (informationLabels.contains(w->objectName()))
                QCOMPARE(name, qobject_cast<QLabel*>(w)->text());
            else
                QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
        }
    // Before any download the byte label reads "0 of 0  retrieved", with two spaces.
    QCOMPARE(AccessibleName(m_window->Download().findChild<QLabel*>(QStringLiteral("lbl_byte"))),
             QStringLiteral("0 of 0  retrieved"));
}

void UpdateWindowTest::currentVersionsOfferNothing() {
    // Publishing the installed versions leaves nothing newer to offer.
    m_site->Put(QStringLiteral("ZentravAS/latest.txt"), NowVersions);
    Check();
    QCOMPARE(Control<QLabel>("LblStatus")->text(),
             QStringLiteral("ご利用のプログラムは最新バージョンです。"));
    QVERIFY(Control<QLabel>("LblStatus")->isVisible());
    QVERIFY(Control<QPushButton>("BtnCheck")->isEnabled());
    QVERIFY(!Control<QPushButton>("BtnUpdate")->isEnabled());
    QVERIFY(!Control<QCheckBox>("ChkUpdate1")->isEnabled());

    // Closing without any update still starts the console again.
    Control<QPushButton>("BtnCancel")->click();
    QVERIFY(!m_window->isVisible());
    // Waits for the start script's marker, since the console is started after the window has
    // already closed.
    QTRY_COMPARE(Read(Path("started")), QByteArray("started\n"));
}

void UpdateWindowTest::updatesBothProgramsAndRestartsConsole() {
    Check();
    auto* chk1 = Control<QCheckBox>("ChkUpdate1");
    auto* chk2 = Control<QCheckBox>("ChkUpdate2");
    QVERIFY(chk1->isEnabled() && chk1->isChecked() && chk2->isEnabled() && chk2->isChecked());
    QCOMPARE(chk1->text(), QStringLiteral("ZentravAS 3.03 (%1 Byte) Update.").arg(NewConsole.size()));
    QCOMPARE(chk2->text(), QStringLiteral("ZentravService 3.03 (%1 Byte) Update.").arg(NewService.size()));
    // The latest.txt stored locally has the site's CR characters removed.
    QVERIFY(!Read(Path("./data/latest.txt")).contains('\r'));

    // With both boxes cleared "UpDate" does nothing.
    chk1->setChecked(false);
    chk2->setChecked(false);
    Control<QPushButton>("BtnUpdate")->click();
    QVERIFY(!m_window->Download().isVisible());
    chk1->setChecked(true);
    chk2->setChecked(true);

    QStringList labels;
    // Captures the dialog's labels at each Begin, giving one entry per download in the order they
    // start.
    connect(m_session.get(), &UpdateSession::Begin, this, [&] {
        labels << m_window->Download().DownloadText() + QLatin1Char('|') + m_window->Download().ByteText();
    });
    RunUpdate();
    QCOMPARE(m_messages, QStringList());
    // Service first, then console, each starting at 0 of its own size.
    QCOMPARE(labels,
             (QStringList{QStringLiteral("ZentravService Download|0 of %1 retrieved").arg(NewService.size()),
                          QStringLiteral("ZentravAS Download|0 of %1 retrieved").arg(NewConsole.size())}));
    // After the last download the byte text shows the console's full size on both sides.
    QCOMPARE(m_window->Download().ByteText(), QStringLiteral("%1 of %1 retrieved").arg(NewConsole.size()));

    QCOMPARE(Read(Path("./ZentravAS")), NewConsole);
    QCOMPARE(Read(Path("./ZentravService")), NewService);
    QCOMPARE(Read(Path("./ZentravAS.org")), OldConsole);
    QCOMPARE(Read(Path("./ZentravService.org")), OldService);
    QVERIFY(Executable(Path("./ZentravAS")));
    QVERIFY(Executable(Path("./ZentravService")));
    QVERIFY(!QFile::exists(QString::fromStdString(Path("temp"))));
    // now.txt now records 3.03 for the service.
    QCOMPARE(zentrav::updater::ReadVersionFile(Path("./data/now.txt")).service, std::string("3.03"));
    QCOMPARE(Control<QLabel>("LblStatus")->text(), QStringLiteral("Updateが完了いたしました。"));
    QCOMPARE(AccessibleName(Control<QLabel>("LblStatus")), QStringLiteral("Updateが完了いたしました。"));
    QCOMPARE(AccessibleName(m_window->Download().findChild<QLabel*>(QStringLiteral("LblDownload"))),
             QStringLiteral("ZentravAS Download"));
    // After a finished run, the update button stays disabled until another check.
    QVERIFY(!Control<QPushButton>("BtnUpdate")->isEnabled());

    m_window->close();
    // Closing after the update starts the console exactly once, giving a single started line.
    QTRY_COMPARE(Read(Path("started")), QByteArray("started\n"));
}

void UpdateWindowTest::proxyCarriesTheDownloads() {
    Control<QCheckBox>("ChkProxy")->setChecked(true);
    Control<QLineEdit>("EdtProxy")->setText(QStringLiteral("127.0.0.1"));
    // Points the updater at the local tinyproxy on its free port.
    Control<QLineEdit>("EdtPort")->setText(QString::number(m_proxy->Port()));
    Check();
    QVERIFY(Control<QPushButton>("BtnUpdate")->isEnabled());
    // A successful check through the proxy stores it as host:port in the license file.
    QCOMPARE(zentrav::ReadLicense(Path("./data/license")).pelnorProxy,
             std::optional<std::string>("127.0.0.1:" + std::to_string(m_proxy->Port())));

    // Only the service is updated through the proxy, so the console must stay old.
    Control<QCheckBox>("ChkUpdate1")->setChecked(false);
    RunUpdate();
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(Read(Path("./ZentravService")), NewService);
    QCOMPARE(Read(Path("./ZentravAS")), OldConsole);
    // The proxy's log must show both the version file request and the service download request.
    QVERIFY(m_proxy->Log().contains("/ZentravAS/latest.txt"));
    QVERIFY(m_proxy->Log().contains("ZentravService HTTP"));

    // Switching the proxy asks for a new check.
    QVERIFY(Control<QPushButton>("BtnCheck")->isEnabled());
    Check();  // now.txt holds the published versions: nothing to offer
    // Unticking the proxy after a check withdraws the offer. The update button is disabled, the
    // status is hidden and the checkbox caption goes back to its plain form.
    Control<QCheckBox>("ChkProxy")->setChecked(false);
    QVERIFY(!Control<QPushButton>("BtnUpdate")->isEnabled());
    QVERIFY(Control<QLabel>("LblStatus")->isHidden());
    QCOMPARE(Control<QCheckBox>("ChkUpdate1")->text(), QStringLiteral("ZentravAS Update"));
}

void UpdateWindowTest::mismatchInstallsNothing_data() {
    QTest::addColumn<QByteArray>("latest");
    const QByteArray consoleSize = QByteArray::number(NewConsole.size());
    const QByteArray serviceSize = QByteArray::number(NewService.size());
    // Appends a 0 to the console's size: NewConsole is 28 bytes, so latest.txt claims 280 and the
    // console download fails its size check.
    QTest::newRow("size") << Latest("3.03", "3.03", consoleSize + "0", serviceSize, {}, {});
    // Both hash columns hold the service's hash, so the console's hash cannot match.
    QTest::newRow("hash") << Latest("3.03", "3.03", consoleSize, serviceSize, Sha(NewService),
                                    Sha(NewService));
}

void UpdateWindowTest::mismatchInstallsNothing() {
    QFETCH(QByteArray, latest);
    m_site->Put(QStringLiteral("ZentravAS/latest.txt"), latest);
    Check();
    // Only the console is selected, so the single download meets the mismatch.
    Control<QCheckBox>("ChkUpdate2")->setChecked(false);
    RunUpdate();
    QCOMPARE(m_messages.size(), 1);
    // One message names the mismatch, while the status shows the general error text.
    QVERIFY2(m_messages.front().contains(QStringLiteral("一致しません")), qPrintable(m_messages.front()));
    QCOMPARE(Control<QLabel>("LblStatus")->text(), QStringLiteral("エラーが発生しました。"));
    ExpectOldInstallation();
}

void UpdateWindowTest::missingProgramFailsTheRun() {
    Check();
    // Removed after the check, so the offer still stands but the console download fails during the
    // run.
    m_site->Remove(QStringLiteral("ZentravAS/ZentravAS"));
    RunUpdate();
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.front().startsWith(QStringLiteral("ZentravASのダウンロードに失敗しました。")),
             qPrintable(m_messages.front()));
    ExpectOldInstallation();
}

void UpdateWindowTest::silentSiteTimesOut() {
    QTcpServer silent;  // accepts connections and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // A 300 ms timeout makes the check fail quickly against a server that never answers.
    OpenWindow(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), 300);
    Check();
    QCOMPARE(Control<QLabel>("LblStatus")->text(), QStringLiteral("エラーが発生しました。"));
    // The tooltip carries the failure detail; here it mentions no data.
    QVERIFY(Control<QLabel>("LblStatus")->toolTip().contains(QStringLiteral("no data")));
    // A failed check stores no latest.txt.
    QVERIFY(!QFile::exists(QString::fromStdString(Path("./data/latest.txt"))));
}

void UpdateWindowTest::httpsSiteWithVerifiedCertificate() {
    QTemporaryDir keys;
    const QString cert = keys.filePath(QStringLiteral("cert.pem"));
    const QString key = keys.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    HttpSite site(cert, key);
    QVERIFY2(site.Running(), "https site did not start");
    site.Put(QStringLiteral("ZentravAS/latest.txt"), Valid());

    // An unknown certificate is refused...
    OpenWindow(site.Address());
    Check();
    QCOMPARE(Control<QLabel>("LblStatus")->text(), QStringLiteral("エラーが発生しました。"));

    // ...and a trusted one works.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    QVERIFY(trusting.addCaCertificates(cert));
    QSslConfiguration::setDefaultConfiguration(trusting);
    OpenWindow(site.Address());
    Check();
    QSslConfiguration::setDefaultConfiguration(original);
    // On failure the status tooltip is printed to explain why.
    QVERIFY2(Control<QPushButton>("BtnUpdate")->isEnabled(),
             qPrintable(Control<QLabel>("LblStatus")->toolTip()));
}

namespace {

// Runs a tool to completion within 30 s. A timeout, crash or non-zero exit aborts the whole test
// run and prints the tool's stderr.
QByteArray Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

// An Ed25519 key pair for signing releases; returns the value of
// PelnorPublicKey for it.
QByteArray NewKey(const QString& file) {
    // Writes the private key as PEM to file, then reads the public key back as DER and encodes it
    // in base64, the form the license setting takes.
    Run(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                    QStringLiteral("ed25519"), QStringLiteral("-out"), file});
    return Run(QStringLiteral("openssl"),
               {QStringLiteral("pkey"), QStringLiteral("-in"), file, QStringLiteral("-pubout"),
                QStringLiteral("-outform"), QStringLiteral("DER")})
        .toBase64();
}

// Writes the bytes to a temporary file and signs them raw with pkeyutl -rawin. Returns the raw
// signature bytes, or empty if the output cannot be read.
QByteArray SignBytes(const QString& key, const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(in));
    file.close();
    Run(QStringLiteral("openssl"),
        {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), key,
         QStringLiteral("-rawin"), QStringLiteral("-in"), in, QStringLiteral("-out"), out});
    QFile signature(out);
    return signature.open(QIODevice::ReadOnly) ? signature.readAll() : QByteArray();
}

// How a case changes the signed release before the check.
enum class Tamper {
    None,
    NoSignature,       // latest.txt.sig not published
    OtherProgram,      // latest.txt names a program the signer never saw
    OtherKey,          // signed with a key the updater does not trust
    NoHashes,          // a correctly signed latest.txt without sizes and hashes
    ProgramReplaced,   // the program on the site differs from the signed hash
    DamagedKeySetting  // PelnorPublicKey is not a key
};

}  // namespace

void UpdateWindowTest::SignRelease(const QString& key) {
    // Old outputs are removed first so each row signs freshly written programs.
    QFile::remove(m_release.filePath(QStringLiteral("ZentravAS")));
    QFile::remove(m_release.filePath(QStringLiteral("ZentravService")));
    QFile console(m_release.filePath(QStringLiteral("ZentravAS")));
    QFile service(m_release.filePath(QStringLiteral("ZentravService")));
    QVERIFY(console.open(QIODevice::WriteOnly) && console.write(NewConsole) == NewConsole.size());
    QVERIFY(service.open(QIODevice::WriteOnly) && service.write(NewService) == NewService.size());
    console.close();
    service.close();
    // The signing script comes from the source tree and is called with the key, the release folder
    // and both versions. Its output must contain the public key line.
    const QString script =
        QString::fromStdString(zentrav::testing::SourceDir()) + QStringLiteral("/scripts/sign-release");
    const QByteArray output =
        Run(script, {key, m_release.path(), QStringLiteral("3.03"), QStringLiteral("3.03")});
    QVERIFY2(output.contains("PelnorPublicKey="), output.constData());
}

void UpdateWindowTest::signedRelease_data() {
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<QString>("message");  // empty: the release is installed
    QTest::newRow("valid signature") << Tamper::None << QString();
    QTest::newRow("no signature") << Tamper::NoSignature << QStringLiteral("latest.txt.sig");
    QTest::newRow("latest.txt changed after signing")
        << Tamper::OtherProgram << QStringLiteral("署名が正しくありません");
    QTest::newRow("signed with another key") << Tamper::OtherKey << QStringLiteral("署名が正しくありません");
    QTest::newRow("signed without sizes and hashes")
        << Tamper::NoHashes << QStringLiteral("サイズまたはハッシュ値");
    QTest::newRow("program replaced on the site")
        << Tamper::ProgramReplaced << QStringLiteral("一致しません");
    QTest::newRow("damaged key setting")
        << Tamper::DamagedKeySetting << QStringLiteral("公開鍵ではありません");
}

void UpdateWindowTest::signedRelease() {
    QFETCH(Tamper, tamper);
    QFETCH(QString, message);
    const QString siteKey = m_keys.filePath(QStringLiteral("site.pem"));
    const QString otherKey = m_keys.filePath(QStringLiteral("other.pem"));
    // Keys are made only on the first row and reused by later rows, together with m_publicKey.
    if (!QFile::exists(siteKey)) {
        m_publicKey = NewKey(siteKey);
        NewKey(otherKey);
    }
    // Only the OtherKey row signs with the key the license does not hold.
    SignRelease(tamper == Tamper::OtherKey ? otherKey : siteKey);
    // A QVERIFY failure inside SignRelease only returns from that helper, so the test stops here.
    if (QTest::currentTestFailed()) return;
    const QByteArray setting =
        tamper == Tamper::DamagedKeySetting ? QByteArray("MCowBQYDK2VwAyEA") : m_publicKey;
    // The trusted key goes into the System section of the license file.
    Write(Path("./data/license"), "[System]\nPelnorPublicKey=" + setting + "\n");

    QByteArray latest = Released("latest.txt");
    QByteArray signature = Released("latest.txt.sig");
    QByteArray console = NewConsole;
    switch (tamper) {
        case Tamper::OtherProgram: {
            // A hostile site points the console's size and hash at its own program.
            console = "#!/bin/sh\necho hostile console, same length!!\n";
            // Rewrites the console's hash and quoted size so latest.txt describes the substitute
            // body; the published signature still covers the original text.
            latest.replace(Sha(NewConsole), Sha(console));
            latest.replace("\"" + QByteArray::number(NewConsole.size()) + "\"",
                           "\"" + QByteArray::number(console.size()) + "\"");
            // Guards that the replacements actually changed the file.
            QVERIFY(latest != Released("latest.txt"));
            break;
        }
        case Tamper::NoHashes:
            // A version file with empty size fields and no hash columns, freshly signed with the
            // site key. The signature is valid, so the refusal must come from the missing values.
            latest = "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n\"3.03\",\"3.03\",\"\",\"\"\n";
            signature = SignBytes(siteKey, latest);
            break;
        case Tamper::ProgramReplaced:
            console = NewConsole;
            // Changes the final 3 of the version line to an exclamation mark. The size stays the
            // same, so only the hash check can catch it.
            console[console.size() - 2] = '!';
            break;
        default:
            break;
    }
    Publish(QStringLiteral("latest.txt"), latest);
    // Any signature left from an earlier row is removed first, so the NoSignature row really
    // publishes none.
    m_site->Remove(QStringLiteral("ZentravAS/latest.txt.sig"));
    if (tamper != Tamper::NoSignature) Publish(QStringLiteral("latest.txt.sig"), signature);
    Publish(QStringLiteral("ZentravAS"), console);

    Check();
    // Every tamper except ProgramReplaced is refused at the check. ProgramReplaced passes the
    // signed latest.txt and fails only when the downloaded console is verified.
    if (tamper != Tamper::None && tamper != Tamper::ProgramReplaced) {
        // Refused at the check: nothing offered, the reason shown.
        QCOMPARE(Control<QLabel>("LblStatus")->text(), QStringLiteral("エラーが発生しました。"));
        QVERIFY(!Control<QPushButton>("BtnUpdate")->isEnabled());
        QVERIFY(!Control<QCheckBox>("ChkUpdate1")->isEnabled());
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.front().contains(message), qPrintable(m_messages.front()));
        // A refused check stores no latest.txt.
        QVERIFY(!QFile::exists(QString::fromStdString(Path("./data/latest.txt"))));
        ExpectOldInstallation();
        return;
    }
    // On failure the collected messages are printed.
    QVERIFY2(Control<QPushButton>("BtnUpdate")->isEnabled(), qPrintable(m_messages.join(QLatin1Char('\n'))));
    RunUpdate();
    if (message.isEmpty()) {
        QCOMPARE(m_messages, QStringList());
        QCOMPARE(Read(Path("./ZentravAS")), NewConsole);
        QCOMPARE(Read(Path("./ZentravService")), NewService);
        // now.txt must equal the signed latest.txt from the script byte for byte.
        QCOMPARE(Read(Path("./data/now.txt")), Released("latest.txt"));
        return;
    }
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.front().contains(message), qPrintable(m_messages.front()));
    ExpectOldInstallation();
}

// Qt's own buttons (those of the error message box, of text fields' menus)
// in Japanese like the updater's windows.
void UpdateWindowTest::qtTextsAreJapanese() {
    // The failure text names the missing catalogue and where to get it.
    QVERIFY2(InstallQtTranslations(*qApp),
             "Qt's catalogue qtbase_ja is missing (package qt6-translations-l10n, scripts/install-deps)");
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Pelnor"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // The button text is read before the translators are removed.
    const QString cancel = box.button(QMessageBox::Cancel)->text();
    // Removes and deletes the translators installed here, so later tests see untranslated Qt
    // texts.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QCOMPARE(cancel, QStringLiteral("キャンセル"));
}

// The real program installs the catalogue: a probe plugin loaded into it
// reads Qt's "Cancel" at the program's first turn of the event loop.
void UpdateWindowTest::pelnorInstallsTheCatalogue() {
    const TempRoot root;
    // Its own installation, so nothing of the build folder is touched.
    const QString program = QString::fromStdString(root.Path("bin/Pelnor"));
    // The built binary is copied into the temporary root, so the run has its own installation.
    QVERIFY(QFile::copy(QString::fromStdString(zentrav::testing::BinDir() + "/Pelnor"), program));
    const QString plugins = QString::fromStdString(zentrav::testing::BinDir() + "/../test-plugins");
    // The probe plugin must already be built next to the binaries.
    QVERIFY2(QFileInfo::exists(plugins + QStringLiteral("/generic/QtCatalogueProbe.so")),
             "build the target QtCatalogueProbe");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display. QT_PLUGIN_PATH and
    // QT_QPA_GENERIC_PLUGINS load the probe from test-plugins.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins);
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zentravcatalogueprobe"));
    QProcess pelnor;
    pelnor.setProcessEnvironment(environment);
    pelnor.start(program, {});
    // The probe is expected to print its answer and end the program, within 30 s at most.
    QVERIFY2(pelnor.waitForFinished(30000), "Pelnor did not end after the probe's answer");
    // Compares the probe's single trimmed output line: Qt's Cancel as the program translates it.
    QCOMPARE(QString::fromUtf8(pelnor.readAllStandardOutput()).trimmed(),
             QStringLiteral("Cancel=キャンセル"));
}

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot in declaration
// order. The moc include supplies the Q_OBJECT code.
QTEST_MAIN(UpdateWindowTest)
#include "UpdateWindowTest.moc"
