// The fixed title line of each service log code (UTF-8). The service
// writes them (EUC-JP) as each entry's first line; the files carry no code
// number, so whoever reads the files back (the console's log viewer,
// zentravctl log) tells an entry's code by its title.
#pragma once

#include <map>
#include <string_view>

namespace zentrav {

[[nodiscard]] const std::map<int, std::string_view>& LogTitles();

}  // namespace zentrav
