// The Japanese code converters take text from files, peers and users: any
// bytes convert without fault; ISO-2022-JP output and encoded subjects are
// 7-bit and end in ASCII mode; valid EUC-JP survives EUC-JP -> Shift_JIS ->
// EUC-JP unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "core/jcode.h"

using namespace zentrav;
using zentrav::fuzz::Show;

namespace {

bool SevenBit(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Valid EUC-JP built from the fuzz bytes: ASCII, JIS X 0208 pairs and
// half-width katakana.
std::string ValidEuc(FuzzedDataProvider& provider) {
    std::string text;
    while (provider.remaining_bytes() > 0 && text.size() < 512) {
        const auto kind = provider.ConsumeIntegralInRange<int>(0, 2);
        if (kind == 0) {
            text.push_back(static_cast<char>(provider.ConsumeIntegralInRange<int>(0x00, 0x7F)));
        } else if (kind == 1) {
            text.push_back(static_cast<char>(provider.ConsumeIntegralInRange<int>(0xA1, 0xFE)));
            text.push_back(static_cast<char>(provider.ConsumeIntegralInRange<int>(0xA1, 0xFE)));
        } else {
            text.push_back(static_cast<char>(0x8E));
            text.push_back(static_cast<char>(provider.ConsumeIntegralInRange<int>(0xA1, 0xDF)));
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);

    const std::string jis = EucToJis(raw);
    FUZZ_CHECK(SevenBit(jis), Show(raw));
    if (raw.find('\x1b') == std::string::npos) {
        // Every switch to JIS X 0208 is switched back before the end.
        const std::size_t in = jis.rfind("\x1b$B");
        FUZZ_CHECK(in == std::string::npos || jis.find("\x1b(B", in) != std::string::npos, Show(raw));
    }
    const std::string subject = EncodeSubject(raw);
    FUZZ_CHECK(SevenBit(subject), Show(raw));
    if (SevenBit(raw)) {
        FUZZ_CHECK(subject == raw && jis == raw && EucToSjis(raw) == raw && SjisToEuc(raw) == raw, Show(raw));
    }
    (void)EucToSjis(raw);
    (void)SjisToEuc(raw);
    (void)EucToUtf8(raw);
    (void)Utf8ToEuc(raw);

    FuzzedDataProvider provider(data, size);
    const std::string euc = ValidEuc(provider);
    const std::string sjis = EucToSjis(euc);
    FUZZ_CHECK(SjisToEuc(sjis) == euc, Show(euc) + "\nsjis: " + Show(sjis));
    return 0;
}
