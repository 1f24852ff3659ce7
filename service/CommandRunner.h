// Starting the programs that notices use without waiting for them: the popup
// program (smbclient -M) and the administrator's configured commands.
//
// Children are started with posix_spawn, standard input from a pipe (or
// /dev/null), every descriptor above 2 closed, so no child holds the service's
// sockets. A small waiter thread per child feeds its input and reaps it; the
// caller never blocks on a child. Results of the children are not looked at.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::service {

class CommandRunner {
public:
    // Starts argv[0] (searched on PATH) with argv; input is written to its
    // standard input and the pipe closed. False when it cannot be started.
    [[nodiscard]] static bool Start(const std::vector<std::string>& argv, const std::string& input = {});

    // Runs a configured command line through /bin/sh -c in the background.
    [[nodiscard]] static bool StartShell(const std::string& commandLine);

    // Waits until every child started so far has ended; false on timeout.
    // For tests and orderly shutdown.
    [[nodiscard]] static bool WaitIdle(std::chrono::milliseconds timeout);
};

// text as one single-quoted shell word: 'it'\''s' for it's.
[[nodiscard]] std::string ShellQuote(std::string_view text);

}  // namespace zentrav::service
