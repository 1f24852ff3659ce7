/*
 * Checks the Base64 codec. The decoder's own rules are tested with hand-made cases, and encoding
 * and decoding are tested against the standard test vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Base64.h"

namespace zentrav {
namespace {

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;
};

// Decoding is lenient inside groups. Any character outside the alphabet, and a pad sign anywhere
// but the last places of the final group, counts as 63. For example, "A*AA" is 0, 63, 0, 0, which
// packs to 0x03 0xF0 0x00.
TEST(Base64Test, OwnUnitDecodeRules) {
    const std::vector<DecodeCase> cases = {
        {"empty", "", ""},
        {"full group", "Zm9v", "foo"},
        {"two pads give one byte", "Zm9vYg==", "foob"},
        {"one pad gives two bytes", "Zm9vYmE=", "fooba"},
        {"third pad alone decides", "Zm9vYg=x", "foob"},
        {"slash is 63", "////", "\xff\xff\xff"},
        {"unknown character is 63", "!!!!", "\xff\xff\xff"},
        {"unknown inside a group", "A*AA", std::string("\x03\xf0\x00", 3)},
        {"pad in the first places is 63", "==AA", std::string("\xff\xf0\x00", 3)},
        {"pad outside the last group is 63", "AA==AAAA", std::string("\x00\x0f\xff\x00\x00\x00", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> result = Base64Decode(c.text);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), c.bytes);
    }
    // Only the length makes decoding fail: a text whose length is not a multiple of four gets the
    // same message, even "Zm9vYg=" with only its last pad missing.
    for (const std::string text : {"A", "AB", "ABC", "ABCDE", "Zm9vYg="}) {
        SCOPED_TRACE(text);
        const Result<std::string> result = Base64Decode(text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Base64: Incorrect string format");
    }
}

TEST(Base64Test, EncodeMatchesRfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xff\xfe", "///+"},
    };
    // Each vector is checked in both directions, so the encoder and the decoder must agree with
    // each other as well as with the table.
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(Base64Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text).value(), bytes);
    }
}

}  // namespace
}  // namespace zentrav
