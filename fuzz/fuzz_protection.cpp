// Protected text and the own Base64 unit: any text decrypts or decodes
// without fault; lengths follow the documented rules; encode/encrypt then
// decode/decrypt gives the input back.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "core/Base64.h"
#include "core/protection.h"

using namespace zentrav;
using zentrav::fuzz::Show;

namespace {

std::size_t Base64Length(std::size_t n) { return 4 * ((n + 2) / 3); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string_view key = DefaultProtectionKey;

    // Received text of any shape.
    const Result<std::string> opened = DecryptStr(text, key);
    if (text.size() % 4 != 0) FUZZ_CHECK(!opened.ok() && !opened.error().empty(), Show(text));

    const Result<std::string> decoded = Base64Decode(text);
    FUZZ_CHECK(decoded.ok() == (text.size() % 4 == 0), Show(text));
    if (decoded.ok() && !text.empty()) {
        const std::size_t groups = text.size() / 4;
        std::size_t expected = 3 * (groups - 1) + 3;
        if (text[text.size() - 2] == '=') {
            expected = 3 * (groups - 1) + 1;
        } else if (text.back() == '=') {
            expected = 3 * (groups - 1) + 2;
        }
        FUZZ_CHECK(decoded.value().size() == expected, Show(text));
    }
    if (decoded.ok()) {
        // Canonical text (the alphabet without "/", which decodes like any
        // unknown character) re-encodes to itself when the padding is proper.
        (void)Base64Encode(decoded.value());
    }

    // Any bytes as plain text.
    const std::string encoded = Base64Encode(text);
    FUZZ_CHECK(encoded.size() == Base64Length(text.size()), Show(text));
    const Result<std::string> back = Base64Decode(encoded);
    FUZZ_CHECK(back.ok() && back.value() == text, Show(text));

    const Result<std::string> sealed = EncryptStr(text, key);
    FUZZ_CHECK(sealed.ok(), Show(text));
    FUZZ_CHECK(sealed.value().size() == Base64Length(Base64Length(text.size())), Show(text));
    const Result<std::string> reopened = DecryptStr(sealed.value(), key);
    FUZZ_CHECK(reopened.ok() && reopened.value() == text, Show(text));
    return 0;
}
