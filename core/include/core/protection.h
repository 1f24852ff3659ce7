// String protection of table cells, protocol lines and discovery datagrams.
//
// EncryptStr: SHA-1 of the key keys Blowfish; CFB with 8-bit feedback from the
// IV E(0^64); then standard Base64; then Base64 once more. Every call starts
// from the same IV, so equal inputs give equal outputs and calls share no
// state. Empty input gives empty text; a failure (text that is not Base64,
// a cipher that throws) gives its reason, and is also handed to the error
// sink below, because most failures happen deep inside a table load or a
// protocol read where nobody can pass the text on. Callers whose format
// reads an unprotectable cell or line as empty keep that with value_or({}).
//
// Safe to call from several threads at once. Each thread keeps its keyed
// cipher for the last key it used, so a call costs no key schedule unless
// the key changes.
//
// All programs of a site must use the same key: the setting ProtectionKey
// in ./data/license, whose default is DefaultProtectionKey.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/Result.h"

namespace zentrav {

inline constexpr std::string_view DefaultProtectionKey = "Qzav";

[[nodiscard]] Result<std::string> EncryptStr(std::string_view plain, std::string_view key);
[[nodiscard]] Result<std::string> DecryptStr(std::string_view protectedText, std::string_view key);

// The process-wide key used by the table store and the protocol; set once at
// start-up from the settings file. Defaults to DefaultProtectionKey. The
// reference stays valid for the life of the process, even across later
// SetProtectionKey calls.
void SetProtectionKey(std::string key);
[[nodiscard]] const std::string& ProtectionKey();

// Called with ("EncryptStr."|"DecryptStr.", error message) when a call fails;
// the service routes it to its log. Empty by default.
using ProtectionErrorSink = std::function<void(std::string_view operation, std::string_view message)>;
void SetProtectionErrorSink(ProtectionErrorSink sink);

}  // namespace zentrav
