// The daemon around the service runtime: single-instance guard through the pid
// file, SIGTERM/SIGHUP handling, and the idle loop on the main thread that
// also runs the one-minute tick.
//
// Order: pid file, signal handlers, service runtime (Start), idle loop
// until SIGTERM or a start error, one more idle period, handlers restored,
// pid file removed, then the runtime is stopped (tables saved, stop
// logged). The process never forks; its starter puts it in the background.
#pragma once

#include <iosfwd>

#include "frame/ServiceRuntime.h"

namespace zentrav::service {

struct DaemonOptions {
    ServiceRuntimeOptions module;
    std::ostream* out = nullptr;  // operator messages; empty: standard output
};

// Runs the service until it is told to stop; returns the exit status
// (0 after a normal stop and when another instance runs, 1 after a failure).
[[nodiscard]] int RunDaemon(DaemonOptions options);

}  // namespace zentrav::service
