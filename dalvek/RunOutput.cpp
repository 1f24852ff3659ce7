/*
 * Writes converted or unconverted text to the given stream and flushes after every call, so
 * progress dots show at once.
 */
#include "dalvek/RunOutput.h"

#include "core/jcode.h"

namespace zentrav::utility {

void RunOutput::Text(std::string_view utf8) {
    m_out << Utf8ToEuc(utf8);
    m_out.flush();
}

void RunOutput::Line(std::string_view utf8) {
    m_out << Utf8ToEuc(utf8) << '\n';
    m_out.flush();
}

void RunOutput::RawLine(std::string_view bytes) {
    m_out << bytes << '\n';
    m_out.flush();
}

}  // namespace zentrav::utility
