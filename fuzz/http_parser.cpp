// links: dransel_utility
// Fuzz target of the HTTP message parser: the message is fed whole and again in
// random pieces (each a fresh exact-size buffer). Both feeds must agree, no kept
// position may leave the buffer, and bad input may only raise the error flag.
//
// Input: byte 0 holds the flags (bit 0: leave chunks undecoded) and byte 1 seeds
// the piece sizes; the rest is the message.
#include "libvelmora/utility/http_parser.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using libvelmora::utility::http_parser;
using libvelmora::utility::buffer::const_interval;

// Aborts instead of using assert, so a failed check still ends the run as a crash when NDEBUG is
// defined.
void check(bool ok) {
    if (!ok) std::abort();
}

// What one feed leaves behind, copied out of the parser so that two feeds can be compared after
// their parsers and buffers are gone.
struct outcome {
    bool error = false;
    std::int64_t payload = 0;
    std::int64_t protocol = 0;
    int status = 0;
    bool header_finished = false;
    bool finished = false;
    int body_start = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;
    int chunk_header_size = 0;
    std::string body;
    std::string collapsed;
};

// Feeds the message to a new parser, in one call or in pieces, checking bounds as it goes. An
// empty message skips the loop, so incoming is never called. An error does not stop the loop: the
// parser must also withstand the calls that follow.
outcome run(std::string const& message, int flags, std::uint32_t seed, bool pieces) {
    http_parser parser(flags);
    outcome o;
    std::vector<char> buffer;
    std::size_t at = 0;
    while (at < message.size()) {
        if (pieces) {
            // Each step adds 1 to 64 bytes, so the loop always ends. Seed 1 becomes 1103527590,
            // whose upper bits are 16838; modulo 64 that is 6, so the first piece has 7 bytes.
            seed = seed * 1103515245u + 12345u;
            at = std::min(message.size(), at + 1 + (seed >> 16) % 64);
        } else {
            at = message.size();
        }
        // The parser gets the whole message so far, not just the new piece, while the counts it
        // returns are added up per call. Bytes counted again on a later call could push the sum
        // past the message size and fail the check after the loop.
        buffer.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(at));
        auto const counts = parser.incoming(const_interval(buffer.data(), buffer.data() + buffer.size()), o.error);
        check(counts.first >= 0 && counts.second >= 0);
        o.payload += counts.first;
        o.protocol += counts.second;
    }
    check(o.payload + o.protocol <= static_cast<std::int64_t>(message.size()));
    o.status = parser.status_code();
    o.header_finished = parser.header_finished();
    o.finished = parser.finished();
    o.body_start = parser.body_start();
    o.chunks = parser.chunks();
    o.chunk_header_size = parser.chunk_header_size();
    for (auto const& [first, second] : o.chunks) {
        // Only the start is held to the buffer; the end has no upper check, as a chunk can declare
        // more bytes than arrived.
        check(first >= o.body_start && first < second && first <= static_cast<std::int64_t>(buffer.size()));
    }
    parser.header("content-type");
    if (o.header_finished) {
        const_interval const body = parser.get_body();
        check(body.start >= buffer.data() && body.start <= body.end && body.end <= buffer.data() + buffer.size());
        o.body.assign(body.start, body.end);
        // Collapsing works in place, so it gets a copy and the raw body stays available for
        // comparison.
        std::string copy = o.body;
        int const n = parser.collapse_chunk_headers(copy.data(), body.left());
        check(n >= 0 && n <= body.left());
        o.collapsed = copy.substr(0, static_cast<std::size_t>(n));
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    int const flags = data[0] & 1;
    std::uint32_t const seed = data[1];
    std::string const message(reinterpret_cast<char const*>(data) + 2, size - 2);

    outcome const whole = run(message, flags, seed, false);
    outcome const split = run(message, flags, seed, true);
    check(whole.error == split.error);
    // After an error only the flag has to match; counts and positions may depend on how the
    // message was cut.
    if (!whole.error) {
        check(whole.payload == split.payload && whole.protocol == split.protocol);
        check(whole.status == split.status && whole.header_finished == split.header_finished);
        check(whole.finished == split.finished && whole.body_start == split.body_start);
        check(whole.chunks == split.chunks && whole.chunk_header_size == split.chunk_header_size);
        check(whole.body == split.body && whole.collapsed == split.collapsed);
    }
    return 0;
}
