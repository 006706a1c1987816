// Peer codec hot paths: decoding 16 KiB piece frames (BitTorrent and own protocol)
// beside a plain 16 KiB memcpy as the yardstick (the decoders should reach at least
// half its rate), encoding requests and pieces with the two-call pattern, a media
// header scramble plus descramble, and building an own handshake record with its
// digest.
#include "libvelmora/peer/bt_protocol.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer/p2m_protocol.hpp"
#include "libvelmora/peer/p2p_protocol.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::peer;

// Byte rates below are computed from these 16384 payload bytes alone, leaving frame headers out,
// so codec and memcpy figures compare directly.
constexpr int block = 16384;

// Builds a frame as a 4-byte big-endian length, one id byte, 8 zero bytes for index and begin,
// then the block. The length leaves out its own 4 bytes: 9 + 16384 = 16393, or 0x4009, so the
// frame opens with 00 00 40 09 and is 16397 bytes long.
std::vector<char> piece_frame(char id) {
    std::vector<char> f(13 + block, 'x');
    std::uint32_t const l = 9 + block;
    f[0] = static_cast<char>(l >> 24);
    f[1] = static_cast<char>(l >> 16);
    f[2] = static_cast<char>(l >> 8);
    f[3] = static_cast<char>(l);
    f[4] = id;
    std::memset(f.data() + 5, 0, 8);
    return f;
}

void BM_memcpy_16k(benchmark::State& state) {
    std::vector<char> src(block, 'x'), dst(block);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), block);
        // Letting the pointer escape and then clobbering memory makes the copied bytes count as
        // used; without the pair the compiler could drop the memcpy.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_memcpy_16k);

template <class Codec>
void decode_piece(benchmark::State& state, char id) {
    Codec codec;
    std::vector<char> frame = piece_frame(id);
    for (auto _ : state) {
        // A new node for each pass keeps one decode's payload out of the next; its construction
        // and destruction fall inside the timed loop.
        peer_node node(-1);
        int const r = codec.decode_protocol(node, frame.data(), static_cast<unsigned>(frame.size()));
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(node.payload);
    }
    state.SetBytesProcessed(state.iterations() * block);
}

void BM_bt_decode_piece_16k(benchmark::State& state) { decode_piece<bt_protocol>(state, 7); }
BENCHMARK(BM_bt_decode_piece_16k);
void BM_own_decode_piece_16k(benchmark::State& state) { decode_piece<p2p_protocol>(state, 39); }
BENCHMARK(BM_own_decode_piece_16k);

void BM_bt_encode_request(benchmark::State& state) {
    bt_protocol codec;
    peer_node node(6);
    node.set_index(12);
    node.set_begin(32768);
    node.set_length(block);
    // 17 is the 4-byte length prefix, the id byte and three 4-byte fields: index, begin and
    // length.
    char buf[17];
    for (auto _ : state) {
        // The call without a buffer is there to get the size into len, which the second call then
        // passes with the real buffer. Both calls are timed.
        int len = 0;
        codec.encode_protocol(node, nullptr, len);
        int const n = codec.encode_protocol(node, buf, len);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_bt_encode_request);

void BM_bt_encode_piece_16k(benchmark::State& state) {
    bt_protocol codec;
    peer_node node(7);
    node.set_index(12);
    node.set_begin(32768);
    // The trailing () zero-fills the block, so the encoder never reads uninitialised bytes.
    node.attach_payload(new char[block](), block);
    std::vector<char> buf(13 + block);
    for (auto _ : state) {
        int len = 0;
        codec.encode_protocol(node, nullptr, len);
        int const n = codec.encode_protocol(node, buf.data(), len);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * block);
}
BENCHMARK(BM_bt_encode_piece_16k);

void BM_media_header_scramble_descramble(benchmark::State& state) {
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The counter changes the header on each pass; the cast wraps it to 0 after 65535.
        ms_head_protocol::nzel_header_t h(0, 22 + block, p2m_protocol::cmd_piece, 1, static_cast<std::uint16_t>(++n));
        ms_head_protocol::encode_nzel_header(h);
        // The two conversions undo each other, so decoding sees the header in the byte order
        // encoding left it.
        h.itemston();
        h.itemstoh();
        int const r = ms_head_protocol::decode_nzel_header(h);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(h.length);
    }
}
BENCHMARK(BM_media_header_scramble_descramble);

void BM_zel_handshake_with_digest(benchmark::State& state) {
    std::string const ih(20, 'i'), pid(20, 'p');
    std::uint32_t n = 0;
    for (auto _ : state) {
        // The changing argument gives each pass a different record, so the work cannot be hoisted
        // out of the loop.
        zel_handshake z(ih.data(), 20, pid.data(), 20, 1, 0x7F000001, 0x1234, ++n, 1);
        z.max_speeds(1 << 20, 1 << 19).current_speeds(1 << 18, 1 << 17).tasks(3, 1).peers(40, 0);
        benchmark::DoNotOptimize(z.data());
    }
}
BENCHMARK(BM_zel_handshake_with_digest);

}  // namespace
