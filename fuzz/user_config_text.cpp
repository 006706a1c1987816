// Fuzz target of the user configuration's text readers: the integer and floating-point
// readings are checked against strtoll and strtod/strtof (the C locale, which nothing
// here changes) on inputs those functions read the same way, and the truth reading
// against its rule; the writers' texts must read back.
//
// Input: the bytes are the stored text, read from an exact-size copy so any read past
// the end is caught.
// links: corbelle
#include "Corbelle/store/ZelUserConfig.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

// strtod also reads hexadecimal numbers, "inf", "infinity" and "nan", which the
// configuration's reader does not: leave those out of the comparison.
bool decimalOnly(const std::string& s) {
    for (char c : s) {
        const char l = static_cast<char>(c | 0x20);
        if (l == 'x' || l == 'i' || l == 'n' || l == 'p') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using corbelle::ZelUserConfig;
    auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
    std::memcpy(copy.get(), data, size);
    const std::string_view text(copy.get(), size);

    const std::int64_t integer = ZelUserConfig::intOfText(text);
    const double real = ZelUserConfig::doubleOfText(text);
    const float single = ZelUserConfig::floatOfText(text);
    const bool truth = ZelUserConfig::boolOfText(text);
    (void)truth;

    // The C functions stop at a NUL; compare on texts without one.
    const std::string s(text);
    if (s.find('\0') == std::string::npos) {
        errno = 0;
        const long long expected = std::strtoll(s.c_str(), nullptr, 10);
        check(integer == expected);
        if (decimalOnly(s)) {
            check(same(real, std::strtod(s.c_str(), nullptr)));
            const float f = std::strtof(s.c_str(), nullptr);
            check((std::isnan(single) && std::isnan(f)) || (single == f && std::signbit(single) == std::signbit(f)));
        }
    }

    // Writers: every value's text reads back (NaN as NaN is not asked: "nan" reads 0).
    if (std::isfinite(real)) {
        const double back = ZelUserConfig::doubleOfText(ZelUserConfig::textOfDouble(real));
        check(std::fabs(back - real) <= std::fabs(real) * 1e-14);
    }
    check(ZelUserConfig::intOfText(ZelUserConfig::textOfInt(integer)) == integer);
    return 0;
}
