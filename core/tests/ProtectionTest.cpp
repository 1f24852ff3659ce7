/*
 * Tests EncryptStr and DecryptStr, which turn bytes into printable text under a key and back,
 * together with the error sink and the process-wide key. Fixed vectors read from a file pin the
 * exact output, and generated inputs check the length, the alphabet and the round trip. Malformed
 * text must fail with a reason that reaches both the caller and the sink. A threaded test checks
 * that setting the process key while other threads encrypt never exposes a key that was not set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "core/protection.h"

namespace zentrav {
namespace {

// Turns each pair of hex digits into one byte; a trailing odd digit is ignored because the loop
// needs two characters left. std::stoi throws on a pair that is not hex.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// True when every character is in the Base64 alphabet, padding included; an empty string also
// counts as true.
bool IsBase64Text(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=';
    });
}

// Records what the error sink receives and detaches it afterwards.
class SinkRecorder {
public:
    // The sink keeps a pointer to this recorder, and the destructor clears it so that later tests
    // do not write into a destroyed object.
    SinkRecorder() {
        SetProtectionErrorSink([this](std::string_view operation, std::string_view message) {
            calls.emplace_back(std::string(operation), std::string(message));
        });
    }
    ~SinkRecorder() { SetProtectionErrorSink(nullptr); }
    std::vector<std::pair<std::string, std::string>> calls;
};

TEST(ProtectionTest, MatchesIndependentlyComputedVectors) {
    // Made by data/protection/make_vectors.py with OpenSSL's Blowfish.
    const std::string path = testing::SourceDir() + "/core/tests/data/protection/vectors.txt";
    std::istringstream in(testing::ReadFile(path));
    int count = 0;
    // Each non-comment line holds the key, a tab, the plaintext in hex, a tab and the expected
    // text. The second tab must exist or the test stops.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string key = line.substr(0, tab1);
        const std::string plain = FromHex(line.substr(tab1 + 1, tab2 - tab1 - 1));
        const std::string expected = line.substr(tab2 + 1);
        SCOPED_TRACE(line.substr(0, 60));
        EXPECT_EQ(EncryptStr(plain, key).value(), expected);
        EXPECT_EQ(DecryptStr(expected, key).value(), plain);
        ++count;
    }
    // Keeps a missing or empty vector file from passing silently.
    EXPECT_GT(count, 0) << "no vectors read from " << path;
}

TEST(ProtectionTest, RoundTripsAnyBytesAsPrintableTextOfTheStatedLength) {
    std::vector<std::string> inputs = {
        "a",
        "\"quoted\",\"cells\"",
        std::string("\x11\x12", 2),
        "line\nfeed",
        std::string(1, '\0'),
        std::string("\0\xff\x80\x0a\x11\x12,\"", 8),
        "\xb7\xd9\xb9\xf0",  // 警告 in EUC-JP
    };
    std::mt19937 random(20240611);
    for (std::size_t length = 1; length <= 200; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        inputs.push_back(bytes);
    }
    for (const std::string& plain : inputs) {
        SCOPED_TRACE("length " + std::to_string(plain.size()));
        const std::string protectedText = EncryptStr(plain, DefaultProtectionKey).value();
        // The expected size treats the text as two Base64 layers: the inner one has 4 characters
        // per 3 bytes rounded up, and the outer one encodes those characters again. For one byte
        // the inner layer is 4 characters and the outer 8, which the check on "x" below confirms.
        const std::size_t inner = 4 * ((plain.size() + 2) / 3);
        EXPECT_EQ(protectedText.size(), 4 * ((inner + 2) / 3));
        EXPECT_TRUE(IsBase64Text(protectedText)) << protectedText;
        EXPECT_EQ(protectedText, EncryptStr(plain, DefaultProtectionKey).value())
            << "calls must not share state";
        EXPECT_EQ(DecryptStr(protectedText, DefaultProtectionKey).value(), plain);
    }
    EXPECT_EQ(EncryptStr("x", DefaultProtectionKey).value().size(), 8u);
}

// Empty input gives empty output in both directions, with no sink call. Malformed text gives an
// error whose message also goes to the sink under the operation "DecryptStr.".
TEST(ProtectionTest, EmptyInputIsEmptyTextAndMalformedInputSaysWhy) {
    SinkRecorder sink;
    const Result<std::string> encryptedNothing = EncryptStr("", DefaultProtectionKey);
    const Result<std::string> decryptedNothing = DecryptStr("", DefaultProtectionKey);
    ASSERT_TRUE(encryptedNothing.ok() && decryptedNothing.ok()) << "empty input is not a failure";
    EXPECT_EQ(encryptedNothing.value(), "");
    EXPECT_EQ(decryptedNothing.value(), "");
    EXPECT_TRUE(sink.calls.empty());

    // Right length but the inner layer is no Base64 text: a failure, not garbage.
    const std::string good = EncryptStr("quota", DefaultProtectionKey).value();
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() - 1), "Base64: Incorrect string format"},
        {"not a multiple of four", "abcde", "Base64: Incorrect string format"},
        {"inner layer not Base64", "!!!!!!!!", "Base64: Invalid character or padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.calls.clear();
        const Result<std::string> opened = DecryptStr(c.text, DefaultProtectionKey);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), c.reason) << "the caller gets the reason";
        EXPECT_EQ(opened.value_or("fallback"), "fallback");
        ASSERT_EQ(sink.calls.size(), 1u) << "and the sink still hears of it";
        EXPECT_EQ(sink.calls[0].first, "DecryptStr.");
        EXPECT_EQ(sink.calls[0].second, c.reason);
    }
}

// Keys that differ in one character must give different texts, and decrypting with the wrong key
// must not give back the plaintext; value_or covers the case where that decryption fails outright.
TEST(ProtectionTest, AnotherKeyCannotReadTheText) {
    const std::string plain = "/home/suzuki";
    const std::string protectedText = EncryptStr(plain, "Qzav").value();
    EXPECT_NE(protectedText, EncryptStr(plain, "Qzaw").value());
    EXPECT_NE(DecryptStr(protectedText, "Qzaw").value_or({}), plain);
    EXPECT_EQ(DecryptStr(protectedText, "Qzav").value(), plain)
        << "switching keys back and forth must not confuse the cache";
}

// Three workers encrypt with their own keys while the main thread switches the process key 200
// times. Each read of ProtectionKey must be one of the two keys set, and every round trip under a
// worker's own key must succeed. The default key is restored at the end because the key is shared
// by the whole process.
TEST(ProtectionTest, ProcessKeyDefaultsAndCanBeSetWhileOthersRead) {
    EXPECT_EQ(ProtectionKey(), DefaultProtectionKey);
    std::atomic<bool> stop = false;
    std::vector<std::thread> workers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            const std::string plain = "thread " + std::to_string(t);
            const std::string ownKey = "Key" + std::to_string(t);
            while (!stop) {
                const std::string& key = ProtectionKey();
                if (key != "Qzav" && key != "Wxyz") ++failures;
                const Result<std::string> sealed = EncryptStr(plain, ownKey);
                if (!sealed.ok() || DecryptStr(sealed.value(), ownKey).value_or({}) != plain) ++failures;
            }
        });
    }
    for (int i = 0; i < 200; ++i) SetProtectionKey(i % 2 ? "Wxyz" : "Qzav");
    stop = true;
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures, 0);
    SetProtectionKey(std::string(DefaultProtectionKey));
    EXPECT_EQ(ProtectionKey(), DefaultProtectionKey);
}

}  // namespace
}  // namespace zentrav
