// The metrics endpoint: HTTP on the MetricsListen address with
//   GET /metrics  the text exposition of the current snapshot, the counters
//                 and the process figures (rendered per request, no lock of
//                 the tables, no measuring, no waiting for a tick);
//   GET /healthz  200 while the tick loop runs on time (the last tick ended
//                 within two tick intervals), 503 otherwise.
//
// Bounded so that scrapers, broken or hostile clients cannot hurt the
// service: two worker threads, a few accepted connections waiting for them
// (more wait in the kernel's listen backlog), small request limits, short
// read and write timeouts and few requests per connection. Peers outside
// AllowFrom get 403 and the connection is closed; their first refusal a
// minute is logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/LogCode.h"
#include "core/Result.h"
#include "metrics/MetricsSnapshot.h"
#include "metrics/ServiceCounters.h"

namespace zentrav::metrics {

struct ListenAddress {
    std::string host;  // dotted IPv4
    int port = 0;      // 0: any free port (tests)
};

// "127.0.0.1:9406" or "0.0.0.0:9406"; blanks around are ignored.
[[nodiscard]] Result<ListenAddress> ParseListenAddress(std::string_view setting);

class MetricsServer {
public:
    struct Options {
        ListenAddress address;
        std::string allowFrom;  // AllowFrom setting; empty: every peer
        std::chrono::milliseconds tickInterval{60000};
        std::string version;
        // Log entries of the server: refused peers and bad AllowFrom entries
        // (RemoteSessionFailed), failures of its work (SystemError).
        std::function<void(LogCode code, const std::string& detail)> log;
        int threads = 2;
        int waitingConnections = 8;
        std::chrono::milliseconds readTimeout{2000};
        std::chrono::milliseconds writeTimeout{5000};
        // Called on the server's thread as it creates its workers; tests
        // make it throw (as a failing thread creation would) to check that a
        // failing server thread is logged and ends nothing else.
        std::function<void()> creatingWorkers;
    };

    MetricsServer(const SnapshotPublisher& publisher, const ServiceCounters& counters, Options options);
    ~MetricsServer();  // Stop
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts serving; the error says why not.
    [[nodiscard]] Status Start();
    // Stops accepting, finishes the requests in hand and joins; safe twice.
    void Stop();
    // The bound port (useful after port 0).
    [[nodiscard]] int Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::metrics
