// The service's administration server: the TCP line server on 0.0.0.0 at the
// service port that lets the console and dalvek read and replace the quota,
// message and environment tables, plus the discovery listener (DiscoveryServer)
// on the same port number. Both run on their own threads.
//
// Every table access holds ctx.tableLock for a whole request, so a reply
// always shows a table as it stood between two lines of a transfer or two
// ticks. The lines a connection delivers at once are handled under one lock.
// A write transfer clears ctx.tablesComplete from its start marker to its end
// marker; after a completed transfer the tables are saved (ctx.saveTables).
// An error while handling a line during an unfinished transfer reloads the
// tables from their files (ctx.reloadTables).
//
// Protection against misuse: peers outside ctx.allowFrom get nothing, and a
// connection is closed when a line exceeds the line limit, when it stays idle
// too long, or when the connection limit is reached. Each event is logged once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zentrav::service {

struct ServiceContext;

class AdminServer {
public:
    struct Limits {
        std::size_t maxLineBytes = 1 << 20;
        int maxConnections = 64;
        std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
        // A connection whose unsent replies exceed this is not read from until
        // they drain, so a client that never reads cannot grow the service.
        std::size_t maxPendingOutput = 64u << 20;
    };

    explicit AdminServer(ServiceContext& ctx);
    AdminServer(ServiceContext& ctx, Limits limits);
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    // Listens on TCP and UDP at ctx.port; false with error when either fails
    // (nothing keeps running then). Logs once whether the port is open to
    // every peer or which AllowFrom entries were ignored.
    [[nodiscard]] bool Start(std::string& error);
    // Closes every connection and joins both threads; safe to call twice.
    // Saves nothing: saving at stop is the frame's decision.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::service
