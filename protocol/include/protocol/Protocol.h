// The administration protocol's wire rules, as pure functions shared by the
// service and its clients: framing (lines ended by 0x11 0x12), the line
// grammar "host name|request|payload", line protection, the version rules and
// the conversions for Windows peers. No sockets here.
//
// Texts are EUC-JP bytes throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProductVersion.h"

namespace zentrav::protocol {

inline constexpr std::string_view LineEnd = "\x11\x12";
inline constexpr int DefaultPort = 4006;

// The version text every service of this system announces (the product
// title with the version of the build).
inline constexpr std::string_view VersionText = ProductTitle;

// Request names and the start/end markers that travel as payloads.
namespace req {
inline constexpr std::string_view ReadUser = "read user";
inline constexpr std::string_view ReadMsg = "read msg";
inline constexpr std::string_view ReadEnv = "read env";
inline constexpr std::string_view ReadVer = "read ver";
// Read-only: the usage history of one entry. Payload: the comma text of
// dir_name, user_name and the first second wanted (Unix time); reply: one
// comma text line per sample (time, bytes, warning bytes, maximum bytes,
// state 0/1/2), then the end marker. Services before it never answer.
inline constexpr std::string_view ReadHistory = "read history";
inline constexpr std::string_view WriteUser = "write user";
inline constexpr std::string_view WriteMsg = "write msg";
inline constexpr std::string_view WriteEnv = "write env";
}  // namespace req

// request + " start" / request + " end", e.g. "read user start".
[[nodiscard]] std::string StartMarker(std::string_view request);
[[nodiscard]] std::string EndMarker(std::string_view request);

// Plain banners some services send; clients take them without decryption
// and otherwise ignore them.
inline constexpr std::string_view GreetingZentrav = "Welcome to ZentravAS Server";
inline constexpr std::string_view GreetingOskavel = "Welcome to OskavelAS Server";

// Cuts a received byte stream into lines at each 0x11 0x12 and strips every
// trailing 0x11/0x12 byte from the line. A line longer than maxLineBytes
// makes Feed fail; the caller then drops the connection (the splitter keeps
// failing from then on).
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes = 1 << 20) : m_max(maxLineBytes) {}
    // Appends complete lines to lines. False once a line is over the limit.
    [[nodiscard]] bool Feed(std::string_view bytes, std::vector<std::string>& lines);
    [[nodiscard]] std::size_t Pending() const { return m_buffer.size(); }

private:
    std::string m_buffer;
    std::size_t m_scanFrom = 0;
    std::size_t m_max;
    bool m_failed = false;
};

// Strips trailing 0x11/0x12 bytes (the receiver's rule for one cut line).
[[nodiscard]] std::string_view StripLineEnd(std::string_view line);

// One line after protection is removed.
struct Line {
    std::string hostName;  // sender's own host name; never examined
    std::string request;
    std::string payload;  // the rest after the request; equals request when there is none
};

// Splits at the first "|" (host name) and the next "|" (request); the payload
// may itself contain "|". Without a second "|" the rest is both request and
// payload; without any "|" the whole text is.
[[nodiscard]] Line SplitLine(std::string_view text);
[[nodiscard]] std::string JoinLine(std::string_view hostName, std::string_view request);
[[nodiscard]] std::string JoinLine(std::string_view hostName, std::string_view request,
                                   std::string_view payload);

// EncryptStr with the process-wide ProtectionKey, plus the line end.
[[nodiscard]] std::string ProtectLine(std::string_view plain);
// The receiving side: the greetings pass unchanged, everything else goes
// through DecryptStr (empty text when it does not decrypt).
[[nodiscard]] std::string UnprotectLine(std::string_view received);
// Cheap check that a line can be protected text at all (Base64 alphabet,
// length a multiple of 4), so junk is dropped before it reaches the cipher.
[[nodiscard]] bool LooksProtected(std::string_view received);

// Client conversions for a Windows peer (IsWindowsPeer in Peer.h), which
// exchanges Shift_JIS with CR LF line breaks: a quota cell before sending, a message
// cell before sending (LF -> CR LF, then Shift_JIS), a received quota or
// message record payload before parsing (CR LF -> LF, then EUC-JP).
[[nodiscard]] std::string ToWindowsUserCell(std::string_view euc);
[[nodiscard]] std::string ToWindowsMsgCell(std::string_view euc);
[[nodiscard]] std::string FromWindowsRecord(std::string_view sjis);

// A service is usable when the last four characters of its version text read
// as a decimal number of at least 3 ("...3.02" yes, "...2.10" no).
[[nodiscard]] bool AcceptedVersion(std::string_view versionText);

}  // namespace zentrav::protocol
