// links: dransel_utility
// Fuzz target of the gzip decoder with a small output limit, and of the raw DEFLATE
// decoder with an exact-size output buffer and in counting mode. Bad input must end
// in an error code, never in an access outside the buffers or a hang.
//
// Input: a gzip member (the raw decoder reads the bytes after the first ten).
#include "libvelmora/utility/gzip.hpp"

#include "libvelmora/utility/puff.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

namespace utility = libvelmora::utility;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr int limit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<char> const input(data, data + size);

    std::vector<char> out;
    boost::system::error_code ec;
    utility::inflate_gzip(input.data(), static_cast<int>(input.size()), out, limit, ec);
    if (ec) {
        check(ec.category() == utility::get_gzip_category() ||
              ec.category() == utility::get_libvelmora_category());
    } else {
        check(out.size() <= static_cast<std::size_t>(std::max(limit, 4096)));
    }

    if (size > 10) {
        auto const* raw = reinterpret_cast<unsigned char const*>(input.data()) + 10;
        auto const raw_len = static_cast<std::uint32_t>(size - 10);

        std::uint32_t counted = 0;
        std::uint32_t used = raw_len;
        int const counting = utility::puff(nullptr, &counted, raw, &used);
        if (counting <= 0) check(used <= raw_len);

        std::vector<unsigned char> small(1000);
        std::uint32_t produced = static_cast<std::uint32_t>(small.size());
        used = raw_len;
        int const result = utility::puff(small.data(), &produced, raw, &used);
        check(result >= -10 && result <= 2);
        if (result == 0) {
            check(counting == 0 && produced == counted && produced <= small.size() && used <= raw_len);
        }
    }
    return 0;
}
