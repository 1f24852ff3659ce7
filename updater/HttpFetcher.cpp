#include "HttpFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace zentrav::updater {
namespace {

QString NormaliseSite(QString site) {
    site = site.trimmed();
    if (!site.contains(QLatin1String("://"))) site.prepend(QLatin1String("http://"));
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    return site;
}

}  // namespace

struct HttpFetcher::Impl {
    explicit Impl(QString normalisedSite) : site(std::move(normalisedSite)) {}

    QNetworkAccessManager manager;
    QString site;
    QPointer<QNetworkReply> reply;
    bool begun = false;
    int timeoutMs = 60000;
};

HttpFetcher::HttpFetcher(const QString& site, QObject* parent)
    : Fetcher(parent), m_impl(std::make_unique<Impl>(NormaliseSite(site))) {
    m_impl->manager.setCookieJar(new QNetworkCookieJar(&m_impl->manager));
    m_impl->manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

HttpFetcher::~HttpFetcher() {
    if (m_impl->reply) {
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

void HttpFetcher::Get(const QString& path) {
    if (m_impl->reply) {
        // Reported later so that callers see one Finished per Get as usual.
        QTimer::singleShot(0, this,
                           [this] { emit Finished(false, {}, QStringLiteral("a download is running")); });
        return;
    }
    const QUrl url(m_impl->site + path);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        const QString error = QStringLiteral("invalid download address: ") + m_impl->site + path;
        QTimer::singleShot(0, this, [this, error] { emit Finished(false, {}, error); });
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
    m_impl->begun = false;
    QNetworkReply* reply = m_impl->manager.get(request);
    m_impl->reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (!m_impl->begun) {
            m_impl->begun = true;
            emit Begin(total < 0 ? 0 : total);
        }
        emit Work(received);
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply* reply = m_impl->reply;
        m_impl->reply = nullptr;
        if (reply == nullptr) return;
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            emit Finished(true, reply->readAll(), {});
            return;
        }
        // Only the transfer time-out cancels a reply that we did not abort.
        const QString error = reply->error() == QNetworkReply::OperationCanceledError
                                  ? QStringLiteral("no data for %1 seconds from %2")
                                        .arg(m_impl->timeoutMs / 1000.0)
                                        .arg(reply->url().toString())
                                  : reply->errorString();
        emit Finished(false, {}, error);
    });
}

}  // namespace zentrav::updater
