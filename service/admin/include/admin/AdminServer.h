// The service's administration server: the TCP line server on 0.0.0.0 at the
// service port that lets the console and dalvek read and replace the quota,
// message and environment tables, plus the discovery listener (DiscoveryServer)
// on the same port number. Both run on their own threads.
//
// Every table access holds ctx.tableLock for a whole request, so a reply
// always shows a table as it stood between two lines of a transfer or two
// ticks. A write transfer clears ctx.tablesComplete from its start marker to
// its end marker; after a completed transfer the tables are saved
// (ctx.saveTables). An error while handling a line during an unfinished
// transfer reloads the tables from their files (ctx.reloadTables). A transfer
// whose connection closes, is evicted or idles out, or that receives no line
// for Limits::transferTimeout, is cut off: its table goes back to its file's
// content (ctx.reloadTable), so the ticks go on checking, and the cut-off is
// logged.
//
// One request at a time per connection: a connection's next line is handled
// only once the reply to the previous one has been handed to the socket. A
// reply is taken from the table whole under the lock (plain lines) and
// protected and sent in pieces as the socket drains; every connection gets a
// bounded share of work per round, so many busy clients are served in turn
// and a stop request is seen within moments whatever the clients do.
//
// Protection against misuse: peers outside ctx.allowFrom get nothing, and a
// connection is closed when a line exceeds the line limit, when no request
// arrives within firstRequestTimeout, when it stays idle too long, or when a
// limit needs room (total connections, connections per peer address). Only a
// line that decrypts to a known request counts as activity, so junk bytes do
// not keep a connection alive. Each kind of event is logged at most once a
// minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/Result.h"

namespace zentrav::service {

struct ServiceContext;

class AdminServer {
public:
    struct Limits {
        std::size_t maxLineBytes = 1 << 20;
        int maxConnections = 64;
        int maxConnectionsPerPeer = 8;  // MaxConnectionsPerPeer setting
        std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
        // A connection that sends no request this long after connecting is closed.
        std::chrono::milliseconds firstRequestTimeout = std::chrono::seconds(10);
        // An unfinished write transfer that receives no line this long is cut off.
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(60);
    };

    explicit AdminServer(ServiceContext& ctx);
    AdminServer(ServiceContext& ctx, Limits limits);
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    // Listens on TCP and UDP at ctx.port; false with error when either fails
    // (nothing keeps running then). Logs once whether the port is open to
    // every peer or which AllowFrom entries were ignored.
    [[nodiscard]] Status Start();
    // Closes every connection and joins both threads; safe to call twice.
    // Saves nothing: saving at stop is the frame's decision.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::service
