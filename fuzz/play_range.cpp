// Fuzz target of the "/play?" range parser: a "Range" value against a file size taken
// from the first input bytes. A satisfiable range must lie inside the file; the content
// type of the same text as a file name is always one of the table's.
//
// Input layout: byte 0 times 2 to the power (byte 1 modulo 56) is the file size (at
// least 1, at most 255 * 2^55 < 2^63); the bytes after them are the "Range" value.
//
// links: dransel_web_server
#include "libvelmora/web_server/web_server_play_handler.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using libvelmora::web_server::byte_range;
    using libvelmora::web_server::web_server_play_handler;
    if (size < 2) return 0;
    std::int64_t const file_size =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::uint64_t{data[0]} << (data[1] % 56)));
    std::string const value(reinterpret_cast<char const*>(data + 2), size - 2);

    byte_range r;
    if (web_server_play_handler::parse_range_value(true, value, file_size, r) == 0) {
        if (r.start < 0 || r.start > r.end || r.end > file_size - 1) std::abort();
    }
    if (web_server_play_handler::parse_range_value(false, value, file_size, r) != 0 || r.start != 0 ||
        r.end != file_size - 1)
        std::abort();
    if (web_server_play_handler::content_type_of(value).empty()) std::abort();
    return 0;
}
