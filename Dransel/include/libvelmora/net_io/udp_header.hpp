// The 16-byte header in front of every datagram of the engine's own UDP port
// (socket kind 0): `udp_header`, its observer-id bits and its checksum.
//
// Byte layout (multi-byte fields little-endian unless said otherwise):
//
//   offset width field      order / meaning
//   0      4     random     LE; 0 unscrambled. Scrambled: bits 8-11 key row (1-15),
//                           bits 12-15 key column; bytes 2-3 mixed into the key.
//   4      4     total_len  BIG-endian: 16 + payload length
//   8      2     flag       LE (BE when the sender is observer 1024): observer id bits
//                           0x0400 NAT detector, 0x0800 NAT sessions, 0x1000 udpt,
//                           0x2000 BitTorrent service (kind-1 socket, no header)
//   10     1     version    always 1; nobody checks it
//   11     1     encrypted  1 when bytes 4-15 and the payload head are scrambled
//   12     2     checksum   LE; see below
//   14     2     reserved   0
//
// Checksum: the 16 bytes read as eight LE 16-bit words w0..w7 (w6 = checksum).
// check_sum sets w6 = 0, then w6 = sum of (0xFFFF - wi) over all eight words, plain
// 16-bit wrap-around. A header is valid when that sum, with w6 as received, is 0
// modulo 65536. The checksum always covers the unscrambled header.
//
// The struct is the wire image itself on a little-endian host (checked below).
// A plain value: no locks.
#pragma once

#include <bit>
#include <cstdint>

namespace libvelmora::net_io {

static_assert(std::endian::native == std::endian::little,
              "udp_header stores its little-endian fields in host order");

// Observer ids on the shared port (one flag bit each).
enum observer_id : int {
    observer_nat_detector = 1024,
    observer_nat_sessions = 2048,
    observer_udpt = 4096,
    observer_bt_service = 8192,
};

struct udp_header {
    std::uint32_t random = 0;
    std::uint32_t total_len = 16;  // host order until a length is set (then big-endian)
    std::uint16_t flag = 0;
    std::uint8_t version = 1;
    std::uint8_t encrypted = 0;
    std::uint16_t checksum = 0;
    std::uint16_t reserved = 0;

    // ORs the observer id into flag.
    void add_flag(int id) { flag = static_cast<std::uint16_t>(flag | static_cast<std::uint16_t>(id)); }
    // True when (flag AND id) == id, both as signed 16-bit values.
    bool if_flag_seted(int id) const {
        const auto f = static_cast<std::int16_t>(flag);
        const auto i = static_cast<std::int16_t>(id);
        return static_cast<std::int16_t>(f & i) == i;
    }
    // Computes and stores the checksum; returns it.
    std::uint16_t check_sum();
    // True when the checksum over the 16 bytes as they stand is right.
    bool if_valid_pkt() const;

    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this); }
    unsigned char const* bytes() const { return reinterpret_cast<unsigned char const*>(this); }
};

static_assert(sizeof(udp_header) == 16, "udp_header is exactly its 16 wire bytes");

}  // namespace libvelmora::net_io
