// Percent-encoding of URL components and the GB2312-named decoding helpers.
#include "libvelmora/utility/url.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/utf.hpp"

#include <algorithm>

namespace libvelmora::utility {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

// Command replies of several megabytes pass through these on every progress tick:
// the encoder sizes its output first and fills it through a pointer, the decoder
// works in place, so each makes at most one buffer.
std::size_t url_encoded_size(std::string_view s) {
    std::size_t size = 0;
    for (char ch : s) {
        auto const c = static_cast<unsigned char>(ch);
        size += unreserved(c) || c == ' ' ? 1 : 3;
    }
    return size;
}

void url_encode_append(std::string& out, std::string_view s) {
    static char const digits[] = "0123456789ABCDEF";
    std::size_t const size = url_encoded_size(s);
    std::size_t const start = out.size();
    out.resize(start + size);
    char* at = out.data() + start;
    for (char ch : s) {
        auto const c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            *at++ = ch;
        } else if (c == ' ') {
            *at++ = '+';
        } else {
            at[0] = '%';
            at[1] = digits[c >> 4];
            at[2] = digits[c & 0x0F];
            at += 3;
        }
    }
}

std::string url_encode(std::string const& s) {
    std::string out;
    url_encode_append(out, s);
    return out;
}

void url_decode_in_place(std::string& text) {
    std::size_t const n = text.size();
    char* const data = text.data();
    std::size_t out = 0;   // never past i: each step writes at most what it reads
    for (std::size_t i = 0; i < n; ++i) {
        char const c = data[i];
        if (c == '%' && i + 2 < n) {
            int const high = detail::hex_to_int(data[i + 1]);
            int const low = detail::hex_to_int(data[i + 2]);
            if (high >= 0 && low >= 0) {
                data[out++] = static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
            data[out++] = '%';
        } else if (c == '+') {
            data[out++] = ' ';
        } else {
            data[out++] = c;
        }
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
