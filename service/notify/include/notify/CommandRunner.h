// Starting the programs that notices use without waiting for them: the popup
// program (smbclient -M) and the administrator's configured commands.
//
// Children are started with posix_spawn, standard input from a pipe (or
// /dev/null), every descriptor above 2 closed, so no child holds the service's
// sockets; each child leads its own process group, so ending it also ends
// what it started. The caller never blocks on a child: jobs go to a queue
// served by at most Limits::maxChildren worker threads, one child each, in
// the order they were started; a tick with thousands of popups therefore
// never has more than that many children at once. A child that outlives its
// kind's time limit (a popup to an unreachable host, a hung command) is ended
// (SIGTERM to its group, SIGKILL a moment later) and logged with code 99.
// Results of the children are not looked at otherwise.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogCode.h"

namespace zentrav::service {

class CommandRunner {
public:
    struct Limits {
        int maxChildren = 16;
        std::chrono::milliseconds popupTimeLimit = std::chrono::seconds(30);
        // The CommandTimeout setting; zero: configured commands run as long as they like.
        std::chrono::milliseconds commandTimeLimit = std::chrono::seconds(600);
    };
    // Receives the entries about ended children (a LogCode as its number,
    // detail).
    using LogSink = std::function<void(LogCode code, const std::string& detail)>;

    // Limits and log of every later start; process-wide.
    static void Configure(const Limits& limits, LogSink log);
    [[nodiscard]] static Limits CurrentLimits();

    // Queues argv[0] (searched on PATH) with argv as a popup (smbclient)
    // child; input is written to its standard input and the pipe closed.
    // False when argv is empty. A child that cannot be started is logged.
    [[nodiscard]] static bool Start(const std::vector<std::string>& argv, const std::string& input = {});

    // Queues a configured command line, run through /bin/sh -c, with the
    // command time limit. environment ("NAME=value") is set for the child
    // beside the service's own environment; shownAs, when not empty, stands
    // for the command in its log entry.
    [[nodiscard]] static bool StartShell(const std::string& commandLine,
                                         std::vector<std::string> environment = {}, std::string shownAs = {});

    // Waits until no job is queued or running; false on timeout.
    // For tests and orderly shutdown.
    [[nodiscard]] static bool WaitIdle(std::chrono::milliseconds timeout);

    // Drops the queued jobs, ends the running children (SIGTERM to their
    // groups, SIGKILL after grace) and joins the worker threads. Later starts
    // work again. Safe to call when nothing runs.
    static void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

    // Children running now (for tests).
    [[nodiscard]] static int Running();
};

}  // namespace zentrav::service
