// The console's side of LAN discovery: send one call datagram to the
// broadcast address and collect the services' answers for a while.
//
// Answers come back to the caller's address at the configured port (not to
// the sending socket), so Run binds a listener on 0.0.0.0 at that port; it
// fails when the port is taken on this machine (for example by a local
// service). Run blocks for the collect time unless Cancel() is called from
// another thread; onReply (optional) is called on the calling thread as each
// answer arrives, in arrival order.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "protocol/ServerEntry.h"

namespace zentrav::protocol {

struct DiscoveryOptions {
    int port = 4006;
    std::string ownHostName = "localhost";
    std::chrono::milliseconds collectTime{3000};
    std::string target = "255.255.255.255";  // another address for tests
    int listenPort = 0;                      // 0: the same as port
    std::string requestName = "ZentravAS Server Call";
};

class DiscoveryClient {
public:
    DiscoveryClient();
    ~DiscoveryClient();
    DiscoveryClient(const DiscoveryClient&) = delete;
    DiscoveryClient& operator=(const DiscoveryClient&) = delete;

    // Every "Yes Here!" answer, in arrival order, as the service at the
    // sender's address; fails with the system detail when the sockets cannot
    // be set up or the call cannot be sent.
    [[nodiscard]] Result<std::vector<ServerEntry>> Run(
        const DiscoveryOptions& options, const std::function<void(const ServerEntry&)>& onReply = {});
    // Ends a running collection early (answers so far are kept). Sticky.
    void Cancel();

private:
    std::atomic<bool> m_cancelled{false};
    struct CancelPipe;
    std::unique_ptr<CancelPipe> m_cancelPipe;
};

// The console's list rule for broadcast answers: accepted versions only, and
// an answer from the same address as the row listed last is skipped (so two
// answers in a row from one service list it once). lastListedAddress is the
// address of the row listed before the broadcast (the own machine).
[[nodiscard]] std::vector<ServerEntry> SelectFoundServices(const std::vector<ServerEntry>& answers,
                                                           std::string_view lastListedAddress);

}  // namespace zentrav::protocol
