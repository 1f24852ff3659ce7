/*
 * Formats and parses the single-line request and reply of the quota socket: the helper formats
 * requests and parses replies, and the service does the reverse. Parsing is strict, so only lines
 * the formatters could produce are accepted. Numbers must be plain decimal digits within range,
 * and request paths must already be in NormalisePath form.
 */
#include "quotahook/QuotaWire.h"

#include <vector>

namespace zentrav::quotahook {
namespace {

// Digits only, with no sign or spaces; 20 is the digit count of UINT64_MAX. The bound check avoids
// overflow: with maximum 4294967295, "4294967296" fails at its last digit because 429496729 >
// (4294967295 - 6) / 10 = 429496728, while "4294967295" passes.
std::optional<std::uint64_t> Unsigned(std::string_view text, std::uint64_t maximum) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (maximum - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Words separated by one space; the last one may hold spaces (a path).
std::vector<std::string_view> Words(std::string_view line, std::size_t count) {
    std::vector<std::string_view> words;
    // The line is split at most count - 1 times; a doubled space gives an empty word, which
    // Unsigned then rejects.
    while (words.size() + 1 < count) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) break;
        words.push_back(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    // The remainder is always the last word, so fewer than count words come back when spaces run
    // out, and callers check the size.
    words.push_back(line);
    return words;
}

}  // namespace

std::optional<std::string> FormatRequest(const QuotaRequest& request) {
    const std::optional<std::string> path = NormalisePath(request.path);
    if (!path) return std::nullopt;
    switch (request.kind) {
        case QueryKind::User:
            // The path holds no line feed once normalised, so the request stays one line.
            return "user " + std::to_string(request.id) + " " + *path + "\n";
        case QueryKind::Group:
            return "group " + std::to_string(request.id) + " " + *path + "\n";
        case QueryKind::Share:
            return "share " + *path + "\n";
    }
    // Reached only for a kind value outside the enum.
    return std::nullopt;
}

std::optional<QuotaRequest> ParseRequest(std::string_view line) {
    QuotaRequest request;
    std::string_view path;
    if (line.starts_with("share ")) {
        request.kind = QueryKind::Share;
        // A share request has no id, so everything after "share " is the path.
        path = line.substr(6);
    } else {
        const std::vector<std::string_view> words = Words(line, 3);
        if (words.size() != 3) return std::nullopt;
        if (words[0] == "user")
            request.kind = QueryKind::User;
        else if (words[0] == "group")
            request.kind = QueryKind::Group;
        else
            return std::nullopt;
        // The id is bounded by UINT32_MAX, so the cast below cannot truncate.
        const std::optional<std::uint64_t> id = Unsigned(words[1], UINT32_MAX);
        if (!id) return std::nullopt;
        request.id = static_cast<std::uint32_t>(*id);
        path = words[2];
    }
    // "/srv/share/" normalises to "/srv/share", which differs from the text sent, so that request
    // is rejected.
    std::optional<std::string> normalised = NormalisePath(path);
    // Only the form the helper sends: a peer that sends another is not ours.
    if (!normalised || *normalised != path) return std::nullopt;
    request.path = std::move(*normalised);
    return request;
}

std::string FormatReply(const QuotaReply& reply) {
    // Refusals and missing entries both go out as "none".
    if (!reply.entry) return "none\n";
    const EntryFigures& e = *reply.entry;
    return "entry " + std::to_string(e.usage) + " " + std::to_string(e.warning) + " " +
           std::to_string(e.maximum) + " " + (e.enforced ? "1" : "0") + "\n";
}

std::optional<QuotaReply> ParseReply(std::string_view line) {
    if (line == "none") return QuotaReply{};
    if (!line.starts_with("entry ")) return std::nullopt;
    // The last word keeps any spaces, so "1 x" fails the 0-or-1 test below.
    const std::vector<std::string_view> words = Words(line.substr(6), 4);
    if (words.size() != 4) return std::nullopt;
    const auto usage = Unsigned(words[0], UINT64_MAX);
    const auto warning = Unsigned(words[1], UINT64_MAX);
    const auto maximum = Unsigned(words[2], UINT64_MAX);
    // One malformed field rejects the whole reply.
    if (!usage || !warning || !maximum || (words[3] != "0" && words[3] != "1")) return std::nullopt;
    EntryFigures figures;
    figures.usage = *usage;
    figures.warning = *warning;
    figures.maximum = *maximum;
    figures.enforced = words[3] == "1";
    return QuotaReply{figures};
}

}  // namespace zentrav::quotahook
