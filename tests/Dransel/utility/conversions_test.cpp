// Text, number and hex conversions: hex codecs, the decimal scanner of the bencode
// reader, character helpers, bounded C-string copies and locale-free narrow/wide text.
#include "libvelmora/utility/conversions.hpp"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace utility = libvelmora::utility;
namespace bde = libvelmora::utility::bdecode_errors;

using namespace std::string_literals;

namespace {

// A heap buffer of exactly the given bytes (no terminator), so that AddressSanitizer
// reports any read past its end.
std::unique_ptr<char[]> exact(std::string const& s) {
    auto p = std::make_unique<char[]>(s.size() == 0 ? 1 : s.size());
    // Copied by size, so texts with embedded NULs arrive whole.
    std::memcpy(p.get(), s.data(), s.size());
    return p;
}

}  // namespace

TEST(Conversions, HexTextOfBytes) {
    // The s suffix keeps the leading zero byte; as a plain C string this text would be empty. The
    // hex2 and id2 functions write capitals, to_hex small letters.
    std::string const bytes = "\x00\xAB\x7F"s;
    EXPECT_EQ(utility::hex2string(bytes), "00AB7F");
    EXPECT_EQ(utility::id2string(bytes), "00AB7F");
    EXPECT_EQ(utility::hex2wstring(bytes), L"00AB7F");
    EXPECT_EQ(utility::id2wstring(bytes), L"00AB7F");
    EXPECT_EQ(utility::to_hex(bytes), "00ab7f");
    EXPECT_EQ(utility::hex2string(""), "");
    EXPECT_EQ(utility::id2string(std::string(20, '\0')), std::string(40, '0'));

    // The old content shows that the two-argument form replaces its output and does not append to
    // it.
    std::string out = "old";
    EXPECT_TRUE(utility::hex2string("\xFF\x10"s, out));
    EXPECT_EQ(out, "FF10");

    // Three bytes need six digits and a terminator. The buffer is filled with x first, so the
    // string comparison passes only if to_hex writes that terminator itself.
    char buf[7];
    std::memset(buf, 'x', sizeof buf);
    utility::to_hex(bytes.data(), 3, buf);
    EXPECT_STREQ(buf, "00ab7f");
}

// The rows fix the order of work. An odd length is refused before anything changes; then the
// argument is upper-cased as a whole and the output gets half its length in zero bytes; then pairs
// are decoded until a bad digit. So "a1g2" leaves "A1G2" in the argument and A1 00 in the output,
// even though the call fails.
TEST(Conversions, String2HexDecodesAndUpperCasesItsArgument) {
    const struct {
        std::string in;
        bool ok;
        std::string out;          // the output after the call ("old" when untouched)
        std::string arg_after;
    } cases[] = {
        {"0a1B", true, "\x0A\x1B"s, "0A1B"},
        {"", true, "", ""},
        {"abc", false, "old", "abc"},          // odd: untouched, argument too
        {"A1G2", false, "\xA1\x00"s, "A1G2"},   // bad high digit: decoded so far + zeros
        {"a1g2", false, "\xA1\x00"s, "A1G2"},
        {"1G", false, "\x00"s, "1G"},           // bad low digit: the byte stays zero
        {"ffFF00", true, "\xFF\xFF\x00"s, "FFFF00"},
        {"0x", false, "\x00"s, "0X"},
        {"\xC3\xA9", false, "\x00"s, "\xC3\xA9"},  // bytes >= 128 are not upper-cased
    };
    for (auto const& c : cases) {
        // A fresh copy for each call, because string2hex rewrites its argument.
        std::string arg = c.in;
        std::string out = "old";
        EXPECT_EQ(utility::string2hex(arg, out), c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(arg, c.arg_after) << c.in;

        std::string arg2 = c.in;
        // The one-argument form drops a partial result and answers an empty string on failure.
        // Empty input gives the same answer, so a caller cannot tell the two apart by the result.
        EXPECT_EQ(utility::string2hex(arg2), c.ok ? c.out : "") << c.in;
    }
}

// The id functions do not insist on 40 digits: 38 digits give 19 bytes. Odd lengths and non-hex
// digits give an empty string.
TEST(Conversions, IdsFromHexText) {
    std::string const hex38(38, 'a');
    EXPECT_EQ(utility::string2id(hex38), std::string(19, '\xAA'));
    EXPECT_EQ(hex38, std::string(38, 'a'));  // the caller's text is left alone
    EXPECT_EQ(utility::string2id(std::string(39, 'a')), "");
    EXPECT_EQ(utility::string2id("zz"), "");
    EXPECT_EQ(utility::wstring2id(L"00ff"), "\x00\xFF"s);
    EXPECT_EQ(utility::wstring2id(L"00f"), "");
    EXPECT_EQ(utility::wstring2hex(L"Ab"), "\xAB");
    EXPECT_EQ(utility::wstring2hex(L"A\u00e9"), "");  // narrows to 3 bytes: odd
}

// Unlike string2hex, from_hex accepts an odd length and ignores the last digit: "12a" writes 0x12
// and answers true. Success therefore does not prove that the whole text was decoded. Output is
// written in place, so bytes before a bad digit stay changed.
TEST(Conversions, FromHexDigitsOfEitherCase) {
    const struct {
        std::string in;
        bool ok;
        std::string out;  // the 3-byte output buffer after the call, initially "***"
    } cases[] = {
        {"aBcD", true, "\xAB\xCD*"},
        {"00FF10", true, "\x00\xFF\x10"s},
        {"g0", false, "***"},          // bad first digit: the byte is not written
        {"0g", false, "\x00**"s},      // bad second digit: high nibble only
        {"a", true, "***"},            // an odd last digit is never paired
        {"12a", true, "\x12**"},
        {"", true, "***"},
    };
    for (auto const& c : cases) {
        // The input has no terminator, so looking for the partner of an odd last digit would read
        // past the allocation.
        auto in = exact(c.in);
        // The stars mark output bytes that the call did not write.
        char out[3] = {'*', '*', '*'};
        EXPECT_EQ(utility::from_hex(in.get(), static_cast<int>(c.in.size()), out), c.ok) << c.in;
        EXPECT_EQ(std::string(out, 3), c.out) << c.in;
    }
}

// The characters next to each digit range catch off-by-one limits. 0xB0 is '0' with the top bit
// set and must not pass for a digit where char is signed.
TEST(Conversions, HexDigitValues) {
    const struct {
        char c;
        int value;
    } cases[] = {
        {'/', -1}, {'0', 0}, {'9', 9}, {':', -1}, {'@', -1}, {'A', 10}, {'F', 15},
        {'G', -1}, {'`', -1}, {'a', 10}, {'f', 15}, {'g', -1}, {'\0', -1}, {'\xB0', -1},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utility::detail::hex_to_int(c.c), c.value) << int(c.c);
    }
    EXPECT_TRUE(utility::detail::is_hex("09afAF", 6));
    EXPECT_FALSE(utility::detail::is_hex("09afAG", 6));
    // The bad G is the sixth character, so a length of 5 leaves it out of the check.
    EXPECT_TRUE(utility::detail::is_hex("09afAG", 5));
    EXPECT_TRUE(utility::detail::is_hex("", 0));
}

// Digits are added to the value passed in, as value * 10 + digit: seed 4 with "2:" gives 42. The
// returned position is the delimiter, or the character where scanning failed. Overflow can strike
// in either half of the step. For 9223372036854775808 the multiplication still fits and adding the
// 8 at offset 18 does not; for 92233720368547758070 the first 19 digits equal INT64_MAX, so the
// multiplication fails at offset 19.
TEST(Conversions, ParseIntScansDigitsUpToTheDelimiter) {
    const struct {
        std::string text;
        char delimiter;
        std::int64_t seed;
        bde::error_code_enum error;
        std::size_t stop;        // offset of the returned position
        std::int64_t value;      // checked when there is no error
    } cases[] = {
        {"123:", ':', 0, bde::no_error, 3, 123},
        {"2:", ':', 4, bde::no_error, 1, 42},              // seeded with the first digit
        {"42e", 'e', 0, bde::no_error, 2, 42},
        {":", ':', 0, bde::no_error, 0, 0},
        {"9223372036854775807:", ':', 0, bde::no_error, 19, INT64_MAX},
        {"12a:", ':', 0, bde::expected_digit, 2, 0},
        {"-1:", ':', 0, bde::expected_digit, 0, 0},        // no sign
        {"9223372036854775808:", ':', 0, bde::integer_overflow, 18, 0},
        {"9223372036854775810:", ':', 0, bde::integer_overflow, 18, 0},
        {"92233720368547758070:", ':', 0, bde::integer_overflow, 19, 0},
        {"99999999999999999999:", ':', 0, bde::integer_overflow, 18, 0},
        {"12", ':', 0, bde::expected_colon, 2, 0},         // end before any delimiter
        {"12", 'e', 0, bde::expected_colon, 2, 0},
        {"", ':', 0, bde::expected_colon, 0, 0},
    };
    for (auto const& c : cases) {
        auto text = exact(c.text);  // no byte past the end may be read
        // The seed goes in through the same variable that receives the result, so callers without
        // a first digit must set it to 0.
        std::int64_t value = c.seed;
        bde::error_code_enum ec = bde::no_error;
        char const* stop = utility::parse_int(text.get(), text.get() + c.text.size(), c.delimiter,
                                              value, ec);
        EXPECT_EQ(ec, c.error) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(stop - text.get()), c.stop) << c.text;
        // After an error the value is not compared; the table makes no promise about it.
        if (c.error == bde::no_error) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// parse_int leaves an earlier error in place even when it succeeds, so a caller must start with
// no_error to be able to trust the code afterwards.
TEST(Conversions, ParseIntNeverClearsTheErrorCode) {
    char const text[] = "7:";
    std::int64_t value = 0;
    bde::error_code_enum ec = bde::integer_overflow;
    utility::parse_int(text, text + 2, ':', value, ec);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(ec, bde::integer_overflow);
}

TEST(Conversions, NumericIsAsciiDigitsOnly) {
    // Covers all 256 byte values. From 128 on they are negative where char is signed, which a
    // range check or table lookup has to survive.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(utility::numeric(static_cast<char>(b)), b >= '0' && b <= '9') << b;
        EXPECT_EQ(utility::is_digit(static_cast<char>(b)), b >= '0' && b <= '9') << b;
    }
}

// The signed readers skip leading blanks, take a sign, stop at the first character that does not
// fit, and answer 0 when there is no number. The unsigned ones throw on text without a number, so
// their callers have to handle an exception.
TEST(Conversions, NumbersFromText) {
    EXPECT_EQ(utility::string2int("  -42abc"), -42);
    EXPECT_EQ(utility::string2int("abc"), 0);
    EXPECT_EQ(utility::string2int("+7"), 7);
    EXPECT_EQ(utility::string2int64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(utility::string2int64("\t-12 3"), -12);
    // Past the 64-bit range (a length header from a peer, say): saturated, not wrapped.
    EXPECT_EQ(utility::string2int64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(utility::string2int64("-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(utility::wstring2int(L" 17x"), 17);
    // The comma is taken as a thousands separator and skipped, so the result is 1234 and not 1.
    EXPECT_EQ(utility::string2uint("1,234"), 1234u);
    EXPECT_EQ(utility::string2uint("4294967295"), 4294967295u);
    EXPECT_EQ(utility::string2uint64("18446744073709551615"), UINT64_MAX);
    EXPECT_THROW(utility::string2uint("abc"), Poco::SyntaxException);
    EXPECT_THROW(utility::string2uint64(""), Poco::SyntaxException);

    // Only the exact lower-case word counts as true. Blanks are not trimmed, and anything else is
    // false without an error.
    const struct {
        char const* text;
        bool value;
    } bools[] = {{"true", true}, {"True", false}, {"TRUE", false}, {"1", false},
                 {"yes", false}, {"true ", false}, {"", false}};
    for (auto const& b : bools) EXPECT_EQ(utility::string2bool(b.text), b.value) << b.text;
}

TEST(Conversions, TextFromNumbers) {
    // INT_MIN has no positive counterpart in an int, so a conversion that first negates the number
    // would overflow here.
    EXPECT_EQ(utility::int2string(INT_MIN), "-2147483648");
    EXPECT_EQ(utility::int2string(0), "0");
    EXPECT_EQ(utility::int2wstring(-7), L"-7");
    EXPECT_EQ(utility::longlong2string(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(utility::longlong2wstring(LLONG_MAX), L"9223372036854775807");
    EXPECT_EQ(utility::int642string(-5), "-5");
    EXPECT_EQ(utility::int642string(1234567), "1234567");
}

// The rows sit on both sides of each letter range. 0xC9 and 0xDA are 'I' and 'Z' with the top bit
// set: folding them would damage the bytes of multi-byte UTF-8 characters.
TEST(Conversions, ToLowerChangesOnlyAsciiCapitals) {
    const struct {
        unsigned char in, out;
    } cases[] = {
        {'@', '@'}, {'A', 'a'}, {'M', 'm'}, {'Z', 'z'}, {'[', '['}, {'`', '`'}, {'a', 'a'},
        {'z', 'z'}, {'{', '{'}, {0x00, 0x00}, {0x7F, 0x7F}, {0x80, 0x80}, {0xC0, 0xC0},
        {0xC9, 0xC9}, {0xDA, 0xDA}, {0xFF, 0xFF},
    };
    for (auto const& c : cases) {
        // The result goes back to unsigned char before comparing; a signed char of 0x80 or more
        // would compare as a negative number.
        EXPECT_EQ(static_cast<unsigned char>(utility::to_lower(static_cast<char>(c.in))), c.out)
            << int(c.in);
    }
}

// 0x85 and 0xA0 are blanks in Latin-1, but here they can be part of a UTF-8 character and must not
// count as space.
TEST(Conversions, IsSpaceIncludesNul) {
    const struct {
        char c;
        bool space;
    } cases[] = {
        {' ', true}, {'\t', true}, {'\n', true}, {'\r', true}, {'\f', true}, {'\v', true},
        {'\0', true}, {'x', false}, {'\x1F', false}, {'\xA0', false}, {'\x85', false},
    };
    for (auto const& c : cases) EXPECT_EQ(utility::is_space(c.c), c.space) << int(c.c);
}

// strnicmp answers the difference of the first two folded bytes that differ: 'c' - 'd' is -1. The
// end of a string counts as 0, so "ab" against "abc" gives 0 - 'c'.
TEST(Conversions, CaseInsensitiveComparisons) {
    const struct {
        char const* a;
        char const* b;
        std::size_t n;
        int result;
    } cases[] = {
        {"abc", "ABD", 2, 0},
        {"abc", "ABD", 3, -1},
        {"abc", "xyz", 0, 0},
        {"Hello", "hELLO", 5, 0},
        {"Hello", "hELLO", 100, 0},       // both end together
        {"ab", "abc", 3, -'c'},           // the shorter one ends first
        {"abc", "ab", 3, 'c'},
        {"[", "{", 1, '[' - '{'},         // not letters: no folding
        {"\xC0", "\xE0", 1, 0xC0 - 0xE0}, // bytes >= 128 unfolded, compared unsigned
        {"\xFF", "a", 1, 0xFF - 'a'},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utility::strnicmp(c.a, c.b, c.n), c.result) << c.a << " / " << c.b << " / " << c.n;
    }

    // Equality needs equal lengths as well; a common beginning is not enough in either direction.
    EXPECT_TRUE(utility::string_equal_no_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(utility::string_equal_no_case("", ""));
    EXPECT_FALSE(utility::string_equal_no_case("abc", "abcd"));
    EXPECT_FALSE(utility::string_equal_no_case("abcd", "abc"));
    EXPECT_FALSE(utility::string_equal_no_case("\xC9", "\xE9"));

    // The prefix comes first and the text second. Swapping them changes the answer, as "closed"
    // against "close" shows, and an empty prefix matches any text.
    EXPECT_TRUE(utility::string_begins_no_case("close", "Close, keep-alive"));
    EXPECT_TRUE(utility::string_begins_no_case("", "x"));
    EXPECT_TRUE(utility::string_begins_no_case("", ""));
    EXPECT_FALSE(utility::string_begins_no_case("closed", "close"));
    EXPECT_FALSE(utility::string_begins_no_case("keep", "close"));

    EXPECT_EQ(utility::kx_wcsicmp(L"Hello", L"hELLO"), 0);
    // Without folding, L'a' (97) would sort after L'B' (66), so the sign shows that case is
    // ignored. The size of the result is not relied on.
    EXPECT_LT(utility::kx_wcsicmp(L"a", L"B"), 0);
    EXPECT_GT(utility::kx_wcsicmp(L"abc", L"AB"), 0);
}

TEST(Conversions, StrnstrSearchesOnlyTheFirstNBytes) {
    std::string const hay = "hello world";
    auto buf = exact(hay);  // not NUL-terminated
    char const* s = buf.get();
    // The whole match must lie inside the first n bytes: "world" starts at 6 and needs 6 + 5 = 11,
    // so a limit of 10 finds nothing.
    EXPECT_EQ(utility::strnstr(s, "world", 11), s + 6);
    EXPECT_EQ(utility::strnstr(s, "world", 10), nullptr);
    EXPECT_EQ(utility::strnstr(s, "d", 11), s + 10);
    EXPECT_EQ(utility::strnstr(s, "o", 11), s + 4);
    // An empty needle matches at the start, even when there are no bytes to search.
    EXPECT_EQ(utility::strnstr(s, "", 0), s);
    EXPECT_EQ(utility::strnstr(s, "hello world!", 11), nullptr);
    EXPECT_EQ(utility::strnstr(s, "h", 0), nullptr);
    char const with_nul[] = "ab\0cd";
    EXPECT_EQ(utility::strnstr(with_nul, "cd", 5), nullptr);  // the search ends at NUL
}

TEST(Conversions, WcstokSplitsInPlace) {
    // A writable array, because wcstok puts terminators into the text itself. The first call
    // passes the text; later ones pass null and go on from state.
    wchar_t text[] = L"a,b,,c";
    wchar_t* state = nullptr;
    std::vector<std::wstring> tokens;
    for (wchar_t* t = utility::wcstok(text, L",", &state); t != nullptr;
         t = utility::wcstok(nullptr, L",", &state)) {
        // Tokens point into text, so they are copied out. The run ",," counts as one separator,
        // which is why no empty token appears between b and c.
        tokens.emplace_back(t);
    }
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

// The capacity counts characters including the terminator, so at most capacity - 1 are copied: 3
// leaves room for "ab". A cut is not reported here, so a caller that cares must compare lengths
// itself.
TEST(Conversions, BoundedCopiesAlwaysTerminate) {
    const struct {
        std::size_t capacity;
        std::string src;
        std::string expected;
    } cases[] = {
        {1, "abc", ""},
        {3, "abc", "ab"},   // too long: cut
        {4, "abc", "abc"},  // exact fit with the terminator
        {8, "abc", "abc"},
        {5, "", ""},
    };
    for (auto const& c : cases) {
        auto dest = std::make_unique<char[]>(c.capacity);  // exact size for ASan
        utility::kx_strcpy(dest.get(), c.capacity, c.src.c_str());
        EXPECT_STREQ(dest.get(), c.expected.c_str()) << c.capacity;

        // Widening character by character is enough here because the sample texts are plain ASCII.
        std::wstring const wsrc(c.src.begin(), c.src.end());
        std::wstring const wexpected(c.expected.begin(), c.expected.end());
        auto wdest = std::make_unique<wchar_t[]>(c.capacity);
        utility::kx_wcscpy(wdest.get(), c.capacity, wsrc.c_str());
        EXPECT_EQ(std::wstring(wdest.get()), wexpected) << c.capacity;

        auto wdest2 = std::make_unique<wchar_t[]>(c.capacity);
        utility::wstring_copy_to_wchar_t(wdest2.get(), c.capacity, wsrc);
        EXPECT_EQ(std::wstring(wdest2.get()), wexpected) << c.capacity;
    }

    // Capacity 0 writes nothing.
    char sentinel = '#';
    utility::kx_strcpy(&sentinel, 0, "abc");
    EXPECT_EQ(sentinel, '#');
    wchar_t wsentinel = L'#';
    utility::kx_wcscpy(&wsentinel, 0, L"abc");
    utility::wstring_copy_to_wchar_t(&wsentinel, 0, L"abc");
    EXPECT_EQ(wsentinel, L'#');

    // wstring_copy_to_wchar_t copies the whole string, embedded NULs included.
    wchar_t out[6];
    // The filler makes the check meaningful: the fourth character can be NUL only if the copy
    // wrote its terminator there.
    std::wmemset(out, L'#', 6);
    utility::wstring_copy_to_wchar_t(out, 6, std::wstring(L"a\0b", 3));
    EXPECT_EQ(std::wstring(out, 4), std::wstring(L"a\0b\0", 4));
}

// Slashes that are already doubled are doubled again: "//" becomes "////". Applying the function
// twice therefore gives a different text than applying it once.
TEST(Conversions, AddSlashDoublesEverySlash) {
    const struct {
        std::string in, out;
    } cases[] = {{"/", "//"}, {"", ""}, {"a/b/", "a//b//"}, {"//", "////"}, {"ab", "ab"}};
    for (auto const& c : cases) {
        EXPECT_EQ(utility::add_slash(c.in), c.out);
        EXPECT_EQ(utility::wadd_slash(std::wstring(c.in.begin(), c.in.end())),
                  std::wstring(c.out.begin(), c.out.end()));
    }
    EXPECT_EQ(utility::wadd_slash(L"/\u4f60/"), L"//\u4f60//");
}

TEST(Conversions, NarrowWideRoundTripWithoutTouchingTheLocale) {
    // The "C" locale is a precondition: the C library's own multibyte functions depend on the
    // locale, so correct results here show that the conversions decode UTF-8 without it.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    // The row starting with C2 80 walks the limits between sequence lengths: U+0080 and U+07FF are
    // the first and last two-byte characters, U+0800 and U+FFFF the first and last three-byte
    // ones. U+1F600 fits in one wide character, so the table expects a 32-bit wchar_t.
    const struct {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"plain.txt", L"plain.txt"},
        {"caf\xC3\xA9", L"caf\u00e9"},                        // e acute
        {"\xE4\xBD\xA0\xE5\xA5\xBD.mkv", L"\u4f60\u597d.mkv"},  // CJK
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},                  // emoji, four bytes
        {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", L"\u0080\u07FF\u0800\uFFFF"},
        {"", L""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utility::string2wstring(c.narrow), c.wide) << c.narrow;
        EXPECT_EQ(utility::wstring2string(c.wide), c.narrow) << c.narrow;
        // The differently named functions must agree with the pair above, since callers may use
        // either.
        EXPECT_EQ(utility::UTF8toWSTRING(c.narrow), c.wide);
        EXPECT_EQ(utility::x2wstring(c.narrow), c.wide);
        EXPECT_EQ(utility::WSTRINGtoUTF8(c.wide), c.narrow);
    }
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

// Bad input is neither replaced nor reported: the result is the text before the first bad
// sequence, so a caller sees the damage only as a shorter string. C0 AF would decode to '/', ED A0
// 80 to the surrogate U+D800 and F4 90 80 80 to 0x110000, one past the last code point.
TEST(Conversions, NarrowWideCutAtTheFirstBadSequenceOrNul) {
    const struct {
        std::string narrow;
        std::wstring wide;
    } narrow_cases[] = {
        {"ab\xC3(cd", L"ab"},                     // bad continuation byte
        {"ab\xE4\xBD", L"ab"},                    // cut by the end
        {"a\x80" "b", L"a"},                      // lone continuation byte
        {"a\xC0\xAF", L"a"},                      // overlong "/"
        {"a\xED\xA0\x80" "b", L"a"},              // encoded surrogate
        {"a\xF4\x90\x80\x80", L"a"},              // above U+10FFFF
        {"a\xF8\x88\x80\x80\x80", L"a"},          // five-byte form
        {"a\0b"s, L"a"},                          // embedded NUL
        {"\0\xFF"s, L""},
    };
    for (auto const& c : narrow_cases) EXPECT_EQ(utility::string2wstring(c.narrow), c.wide);

    // The same rule in the other direction: surrogates and values above 0x10FFFF have no valid
    // UTF-8 form, so they end the output. The -1 row covers a value that is negative where wchar_t
    // is signed.
    const struct {
        std::wstring wide;
        std::string narrow;
    } wide_cases[] = {
        {std::wstring(L"x\0y", 3), "x"},
        {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "a"},
        {std::wstring{L'a', static_cast<wchar_t>(0xDFFF)}, "a"},
        {std::wstring{L'a', static_cast<wchar_t>(0x110000)}, "a"},
        {std::wstring{L'a', static_cast<wchar_t>(-1)}, "a"},
    };
    for (auto const& c : wide_cases) EXPECT_EQ(utility::wstring2string(c.wide), c.narrow);

    // Wide input is passed through unchanged, so here the embedded NUL survives, unlike in the
    // narrow overload.
    EXPECT_EQ(utility::x2wstring(std::wstring(L"a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Conversions, NarrowWideIsSafeFromManyThreads) {
    // The conversions keep no shared state: threads converting different scripts at
    // once each get their own exact result.
    std::vector<std::pair<std::string, std::wstring>> const texts = {
        {"caf\xC3\xA9", L"caf\u00e9"},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", L"\u4f60\u597d"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"ascii", L"ascii"},
    };
    // One counter per thread, each a separate int, so the threads write without a lock and without
    // a race. They are read only after the join.
    std::vector<int> failures(texts.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (utility::string2wstring(texts[t].first) != texts[t].second) ++failures[t];
                if (utility::wstring2string(texts[t].second) != texts[t].first) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < texts.size(); ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}
