// Shell words for command lines the service hands to /bin/sh -c: the
// commands of notices, and the paths the console puts into them.
#pragma once

#include <string>
#include <string_view>

namespace zentrav {

// text as one single-quoted shell word: 'it'\''s' for it's.
[[nodiscard]] std::string ShellQuote(std::string_view text);

// text unchanged when every ASCII byte in it is one a shell takes literally
// in a word (letters, digits, / . _ - + , : @ % =), else ShellQuote(text).
// Bytes of UTF-8 characters beyond ASCII need no quotes. Empty text becomes
// '' so that it stays one word.
[[nodiscard]] std::string ShellWord(std::string_view text);

}  // namespace zentrav
