// The media-server frame (`p2m_protocol`, protocol type 1, over TCP) and its
// scrambled 14-byte header (`ms_head_protocol`).
//
// Header on the wire (big-endian):
//   0-1    salt: a random 16-bit value
//   2      high nibble: key index (0-15); low nibble: scramble mark, 1 when scrambled
//   3      zero
//   4-7    total message length, header included; each 16-bit half XOR key
//   8-9    command XOR key
//   10-11  version XOR key (1 on messages this engine sends)
//   12-13  session XOR key
// key = nzel_keyg_v1[key index] XOR salt. In memory (`nzel_header_t`, host order) the
// first three bytes are the scramble word's bits 16-31 (salt), 12-15 (key index) and
// 8-11 (mark). A header whose mark is not 1 is read plain.
//
// Messages:
//   command          type             length      body after the header
//   0x0601 (1537)    10 handshake     54          info-hash (20), peer id (20)
//   0x0603 (1539)    0 choke          18          4 filler bytes (random, BE)
//   0x0604 (1540)    1 unchoke        18          filler
//   0x0605 (1541)    2 interested     18          filler
//   0x0606 (1542)    3 not interested 18          filler
//   0x0608 (1544)    5 bitfield       14 + n      bitfield bytes
//   0x060a (1546)    6 request        26          index, begin, length (u32 BE)
//   0x060b (1547)    7 piece          22 + n      index, begin (u32 BE), block
// Other types (have, cancel, keep-alive, the local cancel) are not sent: length 0.
// Received: a length below 14, a handshake below 54, a piece below 22 or a length above
// 22 + "deployment.media_frame_max_bytes" is malformed; a piece is delivered as soon as
// its 22-byte head is buffered (the transport streams the block); other commands,
// requests included, are consumed without effect.
//
// `nzel_keyg_v1` is wire obfuscation that every client and media server shares, not a
// secret: anyone holding a client has it, and nothing relies on it for protection.
//
// Threads: encoding (and so the session counter) on the scheduler thread; decoding on
// the reactor thread. Random words come from utility::random().
#pragma once

#include "libvelmora/peer/protocol_interface.hpp"

#include <cstdint>

namespace libvelmora::peer {

class ms_head_protocol {
public:
    static constexpr int header_size = 14;

    // The header in memory, five fields in host (or, after itemston, network) order.
    struct nzel_header_t {
        nzel_header_t() = default;
        nzel_header_t(std::uint32_t scramble, std::uint32_t length, std::uint16_t command,
                      std::uint16_t version, std::uint16_t session)
            : scramble(scramble), length(length), command(command), version(version), session(session) {}

        // Host to network order and back (each is its own inverse).
        void itemston();
        void itemstoh();
        // The 14 wire bytes of a header in network order, and the reverse.
        void write(char* out) const;
        void read(char const* in);

        std::uint32_t scramble = 0;
        std::uint32_t length = 0;
        std::uint16_t command = 0;
        std::uint16_t version = 0;
        std::uint16_t session = 0;
    };

    // The 16 key words both ends share: the high 16 bits of the first 16 outputs of
    // std::mt19937 seeded with 0x4E5A454C ("NZEL"), generated once and fixed here.
    static constexpr std::uint16_t nzel_keyg_v1[16] = {
        0x1D82, 0x74D2, 0xE8B5, 0xA32C, 0xE386, 0x4824, 0x2571, 0x4CFE,
        0xF43C, 0xA9FB, 0x1365, 0xDAD3, 0xC7DE, 0x34D9, 0xCE55, 0x65CE,
    };

    // Scrambles a host-order header: a fresh random scramble word with the mark, then
    // the key XORed into both halves of the length, the command, version and session.
    static void encode_nzel_header(nzel_header_t& header);
    // The scramble with a given random word r (key index = low 4 bits of r, salt = the
    // next 16); encode_nzel_header draws r from utility::random().
    static void encode_nzel_header(nzel_header_t& header, std::uint32_t r);
    // Descrambles a host-order header: -1 (header unchanged) when its mark is not 1,
    // else 0.
    static int decode_nzel_header(nzel_header_t& header);
};

class p2m_protocol : public protocol_interface {
public:
    enum command : std::uint16_t {
        cmd_handshake = 0x0601,
        cmd_choke = 0x0603,
        cmd_unchoke = 0x0604,
        cmd_interested = 0x0605,
        cmd_not_interested = 0x0606,
        cmd_bitfield = 0x0608,
        cmd_request = 0x060a,
        cmd_piece = 0x060b,
    };

    // Session counter from a random value in 0..1023; the frame cap from
    // "deployment.media_frame_max_bytes" (32 MiB by default), read here.
    p2m_protocol();

    int encode_protocol(peer_node const& node, char* dst, int& len) override;
    int decode_protocol(peer_node& node, char* src, unsigned len) override;
    // At least 54 bytes whose header gives the handshake command and a length no
    // larger than the bytes given.
    int is_handshake(char* data, unsigned len) override;
    int get_protocol_type() const override { return protocol_p2m; }
    int get_handshake_len() override { return 54; }

    // The next session id: 0xFFFF wraps to 0 before the increment, so ids run upward
    // from the initial value + 1 and continue with 1 after 0xFFFF.
    std::uint16_t get_session_id();
    // The header (scrambled, network order) and the body of a message.
    void encode_header(peer_node const& node, char* buf);
    void encode_payload(peer_node const& node, char* buf, int len);
    // 18 for types 0-3, 14 + payload for 5, 26 for 6, 22 + payload for 7, 54 for 10,
    // 0 for every other type.
    int get_message_len(peer_node const& node) const;

private:
    std::uint32_t m_session;
    std::uint64_t m_max_block;
};

}  // namespace libvelmora::peer
