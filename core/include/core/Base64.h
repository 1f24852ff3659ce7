// Base64 as this system uses it.
//
// Base64Encode/Base64Decode are the system's own unit (mail subjects, the
// outer layer of the string protection): encoding is standard; decoding
// accepts any character (one outside the alphabet counts as 63) and fails
// only when the length is not a multiple of 4.
//
// The *Into forms write into a caller's buffer so that hot paths (every
// protected table cell) reuse their storage; the strict decoder is standard
// RFC 4648 and refuses anything else.
#pragma once

#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav {

// The error text of a decoding failure (also logged by the protection).
inline constexpr std::string_view Base64FormatError = "Base64: Incorrect string format";

[[nodiscard]] std::string Base64Encode(std::string_view bytes);
// The decoded bytes, or Base64FormatError.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

// Replaces out's content by the Base64 form of bytes.
void EncodeBase64Into(std::string& out, std::string_view bytes);
// The own unit's decoding into out; false only for a length that is not a
// multiple of 4.
[[nodiscard]] bool DecodeLenientBase64Into(std::string& out, std::string_view text);
// RFC 4648: alphabet characters only, "=" only as the last group's padding;
// false (out cleared) otherwise.
[[nodiscard]] bool DecodeStrictBase64Into(std::string& out, std::string_view text);

}  // namespace zentrav
