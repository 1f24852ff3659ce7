// The service's answer to LAN discovery: a UDP listener on 0.0.0.0 at the
// service port, on its own thread. A call datagram ("ZentravAS Server Call"
// or the sibling product's "OskavelAS Server Call") from an allowed peer is
// answered with the own host name and the version text, sent to the caller's
// address at the service port, at most five replies a second per source
// address (the source of a datagram can be forged). Everything else is
// dropped; a bad datagram never stops the listener. It shares no state with
// the TCP server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav::service {

struct ServiceContext;

class DiscoveryServer {
public:
    struct Options {
        std::string bindAddress = "0.0.0.0";
        int replyPort = 0;  // 0: the service port; tests on one host use another
        // Called on the listener thread with each call from an allowed peer
        // before it is answered; an exception from it is logged and drops
        // that call. Tests make it throw to check that the listener survives.
        std::function<void(std::string_view call)> beforeReply;
    };

    explicit DiscoveryServer(ServiceContext& ctx);
    DiscoveryServer(ServiceContext& ctx, Options options);
    ~DiscoveryServer();
    DiscoveryServer(const DiscoveryServer&) = delete;
    DiscoveryServer& operator=(const DiscoveryServer&) = delete;

    // Binds and starts the listener thread; false with error when the port
    // cannot be bound.
    [[nodiscard]] Status Start();
    // Stops and joins the listener thread; safe to call twice.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zentrav::service
