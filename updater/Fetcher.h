// The seam between the update logic and HTTP.
//
// A Fetcher does one GET at a time, keeps the body in memory and reports
// progress as a Begin with the expected total followed by Work events with
// the count received so far, and one Finished per Get. Everything runs on
// the thread's event loop; nothing blocks. HttpFetcher is the real one;
// tests answer from tables.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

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

}  // namespace zentrav::updater
