// Fuzz target of the hex decoders: string2hex (both forms), from_hex, string2id and
// wstring2id, checked against each other and against re-encoding.
//
// Input: the hex text.
// links: dransel_utility
#include "libvelmora/utility/conversions.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string ascii_upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace u = libvelmora::utility;
    if (size > 4096) return 0;
    std::string const text(reinterpret_cast<char const*>(data), size);
    int const len = static_cast<int>(size);
    bool const all_hex = u::detail::is_hex(text.data(), len);

    // string2hex: odd lengths leave everything alone; even ones upper-case the text
    // and give exactly size/2 bytes, which re-encode to the text when all were hex.
    std::string arg = text;
    std::string out = "untouched";
    bool const ok = u::string2hex(arg, out);
    if (size % 2 != 0) {
        check(!ok && out == "untouched" && arg == text);
    } else {
        check(arg == ascii_upper(text));
        check(out.size() == size / 2);
        check(ok == all_hex);
        if (ok) check(u::hex2string(out) == arg);
    }
    std::string arg2 = text;
    check(u::string2hex(arg2) == (ok ? out : std::string()));

    // from_hex over an exact-size copy (any read past the end is caught) agrees with
    // string2hex on the complete pairs.
    auto exact = std::make_unique<char[]>(size + 1);
    std::memcpy(exact.get(), text.data(), size);
    std::string bytes(size / 2, '\0');
    bool const ok2 = u::from_hex(exact.get(), len, bytes.data());
    check(ok2 == u::detail::is_hex(text.data(), len - len % 2));
    if (ok2) {
        std::string lower(size / 2 * 2 + 1, '\0');
        u::to_hex(bytes.data(), static_cast<int>(bytes.size()), lower.data());
        check(lower.substr(0, bytes.size() * 2) == ascii_lower(text.substr(0, bytes.size() * 2)));
        check(lower.back() == '\0');
    }

    // Ids: the caller's text stays as it was; ASCII text without NUL (the wide form
    // is narrowed, which ends at NUL) decodes the same narrow or wide.
    std::string const id = u::string2id(text);
    check(id == ((size % 2 == 0 && all_hex) ? out : std::string()));
    bool plain_ascii = true;
    for (char c : text) plain_ascii = plain_ascii && c != '\0' && static_cast<unsigned char>(c) < 0x80;
    std::wstring const wide(text.begin(), text.end());
    std::string const wide_id = u::wstring2id(wide);
    if (plain_ascii) check(wide_id == id);
    check(wide_id.size() <= size / 2);
    return 0;
}
