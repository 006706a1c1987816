// The two data contents of the reliable transport: the mini request (packet type 5)
// and the minipiece (type 6), with the sub-piece key both sides use.
//
// Mini request content, `minireq_info`, exactly 18 bytes, every field little-endian:
//   0  u32 idx           piece index
//   4  u32 offset        byte offset of the sub-piece within the piece
//   8  u32 subpiece_len  length of the whole sub-piece
//  12  u32 midx          index of this mini request within the sub-piece, from 0
//  16  u16 minireq_sum   check word: the sum mod 65536 of (65535 - w) over the nine
//                        16-bit little-endian words, itself 0 while summing; the same
//                        sum taken with it in place is then 0
// Example: idx 7, offset 16384, length 16384, midx 12 is
//   07 00 00 00 00 40 00 00 00 40 00 00 0c 00 00 00 e4 7f
//
// Minipiece content, 13 to 1399 bytes:
//   0  u32 idx     piece index, big-endian
//   4  u32 offset  sub-piece offset, big-endian
//   8  u32 midx    mini-piece index, big-endian
//  12  n bytes     bytes midx x 1350 .. midx x 1350 + n of the sub-piece, with
//                  n = min(1350, subpiece_len - midx x 1350)
//
// Threads: plain values and functions; no state.
#pragma once

#include <cstdint>
#include <cstring>

namespace libvelmora::net_io {

// Data bytes of one full minipiece.
inline constexpr int minipiece_data_size = 1350;
inline constexpr int minireq_info_size = 18;
inline constexpr int minipiece_head_size = 12;

// Sub-piece key: offset in the high 32 bits, piece index in the low 32.
inline std::uint64_t get_subpiece_idx(std::uint32_t index, std::uint32_t offset) {
    return (static_cast<std::uint64_t>(offset) << 32) | index;
}

// Mini requests of a sub-piece of n bytes: n / 1350 rounded up.
inline std::uint32_t get_req_num_by_subpiece_len(std::uint32_t n) {
    return n / minipiece_data_size + (n % minipiece_data_size != 0 ? 1u : 0u);
}

struct minireq_info {
    std::uint32_t idx = 0;
    std::uint32_t offset = 0;
    std::uint32_t subpiece_len = 0;
    std::uint32_t midx = 0;
    std::uint16_t minireq_sum = 0;

    // Writes the 18 bytes, computing the check word.
    void encode(unsigned char* out) {
        put32(out, idx);
        put32(out + 4, offset);
        put32(out + 8, subpiece_len);
        put32(out + 12, midx);
        out[16] = 0;
        out[17] = 0;
        minireq_sum = complement_sum(out);
        out[16] = static_cast<unsigned char>(minireq_sum & 0xff);
        out[17] = static_cast<unsigned char>(minireq_sum >> 8);
    }
    // Reads the 18 bytes (no check).
    static minireq_info decode(unsigned char const* in) {
        minireq_info r;
        r.idx = get32(in);
        r.offset = get32(in + 4);
        r.subpiece_len = get32(in + 8);
        r.midx = get32(in + 12);
        r.minireq_sum = static_cast<std::uint16_t>(in[16] | (in[17] << 8));
        return r;
    }
    // 0 when the 18 bytes carry a valid check word.
    static int check_mini_req(unsigned char const* in) { return complement_sum(in); }

    static std::uint16_t complement_sum(unsigned char const* in) {
        std::uint32_t sum = 0;
        for (int i = 0; i < minireq_info_size; i += 2) sum += 65535u - static_cast<std::uint32_t>(in[i] | (in[i + 1] << 8));
        return static_cast<std::uint16_t>(sum & 0xffff);
    }
    static void put32(unsigned char* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    static std::uint32_t get32(unsigned char const* p) {
        return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    }
};

// The head of a minipiece in host order.
struct minipiece_head {
    std::uint32_t idx = 0;
    std::uint32_t offset = 0;
    std::uint32_t midx = 0;

    void encode(unsigned char* out) const {
        put_be(out, idx);
        put_be(out + 4, offset);
        put_be(out + 8, midx);
    }
    static minipiece_head decode(unsigned char const* in) {
        return minipiece_head{get_be(in), get_be(in + 4), get_be(in + 8)};
    }
    static void put_be(unsigned char* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    static std::uint32_t get_be(unsigned char const* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    }
};

}  // namespace libvelmora::net_io
