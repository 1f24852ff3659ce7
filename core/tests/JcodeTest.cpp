/*
 * Tests the Japanese text converters. These convert EUC-JP to and from Shift_JIS, EUC-JP to
 * ISO-2022-JP with half-width katakana widened, EUC-JP to encoded mail subjects, and UTF-8 to and
 * from EUC-JP. Expected bytes come from sources outside the converters, and the helpers build
 * them. Hex prints mismatches readably, FromHex reads the table file, and JisBytes and JisRun
 * derive ISO-2022-JP runs from iconv's EUC-JP. Further tests cover named cases, cut-off and random
 * input, which must stay in bounds, and several threads using the iconv-based converters at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "core/Base64.h"
#include "core/jcode.h"

// Expected values come from iconv (Utf8ToEuc, and the table under
// data/jcode/ made by the iconv program) or from Python's iso2022_jp codec,
// never from the converters under test.

namespace zentrav {
namespace {

// The ISO-2022-JP escapes that switch to two-byte JIS X 0208 and back to ASCII; every expected run
// is framed by them.
const std::string kEsc2Byte = "\x1b$B";
const std::string kEscAscii = "\x1b(B";

// Two upper-case digits per byte; for example, 0xA4 0xA2 gives "A4A2", which is the form used in
// the expectations below.
std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads two digits at a time. An odd last digit is dropped, because the loop needs i + 1 to be in
// range.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// JIS X 0208 bytes of a full-width UTF-8 text, by way of iconv's EUC-JP.
std::string JisBytes(const std::string& utf8) {
    // For full-width text, clearing the high bit of each EUC-JP byte gives the JIS X 0208 code;
    // for example, 0xA4 0xA2 becomes 0x24 0x22.
    std::string jis = Utf8ToEuc(utf8);
    for (char& c : jis) c = static_cast<char>(c & 0x7F);
    return jis;
}

std::string JisRun(const std::string& utf8) { return kEsc2Byte + JisBytes(utf8) + kEscAscii; }

// The code points of a UTF-8 text, one string each.
std::vector<std::string> Utf8Chars(const std::string& text) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < text.size();) {
        // A character runs on while the next byte has the form 10xxxxxx (masked with 0xC0 it gives
        // 0x80). The lead byte itself is not checked.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

// Each row of the table holds an EUC-JP and a Shift_JIS code in hex. Every row must convert both
// ways, and rows that are empty or start with '#' are skipped.
TEST(JcodeTest, EveryJisX0208CharacterMatchesIconvShiftJis) {
    const auto path = testing::SourceDir() + "/core/tests/data/jcode/euc_sjis.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::vector<std::string> mismatches;
    std::string allEuc;
    std::string allSjis;
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string eucHex;
        std::string sjisHex;
        fields >> eucHex >> sjisHex;
        const std::string euc = FromHex(eucHex);
        const std::string sjis = FromHex(sjisHex);
        if (EucToSjis(euc) != sjis || SjisToEuc(sjis) != euc) mismatches.push_back(line);
        allEuc += euc;
        allSjis += sjis;
        ++rows;
    }
    // The row count guards against a truncated or partly read table file, which would otherwise
    // pass with fewer checks.
    EXPECT_EQ(rows, 6879);
    // gtest builds the streamed message only when the check fails, so front() is reached only when
    // mismatches is not empty.
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " rows differ, first: " << mismatches.front();
    // One long text as well, so that state between characters shows.
    EXPECT_TRUE(EucToSjis(allEuc) == allSjis);
    // Compared with EXPECT_TRUE, so a failure reports false instead of printing both long texts.
    EXPECT_TRUE(SjisToEuc(allSjis) == allEuc);
}

TEST(JcodeTest, ShiftJisNamedCases) {
    struct Case {
        const char* name;
        std::string euc;
        std::string sjis;
    };
    const std::vector<Case> cases = {
        {"あ", "\xa4\xa2", "\x82\xa0"},
        {"亜", "\xb0\xa1", "\x88\x9f"},
        {"ascii and line ends", "user1,/home/a\r\n", "user1,/home/a\r\n"},
        {"half-width ｶﾞ", "\x8e\xb6\x8e\xde", "\xb6\xde"},
        {"mixed",
         "a\xa4\xa2"
         "b\x8e\xb1"
         "c",
         "a\x82\xa0"
         "b\xb1"
         "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(EucToSjis(c.euc)), Hex(c.sjis));
        EXPECT_EQ(Hex(SjisToEuc(c.sjis)), Hex(c.euc));
    }
    // Every EUC-JP half-width katakana, 0x8E followed by 0xA1..0xDF, must survive the trip through
    // Shift_JIS, where the "ｶﾞ" case shows it takes one byte.
    for (int b = 0xA1; b <= 0xDF; ++b) {
        const std::string kana = {'\x8e', static_cast<char>(b)};
        EXPECT_EQ(SjisToEuc(EucToSjis(kana)), kana) << std::hex << b;
    }
}

// The half-width katakana 0xA1..0xDF and their full-width forms, in order.
const std::string kHalfWidth = "｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ";
// Paired by position with kHalfWidth: entry k of each list is the same letter.
const std::string kFullWidth =
    "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤ"
    "ユヨラリルレロワン゛゜";

// For each half-width letter k, its EUC-JP code must be 0x8E followed by 0xA1 + k, and EucToJis
// must give the full-width form as a run. A following voiced or semi-voiced mark must either merge
// into the letter or follow it as a full-width mark.
TEST(JcodeTest, HalfWidthKatakanaBecomeFullWidthAndCombineWithMarks) {
    const auto half = Utf8Chars(kHalfWidth);
    const auto full = Utf8Chars(kFullWidth);
    // 63 letters, one for each byte from 0xA1 to 0xDF.
    ASSERT_EQ(half.size(), 63u);
    ASSERT_EQ(full.size(), 63u);
    // Letters that take a mark into themselves: base -> combined.
    const std::map<std::string, std::string> voiced = {
        {"ウ", "ヴ"}, {"カ", "ガ"}, {"キ", "ギ"}, {"ク", "グ"}, {"ケ", "ゲ"}, {"コ", "ゴ"}, {"サ", "ザ"},
        {"シ", "ジ"}, {"ス", "ズ"}, {"セ", "ゼ"}, {"ソ", "ゾ"}, {"タ", "ダ"}, {"チ", "ヂ"}, {"ツ", "ヅ"},
        {"テ", "デ"}, {"ト", "ド"}, {"ハ", "バ"}, {"ヒ", "ビ"}, {"フ", "ブ"}, {"ヘ", "ベ"}, {"ホ", "ボ"},
    };
    const std::map<std::string, std::string> semiVoiced = {
        {"ハ", "パ"}, {"ヒ", "ピ"}, {"フ", "プ"}, {"ヘ", "ペ"}, {"ホ", "ポ"},
    };
    for (std::size_t k = 0; k < half.size(); ++k) {
        SCOPED_TRACE(half[k]);
        const std::string euc = Utf8ToEuc(half[k]);
        ASSERT_EQ(Hex(euc), Hex(std::string{'\x8e', static_cast<char>(0xA1 + k)}));
        EXPECT_EQ(Hex(EucToJis(euc)), Hex(JisRun(full[k])));
        for (const auto& [mark, combos] :
             {std::pair{std::string("ﾞ"), &voiced}, std::pair{std::string("ﾟ"), &semiVoiced}}) {
            SCOPED_TRACE(mark);
            const auto combined = combos->find(full[k]);
            // Letters missing from the map keep the mark as a separate full-width mark; for
            // example, "ｱﾞ" gives "ア゛".
            const std::string expected = combined != combos->end()
                                             ? JisRun(combined->second)
                                             : JisRun(full[k] + (mark == "ﾞ" ? "゛" : "゜"));
            EXPECT_EQ(Hex(EucToJis(Utf8ToEuc(half[k] + mark))), Hex(expected));
        }
    }
}

TEST(JcodeTest, EucToJisNamedCases) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string jis;
    };
    // A line feed closes the current run with the ASCII escape, and half-width text joins the
    // surrounding kanji run instead of starting a new one.
    const std::vector<Case> cases = {
        {"ascii only", "Disk quota\nover\n", "Disk quota\nover\n"},
        {"empty", "", ""},
        {"kanji between words", "size 超 max", "size " + JisRun("超") + " max"},
        {"ends in kanji", "ABC警告", "ABC" + JisRun("警告")},
        {"line feed ends a run", "警告\n容量", JisRun("警告") + "\n" + JisRun("容量")},
        {"half-width joins the run", "容量ｵｰﾊﾞｰ", JisRun("容量オーバー")},
        {"ｶﾞ combines", "ｶﾞ", JisRun("ガ")},
        {"ｱﾞ does not", "ｱﾞ", JisRun("ア゛")},
        {"mark alone", "ﾟA", JisRun("゜") + "A"},
        {"mark after kanji", "亜ﾞ", JisRun("亜゛")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(EucToJis(Utf8ToEuc(c.utf8))), Hex(c.jis));
    }
    // Python's iso2022_jp codec, independent of iconv.
    EXPECT_EQ(Hex(EucToJis(Utf8ToEuc("容量超過"))), Hex("\x1b$BMFNLD62a\x1b(B"));
}

// EncodeSubject wraps only the non-ASCII runs in encoded words. ASCII around them stays as
// written, and no spaces are added between words.
TEST(JcodeTest, EncodeSubjectNamedCases) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string subject;
    };
    // Base64 texts from Python: base64.b64encode(text.encode("iso2022_jp")).
    const std::vector<Case> cases = {
        {"ascii unchanged", "Quota warning: 90%", "Quota warning: 90%"},
        {"empty", "", ""},
        {"one word then ABC (two bytes left: ==)", "警告ABC", "=?ISO-2022-JP?B?GyRCN1k5cBsoQg==?=ABC"},
        {"one byte left: =", "警", "=?ISO-2022-JP?B?GyRCN1kbKEI=?="},
        {"no pad", "警告値", "=?ISO-2022-JP?B?GyRCN1k5cENNGyhC?="},
        {"two runs, no spaces added", "[警] [警告]",
         "[=?ISO-2022-JP?B?GyRCN1kbKEI=?=] [=?ISO-2022-JP?B?GyRCN1k5cBsoQg==?=]"},
        {"half-width with mark", "ｶﾞ", "=?ISO-2022-JP?B?GyRCJSwbKEI=?="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeSubject(Utf8ToEuc(c.utf8)), c.subject);
    }
    // The prefix "=?ISO-2022-JP?B?" is 16 characters and "?=ABC" is 5, so this substring is the
    // Base64 payload alone. It must decode to the escape, the JIS bytes and the return escape.
    const std::string word = EncodeSubject(Utf8ToEuc("警告ABC"));
    ASSERT_EQ(word.substr(word.size() - 3), "ABC");
    const std::string base64 = word.substr(16, word.size() - 16 - 5);
    EXPECT_EQ(Hex(Base64Decode(base64).value()), Hex(kEsc2Byte + JisBytes("警告") + kEscAscii));
}

TEST(JcodeTest, Utf8AndEucConvertBothWaysWithQuestionMarks) {
    const std::string text = "ディスク容量が警告値を超えました。ﾃｽﾄ ABC-123\n";
    const std::string euc = Utf8ToEuc(text);
    EXPECT_EQ(Hex(Utf8ToEuc("あ亜")), "A4A2B0A1");
    EXPECT_EQ(EucToUtf8(euc), text);
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Broken or unconvertible UTF-8 becomes a single '?' for each bad sequence, and the ASCII
    // after it is kept. For example, "a\xe3\x81b" gives "a?b".
    const std::vector<Case> toEuc = {
        {"no EUC-JP form", "a😀b", "a?b"},
        {"invalid byte",
         "a\xff"
         "b",
         "a?b"},
        {"cut off at the end", "a\xe3\x81", "a?"},
        {"cut off in the middle",
         "a\xe3\x81"
         "b",
         "a?b"},
    };
    for (const auto& c : toEuc) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToEuc(c.in), c.out);
    }
    // In EUC-JP, a lead byte followed by ASCII gives '?' and keeps the ASCII byte, so no valid
    // character is swallowed.
    const std::vector<Case> toUtf8 = {
        {"stray byte",
         "a\xff"
         "b",
         "a?b"},
        {"lead before ascii",
         "a\xa1"
         "Ab",
         "a?Ab"},
        {"unassigned code",
         "a\xa9\xa1"
         "b",
         "a?b"},
        {"cut off at the end", "a\xa4", "a?"},
    };
    for (const auto& c : toUtf8) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EucToUtf8(c.in), c.out);
    }
}

TEST(JcodeTest, CutOffAndInvalidInputStaysInBounds) {
    struct Case {
        const char* name;
        std::string (*convert)(std::string_view);
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"EucToSjis lead at end", EucToSjis, "a\xa4", "a?"},
        {"EucToSjis 0x8E at end", EucToSjis, "a\x8e", "a?"},
        {"SjisToEuc lead at end", SjisToEuc, "a\x82", "a?"},
        {"EucToJis lead at end", EucToJis, "a\xa4", "a?"},
        {"EucToJis after a run", EucToJis, "\xa4\xa2\xa4", kEsc2Byte + "\x24\x22" + kEscAscii + "?"},
        {"EucToJis 0x8E at end", EucToJis, "\x8e", "?"},
        {"EucToJis kana, 0x8E at end", EucToJis, "\x8e\xb6\x8e", kEsc2Byte + "\x25\x2b" + kEscAscii + "?"},
        {"EucToJis lead before ascii", EucToJis,
         "\xa4"
         "A",
         "?A"},
        {"EucToJis JIS X 0212", EucToJis, "\x8f\xb0\xa1", "?"},
        {"EncodeSubject lead at end", EncodeSubject, "a\xa4", "a?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.convert(c.in)), Hex(c.out));
    }

    // Random bytes: whatever comes in, ISO-2022-JP and subjects stay 7-bit
    // and UTF-8 output stays valid UTF-8 (address sanitizer builds watch the bounds).
    std::mt19937 random(4006);
    // The seed is fixed, so a failing round repeats. Each round has 0 to 11 bytes from 0x80..0xFF,
    // and a quarter of the rounds get one 'A' put in.
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes) c = static_cast<char>(0x80 + random() % 0x80);
        if (!bytes.empty() && random() % 4 == 0) bytes[random() % bytes.size()] = 'A';
        SCOPED_TRACE(Hex(bytes));
        // Both ISO-2022-JP forms must be 7-bit whatever comes in. The three calls after this loop
        // are made only so that the sanitizer watches them.
        for (const std::string& out : {EucToJis(bytes), EncodeSubject(bytes)}) {
            for (unsigned char c : out) ASSERT_LT(c, 0x80);
        }
        (void)EucToSjis(bytes);
        (void)SjisToEuc(bytes);
        (void)Utf8ToEuc(bytes);
        const std::string utf8 = EucToUtf8(bytes);
        // The UTF-8 made from random bytes must convert back to EUC-JP without any NUL byte and
        // come back unchanged.
        EXPECT_EQ(Utf8ToEuc(utf8).find('\0'), std::string::npos);
        EXPECT_EQ(EucToUtf8(Utf8ToEuc(utf8)), utf8) << "valid UTF-8 from EUC-JP must survive the way back";
    }
}

// Four threads run 500 round trips each. Failures are counted atomically and checked only after
// every thread has joined.
TEST(JcodeTest, IconvConvertersWorkOnSeveralThreads) {
    const std::string text = "容量超過 ﾃｽﾄ";
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (EucToUtf8(Utf8ToEuc(text)) != text) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zentrav
