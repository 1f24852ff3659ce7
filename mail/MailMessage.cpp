/*
 * Renders a MailMessage into its wire form. Each address header is stripped of control characters.
 * When it still holds non-ASCII bytes, it is split into items whose EUC-JP display names become
 * ISO-2022-JP encoded words. Subject is only sanitized, while Date and Message-ID come from the
 * given time and host name. Body line ends are rewritten to CR LF. SplitAddressList uses the same
 * quote and angle-bracket splitting as the private SplitAddressItems, but reduces each item to its
 * bare address. The only state kept between calls is the Message-ID counter.
 */
#include "mail/MailMessage.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "core/Base64.h"
#include "core/jcode.h"

namespace zentrav::service {

namespace {

// Only spaces and tabs are stripped, at both ends; other bytes such as CR stay, so "  a@x\t" gives
// "a@x".
std::string Trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

// Takes the text between the last '<' and the first '>' after it, so "Name <a@x>" gives "a@x".
// With no '<', or no '>' after it, the whole trimmed item is the result, so "a@x" stays as it is.
std::string BareAddress(std::string_view item) {
    std::string clean = SanitizeHeaderValue(item);
    auto open = clean.rfind('<');
    if (open != std::string::npos) {
        auto close = clean.find('>', open);
        if (close != std::string::npos)
            return Trim(std::string_view(clean).substr(open + 1, close - open - 1));
    }
    return Trim(clean);
}

// RFC 5322 date in local time, independent of the process locale.
std::string FormatDate(std::chrono::system_clock::time_point now) {
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // localtime_r fills tm_gmtoff with the zone's offset from UTC in seconds. 32400 s gives 540
    // minutes and "+0900"; -12600 s gives 210 minutes with sign '-' and "-0330".
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    long offsetMinutes = local.tm_gmtoff / 60;
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
    char text[64];
    // The % 7 and % 12 keep both table indexes inside their arrays.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[local.tm_wday % 7],
                  local.tm_mday, Months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string MessageId(std::string_view hostName, std::chrono::system_clock::time_point now) {
    // The counter is shared by all calls in the process, so two ids made in the same microsecond
    // still differ in their third number.
    static std::atomic<unsigned> counter{0};
    std::string host;
    // Only letters, digits, '-' and '.' are kept, so "my host!" becomes "myhost"; a name with none
    // of these falls back to "localhost".
    for (char c : hostName) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' ||
            c == '.')
            host += c;
    }
    if (host.empty()) host = "localhost";
    // The id reads "<microseconds.pid.counter.zentrav@host>"; the host and closing '>' are
    // appended after snprintf so a long host name is never cut off by the buffer.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    char text[96];
    std::snprintf(text, sizeof text, "<%lld.%ld.%u.zentrav@", static_cast<long long>(micros),
                  static_cast<long>(getpid()), counter.fetch_add(1));
    return text + host + ">";
}

// An empty text counts as ASCII; any byte of 0x80 or above makes it non-ASCII.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Bytes of the EUC-JP character starting at text[i] (at least 1).
size_t EucCharLength(std::string_view text, size_t i) {
    // A 0x8F lead takes three bytes, any other lead of 0x8E or above takes two, and lower bytes
    // take one. The result is clamped to the bytes left, so at i = 4 of a 5-byte text a 0x8F lead
    // gives min(3, 1) = 1.
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead == 0x8F ? 3 : lead >= 0x8E ? 2 : 1;
    return std::min(length, text.size() - i);
}

// A display name as RFC 2047 encoded words. Unlike a subject, the whole name
// is encoded, spaces included: readers drop the white space between two
// encoded words, so "山田 太郎" encoded run by run would read "山田太郎".
// Each word stays within 75 characters and holds whole characters, so every
// one is an ISO-2022-JP text of its own.
std::string EncodeDisplayName(std::string_view euc) {
    constexpr std::string_view Prefix = "=?ISO-2022-JP?B?";
    constexpr std::string_view Suffix = "?=";
    constexpr size_t MaxWord = 75;
    std::vector<std::string> words;
    std::string pending;
    // Builds one complete encoded word from a chunk of EUC-JP bytes; it is called again for each
    // trial below, so word size is measured on the real output.
    auto wordOf = [&](std::string_view text) {
        return std::string(Prefix) + Base64Encode(EucToJis(text)) + std::string(Suffix);
    };
    for (size_t i = 0; i < euc.size();) {
        size_t length = EucCharLength(euc, i);
        std::string_view next = euc.substr(i, length);
        // Greedy packing: when adding the next character would push the word past 75 characters,
        // the pending text is closed as a word first. A single character whose word alone exceeds
        // the limit still goes out on its own, because the check needs pending text.
        if (!pending.empty() && wordOf(pending + std::string(next)).size() > MaxWord) {
            words.push_back(wordOf(pending));
            pending.clear();
        }
        pending += next;
        i += length;
    }
    if (!pending.empty()) words.push_back(wordOf(pending));
    std::string out;
    // Words are joined by single spaces; an empty name gives an empty result.
    for (const std::string& word : words) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

// A quoted display name without its quotes and escapes: an encoded word
// inside a quoted string is not decoded by readers.
std::string Unquote(std::string_view name) {
    // Anything not both starting and ending with a quote, including texts shorter than two
    // characters, is returned unchanged.
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string out;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
        // A backslash passes the next character through literally, so "\"A\\\"B\"" gives A"B. A
        // backslash right before the closing quote is kept as itself.
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        out += name[i];
    }
    return out;
}

// One address ("Name <a@x>" or "a@x") with a non-ASCII display name encoded.
// Only the name can be encoded; an address itself stays as it is.
std::string EncodeAddressItem(std::string_view item) {
    // The trimmed item is returned as is when it is all ASCII, or when it has no '<' ... '>' part
    // to separate a name from.
    std::string trimmed = Trim(item);
    if (IsAscii(trimmed)) return trimmed;
    auto open = trimmed.rfind('<');
    if (open == std::string::npos || trimmed.find('>', open) == std::string::npos) return trimmed;
    std::string name = Unquote(Trim(std::string_view(trimmed).substr(0, open)));
    std::string address = trimmed.substr(open);
    // A name that is empty after unquoting leaves just "<a@x>".
    if (name.empty()) return address;
    // Reached when only the address part holds non-ASCII bytes; the name keeps its original form,
    // quotes included.
    if (IsAscii(name)) return Trim(std::string_view(trimmed).substr(0, open)) + " " + address;
    return EncodeDisplayName(name) + " " + address;
}

// Split at commas outside quotes and angle brackets, as SplitAddressList.
std::vector<std::string> SplitAddressItems(std::string_view list) {
    // Starts with one empty item so every character has somewhere to go. Items stay raw, with
    // names and spacing, and empty ones are kept; EncodeAddressList drops them.
    std::vector<std::string> items(1);
    bool quoted = false;
    bool angle = false;
    for (size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        // Inside quotes a backslash and the character after it are copied together, so an escaped
        // quote does not end the quoted part.
        if (c == '\\' && quoted && i + 1 < list.size()) {
            items.back() += c;
            items.back() += list[++i];
            continue;
        }
        // Quotes toggle only outside angle brackets, and brackets count only outside quotes, so
        // the comma in "Doe, J" <a@x> does not split the item.
        if (c == '"' && !angle)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        if (c == ',' && !quoted && !angle)
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

// An address-list header value, 7-bit: ASCII-only values are left byte for
// byte as they are.
std::string EncodeAddressList(std::string_view sanitized) {
    if (IsAscii(sanitized)) return std::string(sanitized);
    std::string out;
    for (const std::string& item : SplitAddressItems(sanitized)) {
        std::string encoded = EncodeAddressItem(item);
        if (encoded.empty()) continue;
        // Items are rejoined with ", " whatever spacing the input had.
        if (!out.empty()) out += ", ";
        out += encoded;
    }
    return out;
}

// The value is written with no folding or length check; every caller here passes sanitized or
// locally built text.
void AddHeader(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

// Bytes below 0x20 other than tab, and DEL, are dropped; a tab becomes a space. Bytes of 0x80 and
// above are kept, so EUC-JP text survives for later encoding. "a\r\nBcc: x" gives "aBcc: x" on one
// line.
std::string SanitizeHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\t')
            out += ' ';
        else if (u >= 0x20 && u != 0x7F)
            out += c;
    }
    return out;
}

std::vector<std::string> SplitAddressList(std::string_view list) {
    std::vector<std::string> result;
    std::string item;
    bool quoted = false;
    bool angle = false;
    // Each finished item is reduced to its bare address, and empty results are dropped, so "a@x, ,
    // b@y" gives two addresses. Unlike SplitAddressItems, a backslash has no special meaning here.
    auto flush = [&] {
        std::string address = BareAddress(item);
        if (!address.empty()) result.push_back(std::move(address));
        item.clear();
    };
    for (char c : list) {
        if (c == '"' && !angle)
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        if (c == ',' && !quoted && !angle)
            flush();
        else
            item += c;
    }
    // Flushes the item after the last comma, or the whole list when it has no comma.
    flush();
    return result;
}

std::string RenderMailMessage(const MailMessage& message, std::string_view hostName,
                              std::chrono::system_clock::time_point now) {
    std::string out;
    // Only a capacity hint: a sixteenth of the body for added CRs plus room for the headers.
    out.reserve(message.body.size() + message.body.size() / 16 + 512);
    AddHeader(out, "From", EncodeAddressList(SanitizeHeaderValue(message.from)));
    AddHeader(out, "To", EncodeAddressList(SanitizeHeaderValue(message.to)));
    std::string cc = SanitizeHeaderValue(message.cc);
    // Cc is written only when something other than spaces and tabs is left after sanitizing.
    if (!Trim(cc).empty()) AddHeader(out, "Cc", EncodeAddressList(cc));
    AddHeader(out, "Subject", SanitizeHeaderValue(message.subject));
    AddHeader(out, "Date", FormatDate(now));
    AddHeader(out, "Message-ID", MessageId(hostName, now));
    AddHeader(out, "MIME-Version", "1.0");
    AddHeader(out, "Content-Type", std::string(MailContentType) + "; charset=" + std::string(MailCharset));
    AddHeader(out, "Content-Transfer-Encoding", "7bit");
    out += "\r\n";
    // Bare CR or LF become CR LF: SMTP knows no other line end.
    const std::string& body = message.body;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r') {
            // A CR LF pair yields a single line end, so "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // A body not ending in a line end gets a closing CR LF; an empty body gets none.
    if (!body.empty() && body.back() != '\n' && body.back() != '\r') out += "\r\n";
    return out;
}

}  // namespace zentrav::service
