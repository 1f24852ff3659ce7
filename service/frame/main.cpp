// ZentravService: the quota daemon; see DaemonApplication.h. Its one option,
// --journal, also sends the log to the journal, as does being started by
// systemd with its output connected to the journal (JOURNAL_STREAM).
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/ServiceLog.h"
#include "check/CheckCycle.h"
#include "frame/DaemonApplication.h"

int main(int argc, char** argv) {
    using namespace zentrav::service;
    bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--journal") journal = true;
    ServiceLog::SendToJournal(journal);
    DaemonOptions options;
    options.module.passes = [](ServiceContext& ctx) -> std::unique_ptr<TickPasses> {
        return std::make_unique<CheckCycle>(ctx);
    };
    return RunDaemon(options);
}
