// Unicode encoding-form converters (UTF-8, UTF-16, UTF-32), UTF-8 validators and the
// string-level wrappers around the converters.
#include "libvelmora/utility/utf.hpp"

#include "libvelmora/utility/conversions.hpp"
#include "utf8_sequence.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace libvelmora::utility {

namespace {

// The value the shift-and-add decoding of a well-formed sequence with `extra`
// continuation bytes accumulates from its marker bits alone: the lead byte's
// marker shifted by 6 bits per continuation byte, plus 0x80 shifted for each
// continuation byte, in 32-bit arithmetic.
constexpr UTF32 marker_sum(int extra) {
    constexpr UTF32 lead_marks[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    UTF32 sum = lead_marks[extra];
    for (int i = 0; i < extra; ++i) sum = (sum << 6) + 0x80;
    return sum;
}

constexpr UTF16 half_base_shift = 10;
constexpr UTF32 half_base = 0x10000;
constexpr UTF32 half_mask = 0x3FF;

bool strict(ConversionFlags flags) { return flags == strictConversion; }

}  // namespace

// Rows of 32 lead bytes: 0x00-0xBF take no continuation byte (0x80-0xBF are not
// leads at all; the validators reject them), then 0xC0-0xDF one, 0xE0-0xEF two,
// 0xF0-0xF7 three, 0xF8-0xFB four, 0xFC-0xFF five.
char const trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,
};

UTF32 const offsetsFromUTF8[6] = {
    marker_sum(0), marker_sum(1), marker_sum(2), marker_sum(3), marker_sum(4), marker_sum(5),
};
static_assert(marker_sum(1) == 0x00003080 && marker_sum(2) == 0x000E2080 &&
              marker_sum(3) == 0x03C82080 && marker_sum(5) == 0x82082080);

UTF8 const firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

bool isLegalUTF8(UTF8 const* source, int length) {
    if (length < 1 || length > 4) return false;
    UTF8 const lead = source[0];
    // The lead byte must announce exactly this length.
    if (utf8::sequence_length(lead) != length) return false;
    // 0x80-0xBF are continuation bytes, 0xC0/0xC1 would only start overlong
    // two-byte forms, and leads above 0xF4 only start values past U+10FFFF.
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4) return false;
    for (int i = 2; i < length; ++i) {
        if (source[i] < 0x80 || source[i] > 0xBF) return false;
    }
    if (length >= 2) {
        // The first continuation byte also rules out overlong three- and four-byte
        // forms (E0, F0), encoded surrogates (ED) and values above U+10FFFF (F4).
        UTF8 low = 0x80;
        UTF8 high = 0xBF;
        switch (lead) {
        case 0xE0: low = 0xA0; break;
        case 0xED: high = 0x9F; break;
        case 0xF0: low = 0x90; break;
        case 0xF4: high = 0x8F; break;
        default: break;
        }
        if (source[1] < low || source[1] > high) return false;
    }
    return true;
}

namespace {

// One converter is a decoder of the source form and an encoder of the target form
// around one loop. A decoder reads one code point at `src`, advancing past it, and
// returns conversionOK or the error that stops the conversion. An encoder writes one
// code point at `dst` and returns false to stop (with `result` set); it may also set
// `result` to sourceIllegal and go on (a value it replaced or dropped). On a stop
// the source stays at the code point that could not be converted.

ConversionResult decode_utf32(UTF32 const*& src, UTF32 const*, ConversionFlags, UTF32& c) {
    c = *src++;
    return conversionOK;
}

// Reads one UTF-16 code point; an unpaired high surrogate passes on as its own value
// in lenient mode, and so does an unpaired low one.
ConversionResult decode_utf16(UTF16 const*& src, UTF16 const* end, ConversionFlags flags,
                              UTF32& c) {
    c = *src++;
    if (utf8::is_high_surrogate(c)) {
        if (src == end) return sourceExhausted;
        UTF32 const low = *src;
        if (utf8::is_low_surrogate(low)) {
            c = ((c - utf8::high_surrogate_first) << half_base_shift) +
                (low - utf8::low_surrogate_first) + half_base;
            ++src;
        } else if (strict(flags)) {
            return sourceIllegal;
        }
    } else if (utf8::is_low_surrogate(c) && strict(flags)) {
        return sourceIllegal;
    }
    return conversionOK;
}

// Reads one UTF-8 sequence: sourceExhausted when its lead announces more bytes than
// remain, sourceIllegal when it is not well-formed. A well-formed sequence never
// decodes to a surrogate or a value above U+10FFFF.
ConversionResult decode_utf8(UTF8 const*& src, UTF8 const* end, ConversionFlags, UTF32& c) {
    int const length = utf8::sequence_length(*src);
    if (length > end - src) return sourceExhausted;
    if (!isLegalUTF8(src, length)) return sourceIllegal;
    c = utf8::decode(src, length);
    src += length;
    return conversionOK;
}

// Surrogates pass on as they are (only lenient UTF-16 input yields them).
bool encode_utf32(UTF32 c, UTF32*& dst, UTF32* end, ConversionFlags, ConversionResult& result) {
    if (dst >= end) {
        result = targetExhausted;
        return false;
    }
    *dst++ = c;
    return true;
}

// A surrogate value stops a strict conversion and becomes U+FFFD in a lenient one; a
// value past U+10FFFF is dropped with the error noted (strict) or becomes U+FFFD.
bool encode_utf16(UTF32 c, UTF16*& dst, UTF16* end, ConversionFlags flags,
                  ConversionResult& result) {
    if (dst >= end) {
        result = targetExhausted;
        return false;
    }
    if (c <= utf8::max_bmp) {
        if (utf8::is_surrogate(c)) {
            if (strict(flags)) {
                result = sourceIllegal;
                return false;
            }
            c = utf8::replacement_char;
        }
        *dst++ = static_cast<UTF16>(c);
    } else if (c > utf8::max_legal) {
        if (strict(flags)) result = sourceIllegal;
        else *dst++ = static_cast<UTF16>(utf8::replacement_char);
    } else {
        if (end - dst < 2) {
            result = targetExhausted;
            return false;
        }
        UTF32 const v = c - half_base;
        *dst++ = static_cast<UTF16>(utf8::high_surrogate_first + (v >> half_base_shift));
        *dst++ = static_cast<UTF16>(utf8::low_surrogate_first + (v & half_mask));
    }
    return true;
}

// A surrogate value stops a strict conversion and is encoded as it is in a lenient
// one; a value past U+10FFFF becomes U+FFFD in both modes, with the error noted.
bool encode_utf8(UTF32 c, UTF8*& dst, UTF8* end, ConversionFlags flags,
                 ConversionResult& result) {
    if (strict(flags) && utf8::is_surrogate(c)) {
        result = sourceIllegal;
        return false;
    }
    if (c > utf8::max_legal) {
        c = utf8::replacement_char;
        result = sourceIllegal;
    }
    int const length = utf8::encoded_length(c);
    if (end - dst < length) {
        result = targetExhausted;
        return false;
    }
    utf8::encode(c, length, dst);
    dst += length;
    return true;
}

template <class From, class To>
ConversionResult convert_each(From const** sourceStart, From const* sourceEnd,
                              To** targetStart, To* targetEnd, ConversionFlags flags,
                              ConversionResult (*decode)(From const*&, From const*,
                                                         ConversionFlags, UTF32&),
                              bool (*encode)(UTF32, To*&, To*, ConversionFlags,
                                             ConversionResult&)) {
    ConversionResult result = conversionOK;
    From const* src = *sourceStart;
    To* dst = *targetStart;
    while (src < sourceEnd) {
        From const* next = src;
        UTF32 c = 0;
        ConversionResult const read = decode(next, sourceEnd, flags, c);
        if (read != conversionOK) {
            result = read;
            break;
        }
        if (!encode(c, dst, targetEnd, flags, result)) break;
        src = next;
    }
    *sourceStart = src;
    *targetStart = dst;
    return result;
}

}  // namespace

ConversionResult ConvertUTF32toUTF16(UTF32 const** sourceStart, UTF32 const* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd,
                                     ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf32, encode_utf16);
}

ConversionResult ConvertUTF16toUTF32(UTF16 const** sourceStart, UTF16 const* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd,
                                     ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf16, encode_utf32);
}

ConversionResult ConvertUTF16toUTF8(UTF16 const** sourceStart, UTF16 const* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd,
                                    ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf16, encode_utf8);
}

ConversionResult ConvertUTF32toUTF8(UTF32 const** sourceStart, UTF32 const* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd,
                                    ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf32, encode_utf8);
}

ConversionResult ConvertUTF8toUTF16(UTF8 const** sourceStart, UTF8 const* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd,
                                    ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf8, encode_utf16);
}

ConversionResult ConvertUTF8toUTF32(UTF8 const** sourceStart, UTF8 const* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd,
                                    ConversionFlags flags) {
    return convert_each(sourceStart, sourceEnd, targetStart, targetEnd, flags, decode_utf8, encode_utf32);
}

// ---- Buffer helpers ---------------------------------------------------------

namespace {

template <class Unit>
Unit* alloc_units(std::size_t n, Unit*& end) {
    constexpr std::size_t unit_bytes = 8;
    void* raw = std::calloc(n + 1, unit_bytes);  // calloc checks the product
    if (raw == nullptr) throw std::bad_alloc();
    Unit* buffer = static_cast<Unit*>(raw);
    end = buffer + (n + 1) * unit_bytes / sizeof(Unit);
    return buffer;
}

template <class String, class Unit>
String take_and_free(Unit* buffer, ConversionResult result) {
    String out;
    if (result == conversionOK) {
        Unit const* p = buffer;
        while (*p != 0) ++p;
        out.reserve(static_cast<std::size_t>(p - buffer));
        for (Unit const* q = buffer; q < p; ++q)
            out.push_back(static_cast<typename String::value_type>(*q));
    }
    std::free(buffer);
    return out;
}

// The wide string's elements as code units of the given width; false when an
// element does not fit that width (only possible for UTF-16).
template <class Unit>
bool wide_units(std::wstring const& s, std::vector<Unit>& units) {
    units.resize(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        UTF32 const v = static_cast<UTF32>(s[i]);
        if (sizeof(Unit) < sizeof(UTF32) && v > 0xFFFF) return false;
        units[i] = static_cast<Unit>(v);
    }
    return true;
}

UTF8 const* bytes_of(std::string const& s) { return reinterpret_cast<UTF8 const*>(s.data()); }

}  // namespace

UTF8* alloc_out_buffer(std::size_t n, UTF8*& end) { return alloc_units(n, end); }
UTF16* alloc_out_buffer(std::size_t n, UTF16*& end) { return alloc_units(n, end); }
UTF32* alloc_out_buffer(std::size_t n, UTF32*& end) { return alloc_units(n, end); }

std::string return_string_and_release_buffer(UTF8* buffer, ConversionResult result) {
    return take_and_free<std::string>(buffer, result);
}
std::wstring return_wstring_and_release_buffer(UTF16* buffer, ConversionResult result) {
    return take_and_free<std::wstring>(buffer, result);
}
std::wstring return_wstring_and_release_buffer(UTF32* buffer, ConversionResult result) {
    return take_and_free<std::wstring>(buffer, result);
}

// ---- String-level wrappers --------------------------------------------------

namespace {

bool source_units(std::string const& s, std::vector<UTF8>& units) {
    units.assign(bytes_of(s), bytes_of(s) + s.size());
    return true;
}

template <class Unit>
bool source_units(std::wstring const& s, std::vector<Unit>& units) {
    return wide_units(s, units);
}

// One strict conversion of a whole string: its elements as `From` units, an output
// buffer of `To` units sized for the worst case, the converter, then the output cut at
// its first NUL (empty unless the conversion succeeded).
template <class Out, class From, class To, class Source>
Out convert_whole(Source const& s, ConversionResult (*convert)(From const**, From const*, To**, To*, ConversionFlags)) {
    std::vector<From> units;
    if (!source_units(s, units)) return {};
    To* end = nullptr;
    To* buffer = alloc_out_buffer(s.size(), end);
    From const* src = units.data();
    To* dst = buffer;
    ConversionResult const r = convert(&src, src + units.size(), &dst, end, strictConversion);
    return take_and_free<Out>(buffer, r);
}

}  // namespace

std::wstring UTF8toUTF32(std::string const& s) { return convert_whole<std::wstring>(s, ConvertUTF8toUTF32); }
std::wstring UTF8toUTF16(std::string const& s) { return convert_whole<std::wstring>(s, ConvertUTF8toUTF16); }
std::string UTF32toUTF8(std::wstring const& s) { return convert_whole<std::string>(s, ConvertUTF32toUTF8); }
std::wstring UTF32toUTF16(std::wstring const& s) { return convert_whole<std::wstring>(s, ConvertUTF32toUTF16); }
std::string UTF16toUTF8(std::wstring const& s) { return convert_whole<std::string>(s, ConvertUTF16toUTF8); }
std::wstring UTF16toUTF32(std::wstring const& s) { return convert_whole<std::wstring>(s, ConvertUTF16toUTF32); }

std::string UNICODEtoUTF8(std::wstring const& s) { return wstring2string(s); }

}  // namespace libvelmora::utility

using libvelmora::utility::UTF8;

bool isLegalUTF8Sequence(UTF8 const* source, UTF8 const* sourceEnd) {
    namespace u = libvelmora::utility;
    while (source < sourceEnd) {
        int const length = u::utf8::sequence_length(*source);
        if (length > sourceEnd - source || !u::isLegalUTF8(source, length)) return false;
        source += length;
    }
    return true;
}

bool tr_utf8_validate(char const* str, int max_len, char const** end) {
    namespace u = libvelmora::utility;
    if (end != nullptr) *end = str;
    if (max_len == 0) return true;
    if (str == nullptr) return false;
    std::size_t const size = max_len < 0 ? std::strlen(str) : static_cast<std::size_t>(max_len);
    auto const* p = reinterpret_cast<UTF8 const*>(str);
    auto const* const stop = p + size;
    while (p < stop) {
        int const length = u::utf8::sequence_length(*p);
        if (length > stop - p || !u::isLegalUTF8(p, length)) {
            if (end != nullptr) *end = reinterpret_cast<char const*>(p);
            return false;
        }
        p += length;
    }
    if (end != nullptr) *end = reinterpret_cast<char const*>(stop);
    return true;
}
