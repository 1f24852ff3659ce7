/*
 * Implements the updater's HTTP GET with one QNetworkAccessManager and holds at most one running
 * reply in Impl. Get checks the address, resets the per-transfer state and wires the reply.
 * metaDataChanged stops error statuses and oversized declared lengths. readyRead drains data into
 * the body or a sink and counts it against the limit. downloadProgress emits Begin once and then
 * Work, and finished emits one Finished. Failures the fetcher detects itself are recorded before
 * abort, so finished reports them instead of Qt's cancel error.
 */
#include "updater/HttpFetcher.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <utility>

namespace zentrav::updater {
namespace {

QString NormaliseSite(QString site) {
    site = site.trimmed();
    if (!site.contains(QLatin1String("://"))) site.prepend(QLatin1String("http://"));
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    return site;
}

}  // namespace

// The reply's own buffer is bounded too, so memory stays small whatever the
// site sends: Qt stops reading the socket until we drained the buffer.
constexpr qint64 ReplyBufferBytes = 256 * 1024;

struct HttpFetcher::Impl {
    explicit Impl(QString normalisedSite) : site(std::move(normalisedSite)) {}

    QNetworkAccessManager manager;
    QString site;
    QPointer<QNetworkReply> reply;
    bool begun = false;
    int timeoutMs = 60000;
    // The running Get.
    qint64 limit = 0;
    QIODevice* sink = nullptr;
    QByteArray body;
    qint64 received = 0;
    FetchStatus failure = FetchStatus::Ok;  // set when we stopped the transfer
    QString failureText;
};

HttpFetcher::HttpFetcher(const QString& site, QObject* parent)
    : Fetcher(parent), m_impl(std::make_unique<Impl>(NormaliseSite(site))) {
    // The manager owns the jar, which keeps cookies across the Gets of this fetcher.
    m_impl->manager.setCookieJar(new QNetworkCookieJar(&m_impl->manager));
    // Direct from the start, so no proxy is used until SetProxy selects one.
    m_impl->manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

HttpFetcher::~HttpFetcher() {
    if (m_impl->reply) {
        // Disconnecting first keeps the finished handler from running during abort while this
        // fetcher is being destroyed.
        m_impl->reply->disconnect(this);
        m_impl->reply->abort();
    }
}

void HttpFetcher::SetTimeout(int milliseconds) { m_impl->timeoutMs = milliseconds; }

const QString& HttpFetcher::Site() const { return m_impl->site; }

void HttpFetcher::SetProxy(const ProxySetting& proxy) {
    // Never the system's or the environment's proxy: unchecked means direct.
    m_impl->manager.setProxy(proxy.use ? QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port)
                                       : QNetworkProxy(QNetworkProxy::NoProxy));
}

void HttpFetcher::Get(const QString& path, qint64 limit, QIODevice* sink) {
    // QPointer turns null once the reply is deleted, and finished clears it, so a reply here means
    // a Get is still running.
    if (m_impl->reply) {
        // Reported later so that callers see one Finished per Get as usual.
        QTimer::singleShot(0, this, [this] {
            emit Finished(FetchStatus::Failed, {}, QStringLiteral("a download is running"));
        });
        return;
    }
    const QUrl url(m_impl->site + path);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        const QString error = QStringLiteral("invalid download address: ") + m_impl->site + path;
        QTimer::singleShot(0, this, [this, error] { emit Finished(FetchStatus::Failed, {}, error); });
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/html, */*");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // Reset by every packet received, so this is a read time-out, not a
    // limit on the whole transfer.
    request.setTransferTimeout(m_impl->timeoutMs);
    // Reset before the request starts, so no state from the previous Get carries over.
    m_impl->begun = false;
    m_impl->limit = limit;
    m_impl->sink = sink;
    m_impl->body.clear();
    m_impl->received = 0;
    m_impl->failure = FetchStatus::Ok;
    m_impl->failureText.clear();
    QNetworkReply* reply = m_impl->manager.get(request);
    reply->setReadBufferSize(ReplyBufferBytes);
    m_impl->reply = reply;

    // Stops the transfer; finished() follows and reports the failure.
    auto stop = [this, reply](FetchStatus status, const QString& text) {
        // Only the first failure is kept; later stops, such as one from a drain during abort,
        // change nothing.
        if (m_impl->failure != FetchStatus::Ok) return;
        m_impl->failure = status;
        m_impl->failureText = text;
        reply->abort();
    };
    auto tooLarge = [this, reply, stop](qint64 bytes) {
        stop(FetchStatus::TooLarge, QStringLiteral("%1 sends more than %2 bytes (%3)")
                                        .arg(reply->url().toString())
                                        .arg(m_impl->limit)
                                        .arg(bytes));
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, stop, tooLarge, this] {
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code >= 400) {
            // An error page is not the file: stop before reading it.
            stop(FetchStatus::Failed,
                 QStringLiteral("%1: HTTP %2 %3")
                     .arg(reply->url().toString())
                     .arg(code)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
            return;
        }
        if (code >= 300) return;  // a redirection; the limit applies to the final answer
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length above the limit stops the transfer before the body arrives. For
        // example, limit 1000 and length 5000 give TooLarge with "(5000)".
        if (length.isValid() && length.toLongLong() > m_impl->limit) tooLarge(length.toLongLong());
    });
    auto drain = [this, reply, stop, tooLarge] {
        // After a stop, any bytes that still arrive are dropped.
        if (m_impl->failure != FetchStatus::Ok || reply->bytesAvailable() <= 0) return;
        const QByteArray chunk = reply->readAll();
        m_impl->received += chunk.size();
        // The chunk that crosses the limit is counted but neither stored nor written.
        if (m_impl->received > m_impl->limit) {
            tooLarge(m_impl->received);
            return;
        }
        if (m_impl->sink == nullptr) {
            m_impl->body += chunk;
        } else if (m_impl->sink->write(chunk) != chunk.size()) {
            stop(FetchStatus::Failed,
                 QStringLiteral("cannot write the download: ") + m_impl->sink->errorString());
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (!m_impl->begun) {
            m_impl->begun = true;
            // Qt reports -1 when the length is unknown, which becomes Begin(0).
            emit Begin(total < 0 ? 0 : total);
        }
        emit Work(received);
    });
    connect(reply, &QNetworkReply::finished, this, [this, drain] {
        // The reply is taken and cleared first, so a Get issued from a Finished handler is
        // accepted. A second finished for the same reply finds null and returns.
        QNetworkReply* reply = m_impl->reply;
        m_impl->reply = nullptr;
        if (reply == nullptr) return;
        reply->deleteLater();
        // The last bytes may still sit in the reply's buffer, so they are drained before the body
        // is used.
        drain();
        // Empties the stored body, so its memory goes with this result and the next Get starts
        // clean.
        QByteArray body = std::exchange(m_impl->body, {});
        m_impl->sink = nullptr;
        // A failure this fetcher set takes precedence over the OperationCanceledError that its own
        // abort causes.
        if (m_impl->failure != FetchStatus::Ok) {
            emit Finished(m_impl->failure, {}, m_impl->failureText);
            return;
        }
        if (reply->error() == QNetworkReply::NoError) {
            emit Finished(FetchStatus::Ok, body, {});
            return;
        }
        // Only the transfer time-out cancels a reply that we did not abort.
        const QString error = reply->error() == QNetworkReply::OperationCanceledError
                                  ? QStringLiteral("no data for %1 seconds from %2")
                                        .arg(m_impl->timeoutMs / 1000.0)
                                        .arg(reply->url().toString())
                                  : reply->errorString();
        emit Finished(FetchStatus::Failed, {}, error);
    });
}

}  // namespace zentrav::updater
