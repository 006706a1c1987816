// Unicode converters and UTF-8 validators: the strict/lenient behaviour for illegal
// input, full targets, the string wrappers, and a differential check of the UTF-8
// decoders against Python's strict UTF-8 codec on random byte strings.
#include "libvelmora/utility/utf.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace utility = libvelmora::utility;
using utility::ConversionFlags;
using utility::ConversionResult;
using utility::UTF16;
using utility::UTF32;
using utility::UTF8;

using namespace std::string_literals;

namespace {

enum class Dir { u32to16, u16to32, u16to8, u8to16, u32to8, u8to32 };

char const* name(Dir d) {
    switch (d) {
    case Dir::u32to16: return "UTF32toUTF16";
    case Dir::u16to32: return "UTF16toUTF32";
    case Dir::u16to8: return "UTF16toUTF8";
    case Dir::u8to16: return "UTF8toUTF16";
    case Dir::u32to8: return "UTF32toUTF8";
    case Dir::u8to32: return "UTF8toUTF32";
    }
    return "?";
}

struct Outcome {
    ConversionResult result;
    std::size_t consumed;           // source units consumed
    std::vector<UTF32> output;      // target units produced
};

// Runs one converter over exactly-sized heap buffers (AddressSanitizer catches any
// access outside them) and reports what it did.
template <class In, class Out>
Outcome run(ConversionResult (*fn)(In const**, In const*, Out**, Out*, ConversionFlags),
            std::vector<UTF32> const& input, std::size_t capacity, ConversionFlags flags) {
    auto src = std::make_unique<In[]>(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) src[i] = static_cast<In>(input[i]);
    auto dst = std::make_unique<Out[]>(capacity);
    In const* s = src.get();
    Out* t = dst.get();
    ConversionResult const r = fn(&s, src.get() + input.size(), &t, dst.get() + capacity, flags);
    Outcome o{r, static_cast<std::size_t>(s - src.get()), {}};
    for (Out* p = dst.get(); p < t; ++p) o.output.push_back(*p);
    return o;
}

Outcome convert(Dir d, std::vector<UTF32> const& input, std::size_t capacity, ConversionFlags flags) {
    switch (d) {
    case Dir::u32to16: return run(utility::ConvertUTF32toUTF16, input, capacity, flags);
    case Dir::u16to32: return run(utility::ConvertUTF16toUTF32, input, capacity, flags);
    case Dir::u16to8: return run(utility::ConvertUTF16toUTF8, input, capacity, flags);
    case Dir::u8to16: return run(utility::ConvertUTF8toUTF16, input, capacity, flags);
    case Dir::u32to8: return run(utility::ConvertUTF32toUTF8, input, capacity, flags);
    case Dir::u8to32: return run(utility::ConvertUTF8toUTF32, input, capacity, flags);
    }
    return {};
}

constexpr ConversionFlags S = utility::strictConversion;
constexpr ConversionFlags L = utility::lenientConversion;

std::vector<UTF32> units(std::string const& bytes) {
    return std::vector<UTF32>(reinterpret_cast<UTF8 const*>(bytes.data()),
                              reinterpret_cast<UTF8 const*>(bytes.data()) + bytes.size());
}

}  // namespace

TEST(Utf, ConvertersHandleIllegalInputByDirectionAndFlag) {
    const struct {
        Dir dir;
        std::vector<UTF32> in;
        ConversionFlags flags;
        std::size_t capacity;
        int result;
        std::size_t consumed;
        std::vector<UTF32> out;
    } cases[] = {
        // UTF-32 to UTF-16: a surrogate stops strict, becomes U+FFFD lenient.
        {Dir::u32to16, {0x41, 0xD800, 0x42}, S, 16, 3, 1, {0x41}},
        {Dir::u32to16, {0x41, 0xD800, 0x42}, L, 16, 0, 3, {0x41, 0xFFFD, 0x42}},
        // Above U+10FFFF: strict skips it, reports 3 and goes on.
        {Dir::u32to16, {0x41, 0x110000, 0x42}, S, 16, 3, 3, {0x41, 0x42}},
        {Dir::u32to16, {0x41, 0x110000, 0x42}, L, 16, 0, 3, {0x41, 0xFFFD, 0x42}},
        {Dir::u32to16, {0x1F600, 0x10FFFF}, S, 16, 0, 2, {0xD83D, 0xDE00, 0xDBFF, 0xDFFF}},
        // UTF-32 to UTF-8: a surrogate stops strict, is encoded unchanged lenient.
        {Dir::u32to8, {0x41, 0xD800, 0x42}, S, 16, 3, 1, {0x41}},
        {Dir::u32to8, {0x41, 0xD800, 0x42}, L, 16, 0, 3, {0x41, 0xED, 0xA0, 0x80, 0x42}},
        // Above U+10FFFF: U+FFFD and 3 in both modes, and conversion goes on.
        {Dir::u32to8, {0x41, 0x110000, 0x42}, S, 16, 3, 3, {0x41, 0xEF, 0xBF, 0xBD, 0x42}},
        {Dir::u32to8, {0x41, 0x110000, 0x42}, L, 16, 3, 3, {0x41, 0xEF, 0xBF, 0xBD, 0x42}},
        {Dir::u32to8, {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000},
         S, 32, 0, 6,
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80}},
        // UTF-16: unpaired surrogates stop strict, pass on as their value lenient.
        {Dir::u16to32, {0xD800, 0x41}, S, 16, 3, 0, {}},
        {Dir::u16to32, {0xD800, 0x41}, L, 16, 0, 2, {0xD800, 0x41}},
        {Dir::u16to32, {0x41, 0xDC00}, S, 16, 3, 1, {0x41}},
        {Dir::u16to32, {0x41, 0xDC00}, L, 16, 0, 2, {0x41, 0xDC00}},
        {Dir::u16to32, {0xD83D, 0xDE00}, S, 16, 0, 2, {0x1F600}},
        {Dir::u16to8, {0xD800, 0x41}, S, 16, 3, 0, {}},
        {Dir::u16to8, {0xD800, 0x41}, L, 16, 0, 2, {0xED, 0xA0, 0x80, 0x41}},
        {Dir::u16to8, {0xDC00}, S, 16, 3, 0, {}},
        {Dir::u16to8, {0xDC00}, L, 16, 0, 1, {0xED, 0xB0, 0x80}},
        {Dir::u16to8, {0xD83D, 0xDE00}, S, 16, 0, 2, {0xF0, 0x9F, 0x98, 0x80}},
        // A high surrogate as the last unit: 1 in both modes.
        {Dir::u16to32, {0x41, 0xD800}, S, 16, 1, 1, {0x41}},
        {Dir::u16to32, {0x41, 0xD800}, L, 16, 1, 1, {0x41}},
        {Dir::u16to8, {0x41, 0xDBFF}, S, 16, 1, 1, {0x41}},
        {Dir::u16to8, {0x41, 0xDBFF}, L, 16, 1, 1, {0x41}},
        // UTF-8: an ill-formed sequence stops with 3 in both modes.
        {Dir::u8to32, units("A\xED\xA0\x80"), S, 16, 3, 1, {0x41}},  // encoded surrogate
        {Dir::u8to32, units("A\xED\xA0\x80"), L, 16, 3, 1, {0x41}},
        {Dir::u8to16, units("A\xED\xA0\x80"), L, 16, 3, 1, {0x41}},
        {Dir::u8to32, units("\xC0\xAF"), L, 16, 3, 0, {}},            // overlong
        {Dir::u8to32, units("A\x80"), S, 16, 3, 1, {0x41}},           // lone continuation
        {Dir::u8to32, units("\xF4\x90\x80\x80"), S, 16, 3, 0, {}},    // above U+10FFFF
        {Dir::u8to16, units("\xE4" "A" "\xBD"), S, 16, 3, 0, {}},     // bad continuation
        {Dir::u8to32, units("\xED" "A" "\x80"), S, 16, 3, 0, {}},     // ASCII after ED
        {Dir::u8to32, units("\xF8\x88\x80\x80\x80"), S, 16, 3, 0, {}},  // five-byte form
        // UTF-8 cut by the end of the source: 1 in both modes.
        {Dir::u8to32, units("A\xE4\xBD"), S, 16, 1, 1, {0x41}},
        {Dir::u8to32, units("A\xE4\xBD"), L, 16, 1, 1, {0x41}},
        {Dir::u8to16, units("A\xF0\x9F\x98"), L, 16, 1, 1, {0x41}},
        {Dir::u8to32, units("\xF8\x88\x80\x80"), S, 16, 1, 0, {}},    // claims five bytes
        {Dir::u8to16, units("\xF0\x9F\x98\x80\xC3\xA9"), S, 16, 0, 6, {0xD83D, 0xDE00, 0xE9}},
        // No room for the next output: 2, its source not consumed.
        {Dir::u32to16, {0x41, 0x1F600}, S, 2, 2, 1, {0x41}},
        {Dir::u32to16, {0x41, 0x42}, S, 1, 2, 1, {0x41}},
        {Dir::u32to8, {0x41, 0x20AC}, S, 3, 2, 1, {0x41}},
        {Dir::u16to8, {0x20AC}, S, 2, 2, 0, {}},
        {Dir::u16to32, {0xD83D, 0xDE00}, S, 0, 2, 0, {}},
        {Dir::u8to16, units("\xF0\x9F\x98\x80"), S, 1, 2, 0, {}},
        {Dir::u8to32, units("ab"), S, 1, 2, 1, {0x61}},
        {Dir::u8to32, {}, S, 0, 0, 0, {}},
    };
    for (auto const& c : cases) {
        Outcome const o = convert(c.dir, c.in, c.capacity, c.flags);
        std::string const what = std::string(name(c.dir)) + (c.flags == S ? " strict" : " lenient") +
                                 " row with " + std::to_string(c.in.size()) + " units";
        EXPECT_EQ(o.result, c.result) << what;
        EXPECT_EQ(o.consumed, c.consumed) << what;
        EXPECT_EQ(o.output, c.out) << what;
    }
}

TEST(Utf, IsLegalUtf8JudgesOneSequence) {
    const struct {
        std::string bytes;
        bool legal;
    } cases[] = {
        {"A", true},
        {"\xC3\xA9", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},                // continuation byte as lead
        {"\xC3", false},                // lead announcing two bytes, length 1
        {"A\x80", false},               // ASCII lead with length 2
        {"\xC1\xBF", false},            // overlong two-byte form
        {"\xE0\x9F\xBF", false},        // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", false},    // overlong four-byte form
        {"\xED\xA0\x80", false},        // surrogate
        {"\xED" "A" "\x80", false},     // ASCII where a continuation byte belongs
        {"\xE0" "A" "\x80", false},
        {"\xF4" "A" "\x80\x80", false},
        {"\xF0" "A" "\x80\x80", false},
        {"\xC3\xC3", false},
        {"\xE4\xBD" "A", false},
        {"\xF4\x90\x80\x80", false},    // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xF8\x88\x80\x80\x80", false},  // length 5 is never legal
    };
    for (auto const& c : cases) {
        auto const* p = reinterpret_cast<UTF8 const*>(c.bytes.data());
        EXPECT_EQ(utility::isLegalUTF8(p, static_cast<int>(c.bytes.size())), c.legal)
            << utility::hex2string(c.bytes);
    }
    UTF8 const a = 'A';
    EXPECT_FALSE(utility::isLegalUTF8(&a, 0));
}

TEST(Utf, ValidatorsReportTheFirstBadSequence) {
    const struct {
        std::string text;
        bool valid;
        std::size_t end;   // where the end pointer lands
    } cases[] = {
        {"\xC0\xAF", false, 0},                  // overlong "/"
        {"ab\xC0\xAF", false, 2},
        {"\xF4\x8F\xBF\xBF", true, 4},           // U+10FFFF
        {"\xF4\x90\x80\x80", false, 0},
        {"a\xE4\xBD\xA0" "b\xE4\xBD", false, 5}, // cut at the end
        {"a\0b"s, true, 3},                      // NUL is text here
        {"caf\xC3\xA9", true, 5},
    };
    for (auto const& c : cases) {
        auto buf = std::make_unique<char[]>(c.text.size());  // exact size, no terminator
        std::memcpy(buf.get(), c.text.data(), c.text.size());
        char const* end = nullptr;
        EXPECT_EQ(tr_utf8_validate(buf.get(), static_cast<int>(c.text.size()), &end), c.valid)
            << utility::hex2string(c.text);
        EXPECT_EQ(static_cast<std::size_t>(end - buf.get()), c.end) << utility::hex2string(c.text);
        EXPECT_EQ(tr_utf8_validate(buf.get(), static_cast<int>(c.text.size()), nullptr), c.valid);

        auto const* p = reinterpret_cast<UTF8 const*>(buf.get());
        EXPECT_EQ(isLegalUTF8Sequence(p, p + c.text.size()), c.valid) << utility::hex2string(c.text);
    }

    char const* end = nullptr;
    EXPECT_TRUE(tr_utf8_validate("\xFF", 0, &end));          // nothing to check
    EXPECT_FALSE(tr_utf8_validate(nullptr, 3, &end));
    EXPECT_EQ(end, nullptr);
    char const nul_terminated[] = "ok\xC3\xA9\xFF tail";
    EXPECT_FALSE(tr_utf8_validate(nul_terminated, -1, &end));  // strlen decides the length
    EXPECT_EQ(end, nul_terminated + 4);
    EXPECT_TRUE(tr_utf8_validate(nul_terminated, 4, &end));
    EXPECT_EQ(end, nul_terminated + 4);

    UTF8 const none = 0;
    EXPECT_TRUE(isLegalUTF8Sequence(&none, &none));  // empty range
}

TEST(Utf, StringWrappersAreStrictAndEmptyOnFailure) {
    EXPECT_EQ(utility::UTF8toUTF32("caf\xC3\xA9 \xF0\x9F\x98\x80"), L"caf\u00e9 \U0001F600");
    EXPECT_EQ(utility::UTF8toUTF32("ab\x80"), L"");                 // lone continuation byte
    EXPECT_EQ(utility::UTF8toUTF32("ab\xE4\xBD"), L"");             // cut
    EXPECT_EQ(utility::UTF8toUTF32("a\0b"s), L"a");                 // output ends at NUL
    EXPECT_EQ(utility::UTF8toUTF32(""), L"");

    EXPECT_EQ(utility::UTF32toUTF8(L"\u4f60\U0001F600"), "\xE4\xBD\xA0\xF0\x9F\x98\x80");
    EXPECT_EQ(utility::UTF32toUTF8(std::wstring{L'a', static_cast<wchar_t>(0xD800)}), "");
    EXPECT_EQ(utility::UTF32toUTF8(std::wstring{L'a', static_cast<wchar_t>(0x110000)}), "");
    EXPECT_EQ(utility::UTF32toUTF8(std::wstring{L'a', static_cast<wchar_t>(-5)}), "");

    // UTF-16 travels as one code unit per element.
    std::wstring const units{L'A', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(utility::UTF8toUTF16("A\xF0\x9F\x98\x80"), units);
    EXPECT_EQ(utility::UTF16toUTF8(units), "A\xF0\x9F\x98\x80");
    EXPECT_EQ(utility::UTF32toUTF16(L"A\U0001F600"), units);
    EXPECT_EQ(utility::UTF16toUTF32(units), L"A\U0001F600");
    EXPECT_EQ(utility::UTF16toUTF8(std::wstring{static_cast<wchar_t>(0xDE00)}), "");
    EXPECT_EQ(utility::UTF16toUTF32(std::wstring{L'a', static_cast<wchar_t>(0xD83D)}), L"");
    EXPECT_EQ(utility::UTF32toUTF16(std::wstring{static_cast<wchar_t>(0xDFFF)}), L"");
    // An element wider than 16 bits is not a UTF-16 code unit.
    EXPECT_EQ(utility::UTF16toUTF8(L"A\U0001F600"), "");
    EXPECT_EQ(utility::UTF16toUTF32(L"A\U0001F600"), L"");
    EXPECT_EQ(utility::UTF8toUTF16("\xC3\xA9\xFF"), L"");

    EXPECT_EQ(utility::UNICODEtoUTF8(L"\u00e9"), "\xC3\xA9");
}

TEST(Utf, BufferHelpersHoldTheWorstCaseAndFreeTheBuffer) {
    UTF8* end8 = nullptr;
    UTF8* b8 = utility::alloc_out_buffer(5, end8);
    EXPECT_EQ(end8 - b8, 48);
    EXPECT_TRUE(std::all_of(b8, end8, [](UTF8 b) { return b == 0; }));
    std::memcpy(b8, "hi\0x", 4);
    EXPECT_EQ(utility::return_string_and_release_buffer(b8, utility::conversionOK), "hi");

    UTF16* end16 = nullptr;
    UTF16* b16 = utility::alloc_out_buffer(5, end16);
    EXPECT_EQ(end16 - b16, 24);
    b16[0] = 0xD83D;
    EXPECT_EQ(utility::return_wstring_and_release_buffer(b16, utility::sourceIllegal), L"");

    UTF32* end32 = nullptr;
    UTF32* b32 = utility::alloc_out_buffer(0, end32);
    EXPECT_EQ(end32 - b32, 2);
    b32[0] = 0x1F600;
    EXPECT_EQ(utility::return_wstring_and_release_buffer(b32, utility::conversionOK), L"\U0001F600");
}

namespace {

// Random byte strings made of pieces that exercise every branch of a UTF-8 decoder:
// valid sequences of each length (with range boundaries), cut sequences, overlong
// forms, encoded surrogates, values above U+10FFFF, five- and six-byte forms, stray
// continuation bytes, NUL and arbitrary bytes.
class Utf8Fuzz {
public:
    explicit Utf8Fuzz(unsigned seed) : rng_(seed) {}

    std::string next() {
        std::string s;
        int const pieces = pick(0, 8);
        for (int i = 0; i < pieces; ++i) piece(s);
        return s;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    char cont() { return static_cast<char>(pick(0x80, 0xBF)); }

    static std::string encode(UTF32 c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    }

    UTF32 scalar() {
        static UTF32 const edges[] = {0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF,
                                      0x10000, 0x10FFFF};
        switch (pick(0, 4)) {
        case 0: return edges[pick(0, 8)];
        case 1: return static_cast<UTF32>(pick(0x80, 0x7FF));
        case 2: {
            UTF32 c = static_cast<UTF32>(pick(0x800, 0xFFFF));
            return (c >= 0xD800 && c <= 0xDFFF) ? c + 0x800 : c;
        }
        default: return static_cast<UTF32>(pick(0x10000, 0x10FFFF));
        }
    }

    void piece(std::string& s) {
        // About half of the strings come out valid.
        int const r = pick(0, 99);
        if (r < 50) {
            s += static_cast<char>(pick(0x20, 0x7E));
            return;
        }
        if (r < 84) {
            s += encode(scalar());
            return;
        }
        if (r < 85) {
            s += '\0';
            return;
        }
        switch (pick(5, 13)) {
        case 5: {  // cut sequence
            std::string e = encode(static_cast<UTF32>(pick(0x80, 0x10FFFF)) | 0x800);
            s += e.substr(0, static_cast<std::size_t>(pick(1, static_cast<int>(e.size()) - 1)));
            break;
        }
        case 6: {  // overlong forms
            UTF32 const c = static_cast<UTF32>(pick(0, 0x7FF));
            switch (pick(0, 2)) {
            case 0: s += static_cast<char>(0xC0 | ((c >> 6) & 1)); s += cont(); break;
            case 1: s += '\xE0'; s += static_cast<char>(pick(0x80, 0x9F)); s += cont(); break;
            default: s += '\xF0'; s += static_cast<char>(pick(0x80, 0x8F)); s += cont(); s += cont();
            }
            break;
        }
        case 7:  // encoded surrogate
            s += '\xED';
            s += static_cast<char>(pick(0xA0, 0xBF));
            s += cont();
            break;
        case 8:  // above U+10FFFF
            if (pick(0, 1) == 0) {
                s += '\xF4';
                s += static_cast<char>(pick(0x90, 0xBF));
            } else {
                s += static_cast<char>(pick(0xF5, 0xF7));
                s += cont();
            }
            s += cont();
            s += cont();
            break;
        case 9: {  // five- and six-byte forms
            int const len = pick(5, 6);
            s += static_cast<char>(len == 5 ? pick(0xF8, 0xFB) : pick(0xFC, 0xFF));
            for (int i = 1; i < len; ++i) s += cont();
            break;
        }
        case 10: s += cont(); break;   // stray continuation byte
        case 11: {  // lead, a non-continuation byte where one belongs, continuation bytes
            // Leads whose first continuation byte has a narrowed range come often.
            static int const special[] = {0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4};
            s += static_cast<char>(pick(0, 1) == 0 ? special[pick(0, 6)] : pick(0xC2, 0xF4));
            int const bad_at = pick(0, 2);
            for (int i = 0; i < 3; ++i) {
                if (i == bad_at) {
                    s += static_cast<char>(pick(0, 1) == 0 ? pick(0x20, 0x7E) : pick(0xC0, 0xFF));
                    break;
                }
                s += cont();
            }
            for (int i = pick(0, 2); i > 0; --i) s += cont();
            break;
        }
        default: s += static_cast<char>(pick(0, 255)); break;
        }
    }

    std::mt19937 rng_;
};

// Reads what the oracle wrote for one input: strictly valid or not, where the valid
// prefix ends, and that prefix as UTF-32 and UTF-16.
struct Oracle {
    bool ok;
    std::size_t valid_end;
    std::vector<UTF32> utf32;
    std::vector<UTF32> utf16;
};

std::uint32_t read_u32(std::string const& data, std::size_t& pos) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<UTF8>(data.at(pos + i))) << (8 * i);
    pos += 4;
    return v;
}

char const oracle_script[] = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
i = 0
while i < len(data):
    (n,) = struct.unpack_from('<I', data, i)
    i += 4
    b = data[i:i + n]
    i += n
    try:
        s = b.decode('utf-8')
        ok, pos = 1, n
    except UnicodeDecodeError as e:
        ok, pos = 0, e.start
        s = b[:pos].decode('utf-8')
    u32 = s.encode('utf-32-le')
    u16 = s.encode('utf-16-le')
    out.write(struct.pack('<IIII', ok, pos, len(u32) // 4, len(u16) // 2))
    out.write(u32)
    n16 = len(u16) // 2
    out.write(struct.pack('<%dI' % n16, *struct.unpack('<%dH' % n16, u16)))
)PY";

}  // namespace

TEST(Utf, DecodersAgreeWithPythonsStrictUtf8Codec) {
    char const* const python = "/usr/bin/python3";
    ASSERT_EQ(::access(python, X_OK), 0) << "the differential check needs Debian's python3";

    constexpr int count = 100000;
    Utf8Fuzz gen(20240601u);
    std::vector<std::string> inputs;
    inputs.reserve(count);
    std::string blob;
    for (int i = 0; i < count; ++i) {
        inputs.push_back(gen.next());
        std::uint32_t const n = static_cast<std::uint32_t>(inputs.back().size());
        for (int k = 0; k < 4; ++k) blob += static_cast<char>((n >> (8 * k)) & 0xFF);
        blob += inputs.back();
    }

    support::TempDir dir;
    support::writeFile(dir.file("oracle.py"), oracle_script);
    support::writeFile(dir.file("in.bin"), blob);
    int rc = -1;
    std::string const log = support::runCommand(std::string(python) + " " + dir.file("oracle.py") + " " +
                                                    dir.file("in.bin") + " " + dir.file("out.bin") + " 2>&1",
                                                &rc);
    ASSERT_EQ(rc, 0) << log;
    std::string const answers = support::readFile(dir.file("out.bin"));

    std::size_t pos = 0;
    int mismatches = 0;
    int invalid = 0;
    for (std::string const& in : inputs) {
        Oracle o;
        o.ok = read_u32(answers, pos) != 0;
        o.valid_end = read_u32(answers, pos);
        std::uint32_t const n32 = read_u32(answers, pos);
        std::uint32_t const n16 = read_u32(answers, pos);
        for (std::uint32_t k = 0; k < n32; ++k) o.utf32.push_back(read_u32(answers, pos));
        for (std::uint32_t k = 0; k < n16; ++k) o.utf16.push_back(read_u32(answers, pos));
        invalid += o.ok ? 0 : 1;

        auto const* bytes = reinterpret_cast<UTF8 const*>(in.data());

        // Validators.
        char const* end = nullptr;
        bool const valid = tr_utf8_validate(in.data(), static_cast<int>(in.size()), &end);
        bool ok = valid == o.ok && static_cast<std::size_t>(end - in.data()) == o.valid_end &&
                  isLegalUTF8Sequence(bytes, bytes + in.size()) == o.ok;

        // The converters, both modes: UTF-8 input gives the same in each.
        int expected_result = 0;
        if (!o.ok) {
            int const claimed = utility::trailingBytesForUTF8[bytes[o.valid_end]] + 1;
            expected_result = claimed > static_cast<int>(in.size() - o.valid_end) ? 1 : 3;
        }
        for (ConversionFlags f : {S, L}) {
            Outcome const c32 = convert(Dir::u8to32, units(in), in.size() + 1, f);
            Outcome const c16 = convert(Dir::u8to16, units(in), in.size() + 1, f);
            ok = ok && c32.result == expected_result && c32.consumed == o.valid_end && c32.output == o.utf32 &&
                 c16.result == expected_result && c16.consumed == o.valid_end && c16.output == o.utf16;
        }

        // String-level forms: the strict wrapper is all-or-nothing; the narrow/wide
        // conversion keeps the valid prefix up to the first NUL.
        std::vector<UTF32> prefix = o.utf32;
        prefix.erase(std::find(prefix.begin(), prefix.end(), 0u), prefix.end());
        std::wstring const wide_prefix(prefix.begin(), prefix.end());
        ok = ok && utility::UTF8toUTF32(in) == (o.ok ? wide_prefix : L"") &&
             utility::string2wstring(in) == wide_prefix;
        std::size_t const nul = std::min(in.find('\0'), in.size());
        ok = ok && utility::wstring2string(wide_prefix) == in.substr(0, std::min(nul, o.valid_end));

        if (!ok && ++mismatches <= 10) ADD_FAILURE() << "input " << utility::hex2string(in);
    }
    EXPECT_EQ(pos, answers.size());
    EXPECT_EQ(mismatches, 0);
    // The generator must produce both kinds in quantity to mean anything.
    EXPECT_GT(invalid, count / 4);
    EXPECT_LT(invalid, count * 3 / 4);
}
