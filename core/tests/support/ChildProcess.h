// Test support: programs run with an argument vector, their output read and
// their end awaited with bounded waits, and the stop that every test uses for
// a service it started (SIGTERM, then SIGKILL after a grace period).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::testing {

// A child with its standard input and output on pipes (our ends).
struct PipedChild {
    pid_t pid = -1;  // -1: it could not be started
    int in = -1;
    int out = -1;
};

// Starts args[0] (searched in PATH) with stdin and stdout on pipes; stderr
// goes to stdout when stderrToOut, else to /dev/null.
[[nodiscard]] PipedChild SpawnPiped(const std::vector<std::string>& args, bool stderrToOut = false);

// Reads fd until it is closed, stopAt appears in what was read, or limit passes.
[[nodiscard]] std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit,
                                          std::string_view stopAt = {});

// Closes the child's input, waits up to limit (then kills it) and closes its
// output. Its exit status, -1 when it was killed or ended by a signal.
int FinishChild(PipedChild& child, std::chrono::milliseconds limit);

// SIGTERM, then SIGKILL when pid has not ended within grace; reaps it and
// sets pid to -1. True when it ended by itself with exit status 0.
bool StopProcess(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

// True when something accepts TCP connections on 127.0.0.1:port.
[[nodiscard]] bool PortAccepts(int port);

}  // namespace zentrav::testing
