// The text conversions of the download service: info-hash text and bytes, narrow text
// ending at its first zero byte, and UTF-8 <-> UTF-32 independent of the locale.
#include "DownloadSerivce/KXStringTrans.hpp"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Forty hex digits of either case pack into twenty bytes, and unpacking writes lower case, so the
// mixed-case text comes back lowered.
TEST(KXStringTrans, InfoHashTextAndBytes) {
    std::string const zeros(40, '0');
    EXPECT_EQ(KXStringTrans::hashID20FromHashID40(zeros), std::string(20, '\0'));
    std::string const mixed = "ABcdef0123456789abcdef0123456789ABCDEF01";
    std::string const bytes = KXStringTrans::hashID20FromHashID40(mixed);
    ASSERT_EQ(bytes.size(), 20u);
    // Where plain char is signed this byte reads as -85, so without the cast it would not equal
    // 0xAB (171).
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xAB);
    EXPECT_EQ(KXStringTrans::hashID40FromHashID20(bytes), "abcdef0123456789abcdef0123456789abcdef01");

    // Lengths 39, 41 and 0 come first; the other three have the right length but end in a
    // non-digit, a minus sign before a digit, or a zero byte.
    for (std::string const& bad : {zeros.substr(1), zeros + "0", std::string(), std::string(39, 'a') + "g",
                                  std::string(38, 'a') + "-1", std::string(39, 'a') + '\0'})
        EXPECT_EQ(KXStringTrans::hashID20FromHashID40(bad), "") << bad;

    // 171 is 10 * 16 + 11, so the high half must come out first as "ab", even where the char
    // holding it is negative.
    std::string first(20, '\0');
    first[0] = static_cast<char>(171);
    EXPECT_EQ(KXStringTrans::hashID40FromHashID20(first).substr(0, 2), "ab");
    EXPECT_EQ(KXStringTrans::hashID40FromHashID20(""), "");
    EXPECT_EQ(KXStringTrans::hashID40FromHashID20(std::string(19, 'x')), "");
}

TEST(KXStringTrans, NarrowTextEndsAtItsFirstZeroByte) {
    // The explicit length 5 keeps the inner zero byte; built from the bare literal, the string
    // would already end at "ab".
    EXPECT_EQ(KXStringTrans::nsstringFromString(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(KXStringTrans::nsstringFromString(""), "");
    // 0xC3 opens a two-byte sequence; the result is nullopt, distinct from the "" that empty input
    // gives.
    EXPECT_EQ(KXStringTrans::nsstringFromString("\xC3"), std::nullopt) << "a cut UTF-8 sequence is no text";
    EXPECT_EQ(KXStringTrans::wstringFromString(std::string("x\0y", 3)), L"x");
    EXPECT_EQ(KXStringTrans::wstringFromCharP(nullptr), L"");
    EXPECT_EQ(KXStringTrans::stringFromWString(std::wstring(L"p\0q", 3)), "p");
    EXPECT_EQ(KXStringTrans::wstringFromWCharT(L"copy"), L"copy");
}

TEST(KXStringTrans, UnicodeRoundTripsUnderTheCLocale) {
    // The conversions never look at the locale: under "C" they still carry every
    // character.
    std::setlocale(LC_ALL, "C");
    // The rows take two, three, four and one UTF-8 bytes per character.
    const std::pair<std::string, std::wstring> cases[] = {
        {"caf\xC3\xA9", L"caf\u00E9"},
        {"\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
        {"\xF0\x9F\x8E\xAC", std::wstring(1, static_cast<wchar_t>(0x1F3AC))},
        {"plain ascii", L"plain ascii"},
    };
    for (auto const& [utf8, utf32] : cases) {
        EXPECT_EQ(KXStringTrans::wstringFromNString(utf8), utf32) << utf8;
        EXPECT_EQ(KXStringTrans::wstringFromCharP(utf8.c_str()), utf32) << utf8;
        EXPECT_EQ(KXStringTrans::stringFromWString(utf32), utf8) << utf8;
        EXPECT_EQ(KXStringTrans::stringFromWCharT(utf32.c_str()), utf8) << utf8;
        EXPECT_EQ(KXStringTrans::nsstringFromWCharT(utf32.c_str()), utf8) << utf8;
        EXPECT_EQ(KXStringTrans::nsstringFromWString(KXStringTrans::wstringFromString(utf8)), utf8) << utf8;
    }
}

}  // namespace
