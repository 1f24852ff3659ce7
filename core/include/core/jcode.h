// Japanese code conversion: EUC-JP inside the system, ISO-2022-JP for mail,
// Shift_JIS for Windows peers. Stateless; bytes in, bytes out; safe on any
// thread. Any bytes are accepted: a byte that cannot start a character, a
// character cut off at the end of the text, and (for ISO-2022-JP) a JIS X 0212
// character become "?", and nothing past the end of the input is read.
#pragma once

#include <string>
#include <string_view>

namespace zentrav {

// EUC-JP -> ISO-2022-JP (half-width katakana become full-width, voiced marks
// combine where a combined letter exists).
[[nodiscard]] std::string EucToJis(std::string_view euc);
// RFC 2047 "B" encoded words for each run of multi-byte characters.
[[nodiscard]] std::string EncodeSubject(std::string_view euc);
[[nodiscard]] std::string EucToSjis(std::string_view euc);
[[nodiscard]] std::string SjisToEuc(std::string_view sjis);

// UTF-8 <-> EUC-JP for texts written in the sources (UTF-8) and for the
// Qt windows. Characters with no counterpart become "?".
[[nodiscard]] std::string Utf8ToEuc(std::string_view utf8);
[[nodiscard]] std::string EucToUtf8(std::string_view euc);

}  // namespace zentrav
