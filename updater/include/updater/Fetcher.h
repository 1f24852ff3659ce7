// The seam between the update logic and HTTP.
//
// A Fetcher does one GET at a time with a limit on the body: a body that is
// announced or arrives larger than the limit stops the transfer at once and
// finishes with TooLarge. Without a sink the body is kept in memory and
// handed to Finished (small files such as latest.txt); with one it is
// written there as it arrives and never held whole. Progress comes as a
// Begin with the expected total followed by Work events with the count
// received so far, and one Finished per Get. Everything runs on the thread's
// event loop; nothing blocks. HttpFetcher is the real one; tests answer from
// tables.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QIODevice;

namespace zentrav::updater {

struct ProxySetting {
    bool use = false;
    QString host;
    quint16 port = 0;
};

enum class FetchStatus {
    Ok,
    Failed,    // no connection, an HTTP error status, a time-out, the sink failed
    TooLarge,  // more than the limit was announced or arrived
};

class Fetcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Takes effect from the next Get.
    virtual void SetProxy(const ProxySetting& proxy) = 0;
    // GET of path ("/ZentravAS/latest.txt") on the site, at most limit bytes
    // of body. sink (not owned; open for writing) receives the body when
    // given. A Get while another runs is refused with Finished(Failed).
    virtual void Get(const QString& path, qint64 limit, QIODevice* sink = nullptr) = 0;

signals:
    void Begin(qint64 total);  // 0 when the site gives no length
    void Work(qint64 count);
    // body is empty when a sink was given or status is not Ok; error says
    // what failed.
    void Finished(zentrav::updater::FetchStatus status, const QByteArray& body, const QString& error);
};

}  // namespace zentrav::updater
