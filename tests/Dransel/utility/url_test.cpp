// Percent-encoding of URL components and the GB2312-named helpers.
#include "libvelmora/utility/url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace utility = libvelmora::utility;

using namespace std::string_literals;

TEST(Url, EncodeKeepsUnreservedCharactersOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b&c/~", "a+b%26c%2F~"},
        {"\xE4", "%E4"},
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"\0"s, "%00"},
        {"+%", "%2B%25"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {"?q=1&r=\xE4\xBD\xA0", "%3Fq%3D1%26r%3D%E4%BD%A0"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utility::url_encode(c.in), c.out) << c.in;
        EXPECT_EQ(utility::url_encoded_size(c.in), c.out.size()) << c.in;
        std::string appended = "resp=";
        utility::url_encode_append(appended, c.in);
        EXPECT_EQ(appended, "resp=" + c.out) << c.in;
    }
}

TEST(Url, DecodePassesMalformedEscapesThrough) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"%41%4a+x", "AJ x"},
        {"%4", "%4"},            // too near the end
        {"%G1", "%G1"},          // not hex
        {"%4G", "%4G"},
        {"abc%", "abc%"},        // final "%"
        {"%", "%"},
        {"%%41", "%A"},          // the first "%" stays, the rest is read normally
        {"%00", "\0"s},
        {"%e4%BD%a0", "\xE4\xBD\xA0"},
        {"a+b++", "a b  "},
        {"", ""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utility::url_decode(c.in), c.out) << c.in;
        // Decoding past a key into the front of the same buffer reads the value alone:
        // an escape never reaches back into the key.
        std::string keyed = "resp%4=" + c.in;
        utility::url_decode_in_place(keyed, 7);
        EXPECT_EQ(keyed, c.out) << c.in;
    }
    for (std::size_t const from : {std::size_t{3}, std::size_t{4}, std::size_t{100}}) {
        std::string past = "%41";
        utility::url_decode_in_place(past, from);
        EXPECT_EQ(past, "") << from;
    }
}

TEST(Url, DecodeUndoesEncodeOnRandomBytes) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    for (int i = 0; i < 5000; ++i) {
        std::string s(static_cast<std::size_t>(length(rng)), '\0');
        for (char& c : s) c = static_cast<char>(byte(rng));
        std::string const encoded = utility::url_encode(s);
        ASSERT_EQ(utility::url_decode(encoded), s) << encoded;
        ASSERT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-_.~+%"),
                  std::string::npos)
            << encoded;
    }
}

TEST(Url, SimpleDecoderStaysInsideItsInput) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"%41+b", "A b"},
        {"%e4%BD%a0", "\xE4\xBD\xA0"},
        {"ab%", "ab%"},          // "%" without two characters after it: itself
        {"%4", "%4"},
        {"x%41%", "xA%"},
        {"%", "%"},
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(utility::UrlGB2312Decode(c.in), c.out) << c.in;
}

TEST(Url, DecodeToNarrowTextStopsAtNulAndRejectsBadUtf8) {
    EXPECT_EQ(utility::url_decode2string("%E4%BD%A0%E5%A5%BD+x"), "\xE4\xBD\xA0\xE5\xA5\xBD x");
    EXPECT_EQ(utility::url_decode2string("a%00b"), "a");
    EXPECT_EQ(utility::url_decode2string("a%FFb"), "");
    // UTF-16 units pass through the narrow/wide conversion one element each: text
    // beyond the Basic Multilingual Plane ends the result.
    EXPECT_EQ(utility::url_decode2string("ok%F0%9F%98%80"), "ok");

    std::string out = "old";
    utility::UTF_8ToGB2312(out, "caf\xC3\xA9", 5);
    EXPECT_EQ(out, "caf\xC3\xA9");
    utility::UTF_8ToGB2312(out, "caf\xC3\xA9", 4);  // cut sequence: strict failure
    EXPECT_EQ(out, "");
}

TEST(Url, UnicodeToUtf8AlwaysWritesThreeBytes) {
    const struct {
        wchar_t c;
        std::string bytes;
    } cases[] = {
        {L'A', "\xE0\x81\x81"},
        {L'\u4f60', "\xE4\xBD\xA0"},
        {L'\uFFFF', "\xEF\xBF\xBF"},
        {static_cast<wchar_t>(0x1F600), "\xEF\x98\x80"},  // only the low 16 bits count
        {L'\0', "\xE0\x80\x80"},
    };
    for (auto const& c : cases) {
        char out[3] = {};
        utility::UnicodeToUTF_8(out, c.c);
        EXPECT_EQ(std::string(out, 3), c.bytes) << static_cast<long>(c.c);
    }
}

TEST(Url, HexDigitHelpers) {
    const struct {
        char c;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {' ', -1}, {'\xC1', -1}};
    for (auto const& c : cases) EXPECT_EQ(utility::CharToInt(c.c), c.value) << c.c;
    EXPECT_EQ(utility::StrToBin("4a"), '\x4A');
    EXPECT_EQ(utility::StrToBin("FF"), '\xFF');
    EXPECT_EQ(utility::StrToBin("00"), '\0');
}
