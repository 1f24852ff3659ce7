// The service as the metrics tests run it, and a small HTTP client:
//   MetricsTestService serve <root> <tickMs>
//       ZentravService's daemon (check cycle, administration and metrics
//       servers) for the installation root <root>, ticking every <tickMs>
//       milliseconds instead of every minute, until SIGTERM;
//   MetricsTestService get <address> <port> <path>
//       prints the status and the body of one GET; exit 2 when no answer came.
// The network-namespace test runs both through "ip netns exec".
#include <httplib.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "service/CheckCycle.h"
#include "service/DaemonApplication.h"

int main(int argc, char** argv) {
    using namespace zentrav::service;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) {
        DaemonOptions options;
        options.module.programPath = std::string(argv[2]) + "bin/ZentravService";
        options.module.tickInterval = std::chrono::milliseconds(std::stol(argv[3]));
        options.module.passes = [](ServiceContext& ctx) -> std::unique_ptr<TickPasses> {
            return std::make_unique<CheckCycle>(ctx);
        };
        return RunDaemon(options);
    }
    if (mode == "get" && argc == 5) {
        httplib::Client client(argv[2], std::stoi(argv[3]));
        client.set_connection_timeout(3);
        client.set_read_timeout(5);
        const auto response = client.Get(argv[4]);
        if (!response) {
            std::cout << "no answer: " << httplib::to_string(response.error()) << "\n";
            return 2;
        }
        std::cout << response->status << "\n" << response->body;
        return 0;
    }
    std::cerr << "usage: MetricsTestService serve <root> <tickMs> | get <address> <port> <path>\n";
    return 64;
}
