// zentravctl: the scriptable command line over the administration protocol.
// Run() is the whole program but for main(): it reads the arguments, talks to
// the service and writes to the streams it is given, so tests run it
// in-process as well as as a program.
//
// Text crosses this edge in UTF-8 and travels in the tables as EUC-JP; a text
// EUC-JP cannot hold is refused naming the option it came in.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zentrav::ctl {

enum ExitStatus : int { Done = 0, Refused = 1, Usage = 2 };

struct Environment {
    std::string root;            // installation root ("" = working directory): data/license, log/
    std::string unixUser;        // who runs the program, named in the service's audit records
    std::istream* in = nullptr;  // passwords for "env set"
};

[[nodiscard]] int Run(const std::vector<std::string>& args, const Environment& env, std::ostream& out,
                      std::ostream& err);

[[nodiscard]] std::string HelpText();

}  // namespace zentrav::ctl
