/*
 * Turns three text settings into SmtpSecuritySettings. Security and auth are compared after
 * trimming and lowercasing, so " StartTLS " selects StartTls. The first unknown value sets
 * `invalid` and returns at once, leaving every later field at its default. For example, "ssl"
 * leaves authenticate false and caFile empty.
 */
#include "mail/SmtpSecurity.h"

#include <algorithm>
#include <cctype>

namespace zentrav::service {

namespace {

std::string Normalized(std::string_view text) {
    // std::isspace trims any C whitespace, including CR and LF, not just spaces and tabs.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

SmtpSecuritySettings ParseSmtpSecuritySettings(std::string_view security, std::string_view auth,
                                               std::string_view caFile) {
    SmtpSecuritySettings settings;
    const std::string mode = Normalized(security);
    if (mode.empty() || mode == "none") {
        settings.security = SmtpSecurity::None;
    } else if (mode == "starttls") {
        settings.security = SmtpSecurity::StartTls;
    } else if (mode == "tls") {
        settings.security = SmtpSecurity::Tls;
    } else {
        // The message quotes the text exactly as given, untrimmed, so the stored value can be
        // recognised.
        settings.invalid = "SmtpSecurity=" + std::string(security) +
                           " in ./data/license is not none, starttls or tls; no mail is sent.";
        return settings;
    }
    const std::string login = Normalized(auth);
    if (login.empty() || login == "off") {
        settings.authenticate = false;
    } else if (login == "on") {
        settings.authenticate = true;
    } else {
        settings.invalid =
            "SmtpAuth=" + std::string(auth) + " in ./data/license is not off or on; no mail is sent.";
        return settings;
    }
    // The path is only trimmed, not lowercased, since file names are case sensitive.
    std::string_view path = caFile;
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.front()))) path.remove_prefix(1);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.remove_suffix(1);
    settings.caFile = std::string(path);
    return settings;
}

}  // namespace zentrav::service
