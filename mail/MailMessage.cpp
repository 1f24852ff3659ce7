#include "mail/MailMessage.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

namespace zentrav::service {

namespace {

std::string Trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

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
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    long offsetMinutes = local.tm_gmtoff / 60;
    char sign = offsetMinutes < 0 ? '-' : '+';
    if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", Days[local.tm_wday % 7],
                  local.tm_mday, Months[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string MessageId(std::string_view hostName, std::chrono::system_clock::time_point now) {
    static std::atomic<unsigned> counter{0};
    std::string host;
    for (char c : hostName) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' ||
            c == '.')
            host += c;
    }
    if (host.empty()) host = "localhost";
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    char text[96];
    std::snprintf(text, sizeof text, "<%lld.%ld.%u.zentrav@", static_cast<long long>(micros),
                  static_cast<long>(getpid()), counter.fetch_add(1));
    return text + host + ">";
}

void AddHeader(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

}  // namespace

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
    flush();
    return result;
}

std::string RenderMailMessage(const MailMessage& message, std::string_view hostName,
                              std::chrono::system_clock::time_point now) {
    std::string out;
    out.reserve(message.body.size() + message.body.size() / 16 + 512);
    AddHeader(out, "From", SanitizeHeaderValue(message.from));
    AddHeader(out, "To", SanitizeHeaderValue(message.to));
    std::string cc = SanitizeHeaderValue(message.cc);
    if (!Trim(cc).empty()) AddHeader(out, "Cc", cc);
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
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    if (!body.empty() && body.back() != '\n' && body.back() != '\r') out += "\r\n";
    return out;
}

}  // namespace zentrav::service
