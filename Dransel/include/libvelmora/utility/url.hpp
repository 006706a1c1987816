// Percent-encoding of URL components (form and query values) and the helpers
// named after GB2312, which despite their names use no GB2312 table: their narrow
// output is the engine's UTF-8 narrow text.
//
// Every function is re-entrant and reads only inside its input.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace libvelmora::utility {

// "a"-"z", "A"-"Z", "0"-"9", "-", "_", ".", "~" pass unchanged, a space becomes
// "+", every other byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string const& s);
// url_encode of `s` appended to `out`, which grows once, by exactly the encoded length.
void url_encode_append(std::string& out, std::string_view s);
// The length of url_encode(s).
std::size_t url_encoded_size(std::string_view s);
// "%" with two hex digits (either case) becomes that byte, "+" a space; any other
// "%" (too near the end, or not followed by two hex digits) stays "%" and the
// characters after it are read normally. Never fails.
std::string url_decode(std::string const& s);
// url_decode of the bytes of `text` from `from` on, written over the front of `text`
// (which ends up holding only the decoded bytes; the result is never longer); `from`
// past the end gives "".
void url_decode_in_place(std::string& text, std::size_t from = 0);

// The simple decoder: "%" and the next two characters become StrToBin of them
// (whatever they are), "+" a space, anything else is copied. A "%" without two
// characters after it is copied as itself.
std::string UrlGB2312Decode(std::string const& s);
// UrlGB2312Decode, then UTF_8ToGB2312 of the result up to its first NUL.
std::string url_decode2string(std::string const& s);
// UTF8toUTF16 of the `len` bytes at `bytes`, then wstring2string into `out`.
// The UTF-16 units pass through the narrow/wide conversion one element each, so
// text is kept up to the first character outside the Basic Multilingual Plane,
// and ill-formed UTF-8 gives the empty string.
void UTF_8ToGB2312(std::string& out, char const* bytes, int len);
// Writes the three-byte UTF-8 form of the low 16 bits of `c` into out[0..2]
// (always three bytes, even for values below 0x800).
void UnicodeToUTF_8(char* out, wchar_t c);
// 0-9 for "0"-"9", 10-15 for "a"-"f" and "A"-"F", -1 otherwise.
int CharToInt(char c);
// One byte from the two characters at str: first value * 16, bitwise or the
// second value (non-hex characters count as -1).
char StrToBin(char const* str);

// Parses a reply form "k1=v1&k2=v2..." into `out`: a key is the raw text up to "=", its
// value runs to the next "&" (or the end) and is url_decode'd; the first occurrence of
// a key wins and later ones are ignored; keys are not decoded. Parsing stops at the
// first piece without "=" after its start, or whose "=" comes first ("=v"). Reads only
// inside `text`. (The engine proxy reads the replies of its HTTP exchanges with it.)
void parse_para(std::string const& text, std::map<std::string, std::string>& out);

}  // namespace libvelmora::utility
