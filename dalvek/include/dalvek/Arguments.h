// The command line of dalvek and the checks on its file argument.
//
// dalvek [server] option file: two arguments work against the service on
// this host (local mode), three name the server (remote mode). Everything
// here is pure except IsValidOutputFileName (looks at the file system).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::utility {

enum class Job { Export, Import, Report };

struct Arguments {
    std::string server;  // "localhost" in local mode
    bool localMode = true;
    std::string option;  // as given: "-e", "--export", ...
    std::string fileName;
    Job job = Job::Export;
};

// nullopt for a wrong argument count or an unknown option (the caller then
// prints the usage text). Options are compared exactly, case-sensitive.
[[nodiscard]] std::optional<Arguments> ParseArguments(const std::vector<std::string>& args);

// The usage text, UTF-8, one "\n"-ended line per row.
[[nodiscard]] std::string UsageText();

// Export and report target check: not an existing directory, inside an
// existing directory, a non-empty file-name part without any of "*/<>?|.
[[nodiscard]] bool IsValidOutputFileName(const std::string& fileName);

}  // namespace zentrav::utility
