// Downloads from the download site.
//
// Fetcher is the seam between the update logic and HTTP: one GET at a time,
// the body kept in memory, progress as a Begin with the expected total
// followed by Work events with the count received so far, and one Finished
// per Get. Everything runs on the thread's event loop; nothing blocks.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace zentrav::updater {

struct ProxySetting {
    bool use = false;
    QString host;
    quint16 port = 0;
};

class Fetcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Takes effect from the next Get.
    virtual void SetProxy(const ProxySetting& proxy) = 0;
    // GET of path ("/ZentravAS/latest.txt") on the site. A Get while another
    // runs is refused with Finished(false).
    virtual void Get(const QString& path) = 0;

signals:
    void Begin(qint64 total);  // 0 when the site gives no length
    void Work(qint64 count);
    // ok is false on no connection, an HTTP error status or a time-out;
    // error then says which.
    void Finished(bool ok, const QByteArray& body, const QString& error);
};

class HttpFetcher final : public Fetcher {
    Q_OBJECT
public:
    // site: "http://host[:port]" or "https://..."; a bare host means http.
    explicit HttpFetcher(const QString& site, QObject* parent = nullptr);
    ~HttpFetcher() override;

    // Read time-out: the GET fails when no data arrives for this long.
    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    void SetProxy(const ProxySetting& proxy) override;
    void Get(const QString& path) override;

    [[nodiscard]] const QString& Site() const { return m_site; }

private:
    void OnProgress(qint64 received, qint64 total);
    void OnFinished();

    QNetworkAccessManager m_manager;
    QString m_site;
    QPointer<QNetworkReply> m_reply;
    bool m_begun = false;
    int m_timeoutMs = 60000;
};

}  // namespace zentrav::updater
