// ZentravService: the quota daemon. Takes no arguments; see DaemonApplication.h.
#include <memory>

#include "check/CheckCycle.h"
#include "frame/DaemonApplication.h"

int main() {
    using namespace zentrav::service;
    DaemonOptions options;
    options.module.passes = [](ServiceContext& ctx) -> std::unique_ptr<TickPasses> {
        return std::make_unique<CheckCycle>(ctx);
    };
    return RunDaemon(options);
}
