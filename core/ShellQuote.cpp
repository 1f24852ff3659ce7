/*
 * Turns text into one POSIX shell word. ShellQuote wraps it in single quotes, writing each quote
 * inside as '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. ShellWord leaves words
 * of plain characters bare.
 */
#include "core/ShellQuote.h"

#include <algorithm>

namespace zentrav {

std::string ShellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string ShellWord(std::string_view text) {
    constexpr std::string_view plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%=";
    // Empty text is quoted as '' so it still counts as an argument; bytes from 0x80 up pass as
    // plain.
    const bool literal = !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return static_cast<unsigned char>(c) >= 0x80 || plain.find(c) != std::string_view::npos;
    });
    return literal ? std::string(text) : ShellQuote(text);
}

}  // namespace zentrav
