// Escaping text as a JSON string literal (layout in JsonString.hpp).
#include "base/JsonString.hpp"

#include <array>

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// True for the ASCII bytes copied as they are: 0x20-0x7F but '"' and '\\'.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x80; ++b) plain[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
    return plain;
}();

// One loop for both kinds of output buffer: runs of bytes that need no escape (well-formed
// UTF-8 included) are copied at once, since most text has few or no escapes.
template <class Out>
bool appendTo(Out& out, std::string_view s, JsonHexCase hexCase) {
    using Byte = typename Out::value_type;
    const char* const digits = hexCase == JsonHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto put = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
    bool valid = true;
    out.push_back(static_cast<Byte>('"'));
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t run = i;
        for (;;) {
            while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
            if (i == s.size() || static_cast<unsigned char>(s[i]) < 0x80) break;
            const std::size_t n = utf8SequenceLength(s, i);
            if (n == 0) break;
            i += n;
        }
        put(s.substr(run, i - run));
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i++]);
        switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default:
            if (c >= 0x80) {
                put(kReplacement); // a byte that starts no well-formed sequence
                valid = false;
            } else {
                put("\\u00");
                out.push_back(static_cast<Byte>(digits[c >> 4]));
                out.push_back(static_cast<Byte>(digits[c & 0x0F]));
            }
        }
    }
    out.push_back(static_cast<Byte>('"'));
    return valid;
}

} // namespace

std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0; // no overlong forms
        if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90; // no overlong forms
        if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - i < n) return 0;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return n;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool appendJsonString(std::string& out, std::string_view s, JsonHexCase hexCase) {
    return appendTo(out, s, hexCase);
}

bool appendJsonString(std::vector<std::uint8_t>& out, std::string_view s, JsonHexCase hexCase) {
    return appendTo(out, s, hexCase);
}

} // namespace platform
