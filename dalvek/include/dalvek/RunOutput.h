// Standard output of dalvek. Texts written in the sources are UTF-8 and leave
// as EUC-JP; bytes that came from the tables or the command line are already
// in the host's encoding and pass unchanged. Everything is flushed at once so
// the progress dots appear while a job runs.
#pragma once

#include <ostream>
#include <string_view>

namespace zentrav::utility {

class RunOutput {
public:
    explicit RunOutput(std::ostream& out) : m_out(out) {}

    void Text(std::string_view utf8);       // no line end
    void Line(std::string_view utf8 = {});  // followed by "\n"
    void RawLine(std::string_view bytes);   // followed by "\n", not converted
    void Dot() { Text("."); }

private:
    std::ostream& m_out;
};

}  // namespace zentrav::utility
