// Checks inside fuzz targets: a failed property prints what differed and
// aborts, so libFuzzer keeps the input as a crash case.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zentrav::fuzz {

// Printable form of bytes for the failure message (escapes, cut at 200).
inline std::string Show(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < 200; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (bytes.size() > 200) out += "...";
    return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

}  // namespace zentrav::fuzz

#define FUZZ_CHECK(cond, detail)                                                 \
    do {                                                                         \
        if (!(cond)) ::zentrav::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
    } while (0)
