// The service's quota socket: a local Unix stream socket (QuotaSocket in
// ./data/license) on which zentrav-samba-quota asks for the figures that
// Samba's `dfree command` and `get quota command` print.
//
// The figures come from the latest check: the tick publishes them after its
// passes (QuotaFiguresPublisher::Publish, table lock held) as an immutable
// list; the server answers from the current list, never taking the table
// lock, never measuring, so an answer costs one scan of the entries.
//
// Who asks is taken from the socket's credentials (SO_PEERCRED), and
// quotahook/QuotaAnswer.h decides what that peer may learn, so the socket
// is open to every local user (mode 0666) without showing anyone another
// user's usage. One thread serves every connection with poll(): one request
// line of at most MaxRequestBytes, which must arrive and be answered within
// requestTimeout, at most maxConnections open and maxConnectionsPerUser per
// uid other than root's (smbd asks as root and as each connected user), so a
// slow or hostile local peer holds a slot, never the thread or the tick.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogCode.h"
#include "core/RecordTable.h"
#include "core/Result.h"
#include "measure/OwnerLookup.h"
#include "quotahook/CoveringEntry.h"
#include "quotahook/QuotaAnswer.h"

namespace zentrav::service {

using QuotaFigures = std::vector<quotahook::EntryFigures>;

class QuotaFiguresPublisher {
public:
    // On the tick, with the table lock held: the rows whose owner owners
    // knows and whose figures are whole numbers, in table order.
    void Publish(const RecordTable& quota, const measure::OwnerLookup& owners);
    // For the server, on any thread.
    [[nodiscard]] std::shared_ptr<const QuotaFigures> Current() const;

private:
    mutable std::mutex m_swapLock;  // held only for the pointer swap
    std::shared_ptr<const QuotaFigures> m_current = std::make_shared<QuotaFigures>();
};

class QuotaSocketServer {
public:
    struct Options {
        std::string path;
        // Start's failures are returned; this logs what happens later (a
        // failing poll, a failure of the thread).
        std::function<void(LogCode code, const std::string& detail)> log;
        std::chrono::milliseconds requestTimeout{1000};
        int maxConnections = 64;
        int maxConnectionsPerUser = 8;
        quotahook::GroupsOf groupsOf;  // empty: the system's (SystemGroupsOf)
    };

    QuotaSocketServer(const QuotaFiguresPublisher& figures, Options options);
    ~QuotaSocketServer();  // Stop
    QuotaSocketServer(const QuotaSocketServer&) = delete;
    QuotaSocketServer& operator=(const QuotaSocketServer&) = delete;

    // Creates the socket (a stale one of a stopped service is replaced; a
    // live one or another kind of file is left alone and reported) and
    // starts serving.
    [[nodiscard]] Status Start();
    // Stops serving, closes the connections, joins and removes the socket; safe twice.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::service
