// Percent-decoding of URL text.
//  - percentDecode, lenient: each "%XX" with two hex digits becomes its byte; a "%" not
//    followed by two hex digits stays as it is.
//  - percentDecodeStrict: the decoded text, or none when a "%" is not followed by two
//    hex digits or the decoded bytes are not well-formed UTF-8 (what a link's text
//    must be before it can be read as a name).
#pragma once

#include "base/JsonString.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corbelle {

namespace percent_detail {
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// The byte of the escape at text[i] ("%XX"), or -1 when there is none.
inline int escapeAt(std::string_view text, std::size_t i) {
    if (text[i] != '%' || i + 2 >= text.size()) return -1;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    return high >= 0 && low >= 0 ? high * 16 + low : -1;
}
}  // namespace percent_detail

inline std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const int byte = percent_detail::escapeAt(text, i); byte >= 0) {
            out += static_cast<char>(byte);
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

inline std::optional<std::string> percentDecodeStrict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = percent_detail::escapeAt(text, i);
        if (byte < 0) return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    if (!platform::isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace corbelle
