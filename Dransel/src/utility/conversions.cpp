// Text, number and hexadecimal conversions, and the character and C-string helpers.
#include "libvelmora/utility/conversions.hpp"

#include "libvelmora/utility/utf.hpp"
#include "utf8_sequence.hpp"

#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace libvelmora::utility {

namespace {

char const upper_digits[] = "0123456789ABCDEF";
char const lower_digits[] = "0123456789abcdef";

// Hex text of the bytes with the given digit table, high nibble first.
std::string hex_text(std::string const& bytes, char const* digits) {
    // Sized up front, two digits per byte, so the loop can write by index.
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The unsigned cast matters: a negative char would index outside the digit table. Byte
        // 0xAF gives index 10 for the high nibble and 15 for the low one.
        auto const b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

// Widens ASCII text element by element.
std::wstring widen_ascii(std::string const& s) { return std::wstring(s.begin(), s.end()); }

// Works on ASCII letters alone and does not depend on the locale.
char to_upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Value of an upper-case hex digit ("0"-"9", "A"-"F"), -1 for anything else.
int upper_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- Numbers from text ---------------------------------------------------------

int string2int(std::string const& s) { return std::atoi(s.c_str()); }

// strtoll rather than atoll: the same reading, with the out-of-range case defined
// (saturated at the 64-bit limits) for texts that come from outside.
std::int64_t string2int64(std::string const& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// Reads a leading number and ignores what follows, so "12ab" gives 12. Text without leading digits
// gives 0.
int wstring2int(std::wstring const& s) { return std::atoi(wstring2string(s).c_str()); }

// Commas count as thousands separators, so "1,234" reads as 1234. Unlike string2int, text that is
// not a number throws a Poco exception.
std::uint32_t string2uint(std::string const& s) { return Poco::NumberParser::parseUnsigned(s, ','); }

std::uint64_t string2uint64(std::string const& s) {
    // Same rules as string2uint, including the exception.
    return Poco::NumberParser::parseUnsigned64(s, ',');
}

// Exact match: "True" and "1" are false.
bool string2bool(std::string const& s) { return s == "true"; }

// Digits are added onto the incoming `val`, so the caller sets it to 0 first. On success the
// result points at the delimiter, not past it, and `ec` is left as it was. For "12:" `val` goes 1,
// then 12.
char const* parse_int(char const* start, char const* end, char delimiter, std::int64_t& val,
                      bdecode_errors::error_code_enum& ec) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    while (start < end && *start != delimiter) {
        if (!numeric(*start)) {
            ec = bdecode_errors::expected_digit;
            return start;
        }
        // Tested before multiplying, so the product cannot overflow. The limit is
        // 9223372036854775807, so 922337203685477580 may still take one more digit.
        if (val > max / 10) {
            ec = bdecode_errors::integer_overflow;
            return start;
        }
        val *= 10;
        int const digit = *start - '0';
        // For that largest prefix the product ends in 0: a digit of 7 just reaches the limit, and
        // 8 is refused.
        if (val > max - digit) {
            ec = bdecode_errors::integer_overflow;
            return start;
        }
        val += digit;
        ++start;
    }
    // Running out of input before the delimiter is an error, even when all the digits were good.
    if (start == end || *start != delimiter) ec = bdecode_errors::expected_colon;
    return start;
}

// ---- Text from numbers ---------------------------------------------------------

std::string int2string(int v) {
    char buf[16];
    // The longest value, "-2147483648", takes 11 characters and the NUL, so it fits.
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

std::wstring int2wstring(int v) { return string2wstring(int2string(v)); }

std::string longlong2string(long long v) {
    char buf[32];
    // A 64-bit value needs at most 20 characters with its sign, plus the NUL.
    std::snprintf(buf, sizeof buf, "%lld", v);
    return buf;
}

std::wstring longlong2wstring(long long v) { return string2wstring(longlong2string(v)); }

std::string int642string(std::int64_t v) { return Poco::NumberFormatter::format(static_cast<Poco::Int64>(v)); }

// ---- Narrow (UTF-8) and wide (UTF-32) text ---------------------------------------

std::string wstring2string(std::wstring const& s) {
    // The text ends at the first NUL. Without one, find returns npos, the largest size, and min
    // picks the full length.
    std::size_t const n = std::min(s.find(L'\0'), s.size());
    // Four bytes is the longest UTF-8 sequence, so the buffer cannot overflow; the surplus is cut
    // off at the end.
    std::string out(n * 4, '\0');
    auto* const base = reinterpret_cast<UTF8*>(out.data());
    UTF8* dst = base;
    for (std::size_t i = 0; i < n; ++i) {
        auto const c = static_cast<UTF32>(s[i]);
        if (c < 0x80) {
            *dst++ = static_cast<UTF8>(c);
            continue;
        }
        // Not a Unicode scalar value (negative elements land above U+10FFFF):
        // the text ends here.
        if (c > utf8::max_legal || utf8::is_surrogate(c)) break;
        int const length = utf8::encoded_length(c);
        // The length is worked out first because the encoder needs it and `dst` advances by the
        // same amount.
        utf8::encode(c, length, dst);
        dst += length;
    }
    out.resize(static_cast<std::size_t>(dst - base));
    return out;
}

std::wstring string2wstring(std::string const& s) {
    auto const* src = reinterpret_cast<UTF8 const*>(s.data());
    // As in wstring2string, an embedded NUL ends the text.
    auto const* nul = static_cast<UTF8 const*>(std::memchr(src, 0, s.size()));
    UTF8 const* const end = nul != nullptr ? nul : src + s.size();
    // Each character takes at least one byte, so the byte count is an upper bound. The two bytes
    // C3 A9 become one element, and resize drops the spare one.
    std::wstring out(static_cast<std::size_t>(end - src), L'\0');
    std::size_t k = 0;
    while (src < end) {
        UTF8 const b = *src;
        if (b < 0x80) {
            out[k++] = static_cast<wchar_t>(b);
            ++src;
            continue;
        }
        // The first ill-formed or cut sequence ends the text.
        int const length = utf8::sequence_length(b);
        // The length test must come first, as it keeps the legality check from reading past the
        // end of a cut sequence.
        if (length > end - src || !isLegalUTF8(src, length)) break;
        out[k++] = static_cast<wchar_t>(utf8::decode(src, length));
        src += length;
    }
    out.resize(k);
    return out;
}

std::string WSTRINGtoUTF8(std::wstring const& s) { return wstring2string(s); }
std::wstring UTF8toWSTRING(std::string const& s) { return string2wstring(s); }
std::wstring x2wstring(std::string const& s) { return string2wstring(s); }
std::wstring x2wstring(std::wstring const& s) { return s; }

// ---- Hexadecimal ---------------------------------------------------------------

bool hex2string(std::string const& bytes, std::string& out) {
    out = hex_text(bytes, upper_digits);
    return true;
}

std::string hex2string(std::string const& bytes) { return hex_text(bytes, upper_digits); }
// Element-wise widening is enough here, since hex digits are plain ASCII.
std::wstring hex2wstring(std::string const& bytes) { return widen_ascii(hex2string(bytes)); }
std::string id2string(std::string const& bytes) { return hex2string(bytes); }
std::wstring id2wstring(std::string const& bytes) { return hex2wstring(bytes); }

// Upper-cases the caller's `hex` in place. An odd length is refused before either string is
// touched.
bool string2hex(std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    for (char& c : hex) c = to_upper_ascii(c);
    std::string bytes(hex.size() / 2, '\0');
    bool ok = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int const high = upper_hex_value(hex[2 * i]);
        // A bad high digit also makes `low` negative, so the single test below covers both.
        int const low = high < 0 ? -1 : upper_hex_value(hex[2 * i + 1]);
        if (low < 0) {
            ok = false;
            break;
        }
        // "4F" gives 4 * 16 + 15 = 79, the byte 0x4F.
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    // `out` is replaced even after a bad digit: "41zz" returns false with the bytes 0x41 and 0x00.
    // Working in a separate buffer also lets both arguments be the same string.
    out = std::move(bytes);
    return ok;
}

std::string string2hex(std::string& hex) {
    std::string out;
    // Drops the partial bytes of a failed conversion. An empty result therefore means either bad
    // input or empty input.
    if (!string2hex(hex, out)) return {};
    return out;
}

std::string wstring2hex(std::wstring const& hex) {
    std::string narrow = wstring2string(hex);
    return string2hex(narrow);
}

std::string string2id(std::string const& hex) {
    if (hex.size() % 2 != 0) return {};
    // string2hex changes the case of its argument, so a copy protects the caller's text.
    std::string copy = hex;
    return string2hex(copy);
}

std::string wstring2id(std::wstring const& hex) {
    // Checks the wide length itself, because the narrow text may be shorter when conversion stops
    // at a NUL or an invalid character.
    if (hex.size() % 2 != 0) return {};
    return wstring2hex(hex);
}

// Lower-case digits, unlike hex2string.
std::string to_hex(std::string const& s) { return hex_text(s, lower_digits); }

// `out` needs room for 2 * `len` + 1 characters, including the NUL. A `len` of 0 writes the NUL
// alone.
void to_hex(char const* in, int len, char* out) {
    for (int i = 0; i < len; ++i) {
        auto const b = static_cast<unsigned char>(in[i]);
        *out++ = lower_digits[b >> 4];
        *out++ = lower_digits[b & 0x0F];
    }
    *out = '\0';
}

// Writes one byte per digit pair and no terminator. The last digit of an odd length is ignored. On
// failure the bytes decoded so far stay in `out`.
bool from_hex(char const* in, int len, char* out) {
    for (int i = 0; i + 1 < len; i += 2, ++out) {
        int const high = detail::hex_to_int(in[i]);
        if (high < 0) return false;
        *out = static_cast<char>(high << 4);
        int const low = detail::hex_to_int(in[i + 1]);
        if (low < 0) return false;
        *out = static_cast<char>(*out | low);
    }
    return true;
}

namespace detail {

// Takes both cases, so from_hex need not change its input as string2hex does.
int hex_to_int(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// True for a length of 0, and says nothing about the length being even.
bool is_hex(char const* in, int len) {
    for (int i = 0; i < len; ++i) {
        if (hex_to_int(in[i]) < 0) return false;
    }
    return true;
}

}  // namespace detail

// ---- Characters and C strings ----------------------------------------------------

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) {
    // strchr finds the terminator too, so NUL counts as white space.
    static char const ws[] = " \t\n\r\f\v";
    // Because of the NUL rule, the XML tokenizer also ends names at a NUL byte.
    return std::strchr(ws, c) != nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool string_equal_no_case(char const* s1, char const* s2) {
    while (to_lower(*s1) == to_lower(*s2)) {
        // Equal characters that are both NUL mean that both strings ended together. If only one
        // ends, the loop condition fails first.
        if (*s1 == '\0') return true;
        ++s1;
        ++s2;
    }
    return false;
}

bool string_begins_no_case(char const* prefix, char const* str) {
    for (; *prefix != '\0'; ++prefix, ++str) {
        // A shorter str meets its NUL here, which differs from any prefix character.
        if (to_lower(*prefix) != to_lower(*str)) return false;
    }
    return true;
}

// Returns a negative, zero or positive value like strncmp, comparing at most `n` characters with
// ASCII case folding.
int strnicmp(char const* s1, char const* s2, std::size_t n) {
    if (n == 0) return 0;
    unsigned char c1 = 0;
    unsigned char c2 = 0;
    do {
        c1 = static_cast<unsigned char>(*s1++);
        c2 = static_cast<unsigned char>(*s2++);
        if (c1 == 0 || c2 == 0) break;
        // In a do-while loop, continue jumps to the condition, so `n` is still counted down.
        if (c1 == c2) continue;
        c1 = static_cast<unsigned char>(to_lower(static_cast<char>(c1)));
        c2 = static_cast<unsigned char>(to_lower(static_cast<char>(c2)));
        if (c1 != c2) break;
    } while (--n != 0);
    // Differing letters were lowered before the subtraction, so '_' (95) sorts before 'A', taken
    // as 'a' (97). If the loop ran out or both strings ended, the difference is 0.
    return c1 - c2;
}

char const* strnstr(char const* s, char const* find, std::size_t n) {
    std::size_t const find_len = std::strlen(find);
    // An empty search text matches at the start, and returning here also keeps find[0] meaningful
    // below.
    if (find_len == 0) return s;
    // Length of s within the first n bytes, never reading past them.
    std::size_t const s_len = ::strnlen(s, n);
    if (find_len > s_len) return nullptr;
    // The bound keeps the whole candidate inside `s_len`, so memcmp cannot read past it. Comparing
    // the first character saves most calls.
    for (std::size_t i = 0; i + find_len <= s_len; ++i) {
        if (s[i] == find[0] && std::memcmp(s + i, find, find_len) == 0) return s + i;
    }
    return nullptr;
}

// `state` carries the position between calls: pass the text first, then null with the same
// `state`. The text is modified in place.
wchar_t* wcstok(wchar_t* s, wchar_t const* delim, wchar_t** state) { return std::wcstok(s, delim, state); }

int kx_wcsicmp(std::wstring const& s1, std::wstring const& s2) {
    // Compares C strings, so anything after an embedded NUL is ignored.
    return ::wcscasecmp(s1.c_str(), s2.c_str());
}

void kx_strcpy(char* dest, std::size_t capacity, char const* src) {
    if (capacity == 0) return;
    // One place is kept for the NUL, so longer text is cut: with capacity 4, "hello" becomes
    // "hel".
    std::size_t const n = ::strnlen(src, capacity - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

void kx_wcscpy(wchar_t* dest, std::size_t capacity, wchar_t const* src) {
    if (capacity == 0) return;
    // `capacity` counts wide characters, not bytes.
    std::size_t const n = ::wcsnlen(src, capacity - 1);
    std::wmemcpy(dest, src, n);
    dest[n] = L'\0';
}

void wstring_copy_to_wchar_t(wchar_t* dest, std::size_t capacity, std::wstring const& s) {
    if (capacity == 0) return;
    // Uses the string's own size, so embedded NULs are copied too, unlike in kx_wcscpy.
    std::size_t const n = std::min(s.size(), capacity - 1);
    std::wmemcpy(dest, s.data(), n);
    dest[n] = L'\0';
}

std::string add_slash(std::string const& s) {
    std::string out;
    // Worst case, where every character is a slash, so the loop never reallocates.
    out.reserve(s.size() * 2);
    for (char c : s) {
        out.push_back(c);
        // Each slash is doubled, including those already in pairs: "a/b" becomes "a//b", and a
        // second call makes it "a////b".
        if (c == '/') out.push_back('/');
    }
    return out;
}

std::wstring wadd_slash(std::wstring const& s) {
    std::wstring out;
    out.reserve(s.size() * 2);
    for (wchar_t c : s) {
        out.push_back(c);
        // Same doubling as add_slash, for wide text.
        if (c == L'/') out.push_back(L'/');
    }
    return out;
}

}  // namespace libvelmora::utility
