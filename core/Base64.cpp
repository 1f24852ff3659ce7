// The system's own Base64 unit and the standard decoding the protection's
// inner layer needs, kept apart from the cipher so that code tables (mail
// subjects) can use it without pulling the protection in.
#include "core/Base64.h"

#include <array>
#include <cstdint>

namespace zentrav {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr int AlphabetIndex(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The own unit: every character outside "A-Za-z0-9+" counts as 63, "/" as
// well, so nothing is ever rejected.
constexpr std::array<std::uint8_t, 256> kLenientValues = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int index = AlphabetIndex(static_cast<unsigned char>(c));
        table[c] = static_cast<std::uint8_t>(index < 0 ? 63 : index);
    }
    return table;
}();

// RFC 4648 decoding for the inner layer: unknown characters are errors.
constexpr std::array<std::uint8_t, 256> kStrictValues = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int index = AlphabetIndex(static_cast<unsigned char>(c));
        table[c] = index < 0 ? kInvalid : static_cast<std::uint8_t>(index);
    }
    return table;
}();

}  // namespace

// Writes the Base64 form of `bytes` into `out` (replacing its content).
void EncodeBase64Into(std::string& out, std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    out.resize((n + 2) / 3 * 4);
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = '=';
    }
}

// The own unit's decoding into `out`; false only for a length that is not a
// multiple of 4. "=" is a pad only in the third or fourth place of the last
// group; anywhere else it is an ordinary unknown character (63).
bool DecodeLenientBase64Into(std::string& out, std::string_view text) {
    if (text.size() % 4 != 0) return false;
    out.clear();
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    std::size_t lastBytes = 3;
    const unsigned char* last = in + (groups - 1) * 4;
    if (last[2] == '=') {
        lastBytes = 1;
    } else if (last[3] == '=') {
        lastBytes = 2;
    }
    out.resize((groups - 1) * 3 + lastBytes);
    char* o = out.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        const std::uint32_t v = (std::uint32_t{kLenientValues[in[0]]} << 18) |
                                (std::uint32_t{kLenientValues[in[1]]} << 12) |
                                (std::uint32_t{kLenientValues[in[2]]} << 6) | kLenientValues[in[3]];
        const std::size_t count = g + 1 == groups ? lastBytes : 3;
        *o++ = static_cast<char>(v >> 16);
        if (count > 1) *o++ = static_cast<char>((v >> 8) & 0xFF);
        if (count > 2) *o++ = static_cast<char>(v & 0xFF);
    }
    return true;
}

// Standard (RFC 4648) decoding: length a multiple of 4, alphabet characters
// only, "=" only as the padding of the last group.
bool DecodeStrictBase64Into(std::string& out, std::string_view text) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t groups = text.size() / 4;
    std::size_t pads = 0;
    if (in[text.size() - 1] == '=') pads = in[text.size() - 2] == '=' ? 2 : 1;
    out.resize(groups * 3 - pads);
    char* o = out.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4) {
        const bool isLast = g + 1 == groups;
        const std::uint8_t a = kStrictValues[in[0]];
        const std::uint8_t b = kStrictValues[in[1]];
        const std::uint8_t c = isLast && pads == 2 ? 0 : kStrictValues[in[2]];
        const std::uint8_t d = isLast && pads >= 1 ? 0 : kStrictValues[in[3]];
        if (a == kInvalid || b == kInvalid || c == kInvalid || d == kInvalid) {
            out.clear();
            return false;
        }
        const std::uint32_t v =
            (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
        const std::size_t count = isLast ? 3 - pads : 3;
        *o++ = static_cast<char>(v >> 16);
        if (count > 1) *o++ = static_cast<char>((v >> 8) & 0xFF);
        if (count > 2) *o++ = static_cast<char>(v & 0xFF);
    }
    return true;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    EncodeBase64Into(out, bytes);
    return out;
}

Result<std::string> Base64Decode(std::string_view text) {
    std::string bytes;
    if (!DecodeLenientBase64Into(bytes, text)) return Failure(std::string(Base64FormatError));
    return bytes;
}

}  // namespace zentrav
