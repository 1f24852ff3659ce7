// The metrics endpoint: HTTP/1.1 on the MetricsListen address with
//   GET /metrics  the text exposition of the current snapshot, the counters
//                 and the process figures (rendered per request, no lock of
//                 the tables, no measuring, no waiting for a tick);
//   GET /healthz  200 while the tick loop runs on time (the last tick ended
//                 within two tick intervals), 503 otherwise.
//
// One thread serves every connection with poll(), so a slow or hostile peer
// holds a connection slot, never the thread. Bounded so that scrapers,
// broken or hostile clients cannot hurt the service: a peer outside
// AllowFrom gets 403 as soon as it is accepted, before a byte of it is read;
// a request head is read into at most maxHeadBytes and maxHeaderLines (431
// beyond) and must arrive whole within requestTimeout, an answer the peer
// stops taking is cut off after writeTimeout; few connections per peer
// address and in all.
// Refusals and cut-off peers are logged (code 30) at most once a minute per
// kind, as are failures of the work (code 99).
#pragma once

#include <chrono>
#include <cstddef>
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
        // Log entries of the server: refused and cut-off peers, bad AllowFrom entries
        // (RemoteSessionFailed), failures of its work (SystemError).
        std::function<void(LogCode code, const std::string& detail)> log;
        // Limits against broken and hostile peers.
        std::size_t maxHeadBytes = 8192;
        int maxHeaderLines = 64;
        // A connection on which no byte of a request arrives this long is
        // closed quietly (also the keep-alive timeout it announces).
        std::chrono::milliseconds readTimeout{2000};
        // The whole request (head and any body), from the moment the server
        // waits for it; a peer that is slower is cut off.
        std::chrono::milliseconds requestTimeout{5000};
        // An answer the peer takes nothing of this long is cut off.
        std::chrono::milliseconds writeTimeout{5000};
        int maxConnections = 64;
        int maxConnectionsPerPeer = 4;
        // The clock of the once-a-minute log limit; tests move it.
        std::function<std::chrono::steady_clock::time_point()> logClock;
        // Called on the server's thread before it serves; tests make it
        // throw to check that a failing server thread is logged and ends
        // nothing else.
        std::function<void()> serving;
    };

    MetricsServer(const SnapshotPublisher& publisher, const ServiceCounters& counters, Options options);
    ~MetricsServer();  // Stop
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and starts serving; the error says why not.
    [[nodiscard]] Status Start();
    // Stops accepting, closes the connections and joins; safe twice.
    void Stop();
    // The bound port (useful after port 0).
    [[nodiscard]] int Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::metrics
