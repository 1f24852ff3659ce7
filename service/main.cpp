// ZentravService: the quota daemon. Takes no arguments; see DaemonApplication.h.
#include "DaemonApplication.h"

int main() {
    zentrav::service::DaemonOptions options;
    // The tick runs no passes until the check cycle is part of the build.
    return zentrav::service::RunDaemon(options);
}
