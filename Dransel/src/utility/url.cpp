// Percent-encoding of URL components and the GB2312-named decoding helpers.
#include "libvelmora/utility/url.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/utf.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::utility {

namespace {

constexpr bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == '~';
}

// Each byte's encoded form, padded to four bytes so that one fixed-size copy writes it
// (the padding is overwritten by what follows), and its length (1 or 3).
struct encode_table {
    char text[256][4] = {};
    unsigned char length[256] = {};

    constexpr encode_table() {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int c = 0; c < 256; ++c) {
            auto const byte = static_cast<unsigned char>(c);
            if (unreserved(byte) || byte == ' ') {
                text[c][0] = byte == ' ' ? '+' : static_cast<char>(byte);
                length[c] = 1;
            } else {
                text[c][0] = '%';
                text[c][1] = digits[byte >> 4];
                text[c][2] = digits[byte & 0x0F];
                length[c] = 3;
            }
        }
    }
};
constexpr encode_table encoding;

// The decoder's tables: each byte's value as a hex digit (-1 for none), and what a byte
// that starts no escape decodes to ("+" a space, every other byte itself).
struct decode_table {
    signed char hex[256] = {};
    char plain[256] = {};

    constexpr decode_table() {
        for (int c = 0; c < 256; ++c) {
            hex[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                     : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                     : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                            : static_cast<signed char>(-1);
            plain[c] = c == '+' ? ' ' : static_cast<char>(c);
        }
    }
};
constexpr decode_table decoding;

}  // namespace

// Command replies of several megabytes pass through these on every progress tick:
// the encoder sizes its output first and fills it through a pointer, the decoder
// works in place, so each makes at most one buffer. Both go by table, a byte a step,
// without branching on the byte's class where they can.
std::size_t url_encoded_size(std::string_view s) {
    std::size_t size = 0;
    for (char ch : s) size += encoding.length[static_cast<unsigned char>(ch)];
    return size;
}

void url_encode_append(std::string& out, std::string_view s) {
    std::size_t const size = url_encoded_size(s);
    std::size_t const start = out.size();
    out.resize(start + size);
    char* at = out.data() + start;
    char* const end = at + size;
    char const* in = s.data();
    char const* const in_end = in + s.size();
    // Four bytes written a step while four fit; the last few bytes (at most three
    // input bytes are left once fewer than four output bytes are) exactly.
    while (end - at >= 4) {
        auto const c = static_cast<unsigned char>(*in++);
        std::memcpy(at, encoding.text[c], 4);
        at += encoding.length[c];
    }
    while (in < in_end) {
        auto const c = static_cast<unsigned char>(*in++);
        std::memcpy(at, encoding.text[c], encoding.length[c]);
        at += encoding.length[c];
    }
}

std::string url_encode(std::string const& s) {
    std::string out;
    url_encode_append(out, s);
    return out;
}

void url_decode_in_place(std::string& text, std::size_t from) {
    std::size_t const n = text.size();
    char* const data = text.data();
    std::size_t out = 0;   // never past i: each step writes at most what it reads
    std::size_t i = std::min(from, n);
    while (i < n) {
        auto const c = static_cast<unsigned char>(data[i]);
        if (c == '%' && i + 2 < n) {
            int const high = decoding.hex[static_cast<unsigned char>(data[i + 1])];
            int const low = decoding.hex[static_cast<unsigned char>(data[i + 2])];
            if ((high | low) >= 0) {
                data[out++] = static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        data[out++] = decoding.plain[c];
        ++i;
    }
    text.resize(out);
}

std::string url_decode(std::string const& s) {
    std::string out = s;
    url_decode_in_place(out);
    return out;
}

std::string UrlGB2312Decode(std::string const& s) {
    std::string out;
    out.reserve(s.size());
    std::size_t const n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        char const c = s[i];
        if (c == '%' && n - i >= 3) {
            out.push_back(StrToBin(s.data() + i + 1));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string url_decode2string(std::string const& s) {
    std::string const decoded = UrlGB2312Decode(s);
    std::size_t const text_len = std::min(decoded.find('\0'), decoded.size());
    std::string out;
    UTF_8ToGB2312(out, decoded.data(), static_cast<int>(text_len));
    return out;
}

void UTF_8ToGB2312(std::string& out, char const* bytes, int len) {
    std::string const text(bytes, len > 0 ? static_cast<std::size_t>(len) : 0);
    out = wstring2string(UTF8toUTF16(text));
}

void UnicodeToUTF_8(char* out, wchar_t c) {
    auto const v = static_cast<unsigned>(c) & 0xFFFFu;
    out[0] = static_cast<char>(0xE0 | (v >> 12));
    out[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (v & 0x3F));
}

int CharToInt(char c) { return detail::hex_to_int(c); }

char StrToBin(char const* str) {
    int const high = CharToInt(str[0]);
    int const low = CharToInt(str[1]);
    return static_cast<char>(high * 16 | low);
}

void parse_para(std::string const& text, std::map<std::string, std::string>& out) {
    std::size_t start = 0;
    std::size_t eq = text.find('=', start);
    while (eq != std::string::npos && eq > start) {
        std::string key = text.substr(start, eq - start);
        std::size_t const amp = text.find('&', eq + 1);
        std::size_t const value_end = amp == std::string::npos ? text.size() : amp;
        out.emplace(std::move(key), utility::url_decode(text.substr(eq + 1, value_end - eq - 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
        eq = text.find('=', start);
    }
}

}  // namespace libvelmora::utility
