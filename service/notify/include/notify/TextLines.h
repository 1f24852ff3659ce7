// Splitting texts into lines and joining them again, the way the stored
// message texts and the mails built from them are laid out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrav::service {

// Lines of a text as a Delphi string list splits them (LF, CR LF or CR; no
// extra empty line after a final line break).
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);
// Each line followed by "\n".
[[nodiscard]] std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace zentrav::service
