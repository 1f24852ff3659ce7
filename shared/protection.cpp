// String protection: Blowfish CFB-8 under the SHA-1 of the key, wrapped in
// two Base64 layers. Botan stays inside this file.
//
// Every call behaves as if the cipher were set up afresh (same IV, no state
// shared between calls), but the Blowfish key schedule, which costs far more
// than a short table cell, is done once per thread and key: each thread keeps
// its keyed cipher and the IV derived from it and reuses them while the key
// stays the same. Thread-local intermediates keep short calls free of
// allocations beyond the result itself.
#include "protection.h"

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

namespace zentrav {

namespace {

constexpr std::string_view kIncorrectFormat = "Base64: Incorrect string format";
constexpr std::string_view kInvalidInnerBase64 = "Base64: Invalid character or padding";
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

// Writes the Base64 form of `bytes` into `out` (replacing its content).
void EncodeInto(std::string& out, std::string_view bytes) {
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
[[nodiscard]] bool DecodeLenientInto(std::string& out, std::string_view text) {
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
[[nodiscard]] bool DecodeStrictInto(std::string& out, std::string_view text) {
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

const std::uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}
std::uint8_t* Bytes(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

// Keys ever set stay alive for the life of the process, so the reference
// that ProtectionKey() hands out never dangles, even if another thread sets
// a new key while it is in use.
std::atomic<const std::string*> g_currentKey{nullptr};

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    EncodeInto(out, bytes);
    return out;
}

Base64Result Base64Decode(std::string_view text) {
    Base64Result result;
    result.ok = DecodeLenientInto(result.bytes, text);
    if (!result.ok) result.error = kIncorrectFormat;
    return result;
}

std::string EncryptStr(std::string_view plain, std::string_view key) {
    if (plain.empty()) return {};
    try {
        ThreadState& state = State();
        state.cipher.UseKey(key);
        state.cipherBytes.resize(plain.size());
        state.cipher.Encrypt(Bytes(plain), Bytes(state.cipherBytes), plain.size());
        EncodeInto(state.innerText, state.cipherBytes);
        std::string result;
        EncodeInto(result, state.innerText);
        return result;
    } catch (const std::exception& e) {
        ReportFailure("EncryptStr.", e.what());
    } catch (...) {
        ReportFailure("EncryptStr.", "Unknown error");
    }
    return {};
}

std::string DecryptStr(std::string_view protectedText, std::string_view key) {
    if (protectedText.empty()) return {};
    try {
        ThreadState& state = State();
        if (!DecodeLenientInto(state.innerText, protectedText)) {
            ReportFailure("DecryptStr.", kIncorrectFormat);
            return {};
        }
        if (!DecodeStrictInto(state.cipherBytes, state.innerText)) {
            ReportFailure("DecryptStr.", kInvalidInnerBase64);
            return {};
        }
        state.cipher.UseKey(key);
        std::string result(state.cipherBytes.size(), '\0');
        state.cipher.Decrypt(Bytes(state.cipherBytes), Bytes(result), result.size());
        return result;
    } catch (const std::exception& e) {
        ReportFailure("DecryptStr.", e.what());
    } catch (...) {
        ReportFailure("DecryptStr.", "Unknown error");
    }
    return {};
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
