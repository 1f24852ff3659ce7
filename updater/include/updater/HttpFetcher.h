// Fetcher over HTTP(S) with Qt Network, kept out of this header so that the
// code including it does not compile against Qt Network.
#pragma once

#include <QString>
#include <memory>

#include "updater/Fetcher.h"

namespace zentrav::updater {

class HttpFetcher final : public Fetcher {
    Q_OBJECT
public:
    // site: "http://host[:port]" or "https://..."; a bare host means http.
    explicit HttpFetcher(const QString& site, QObject* parent = nullptr);
    ~HttpFetcher() override;

    // Read time-out: the GET fails when no data arrives for this long.
    void SetTimeout(int milliseconds);
    void SetProxy(const ProxySetting& proxy) override;
    void Get(const QString& path, qint64 limit, QIODevice* sink = nullptr) override;

    [[nodiscard]] const QString& Site() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::updater
