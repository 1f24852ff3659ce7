/*
 * Checks that the published version file was signed with the release key held in the license
 * settings. The key text is base64 of an X.509 public key that must load as Ed25519, and the
 * signature is the raw 64 bytes. HasDigest checks that the signed file gives each program's size
 * and SHA-256 in a usable form.
 */
#include "updater/ReleaseSignature.h"

#include <botan/base64.h>
#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/RecordTable.h"

namespace zentrav::updater {
namespace {

constexpr std::size_t Ed25519SignatureBytes = 64;

// An empty text, any decoding or parsing exception, or a key of another algorithm yields nullptr,
// which callers treat as no usable key.
std::unique_ptr<Botan::Public_Key> LoadKey(std::string_view text) {
    const std::string trimmed = TrimSpaces(text);
    if (trimmed.empty()) return nullptr;
    try {
        const Botan::secure_vector<uint8_t> der = Botan::base64_decode(trimmed);
        std::unique_ptr<Botan::Public_Key> key(
            Botan::X509::load_key(std::vector<uint8_t>(der.begin(), der.end())));
        if (key == nullptr || key->algo_name() != "Ed25519") return nullptr;
        return key;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool IsReleasePublicKey(std::string_view publicKey) { return LoadKey(publicKey) != nullptr; }

ReleaseRefusal VerifyReleaseSignature(std::string_view publicKey, std::string_view message,
                                      std::string_view signature) {
    const std::unique_ptr<Botan::Public_Key> key = LoadKey(publicKey);
    if (key == nullptr) return ReleaseRefusal::BadPublicKey;
    // Ed25519 signatures are always 64 bytes, so any other length is refused before a verifier is
    // built.
    if (signature.size() != Ed25519SignatureBytes) return ReleaseRefusal::SignatureInvalid;
    try {
        // "Pure" selects plain Ed25519 over the whole message rather than a prehashed variant.
        Botan::PK_Verifier verifier(*key, "Pure");
        const bool valid =
            verifier.verify_message(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                    reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
        return valid ? ReleaseRefusal::None : ReleaseRefusal::SignatureInvalid;
    } catch (const std::exception&) {
        return ReleaseRefusal::SignatureInvalid;
    }
}

bool HasDigest(std::string_view size, std::string_view sha256) {
    const std::string sizeText = TrimSpaces(size);
    const std::string hashText = TrimSpaces(sha256);
    const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
    const auto hexDigit = [](unsigned char c) { return std::isxdigit(c) != 0; };
    // The size must be 1 to 18 digits, matching ParsePublishedSize, and the hash exactly 64 hex
    // digits, the length of a SHA-256 hex digest. Upper case hex passes here because Verify
    // lowercases it before comparing.
    return !sizeText.empty() && sizeText.size() <= 18 &&
           std::all_of(sizeText.begin(), sizeText.end(), digit) && hashText.size() == 64 &&
           std::all_of(hashText.begin(), hashText.end(), hexDigit);
}

}  // namespace zentrav::updater
