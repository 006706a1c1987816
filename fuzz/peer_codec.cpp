// Fuzz target of the three peer framings' decoders (and re-encoding what they accept):
// a stream decoded whole must give the same messages as the same stream fed in small
// pieces; no result may claim bytes past the buffer, except a media-server piece head
// (the transport streams its block). The media codec reads the deployment settings, so
// HOME is a private temporary folder.
//
// Input: byte 0: bits 0-1 pick the codec (0 own, 1 media, 2 and 3 BitTorrent), bits
// 2-7 the piece size of the split feed (1 to 64); the rest is the received stream.
// links: dransel_peer
#include "libvelmora/peer/protocol_interface.hpp"

#include "temp_folder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using libvelmora::peer::peer_node;
using libvelmora::peer::protocol_interface;

struct Event {
    int result, type, payload_len;
    std::string header, payload;
    bool operator==(Event const&) const = default;
};

void reencode(protocol_interface& codec, peer_node const& node) {
    int len = 0;
    if (codec.encode_protocol(node, nullptr, len) != -1 || len < 0) std::abort();
    if (len == 0 || len > (1 << 22)) return;
    std::vector<char> buf(len);
    if (codec.encode_protocol(node, buf.data(), len) != len) std::abort();
    int short_len = len - 1;
    if (short_len > 0 && codec.encode_protocol(node, buf.data(), short_len) != -1) std::abort();
}

// Decodes the chunks as a transport does; results checked on the way.
std::vector<Event> run(protocol_interface& codec, std::uint8_t const* data, std::size_t size, std::size_t piece) {
    std::vector<Event> events;
    std::string buffer;
    std::size_t skip = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        buffer.append(reinterpret_cast<char const*>(data) + at, std::min(piece, size - at));
        std::size_t const n = std::min(skip, buffer.size());
        buffer.erase(0, n);
        skip -= n;
        while (!buffer.empty()) {
            peer_node node(-1);
            std::vector<char> copy(buffer.begin(), buffer.end());
            int const r = codec.decode_protocol(node, copy.data(), static_cast<unsigned>(copy.size()));
            if (r == -1) break;
            if (r == -2) {
                events.push_back({-2, 0, 0, {}, {}});
                return events;
            }
            if (r <= 0) std::abort();
            if (static_cast<std::size_t>(r) > copy.size() &&
                !(codec.get_protocol_type() == 1 && node.type == 7 && copy.size() >= 22))
                std::abort();
            // A payload never holds more than its frame, except the 88-byte record built
            // from a media server's 54-byte handshake.
            if (node.payload_len < 0 || (node.payload && node.payload_len > std::max(r, 88))) std::abort();
            Event e{r, node.type, node.payload_len, std::string(node.header, 12), {}};
            if (node.payload) e.payload.assign(node.payload, node.payload_len);
            events.push_back(e);
            reencode(codec, node);
            if (static_cast<std::size_t>(r) > buffer.size()) {
                skip = r - buffer.size();
                buffer.clear();
            } else {
                buffer.erase(0, r);
            }
        }
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("peer_codec", true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    int const pick = data[0] & 3;
    auto const kind = static_cast<libvelmora::peer::protocol_type>(pick == 3 ? 2 : pick);
    std::size_t const piece = 1 + (data[0] >> 2);
    ++data;
    --size;

    std::unique_ptr<protocol_interface> codec(libvelmora::peer::create_protocol(kind));
    if (!codec) std::abort();
    std::vector<char> copy(data, data + size);
    int const h = codec->is_handshake(copy.data(), static_cast<unsigned>(copy.size()));
    if (h != 0 && h != -1) std::abort();
    if (size == 0) return 0;

    std::vector<Event> const whole = run(*codec, data, size, size);
    std::vector<Event> const split = run(*codec, data, size, piece);
    // The split feed stops at its first -2, which the whole feed may meet with a
    // handshake already taken (BitTorrent): compare what both delivered.
    if (whole != split) std::abort();
    return 0;
}
