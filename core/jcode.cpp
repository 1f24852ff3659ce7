// Japanese code conversion. The EUC-JP / ISO-2022-JP / Shift_JIS converters
// are arithmetic over JIS X 0208 codes and need no tables beyond the
// half-width katakana; UTF-8 goes through glibc iconv.
//
// Every converter takes arbitrary bytes (protocol lines and files come from
// outside): a character cut off at the end of the text, or a byte that cannot
// start a character, becomes "?" and nothing is read past the end.
#include "core/jcode.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "core/Base64.h"

namespace zentrav {

namespace {

constexpr std::string_view kToJisX0208 = "\x1b$B";
constexpr std::string_view kToAscii = "\x1b(B";

// JIS X 0208 codes of the half-width katakana 0xA1..0xDF (JIS X 0201).
constexpr std::array<std::uint16_t, 63> kFullWidthKana = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523,  // ｡｢｣､･ｦｧｨ
    0x2525, 0x2527, 0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C,  // ｩｪｫｬｭｮｯｰ
    0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B, 0x252D, 0x252F,  // ｱｲｳｴｵｶｷｸ
    0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,  // ｹｺｻｼｽｾｿﾀ
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D,  // ﾁﾂﾃﾄﾅﾆﾇﾈ
    0x254E, 0x254F, 0x2552, 0x2555, 0x2558, 0x255B, 0x255E, 0x255F,  // ﾉﾊﾋﾌﾍﾎﾏﾐ
    0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569, 0x256A,  // ﾑﾒﾓﾔﾕﾖﾗﾘ
    0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C,          // ﾙﾚﾛﾜﾝﾞﾟ
};
constexpr std::uint8_t kVoicedMark = 0xDE;
constexpr std::uint8_t kSemiVoicedMark = 0xDF;

enum class EucKind { Ascii, TwoByte, HalfWidthKana, Invalid };

struct EucChar {
    EucKind kind;
    std::size_t length;  // bytes taken from the input
};

constexpr bool IsEucTrail(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

std::uint8_t At(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

// Classifies the character at `i`. JIS X 0212 (0x8F and two bytes) has no
// place in ISO-2022-JP and counts as one invalid character of three bytes.
EucChar ClassifyEuc(std::string_view text, std::size_t i) {
    const std::uint8_t b = At(text, i);
    const bool hasNext = i + 1 < text.size();
    if (b < 0x80) return {EucKind::Ascii, 1};
    if (b == 0x8E && hasNext && At(text, i + 1) >= 0xA1 && At(text, i + 1) <= 0xDF)
        return {EucKind::HalfWidthKana, 2};
    if (IsEucTrail(b) && hasNext && IsEucTrail(At(text, i + 1))) return {EucKind::TwoByte, 2};
    if (b == 0x8F && i + 2 < text.size() && IsEucTrail(At(text, i + 1)) && IsEucTrail(At(text, i + 2))) {
        return {EucKind::Invalid, 3};
    }
    return {EucKind::Invalid, 1};
}

// The full-width JIS X 0208 code for the half-width katakana at `i`, taking
// a following voiced or semi-voiced mark into the letter where a combined
// letter exists. `length` receives the bytes used (2 or 4).
std::uint16_t FullWidthKana(std::string_view text, std::size_t i, std::size_t& length) {
    const std::uint8_t kana = At(text, i + 1);
    const std::uint16_t code = kFullWidthKana[kana - 0xA1];
    length = 2;
    if (i + 3 >= text.size() || At(text, i + 2) != 0x8E) return code;
    const std::uint8_t mark = At(text, i + 3);
    const bool ha = kana >= 0xCA && kana <= 0xCE;  // ﾊ..ﾎ
    if (mark == kVoicedMark) {
        if (kana == 0xB3) {  // ｳ -> ヴ
            length = 4;
            return 0x2574;
        }
        if ((kana >= 0xB6 && kana <= 0xC4) || ha) {  // ｶ..ﾄ, ﾊ..ﾎ
            length = 4;
            return code + 1;
        }
    } else if (mark == kSemiVoicedMark && ha) {
        length = 4;
        return code + 2;
    }
    return code;
}

// Carries the two-byte / ASCII mode of an ISO-2022-JP text being written.
class JisWriter {
public:
    explicit JisWriter(std::string& out) : m_out(out) {}
    void Ascii(char c) {
        Leave();
        m_out.push_back(c);
    }
    void TwoByte(std::uint16_t jis) {
        if (!m_twoByte) {
            m_out.append(kToJisX0208);
            m_twoByte = true;
        }
        m_out.push_back(static_cast<char>(jis >> 8));
        m_out.push_back(static_cast<char>(jis & 0xFF));
    }
    void Leave() {
        if (m_twoByte) {
            m_out.append(kToAscii);
            m_twoByte = false;
        }
    }

private:
    std::string& m_out;
    bool m_twoByte = false;
};

// --- UTF-8 through iconv ----------------------------------------------------

// How many bytes to skip after iconv refused the sequence at `p`: the lead
// byte and the continuation bytes that belong to it.
std::size_t Utf8SkipLength(const unsigned char* p, std::size_t left) {
    std::size_t expected = 1;
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        expected = 2;
    else if (p[0] >= 0xE0 && p[0] <= 0xEF)
        expected = 3;
    else if (p[0] >= 0xF0 && p[0] <= 0xF4)
        expected = 4;
    std::size_t length = 1;
    while (length < expected && length < left && (p[length] & 0xC0) == 0x80) ++length;
    return length;
}

std::size_t EucSkipLength(const unsigned char* p, std::size_t left) {
    std::size_t expected = 1;
    if (p[0] == 0x8F)
        expected = 3;
    else if (p[0] == 0x8E || IsEucTrail(p[0]))
        expected = 2;
    std::size_t length = 1;
    while (length < expected && length < left && p[length] >= 0xA1) ++length;
    return length;
}

// One iconv descriptor per thread and direction: a descriptor carries
// conversion state and must not be shared between threads.
class IconvConverter {
public:
    using SkipLength = std::size_t (*)(const unsigned char*, std::size_t);

    IconvConverter(const char* to, const char* from, SkipLength skip)
        : m_cd(iconv_open(to, from)), m_skip(skip) {}
    ~IconvConverter() {
        if (Valid()) iconv_close(m_cd);
    }
    IconvConverter(const IconvConverter&) = delete;
    IconvConverter& operator=(const IconvConverter&) = delete;

    std::string Convert(std::string_view input) const {
        std::string out;
        if (input.empty()) return out;
        if (!Valid()) return AsciiOnly(input);
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(input.data());  // iconv's signature; it does not write
        std::size_t inLeft = input.size();
        out.resize(input.size() * 2 + 8);
        std::size_t used = 0;
        while (inLeft > 0) {
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t result = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            if (used == out.size()) out.resize(out.size() * 2);
            out[used++] = '?';
            if (errno == EILSEQ) {
                const std::size_t skip = m_skip(reinterpret_cast<const unsigned char*>(in), inLeft);
                in += skip;
                inLeft -= skip;
            } else {
                break;  // EINVAL: a character cut off at the end
            }
        }
        out.resize(used);
        return out;
    }

private:
    bool Valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    static std::string AsciiOnly(std::string_view input) {
        std::string out(input);
        for (char& c : out) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
        return out;
    }

    iconv_t m_cd;
    SkipLength m_skip;
};

}  // namespace

std::string EucToJis(std::string_view euc) {
    std::string out;
    out.reserve(euc.size() + 8);
    JisWriter writer(out);
    for (std::size_t i = 0; i < euc.size();) {
        const EucChar c = ClassifyEuc(euc, i);
        switch (c.kind) {
            case EucKind::Ascii:
                writer.Ascii(euc[i]);
                i += 1;
                break;
            case EucKind::TwoByte:
                writer.TwoByte(
                    static_cast<std::uint16_t>(((At(euc, i) & 0x7F) << 8) | (At(euc, i + 1) & 0x7F)));
                i += 2;
                break;
            case EucKind::HalfWidthKana: {
                std::size_t length = 0;
                writer.TwoByte(FullWidthKana(euc, i, length));
                i += length;
                break;
            }
            case EucKind::Invalid:
                writer.Ascii('?');
                i += c.length;
                break;
        }
    }
    writer.Leave();
    return out;
}

std::string EncodeSubject(std::string_view euc) {
    constexpr std::size_t kNoRun = std::string_view::npos;
    std::string out;
    out.reserve(euc.size() * 3);
    std::size_t runStart = kNoRun;
    const auto flush = [&](std::size_t runEnd) {
        if (runStart == kNoRun) return;
        out.append("=?ISO-2022-JP?B?");
        out.append(Base64Encode(EucToJis(euc.substr(runStart, runEnd - runStart))));
        out.append("?=");
        runStart = kNoRun;
    };
    for (std::size_t i = 0; i < euc.size();) {
        const EucChar c = ClassifyEuc(euc, i);
        if (c.kind == EucKind::TwoByte || c.kind == EucKind::HalfWidthKana) {
            if (runStart == kNoRun) runStart = i;
        } else {
            flush(i);
            out.push_back(c.kind == EucKind::Ascii ? euc[i] : '?');
        }
        i += c.length;
    }
    flush(euc.size());
    return out;
}

std::string EucToSjis(std::string_view euc) {
    std::string out;
    out.reserve(euc.size());
    for (std::size_t i = 0; i < euc.size();) {
        const std::uint8_t b = At(euc, i);
        if (b <= 0x80 || b == 0xFF) {
            out.push_back(static_cast<char>(b));
            i += 1;
            continue;
        }
        if (i + 1 >= euc.size()) {  // lead byte cut off at the end
            out.push_back('?');
            break;
        }
        const std::uint8_t second = At(euc, i + 1);
        i += 2;
        if (b == 0x8E) {
            out.push_back(static_cast<char>(second));
            continue;
        }
        const int j1 = b & 0x7F;
        const int j2 = second & 0x7F;
        const int s1 = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
        int s2 = 0;
        if (j1 % 2 == 1) {
            s2 = j2 + (j2 < 0x60 ? 0x1F : 0x20);
        } else {
            s2 = j2 + 0x7E;
        }
        out.push_back(static_cast<char>(s1 & 0xFF));
        out.push_back(static_cast<char>(s2 & 0xFF));
    }
    return out;
}

std::string SjisToEuc(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() + sjis.size() / 2);
    for (std::size_t i = 0; i < sjis.size();) {
        const std::uint8_t s1 = At(sjis, i);
        if (s1 < 0x80) {
            out.push_back(static_cast<char>(s1));
            i += 1;
            continue;
        }
        if (s1 >= 0xA1 && s1 <= 0xDF) {
            out.push_back(static_cast<char>(0x8E));
            out.push_back(static_cast<char>(s1));
            i += 1;
            continue;
        }
        if (i + 1 >= sjis.size()) {  // lead byte cut off at the end
            out.push_back('?');
            break;
        }
        const int s2 = At(sjis, i + 1);
        i += 2;
        int j1 = s1 < 0xA0 ? 2 * (s1 - 0x70) : 2 * (s1 - 0xB0);
        if (s2 < 0x9F) j1 -= 1;
        int j2 = 0;
        if (s2 >= 0x9F) {
            j2 = s2 - 0x7E;
        } else if (s2 >= 0x80) {
            j2 = s2 - 0x20;
        } else {
            j2 = s2 - 0x1F;
        }
        out.push_back(static_cast<char>((j1 | 0x80) & 0xFF));
        out.push_back(static_cast<char>((j2 | 0x80) & 0xFF));
    }
    return out;
}

std::string Utf8ToEuc(std::string_view utf8) {
    thread_local const IconvConverter converter("EUC-JP", "UTF-8", Utf8SkipLength);
    return converter.Convert(utf8);
}

std::string EucToUtf8(std::string_view euc) {
    thread_local const IconvConverter converter("UTF-8", "EUC-JP", EucSkipLength);
    return converter.Convert(euc);
}

}  // namespace zentrav
