// String protection: Blowfish CFB-8 under the SHA-1 of the key, wrapped in
// two Base64 layers. Botan stays inside this file.
//
// Every call behaves as if the cipher were set up afresh (same IV, no state
// shared between calls), but the Blowfish key schedule, which costs far more
// than a short table cell, is done once per thread and key: each thread keeps
// its keyed cipher and the IV derived from it and reuses them while the key
// stays the same. Thread-local intermediates keep short calls free of
// allocations beyond the result itself.
#include "core/protection.h"

#include <botan/block_cipher.h>
#include <botan/hash.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <forward_list>
#include <memory>
#include <mutex>
#include <utility>

#include "core/Base64.h"

namespace zentrav {

namespace {

constexpr std::string_view kInvalidInnerBase64 = "Base64: Invalid character or padding";

// Blowfish keyed with SHA-1(key) and its IV E(0^64); CFB-8 always starts
// from that IV, so the object holds no state between calls apart from the
// key schedule.
class KeyedCfb8 {
public:
    void UseKey(std::string_view key) {
        if (m_cipher && key == m_key) return;
        m_cipher.reset();
        auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
        sha1->update(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
        const auto digest = sha1->final();
        auto cipher = Botan::BlockCipher::create_or_throw("Blowfish");
        cipher->set_key(digest.data(), digest.size());
        std::array<std::uint8_t, 8> zero{};
        cipher->encrypt(zero.data(), m_iv.data());
        m_key.assign(key);
        m_cipher = std::move(cipher);
    }

    // `in` and `out` may be the same buffer.
    void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const { Run<true>(in, out, n); }
    void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const { Run<false>(in, out, n); }

private:
    template <bool encrypting>
    void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t n) const {
        std::array<std::uint8_t, 8> shift = m_iv;
        std::array<std::uint8_t, 8> keystream{};
        for (std::size_t i = 0; i < n; ++i) {
            m_cipher->encrypt(shift.data(), keystream.data());
            const std::uint8_t input = in[i];
            const std::uint8_t output = static_cast<std::uint8_t>(input ^ keystream[0]);
            out[i] = output;
            std::memmove(shift.data(), shift.data() + 1, shift.size() - 1);
            shift.back() = encrypting ? output : input;
        }
    }

    std::string m_key;
    std::unique_ptr<Botan::BlockCipher> m_cipher;
    std::array<std::uint8_t, 8> m_iv{};
};

struct ThreadState {
    KeyedCfb8 cipher;
    std::string cipherBytes;
    std::string innerText;
};

ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

ProtectionErrorSink& Sink() {
    static ProtectionErrorSink sink;
    return sink;
}

void ReportFailure(std::string_view operation, std::string_view message) {
    ProtectionErrorSink sink;
    {
        std::lock_guard lock(SinkMutex());
        sink = Sink();
    }
    if (!sink) return;
    try {
        sink(operation, message);
    } catch (...) {
        // A failing log must not turn a reported failure into a crash.
    }
}

Failure Failed(std::string_view operation, std::string_view message) {
    ReportFailure(operation, message);
    return Failure(std::string(message));
}

const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}
std::uint8_t* Bytes(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

// Keys ever set stay alive for the life of the process, so the reference
// that ProtectionKey() hands out never dangles, even if another thread sets
// a new key while it is in use.
std::atomic<const std::string*> g_currentKey{nullptr};

}  // namespace

Result<std::string> EncryptStr(std::string_view plain, std::string_view key) {
    if (plain.empty()) return std::string();
    try {
        ThreadState& state = State();
        state.cipher.UseKey(key);
        state.cipherBytes.resize(plain.size());
        state.cipher.Encrypt(Bytes(plain), Bytes(state.cipherBytes), plain.size());
        EncodeBase64Into(state.innerText, state.cipherBytes);
        std::string result;
        EncodeBase64Into(result, state.innerText);
        return result;
    } catch (const std::exception& e) {
        return Failed("EncryptStr.", e.what());
    } catch (...) {
        return Failed("EncryptStr.", "Unknown error");
    }
}

Result<std::string> DecryptStr(std::string_view protectedText, std::string_view key) {
    if (protectedText.empty()) return std::string();
    try {
        ThreadState& state = State();
        if (!DecodeLenientBase64Into(state.innerText, protectedText))
            return Failed("DecryptStr.", Base64FormatError);
        if (!DecodeStrictBase64Into(state.cipherBytes, state.innerText))
            return Failed("DecryptStr.", kInvalidInnerBase64);
        state.cipher.UseKey(key);
        std::string result(state.cipherBytes.size(), '\0');
        state.cipher.Decrypt(Bytes(state.cipherBytes), Bytes(result), result.size());
        return result;
    } catch (const std::exception& e) {
        return Failed("DecryptStr.", e.what());
    } catch (...) {
        return Failed("DecryptStr.", "Unknown error");
    }
}

void SetProtectionKey(std::string key) {
    static std::mutex mutex;
    static auto* keys = new std::forward_list<std::string>;  // never freed, see g_currentKey
    std::lock_guard lock(mutex);
    const std::string* current = g_currentKey.load(std::memory_order_acquire);
    if (current && *current == key) return;
    keys->push_front(std::move(key));
    g_currentKey.store(&keys->front(), std::memory_order_release);
}

const std::string& ProtectionKey() {
    static const std::string defaultKey(DefaultProtectionKey);
    const std::string* current = g_currentKey.load(std::memory_order_acquire);
    return current ? *current : defaultKey;
}

void SetProtectionErrorSink(ProtectionErrorSink sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace zentrav
