#include "HttpFetcher.h"

#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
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

HttpFetcher::HttpFetcher(const QString& site, QObject* parent)
    : Fetcher(parent), m_site(NormaliseSite(site)) {
    m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
    m_manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

HttpFetcher::~HttpFetcher() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void HttpFetcher::SetProxy(const ProxySetting& proxy) {
    // Never the system's or the environment's proxy: unchecked means direct.
    m_manager.setProxy(proxy.use ? QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port)
                                 : QNetworkProxy(QNetworkProxy::NoProxy));
}

void HttpFetcher::Get(const QString& path) {
    if (m_reply) {
        // Reported later so that callers see one Finished per Get as usual.
        QTimer::singleShot(0, this,
                           [this] { emit Finished(false, {}, QStringLiteral("a download is running")); });
        return;
    }
    const QUrl url(m_site + path);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        const QString error = QStringLiteral("invalid download address: ") + m_site + path;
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
    request.setTransferTimeout(m_timeoutMs);
    m_begun = false;
    m_reply = m_manager.get(request);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &HttpFetcher::OnProgress);
    connect(m_reply, &QNetworkReply::finished, this, &HttpFetcher::OnFinished);
}

void HttpFetcher::OnProgress(qint64 received, qint64 total) {
    if (!m_begun) {
        m_begun = true;
        emit Begin(total < 0 ? 0 : total);
    }
    emit Work(received);
}

void HttpFetcher::OnFinished() {
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (reply == nullptr) return;
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError) {
        emit Finished(true, reply->readAll(), {});
        return;
    }
    // Only the transfer time-out cancels a reply that we did not abort.
    const QString error = reply->error() == QNetworkReply::OperationCanceledError
                              ? QStringLiteral("no data for %1 seconds from %2")
                                    .arg(m_timeoutMs / 1000.0)
                                    .arg(reply->url().toString())
                              : reply->errorString();
    emit Finished(false, {}, error);
}

}  // namespace zentrav::updater
