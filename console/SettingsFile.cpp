/*
 * Reads and rewrites single keys in the [System] section of an INI-style text while keeping every
 * other byte. FindValue walks the text line by line and tracks whether the current section is
 * System. It skips comment lines starting with ';' or '#', and returns the value span of the first
 * line whose key matches. SystemValue trims that span; ReplaceSystemValue splices new bytes into
 * it. RefreshRootDir and ReadSystemValue apply these to a file on disk.
 */
#include "console/SettingsFile.h"

#include <cerrno>

#include "core/WholeFile.h"

namespace zentrav::console {
namespace {

constexpr std::string_view kSystem = "System";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Besides spaces and tabs, stray CRs are stripped from both ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Case is folded for ASCII letters only, so "SYSTEM" matches "System" but other bytes must be
// equal.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Where the value of key sits in text: [begin, end) of the bytes after "="
// up to the line end (a CR before the LF stays outside).
struct ValueSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::optional<ValueSpan> FindValue(std::string_view text, std::string_view key) {
    // Lines before the first section header belong to no section and are never matched.
    bool inSystem = false;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::size_t contentEnd = lineEnd;
        // A CRLF line ending leaves the CR outside the line, so values never carry it.
        if (contentEnd > lineStart && text[contentEnd - 1] == '\r') --contentEnd;
        const std::string_view line = text.substr(lineStart, contentEnd - lineStart);
        const std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            // A header without ']' also ends the System section. Spaces inside the brackets are
            // trimmed, so "[ system ]" counts.
            inSystem =
                close != std::string_view::npos && SameName(Trim(trimmed.substr(1, close - 1)), kSystem);
        } else if (inSystem && !trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            // The '=' is searched in the untrimmed line, so lineStart + equals is a real offset
            // into text. For "  rootdir = /srv" the span starts just after '=', at " /srv".
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos && SameName(Trim(line.substr(0, equals)), key))
                return ValueSpan{lineStart + equals + 1, contentEnd};
        }
        // On a last line without LF, lineEnd is text.size() and this steps past the end, ending
        // the loop.
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

}  // namespace

// The raw span is replaced, spaces after '=' included: "RootDir = /a" with value "/b" becomes
// "RootDir =/b". A missing key gives nullopt rather than adding a line.
std::optional<std::string> ReplaceSystemValue(std::string_view text, std::string_view key,
                                              std::string_view value) {
    const std::optional<ValueSpan> span = FindValue(text, key);
    if (!span) return std::nullopt;
    std::string result;
    result.reserve(text.size() + value.size());
    result.append(text.substr(0, span->begin));
    result.append(value);
    result.append(text.substr(span->end));
    return result;
}

std::optional<std::string> SystemValue(std::string_view text, std::string_view key) {
    const std::optional<ValueSpan> span = FindValue(text, key);
    if (!span) return std::nullopt;
    // Surrounding blanks are trimmed, so "RootDir = /srv " reads as "/srv".
    return std::string(Trim(text.substr(span->begin, span->end - span->begin)));
}

// Succeeds without writing when the file does not exist, holds no RootDir in [System], or already
// holds root. Otherwise the file is replaced atomically with PrivateFileMode. Read errors other
// than ENOENT are returned as failures.
Status RefreshRootDir(const std::string& path, std::string_view root) {
    const Result<std::string> read = ReadWholeFile(path);
    if (!read.ok()) {
        if (errno == ENOENT) return Status::Success();
        return Failure(read.error());
    }
    const std::optional<std::string> current = SystemValue(read.value(), "RootDir");
    if (!current || *current == root) return Status::Success();
    const std::optional<std::string> rewritten = ReplaceSystemValue(read.value(), "RootDir", root);
    if (!rewritten) return Status::Success();
    return WriteFileAtomically(path, *rewritten, PrivateFileMode);
}

std::optional<std::string> ReadSystemValue(const std::string& path, std::string_view key) {
    const Result<std::string> read = ReadWholeFile(path);
    if (!read.ok()) return std::nullopt;
    return SystemValue(read.value(), key);
}

}  // namespace zentrav::console
