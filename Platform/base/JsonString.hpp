// Text as a JSON string literal, and the UTF-8 check behind it. Every JSON writer in
// the tree escapes its strings here, so they all write the same bytes for the same text.
//
// Literal written by appendJsonString:
//   '"'  then each byte of the text:
//     '"' -> \"   '\\' -> \\   0x08 -> \b   0x0C -> \f   0x0A -> \n   0x0D -> \r   0x09 -> \t
//     any other byte below 0x20 -> \u00XY (two hex digits, the case the caller picks)
//     a well-formed UTF-8 sequence, 0x20-0x7F otherwise -> as it is ('/' and 0x7F included)
//     a byte that starts no well-formed UTF-8 sequence -> EF BF BD (U+FFFD)
//   then '"'.
// Well-formed UTF-8 is Unicode's table 3-7: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF.
//
// Threads: plain functions; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Case of the hex digits in a \u00XY escape.
enum class JsonHexCase { Lower, Upper };

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are not one (including a sequence cut short by the end). Needs i < s.size().
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view s);

// Appends `s` as a JSON string literal (layout above). Returns true when `s` was
// well-formed UTF-8, false when some byte had to be written as U+FFFD.
bool appendJsonString(std::string& out, std::string_view s, JsonHexCase hexCase = JsonHexCase::Lower);
bool appendJsonString(std::vector<std::uint8_t>& out, std::string_view s,
                      JsonHexCase hexCase = JsonHexCase::Lower);

} // namespace platform
