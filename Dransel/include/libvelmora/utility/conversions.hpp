// Text, number and hexadecimal conversions used all over the engine, and a few
// character and C-string helpers.
//
// Two conventions hold engine-wide:
// - narrow text is UTF-8 and wide text holds one Unicode code point per element
//   (wchar_t is 32 bits here). The narrow/wide conversions are locale-free: they
//   never call setlocale and are safe to call from any thread;
// - identifiers and hashes (info-hashes, peer ids, MAC addresses) print as
//   upper-case hexadecimal (`hex2string`, `id2string`); `to_hex` prints lower case.
//
// Every function here is re-entrant and keeps no state between calls.
#pragma once

#include "libvelmora/utility/bdecode_errors.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::utility {

// ---- Numbers from text -----------------------------------------------------

// C library atoi/atoll rules: leading white space, optional sign, digits up to the
// first other character; 0 when there are none. string2int64 saturates at the 64-bit
// limits (strtoll's range rule).
int string2int(std::string const& s);
std::int64_t string2int64(std::string const& s);
// wstring2string, then atoi.
int wstring2int(std::wstring const& s);
// Unsigned parse with ',' as thousands separator. A text that is not a number
// throws Poco::SyntaxException (the caller decides what a bad number means).
std::uint32_t string2uint(std::string const& s);
std::uint64_t string2uint64(std::string const& s);
// True only for exactly "true" (case-sensitive).
bool string2bool(std::string const& s);

// Decimal scanner of the bencode reader. Scans [start, end) up to `delimiter`,
// accumulating into `val` (not cleared first; no sign handled). Sets `ec` to
// expected_digit at a non-digit, integer_overflow when the value would pass
// 2^63 - 1, expected_colon when `end` is reached before the delimiter (whatever
// the delimiter is). `ec` is never cleared. Never reads at or past `end`.
// Returns where scanning stopped: the delimiter on success.
char const* parse_int(char const* start, char const* end, char delimiter,
                      std::int64_t& val, bdecode_errors::error_code_enum& ec);

// ---- Text from numbers -----------------------------------------------------

std::string int2string(int v);
std::wstring int2wstring(int v);
std::string longlong2string(long long v);
std::wstring longlong2wstring(long long v);
// Decimal text, "-" for negatives, no padding or separators.
std::string int642string(std::int64_t v);

// ---- Narrow (UTF-8) and wide (UTF-32) text ---------------------------------

// Encodes the wide text up to its first NUL element. Conversion ends at the
// first element that is not a Unicode scalar value (a surrogate, a negative
// value or one above U+10FFFF): the result is the text before it. Never fails.
std::string wstring2string(std::wstring const& s);
// Decodes the narrow text up to its first NUL byte. Conversion ends at the first
// ill-formed or cut UTF-8 sequence: the result is the text before it. Never fails.
std::wstring string2wstring(std::string const& s);
std::string WSTRINGtoUTF8(std::wstring const& s);   // same as wstring2string
std::wstring UTF8toWSTRING(std::string const& s);   // same as string2wstring
std::wstring x2wstring(std::string const& s);       // same as string2wstring
std::wstring x2wstring(std::wstring const& s);      // a copy

// ---- Hexadecimal -----------------------------------------------------------

// Two upper-case digits a byte, high nibble first; replaces `out`. Always true.
bool hex2string(std::string const& bytes, std::string& out);
std::string hex2string(std::string const& bytes);
std::wstring hex2wstring(std::string const& bytes);
std::string id2string(std::string const& bytes);     // same as hex2string
std::wstring id2wstring(std::string const& bytes);   // same as hex2wstring

// Decodes hex text to bytes. An odd length gives false and leaves `out` alone.
// Otherwise `hex` is upper-cased in place (ASCII letters only) and decoded pair
// by pair; at the first bad digit the result is false. In both even cases `out`
// becomes exactly length/2 bytes: the bytes decoded so far, then zero bytes.
bool string2hex(std::string& hex, std::string& out);
// The decoded bytes, or the empty string on failure. Upper-cases `hex` as above.
std::string string2hex(std::string& hex);
// wstring2string, then string2hex; empty on failure.
std::string wstring2hex(std::wstring const& hex);
// Even length: string2hex of a copy (the argument is left alone); odd: empty.
std::string string2id(std::string const& hex);
// Even length: wstring2hex; odd: empty.
std::string wstring2id(std::wstring const& hex);

// Lower-case hex ("0123456789abcdef").
std::string to_hex(std::string const& s);
// Writes 2 * len lower-case digits and a NUL: `out` must hold 2 * len + 1 chars.
void to_hex(char const* in, int len, char* out);
// Decodes len / 2 bytes from digits of either case into `out`. False at the first
// bad digit: a bad high digit leaves that byte unwritten, a bad low digit leaves
// it holding only its high nibble. Reads at most `len` characters (an odd last
// character is never paired with what follows it).
bool from_hex(char const* in, int len, char* out);

namespace detail {
// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", -1 for anything else.
int hex_to_int(char c);
// True when all len characters are hex digits of either case.
bool is_hex(char const* in, int len);
}  // namespace detail

// ---- Characters and C strings ----------------------------------------------

// ASCII "A"-"Z" to "a"-"z"; every other value unchanged.
char to_lower(char c);
// Space, tab, LF, CR, FF, VT, and also NUL.
bool is_space(char c);
bool is_digit(char c);
// Equal under to_lower, terminators included.
bool string_equal_no_case(char const* s1, char const* s2);
// `str` begins with `prefix` under to_lower (an empty prefix matches).
bool string_begins_no_case(char const* prefix, char const* str);
// Compares at most n characters ignoring ASCII case. 0 when they match; else the
// first string's deciding character minus the second's, as unsigned bytes.
int strnicmp(char const* s1, char const* s2, std::size_t n);
// First place of `find` within the first n bytes of `s` (the search also ends at
// the NUL of `s`), or null. An empty `find` gives `s`. Never reads past n bytes.
char const* strnstr(char const* s, char const* find, std::size_t n);
// The C library's re-entrant wcstok.
wchar_t* wcstok(wchar_t* s, wchar_t const* delim, wchar_t** state);
// Case-insensitive comparison by wcscasecmp: negative, 0 or positive.
int kx_wcsicmp(std::wstring const& s1, std::wstring const& s2);
// Copy the NUL-terminated source into a buffer of `capacity` elements: at most
// capacity - 1 elements are copied and the result is always terminated (longer
// sources are cut). A capacity of 0 writes nothing.
void kx_strcpy(char* dest, std::size_t capacity, char const* src);
void kx_wcscpy(wchar_t* dest, std::size_t capacity, wchar_t const* src);
// Copies the string's elements (embedded NULs included) and a terminator, bounded
// the same way: at most capacity - 1 elements, always terminated.
void wstring_copy_to_wchar_t(wchar_t* dest, std::size_t capacity, std::wstring const& s);
// A copy with every "/" doubled ("a/b/" gives "a//b//").
std::string add_slash(std::string const& s);
std::wstring wadd_slash(std::wstring const& s);

}  // namespace libvelmora::utility
