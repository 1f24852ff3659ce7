// Downloads against a hostile site on loopback that announces or sends far
// more than it should: the transfer stops as soon as the limit is passed,
// nothing beyond the limit reaches the file, and memory never holds the body.
#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include "TempRoot.h"
#include "updater/HttpFetcher.h"
#include "updater/UpdateSession.h"

using namespace zentrav::updater;

namespace {

// Answers every request with the given header and then sends zero bytes for
// as long as the client reads, up to a safety cap far above any limit here.
class FloodSite : public QObject {
public:
    // Listens on loopback at any free port; when latest is given it is served whole to requests
    // for latest.txt, and every other request gets the flood.
    explicit FloodSite(QByteArray header, QByteArray latest = {})
        : m_header(std::move(header)), m_latest(std::move(latest)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { Accept(); });
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] QString Address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    [[nodiscard]] qint64 Sent() const { return m_sent; }

    // 256 MiB bounds the flood if the client never stops reading, so a failing test ends; every
    // assertion stays far below it.
    static constexpr qint64 Cap = qint64{256} * 1024 * 1024;

private:
    void Accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Parented to the site so the sockets are deleted with it.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                // The request line has a space after the path, so "latest.txt " matches latest.txt
                // but not latest.txt.sig.
                if (!m_latest.isEmpty() && request.contains("latest.txt ")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(m_latest.size()) + "\r\n\r\n" + m_latest);
                    return;
                }
                socket->write(m_header);
                Pump(socket);
            });
            // Each bytesWritten refills the buffer, so the site sends as fast as the client reads;
            // once the client aborts, the socket leaves ConnectedState and Pump stops.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { Pump(socket); });
        }
    }
    void Pump(QTcpSocket* socket) {
        // 64 KiB of zeros, built once and shared by all sockets.
        static const QByteArray chunk(64 * 1024, '\0');
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * chunk.size() && m_sent < Cap) {
            socket->write(chunk);
            m_sent += chunk.size();
        }
    }

    QTcpServer m_server;
    QByteArray m_header;
    QByteArray m_latest;
    qint64 m_sent = 0;
};

// 50 GiB, far above every limit here and beyond the range of a 32-bit count.
constexpr qint64 FiftyGigabytes = qint64{50} * 1024 * 1024 * 1024;

}  // namespace

class HttpFetcherTest : public QObject {
    Q_OBJECT

private slots:
    void bodyBeyondTheLimitStopsTheTransfer_data();
    void bodyBeyondTheLimitStopsTheTransfer();
    void bodyWithinTheLimitArrivesWhole();
    void programLargerThanPublishedStopsTheRun();
};

void HttpFetcherTest::bodyBeyondTheLimitStopsTheTransfer_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("toFile");
    // Two ways to send too much: a Content-Length far over the limit, which shows in the header,
    // and no length with Connection: close, where only the counted bytes show it; each runs once
    // to a file and once in memory.
    const QByteArray announced =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(FiftyGigabytes) + "\r\n\r\n";
    const QByteArray unannounced = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    QTest::newRow("50 GB announced, to a file") << announced << true;
    QTest::newRow("50 GB announced, in memory") << announced << false;
    QTest::newRow("no length, endless, to a file") << unannounced << true;
    QTest::newRow("no length, endless, in memory") << unannounced << false;
}

void HttpFetcherTest::bodyBeyondTheLimitStopsTheTransfer() {
    QFETCH(QByteArray, header);
    QFETCH(bool, toFile);
    // 3 MiB, far below both the announced 50 GiB and the flood cap.
    constexpr qint64 limit = 3 * 1024 * 1024;
    FloodSite site(header);
    HttpFetcher fetcher(site.Address());
    QTemporaryFile file;
    QVERIFY(file.open());
    bool finished = false;
    FetchStatus status = FetchStatus::Ok;
    QByteArray body;
    connect(&fetcher, &Fetcher::Finished, this, [&](FetchStatus s, const QByteArray& b, const QString&) {
        finished = true;
        status = s;
        body = b;
    });
    fetcher.Get(QStringLiteral("/ZentravAS/./ZentravAS"), limit, toFile ? &file : nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
    QCOMPARE(status, FetchStatus::TooLarge);
    // TooLarge hands over no body, also when nothing was given as a sink.
    QVERIFY(body.isEmpty());
    // Whatever reached the file stays within the limit.
    QVERIFY2(file.size() <= limit, qPrintable(QString::number(file.size())));
    // Stopped at once: the site got to send little more than the limit and
    // the socket buffers, nowhere near the cap.
    QVERIFY2(site.Sent() < limit + 16 * 1024 * 1024, qPrintable(QString::number(site.Sent())));
}

void HttpFetcherTest::bodyWithinTheLimitArrivesWhole() {
    // 1 MiB + 7 bytes, passed below as the limit itself, so a body exactly at the limit must
    // arrive whole.
    const QByteArray payload(1024 * 1024 + 7, 'x');
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &payload] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(payload.size()) +
                          "\r\n\r\n" + payload);
        });
    });
    HttpFetcher fetcher(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    // The same fetcher serves both rounds, so the second Get also checks that one may start after
    // the previous one finished.
    for (const bool toFile : {true, false}) {
        QTemporaryFile file;
        QVERIFY(file.open());
        bool finished = false;
        FetchStatus status = FetchStatus::Failed;
        QByteArray body;
        // Kept so it can be disconnected each round; otherwise the first round's lambda, bound to
        // locals that no longer exist, would also run on the next Finished.
        const auto connection = connect(&fetcher, &Fetcher::Finished, this,
                                        [&](FetchStatus s, const QByteArray& b, const QString&) {
                                            finished = true;
                                            status = s;
                                            body = b;
                                        });
        fetcher.Get(QStringLiteral("/ZentravAS/./ZentravAS"), payload.size(), toFile ? &file : nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        disconnect(connection);
        QCOMPARE(status, FetchStatus::Ok);
        if (toFile) {
            QVERIFY(body.isEmpty());
            // The fetcher wrote through this same QTemporaryFile, so it is flushed and rewound
            // before being read back.
            file.flush();
            file.seek(0);
            QCOMPARE(file.readAll(), payload);
        } else {
            QCOMPARE(body, payload);
        }
    }
}

void HttpFetcherTest::programLargerThanPublishedStopsTheRun() {
    // latest.txt publishes 11 bytes; the program announces 50 GB.
    const QByteArray latest =
        "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n\"3.03\",\"3.02\",\"11\",\"11\"\n";
    FloodSite site("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(FiftyGigabytes) + "\r\n\r\n",
                   latest);
    zentrav::testing::TempRoot root;
    zentrav::testing::WriteFile(root.Path("./data/now.txt"),
                                "\"ZentravAS\",\"ZentravService\"\n\"3.02\",\"3.02\"\n");
    zentrav::testing::WriteFile(root.Path("./ZentravAS"), "old console");
    HttpFetcher fetcher(site.Address());
    UpdateSession session(root.Root(), fetcher);
    std::optional<CheckResult> check;
    std::optional<RunResult> run;
    connect(&session, &UpdateSession::CheckFinished, this,
            [&](const CheckResult& r, const QString&) { check = r; });
    connect(&session, &UpdateSession::UpdateFinished, this, [&](const RunResult& r) { run = r; });
    // Default ProxyFields: no proxy.
    session.StartCheck({});
    QTRY_VERIFY_WITH_TIMEOUT(check.has_value(), 30000);
    QCOMPARE(check->outcome, CheckOutcome::Offer);
    QVERIFY(session.StartUpdate(UpdateMode::ConsoleOnly));
    QTRY_VERIFY_WITH_TIMEOUT(run.has_value(), 30000);
    // Receiving more than the published size is reported as a verification failure with
    // SizeMismatch, not as DownloadFailed.
    QCOMPARE(run->outcome, RunOutcome::VerifyFailed);
    QCOMPARE(run->verifyError, VerifyError::SizeMismatch);
    // Little more than the socket buffers went out before the transfer was stopped.
    QVERIFY2(site.Sent() < 16 * 1024 * 1024, qPrintable(QString::number(site.Sent())));
    // The installed console keeps its old bytes.
    QCOMPARE(zentrav::testing::ReadFile(root.Path("./ZentravAS")), std::string("old console"));
    // No download file matching temp* is left behind in the root.
    QCOMPARE(QDir(QString::fromStdString(root.Root())).entryList({QStringLiteral("temp*")}, QDir::Files),
             QStringList());
}

// Builds main with QCoreApplication, giving the event loop the sockets need without a GUI.
QTEST_GUILESS_MAIN(HttpFetcherTest)
#include "HttpFetcherTest.moc"
