// The "gzip error" category, the gzip member header check and inflate_gzip (the
// member layout is written down in gzip.hpp).
#include "libvelmora/utility/gzip.hpp"

#include "libvelmora/utility/puff.hpp"

#include <cstdint>
#include <iterator>
#include <new>

namespace libvelmora::utility {

namespace {

constexpr char const* gzip_msgs[] = {
    "no error",
    "invalid gzip header",
    "inflated data too large",
    "available inflate data did not terminate",
    "output space exhausted before completing inflate",
    "invalid block type (type == 3)",
    "stored block length did not match one's complement",
    "dynamic block code description: too many length or distance codes",
    "dynamic block code description: code lengths codes incomplete",
    "dynamic block code description: repeat lengths with no first length",
    "dynamic block code description: repeat more than specified lengths",
    "dynamic block code description: invalid literal/length code lengths",
    "dynamic block code description: invalid distance code lengths",
    "invalid literal/length or distance code in fixed or dynamic block",
    "distance is too far back in fixed or dynamic block",
    "unknown gzip error",
};
static_assert(std::size(gzip_msgs) == gzip_errors::error_code_max, "one text per gzip error value");

// Header flag bits.
[[maybe_unused]] constexpr unsigned char flag_text = 0x01;  // means nothing to a decoder
constexpr unsigned char flag_hcrc = 0x02;
constexpr unsigned char flag_extra = 0x04;
constexpr unsigned char flag_name = 0x08;
constexpr unsigned char flag_comment = 0x10;
constexpr unsigned char flag_reserved = 0xE0;

// The first decode pass always uses this much output space.
constexpr std::int64_t first_capacity = 4096;

// A puff result other than 0 and 1 as a gzip code: 2 -> 3, -1 .. -10 -> 5 .. 14.
gzip_errors::error_code_enum puff_result_code(int result) {
    if (result == 2) return gzip_errors::data_did_not_terminate;
    if (result <= -1 && result >= -10) return static_cast<gzip_errors::error_code_enum>(4 - result);
    return gzip_errors::unknown_gzip_error;
}

}  // namespace

char const* gzip_error_category::name() const noexcept { return "gzip error"; }

std::string gzip_error_category::message(int ev) const {
    if (ev < 0 || ev >= gzip_errors::error_code_max) return "Unknown error";
    return gzip_msgs[static_cast<std::size_t>(ev)];
}

boost::system::error_condition gzip_error_category::default_error_condition(int ev) const noexcept {
    return {ev, *this};
}

// Made once (thread-safe local static initialisation), never destroyed.
boost::system::error_category const& get_gzip_category() {
    static gzip_error_category const* const instance = new gzip_error_category;
    return *instance;
}

namespace gzip_errors {

boost::system::error_code make_error_code(error_code_enum e) {
    return {static_cast<int>(e), get_gzip_category()};
}

}  // namespace gzip_errors

int gzip_header(char const* in, int size) {
    if (in == nullptr || size < 10) return -1;
    auto const* p = reinterpret_cast<unsigned char const*>(in);
    if (p[0] != 0x1F || p[1] != 0x8B || p[2] != 8) return -1;
    unsigned char const flags = p[3];
    if ((flags & flag_reserved) != 0) return -1;

    // Modification time, extra flags and operating system are not examined.
    p += 10;
    int left = size - 10;

    if ((flags & flag_extra) != 0) {
        if (left < 2) return -1;
        int const extra_len = p[0] | (p[1] << 8);
        if (left < extra_len + 2) return -1;
        p += extra_len + 2;
        left -= extra_len + 2;
    }
    // File name, then comment: zero-terminated.
    for (unsigned char const flag : {flag_name, flag_comment}) {
        if ((flags & flag) == 0) continue;
        for (;;) {
            if (left == 0) return -1;
            --left;
            if (*p++ == 0) break;
        }
    }
    if ((flags & flag_hcrc) != 0) {
        if (left < 2) return -1;  // counted as header, not checked
        p += 2;
        left -= 2;
    }
    return size - left;
}

void inflate_gzip(char const* in, int size, std::vector<char>& buffer, int limit,
                  boost::system::error_code& error) {
    error.clear();
    int const header_len = gzip_header(in, size);
    if (header_len < 0) {
        error = gzip_errors::invalid_gzip_header;
        return;
    }

    auto const* input = reinterpret_cast<unsigned char const*>(in) + header_len;
    auto const input_len = static_cast<std::uint32_t>(size - header_len);

    // Every pass decodes the whole stream from its start; when it does not fit,
    // the next pass has twice the space, lowered to `limit`.
    std::int64_t capacity = first_capacity;
    int result = 0;
    std::uint32_t produced = 0;
    for (;;) {
        try {
            // What an earlier pass wrote is decoded again, so it need not be kept:
            // clearing first spares the copy when the vector grows.
            buffer.clear();
            buffer.resize(static_cast<std::size_t>(capacity));
        } catch (std::bad_alloc const&) {
            error = errors::no_memory;
            return;
        }
        produced = static_cast<std::uint32_t>(capacity);
        std::uint32_t used = input_len;
        result = puff(reinterpret_cast<unsigned char*>(buffer.data()), &produced, input, &used);
        if (result != 1) break;
        if (capacity == limit) {
            error = gzip_errors::inflated_data_too_large;
            return;
        }
        capacity = std::min<std::int64_t>(capacity * 2, limit);
    }

    if (result != 0) {
        error = puff_result_code(result);
        return;
    }
    if (produced > buffer.size()) {
        error = gzip_errors::unknown_gzip_error;
        return;
    }
    buffer.resize(produced);
}

}  // namespace libvelmora::utility
