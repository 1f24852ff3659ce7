/*
 * Defines the text layer of the line protocol: start and end markers, splitting a byte stream into
 * lines, host|request|payload lines, per-line encryption, and cell conversion for Windows peers.
 * Outgoing lines go through JoinLine then ProtectLine. Incoming bytes go through
 * LineSplitter::Feed, UnprotectLine and SplitLine.
 */
#include "protocol/Protocol.h"

#include <algorithm>
#include <cstdlib>

#include "core/jcode.h"
#include "core/protection.h"

namespace zentrav::protocol {

std::string StartMarker(std::string_view request) { return std::string(request) + " start"; }
std::string EndMarker(std::string_view request) { return std::string(request) + " end"; }

std::string_view StripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\x11' || line.back() == '\x12')) line.remove_suffix(1);
    return line;
}

bool LineSplitter::Feed(std::string_view bytes, std::vector<std::string>& lines) {
    // Failure is permanent: once set, every later call returns false without reading.
    if (m_failed) return false;
    m_buffer.append(bytes);
    std::size_t lineStart = 0;
    // A 0x11 that ended the previous chunk may pair with a 0x12 in this one.
    std::size_t pos = m_scanFrom;
    while (true) {
        const std::size_t hit = m_buffer.find(LineEnd, pos);
        if (hit == std::string::npos) break;
        // The limit counts the line without its LineEnd; lines already found in this call stay in
        // lines even when this one fails.
        if (hit - lineStart > m_max) {
            m_failed = true;
            return false;
        }
        lines.emplace_back(StripLineEnd(std::string_view(m_buffer).substr(lineStart, hit - lineStart)));
        lineStart = hit + LineEnd.size();
        pos = lineStart;
    }
    if (lineStart > 0) m_buffer.erase(0, lineStart);
    // A partial line that already exceeds the limit fails now instead of growing until its end
    // arrives.
    if (m_buffer.size() > m_max + LineEnd.size()) {
        m_failed = true;
        m_buffer.clear();
        return false;
    }
    m_scanFrom = m_buffer.empty() ? 0 : m_buffer.size() - 1;
    return true;
}

Line SplitLine(std::string_view text) {
    Line line;
    std::string_view rest = text;
    // Only the first two bars split, so the payload may hold more: "h|R|a|b" gives host h, request
    // R, payload "a|b". With no bar the host stays empty, and with one bar, as in "h|R", request
    // and payload both get R.
    if (const auto bar = rest.find('|'); bar != std::string_view::npos) {
        line.hostName = rest.substr(0, bar);
        rest.remove_prefix(bar + 1);
    }
    if (const auto bar = rest.find('|'); bar != std::string_view::npos) {
        line.request = rest.substr(0, bar);
        line.payload = rest.substr(bar + 1);
    } else {
        line.request = rest;
        line.payload = rest;
    }
    return line;
}

std::string JoinLine(std::string_view hostName, std::string_view request) {
    std::string text;
    text.reserve(hostName.size() + request.size() + 1);
    text.append(hostName).append("|").append(request);
    return text;
}

std::string JoinLine(std::string_view hostName, std::string_view request, std::string_view payload) {
    std::string text;
    text.reserve(hostName.size() + request.size() + payload.size() + 2);
    text.append(hostName).append("|").append(request).append("|").append(payload);
    return text;
}

std::string ProtectLine(std::string_view plain) {
    // A failed encryption still yields a bare LineEnd.
    std::string line = EncryptStr(plain, ProtectionKey()).value_or({});
    line.append(LineEnd);
    return line;
}

std::string UnprotectLine(std::string_view received) {
    // The two greetings travel unencrypted and pass through unchanged; other lines that fail the
    // shape test or decryption become empty.
    if (received == GreetingZentrav || received == GreetingOskavel) return std::string(received);
    if (!LooksProtected(received)) return {};
    return DecryptStr(received, ProtectionKey()).value_or({});
}

bool LooksProtected(std::string_view received) {
    // Only text from the standard Base64 alphabet with padding, whose length is a multiple of
    // four, passes.
    if (received.empty() || received.size() % 4 != 0) return false;
    return std::all_of(received.begin(), received.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    });
}

namespace {

// from must not be empty, or pos would never advance; both callers pass fixed non-empty strings.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos)).append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string ToWindowsUserCell(std::string_view euc) { return EucToSjis(euc); }

// Line breaks become CR LF before conversion; FromWindowsRecord undoes both steps in the opposite
// order.
std::string ToWindowsMsgCell(std::string_view euc) { return EucToSjis(ReplaceAll(euc, "\n", "\r\n")); }

std::string FromWindowsRecord(std::string_view sjis) { return SjisToEuc(ReplaceAll(sjis, "\r\n", "\n")); }

bool AcceptedVersion(std::string_view versionText) {
    // Only the last four characters are judged: "v 3.10" gives "3.10" and passes, "2.95" fails,
    // and "v12" is its own tail and fails on the v.
    const std::string_view tail = versionText.substr(versionText.size() > 4 ? versionText.size() - 4 : 0);
    // The whole tail must be a decimal number: optional sign, digits, one
    // optional point; at least one digit.
    std::size_t i = 0;
    if (i < tail.size() && (tail[i] == '+' || tail[i] == '-')) ++i;
    bool digit = false;
    bool point = false;
    for (; i < tail.size(); ++i) {
        if (tail[i] >= '0' && tail[i] <= '9') {
            digit = true;
        } else if (tail[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    return std::strtod(std::string(tail).c_str(), nullptr) >= 3.0;
}

}  // namespace zentrav::protocol
