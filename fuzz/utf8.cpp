// Fuzz target of the UTF-8 validators and the six Unicode converters (strict and
// lenient): conversion in small target pieces must give what one conversion gives,
// strict outputs must be well-formed, strict round trips must be exact, and the
// string wrappers and narrow/wide conversions must agree with the validators.
//
// Input: byte 0 picks the small target size (1-8 units), the rest is the source,
// read as bytes, as little-endian 16-bit units and as little-endian 32-bit units.
// links: dransel_utility
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility/utf.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace u = libvelmora::utility;
using u::ConversionFlags;
using u::ConversionResult;

void check(bool ok) {
    if (!ok) std::abort();
}

template <class In, class Out>
using Converter = ConversionResult (*)(In const**, In const*, Out**, Out*, ConversionFlags);

template <class In, class Out>
struct Run {
    ConversionResult result;
    std::size_t consumed;
    std::vector<Out> out;
};

// One conversion into a target of `room` units.
template <class In, class Out>
Run<In, Out> once(Converter<In, Out> fn, std::vector<In> const& in, std::size_t room,
                  ConversionFlags flags) {
    std::vector<Out> target(room);
    In const* s = in.data();
    Out* t = target.data();
    ConversionResult const r = fn(&s, in.data() + in.size(), &t, target.data() + room, flags);
    check(r >= 0 && r <= 3);
    check(s >= in.data() && s <= in.data() + in.size());
    check(t >= target.data() && t <= target.data() + room);
    target.resize(static_cast<std::size_t>(t - target.data()));
    return {r, static_cast<std::size_t>(s - in.data()), target};
}

// The same conversion through targets of `piece` units, resumed after each
// targetExhausted (the piece grows when one output does not fit at all).
template <class In, class Out>
Run<In, Out> pieces(Converter<In, Out> fn, std::vector<In> const& in, std::size_t piece,
                    ConversionFlags flags) {
    Run<In, Out> all{u::conversionOK, 0, {}};
    In const* s = in.data();
    In const* const end = in.data() + in.size();
    for (;;) {
        std::vector<Out> target(piece);
        Out* t = target.data();
        In const* const before = s;
        ConversionResult const r = fn(&s, end, &t, target.data() + piece, flags);
        all.out.insert(all.out.end(), target.data(), t);
        all.result = r;
        if (r != u::targetExhausted) break;
        if (s == before && t == target.data()) piece *= 2;
    }
    all.consumed = static_cast<std::size_t>(s - in.data());
    return all;
}

template <class In, class Out>
Run<In, Out> both_ways(Converter<In, Out> fn, std::vector<In> const& in, std::size_t piece,
                       std::size_t worst_per_unit, ConversionFlags flags) {
    Run<In, Out> const whole = once(fn, in, in.size() * worst_per_unit + 1, flags);
    check(whole.result != u::targetExhausted);
    Run<In, Out> const split = pieces(fn, in, piece, flags);
    check(split.out == whole.out);
    check(split.consumed == whole.consumed);
    // A stop (cut or illegal source) is reported alike; "illegal, went on" may have
    // been reported by an earlier piece.
    if (whole.consumed < in.size()) check(split.result == whole.result);
    if (whole.result == u::conversionOK) check(whole.consumed == in.size());
    return whole;
}

template <class Unit>
std::vector<Unit> units_of(std::uint8_t const* data, std::size_t size) {
    std::vector<Unit> v(size / sizeof(Unit));
    for (std::size_t i = 0; i < v.size(); ++i) {
        Unit x = 0;
        for (std::size_t b = 0; b < sizeof(Unit); ++b)
            x = static_cast<Unit>(x | static_cast<Unit>(data[i * sizeof(Unit) + b]) << (8 * b));
        v[i] = x;
    }
    return v;
}

bool valid_utf8(std::vector<u::UTF8> const& v) {
    return isLegalUTF8Sequence(v.data(), v.data() + v.size());
}

bool scalar(u::UTF32 c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    std::size_t const piece = data[0] % 8 + 1;
    ++data;
    --size;

    std::vector<u::UTF8> const in8(data, data + size);
    std::vector<u::UTF16> const in16 = units_of<u::UTF16>(data, size);
    std::vector<u::UTF32> const in32 = units_of<u::UTF32>(data, size);
    std::string const text(reinterpret_cast<char const*>(data), size);

    // Validators agree, and the end pointer splits the text into a valid prefix and
    // an invalid rest.
    char const* end = nullptr;
    bool const valid = tr_utf8_validate(text.data(), static_cast<int>(size), &end);
    check(valid == isLegalUTF8Sequence(in8.data(), in8.data() + size));
    std::size_t const valid_end = static_cast<std::size_t>(end - text.data());
    check(valid_end <= size && (valid == (valid_end == size)));
    check(tr_utf8_validate(text.data(), static_cast<int>(valid_end), nullptr));
    if (size > 0) {
        int const len = u::trailingBytesForUTF8[in8[0]] + 1;
        if (static_cast<std::size_t>(len) <= size && len <= 4)
            check(u::isLegalUTF8(in8.data(), len) == (valid_end >= static_cast<std::size_t>(len)));
    }

    for (ConversionFlags f : {u::strictConversion, u::lenientConversion}) {
        bool const strict = f == u::strictConversion;

        auto const a = both_ways<u::UTF8, u::UTF32>(u::ConvertUTF8toUTF32, in8, piece, 1, f);
        auto const b = both_ways<u::UTF8, u::UTF16>(u::ConvertUTF8toUTF16, in8, piece, 1, f);
        // UTF-8 input converts only its valid prefix, in either mode.
        check(a.consumed == valid_end && b.consumed == valid_end);
        for (u::UTF32 c : a.out) check(scalar(c));
        // Back to UTF-8: exactly the bytes consumed.
        auto const a8 = both_ways<u::UTF32, u::UTF8>(u::ConvertUTF32toUTF8, a.out, piece, 4, f);
        check(a8.result == u::conversionOK && a8.out == std::vector<u::UTF8>(data, data + valid_end));
        auto const b8 = both_ways<u::UTF16, u::UTF8>(u::ConvertUTF16toUTF8, b.out, piece, 3, f);
        check(b8.result == u::conversionOK && b8.out == a8.out);

        auto const c = both_ways<u::UTF16, u::UTF32>(u::ConvertUTF16toUTF32, in16, piece, 1, f);
        auto const d = both_ways<u::UTF16, u::UTF8>(u::ConvertUTF16toUTF8, in16, piece, 3, f);
        check(c.consumed == d.consumed);
        if (strict) {
            check(valid_utf8(d.out));
            for (u::UTF32 x : c.out) check(scalar(x));
            // Strict UTF-16 -> UTF-32 -> UTF-16 gives back the units consumed.
            auto const back = both_ways<u::UTF32, u::UTF16>(u::ConvertUTF32toUTF16, c.out, piece, 2, f);
            check(back.result == u::conversionOK &&
                  back.out == std::vector<u::UTF16>(in16.begin(), in16.begin() + c.consumed));
        }

        auto const e = both_ways<u::UTF32, u::UTF16>(u::ConvertUTF32toUTF16, in32, piece, 2, f);
        auto const g = both_ways<u::UTF32, u::UTF8>(u::ConvertUTF32toUTF8, in32, piece, 4, f);
        if (strict) {
            check(valid_utf8(g.out));
            // Well-paired output: it converts back strictly.
            auto const back = both_ways<u::UTF16, u::UTF32>(u::ConvertUTF16toUTF32, e.out, piece, 1, f);
            check(back.result == u::conversionOK);
        } else {
            // Lenient UTF-32 -> UTF-16 replaces instead of stopping.
            check(e.consumed == in32.size());
        }
    }

    // String wrappers: all or nothing.
    std::wstring const w32 = u::UTF8toUTF32(text);
    std::size_t const nul = std::min(text.find('\0'), text.size());
    if (valid) check(u::UTF32toUTF8(w32) == text.substr(0, nul));
    else check(w32.empty());
    std::wstring const w16 = u::UTF8toUTF16(text);
    if (valid) check(u::UTF16toUTF8(w16) == text.substr(0, nul) && u::UTF16toUTF32(w16) == w32);
    else check(w16.empty());
    if (valid) check(u::UTF32toUTF16(w32) == w16);

    // Narrow/wide: the valid prefix up to the first NUL, and back.
    std::wstring const wide = u::string2wstring(text);
    check(u::wstring2string(wide) == text.substr(0, std::min(nul, valid_end)));
    std::wstring raw(in32.begin(), in32.end());
    std::string const narrow = u::wstring2string(raw);
    check(tr_utf8_validate(narrow.data(), static_cast<int>(narrow.size()), nullptr));
    check(u::string2wstring(narrow) == raw.substr(0, u::string2wstring(narrow).size()));
    return 0;
}
