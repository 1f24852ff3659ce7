// The one mail message the service reuses for every notice and report, and
// its wire form. Texts arrive in EUC-JP; the subject is already an RFC 2047
// encoded text (EncodeSubject) and the body already ISO-2022-JP (EucToJis),
// and display names in address headers become encoded words here, so
// everything rendered is 7-bit.
//
// Address fields hold address-list text ("a@x, Name <b@y>") exactly as the
// settings give it. Rendering strips CR, LF and other control characters from
// every header value, so a stored address or subject can never start a header
// line of its own.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zentrav::service {

struct MailMessage {
    std::string from;
    std::string to;
    std::string cc;
    std::string subject;  // encoded words and ASCII
    std::string body;     // ISO-2022-JP, lines ended by "\n"

    void ClearRecipients() {
        to.clear();
        cc.clear();
    }
};

inline constexpr std::string_view MailContentType = "text/plain";
inline constexpr std::string_view MailCharset = "ISO-2022-JP";
// Sender when neither from_mail_addr nor admin_mail_addr is set.
inline constexpr std::string_view DefaultSenderAddress = "zentrav@localhost";

// The bare addresses of an address-list text: split at commas outside quotes
// and angle brackets; "Name <a@x>" gives "a@x". Control characters are dropped.
[[nodiscard]] std::vector<std::string> SplitAddressList(std::string_view list);

// A header value with CR, LF and other control characters removed (a tab
// becomes a space), so it stays on its own header line.
[[nodiscard]] std::string SanitizeHeaderValue(std::string_view value);

// Headers (From, To, Cc when not empty, Subject, Date, Message-ID, MIME
// headers), an empty line and the body, every line ended by CR LF.
// hostName goes into the Message-ID; now gives Date and the Message-ID.
[[nodiscard]] std::string RenderMailMessage(const MailMessage& message, std::string_view hostName,
                                            std::chrono::system_clock::time_point now);

}  // namespace zentrav::service
