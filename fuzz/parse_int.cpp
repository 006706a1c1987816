// Fuzz target of the bencode decimal scanner parse_int: the position it returns, its
// error code and its value are checked against an independent reading of the digits.
//
// Input: byte 0 is the delimiter, byte 1 picks the seed (0-9), the rest is scanned
// from an exact-size copy so any read past the end is caught.
// links: dransel_utility
#include "libvelmora/utility/conversions.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    namespace u = libvelmora::utility;
    namespace bde = libvelmora::utility::bdecode_errors;
    if (size < 2) return 0;
    char const delimiter = static_cast<char>(data[0]);
    std::int64_t const seed = data[1] % 10;
    std::size_t const n = size - 2;
    auto text = std::make_unique<char[]>(n == 0 ? 1 : n);
    std::memcpy(text.get(), data + 2, n);
    char const* const begin = text.get();
    char const* const end = begin + n;

    std::int64_t value = seed;
    bde::error_code_enum ec = bde::no_error;
    char const* const stop = u::parse_int(begin, end, delimiter, value, ec);
    check(stop >= begin && stop <= end);

    // Everything before the stop is digits (a digit delimiter ends the scan at once).
    for (char const* p = begin; p < stop; ++p) check(u::numeric(*p) && *p != delimiter);

    // The seed followed by the digits read, as one number.
    std::string digits = std::to_string(seed);
    digits.append(begin, stop);
    std::int64_t expected = 0;
    auto const [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);

    switch (ec) {
    case bde::no_error:
        check(stop < end && *stop == delimiter);
        check(err == std::errc() && ptr == digits.data() + digits.size() && value == expected);
        break;
    case bde::expected_digit:
        check(stop < end && !u::numeric(*stop) && *stop != delimiter);
        break;
    case bde::integer_overflow: {
        // The digits so far fit; adding the one at the stop does not.
        check(stop < end && u::numeric(*stop));
        check(err == std::errc());
        std::string more = digits + *stop;
        std::int64_t too_big = 0;
        check(std::from_chars(more.data(), more.data() + more.size(), too_big).ec ==
              std::errc::result_out_of_range);
        break;
    }
    case bde::expected_colon:
        check(stop == end);
        check(err == std::errc() && value == expected);
        break;
    default:
        check(false);
    }
    return 0;
}
