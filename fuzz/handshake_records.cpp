// Fuzz target of the handshake records and the media-server header: records read from
// arbitrary bytes, records built from fuzzed fields (their digest must verify, and
// break when a digested byte changes), and scrambled headers that must descramble to
// what was scrambled.
//
// Input: raw bytes; fields are taken from fixed offsets, missing ones read as zero.
// links: dransel_peer
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer/p2m_protocol.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using libvelmora::peer::bt_handshake;
using libvelmora::peer::ms_head_protocol;
using libvelmora::peer::zel_handshake;

std::uint32_t word(std::vector<char> const& in, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // Records over the raw input, exactly as long as given.
    std::vector<char> raw(data, data + size);
    zel_handshake const read(raw.data(), raw.size());
    int const v = read.version(false);
    int const checked = read.version(true);
    if (v < 0 || v > 15 || (checked != -1 && checked != v)) std::abort();
    bt_handshake const bt(raw.data(), raw.size());
    if (bt.is_bt_protocol() && (size < 20 || std::memcmp(data + 1, "BitTorrent protocol", 19) != 0)) std::abort();

    // Fields from the input, zero-padded.
    std::vector<char> in(raw);
    in.resize(128, '\0');
    zel_handshake built(in.data(), 20, in.data() + 20, 20, word(in, 40), word(in, 44),
                        static_cast<std::uint16_t>(word(in, 48)), word(in, 52), word(in, 56));
    if (built.version(true) != static_cast<int>(word(in, 56) & 15)) std::abort();
    built.max_speeds(word(in, 60), word(in, 64)).current_speeds(word(in, 68), word(in, 72));
    built.tasks(word(in, 76), word(in, 80)).peers(word(in, 84), word(in, 88));
    built.enable_request2(word(in, 92));
    built.enable_bt_msg_alternative(word(in, 96));
    built.reset_version(static_cast<std::uint16_t>(word(in, 100)));
    if (built.version(true) != static_cast<int>(word(in, 100) & 15)) std::abort();
    // A digested byte (28-47, 76-83) changed: the check must fail.
    std::uint32_t const pick = word(in, 104) % 28;
    int const at = pick < 20 ? 28 + static_cast<int>(pick) : 76 + static_cast<int>(pick - 20);
    std::vector<char> altered(built.data(), built.data() + 88);
    altered[at] = static_cast<char>(altered[at] ^ (static_cast<unsigned char>(in[108]) | 1));
    if (zel_handshake(altered.data(), 88).version(true) != -1) std::abort();

    // Media-server header: what is scrambled descrambles to itself; a header read from
    // the input descrambles only with its mark.
    ms_head_protocol::nzel_header_t h(0, word(in, 0), static_cast<std::uint16_t>(word(in, 4)),
                                      static_cast<std::uint16_t>(word(in, 8)),
                                      static_cast<std::uint16_t>(word(in, 12)));
    ms_head_protocol::nzel_header_t s = h;
    ms_head_protocol::encode_nzel_header(s, word(in, 16));
    s.itemston();
    char wire[14];
    s.write(wire);
    ms_head_protocol::nzel_header_t back;
    back.read(wire);
    back.itemstoh();
    if (ms_head_protocol::decode_nzel_header(back) != 0 || back.length != h.length || back.command != h.command ||
        back.version != h.version || back.session != h.session)
        std::abort();
    ms_head_protocol::nzel_header_t any;
    any.read(in.data());
    any.itemstoh();
    ms_head_protocol::nzel_header_t const before = any;
    int const r = ms_head_protocol::decode_nzel_header(any);
    if (r == -1 && (any.length != before.length || any.command != before.command)) std::abort();
    if (r != -1 && r != 0) std::abort();
    return 0;
}
