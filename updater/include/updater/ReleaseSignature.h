// Authenticity of a release: latest.txt signed with Ed25519.
//
// When the setting PelnorPublicKey holds the site's public key, the site
// publishes beside latest.txt the detached signature latest.txt.sig (the
// 64 signature bytes over latest.txt exactly as served), made by
// scripts/sign-release with the matching private key. latest.txt carries
// the programs' sizes and SHA-256 hashes, so a valid signature vouches for
// the programs too: they must then have both columns.
#pragma once

#include <string_view>

namespace zentrav::updater {

// Why a check refused the published versions.
enum class ReleaseRefusal {
    None,
    BadPublicKey,      // PelnorPublicKey is not an Ed25519 public key
    SignatureMissing,  // latest.txt.sig could not be fetched
    SignatureInvalid,  // the signature does not match latest.txt and the key
    DigestMissing,     // a signed latest.txt without a program's size or hash
};

// publicKey: base64 of the DER-encoded public key (the line between the
// BEGIN and END lines of `openssl pkey -pubout`).
[[nodiscard]] ReleaseRefusal VerifyReleaseSignature(std::string_view publicKey, std::string_view message,
                                                    std::string_view signature);

// True when publicKey holds such a key.
[[nodiscard]] bool IsReleasePublicKey(std::string_view publicKey);

// A size that is a whole number of bytes and a 64-digit hex SHA-256.
[[nodiscard]] bool HasDigest(std::string_view size, std::string_view sha256);

}  // namespace zentrav::updater
