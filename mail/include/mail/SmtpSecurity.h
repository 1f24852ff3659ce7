// How the service's mail reaches its SMTP server: in the clear as always, or
// protected by TLS (STARTTLS on the usual port, or TLS from the first byte),
// optionally with SMTP AUTH. The three settings live in ./data/license
// [System] (SmtpSecurity, SmtpAuth, SmtpCaFile) rather than in the environment
// table, so the table keeps its fields and older consoles and peers keep
// working. Notices, repeat notices, the usage report and a connection check
// all use the same settings.
//
// Certificates and host names are always verified; SmtpCaFile only adds a
// site's own CA bundle in place of the system's store.
#pragma once

#include <string>
#include <string_view>

namespace zentrav::service {

enum class SmtpSecurity {
    None,      // plain SMTP, exactly as without these settings
    StartTls,  // STARTTLS is required: a server that does not offer it fails the send
    Tls,       // implicit TLS ("smtps", usually port 465)
};

struct SmtpSecuritySettings {
    SmtpSecurity security = SmtpSecurity::None;
    // SMTP AUTH with the environment table's pop_user and pop_passwd. Without
    // TLS only mechanisms that never send the password itself are allowed.
    bool authenticate = false;
    std::string caFile;  // PEM bundle of trusted CAs; empty: the system's store
    // Why the settings as stored cannot be used; when set every send and
    // connection check fails with this text instead of guessing a weaker mode.
    std::string invalid;
};

// The settings from the texts of SmtpSecurity (none|starttls|tls), SmtpAuth
// (off|on) and SmtpCaFile; letter case and surrounding spaces do not matter,
// an empty text is the default. An unknown value leaves `invalid` set.
[[nodiscard]] SmtpSecuritySettings ParseSmtpSecuritySettings(std::string_view security, std::string_view auth,
                                                             std::string_view caFile);

}  // namespace zentrav::service
