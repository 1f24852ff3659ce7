// Helper for DiscoveryNetnsTest, run inside a network namespace:
//   DiscoveryPeer serve <port> <hostName> <allowFrom> <logRoot>
//     answers discovery calls until its standard input closes (at most 30 s);
//     prints "ready" once listening.
//   DiscoveryPeer call <port> <requestName> <millis> [target]
//     broadcasts one call and prints each answer as host|address|version|accepted.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "admin/DiscoveryServer.h"
#include "base/ServiceContext.h"
#include "base/ServiceLog.h"
#include "protocol/DiscoveryClient.h"
#include "protocol/Protocol.h"

using namespace zentrav;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 6) {
        alarm(30);
        service::ServiceLog log(argv[5]);
        service::ServiceContext ctx;
        ctx.root = argv[5];
        ctx.port = argv[2];
        ctx.hostName = argv[3];
        ctx.allowFrom = argv[4];
        ctx.log = &log;
        service::DiscoveryServer server(ctx);
        if (const Status started = server.Start(); !started) {
            std::cout << "error: " << started.error() << std::endl;
            return 2;
        }
        std::cout << "ready" << std::endl;
        std::string ignored;
        while (std::getline(std::cin, ignored)) {
        }
        server.Stop();
        return 0;
    }
    if (mode == "call" && (argc == 5 || argc == 6)) {
        protocol::DiscoveryOptions options;
        options.port = std::stoi(argv[2]);
        options.requestName = argv[3];
        options.collectTime = std::chrono::milliseconds(std::stoi(argv[4]));
        options.ownHostName = "consoleA";
        if (argc == 6) options.target = argv[5];
        protocol::DiscoveryClient client;
        const auto result = client.Run(options);
        if (!result) {
            std::cout << "error: " << result.error() << std::endl;
            return 2;
        }
        for (const auto& answer : result.value()) {
            std::cout << answer.hostName << '|' << answer.address << '|' << answer.versionText << '|'
                      << (protocol::AcceptedVersion(answer.versionText) ? "accepted" : "refused") << '\n';
        }
        return 0;
    }
    std::cerr << "usage: DiscoveryPeer serve <port> <host> <allowFrom> <logRoot> | call <port> <name> "
                 "<millis> [target]\n";
    return 1;
}
