// The Hello and ACK messages of hole punching between two peers, sent peer to peer on
// the engine's shared UDP port behind network I/O's own datagram header (observer
// 2048). Payload: a 16-byte `session_msg_header`, then a 72-byte `nat_message`, 88
// bytes in all. Integers are little-endian except the IPv4 address and port, which are
// in network byte order as in a socket address.
//
//   session_msg_header (not checked by the receiver, only skipped)
//     0   4  marker 0xFF00FF00 (bytes 00 FF 00 FF)
//     4   4  0
//     8   4  the constructor's argument (1)
//     12  4  0
//
//   nat_message (18 32-bit words)
//     0   20 local peer id: the sender's
//     20  20 remote peer id: the receiver's
//     40  4  remote ip (ACK: the address the ACK is sent to; Hello: 0)
//     44  2  remote port (ACK: the port the ACK is sent to; Hello: 0)
//     46  14 reserved, 0
//     60  2  type: 1 Hello, 2 ACK
//     62  2  reserved, 0
//     64  4  sn: the traversal session id (low 32 bits)
//     68  4  check word: the XOR of all 18 words is 0
//
// The check word only catches damage: it has no key, and nothing trusts it further.
#pragma once

#include "libvelmora/global_info/peer_id.hpp"

#include <cstddef>
#include <cstdint>

namespace libvelmora::p2p {

// Session ids and request serial numbers: the run time in milliseconds plus the
// pre-incremented value of one process-wide atomic counter (started with the run
// time). Each thread's values rise strictly, also within one millisecond. Any thread.
std::int64_t id_seed();

struct session_msg_header {
    explicit session_msg_header(std::uint32_t argument = 1);
    unsigned char bytes[16];
};
static_assert(sizeof(session_msg_header) == 16);

// The 72 bytes as they travel; read and write them through nat_message_operator.
struct nat_message {
    unsigned char local_peer_id[20];
    unsigned char remote_peer_id[20];
    std::uint32_t remote_ip;    // network byte order
    std::uint16_t remote_port;  // network byte order
    unsigned char reserved1[14];
    unsigned char type[2];  // little-endian
    unsigned char reserved2[2];
    unsigned char sn[4];     // little-endian
    unsigned char check[4];  // check word
};
static_assert(sizeof(nat_message) == 72);
static_assert(offsetof(nat_message, type) == 60 && offsetof(nat_message, check) == 68);

enum nat_message_type : std::uint16_t { nat_msg_hello = 1, nat_msg_ack = 2 };

// Bytes of a traversal payload: header and message.
inline constexpr int traversal_msg_len = 88;

// Builds and reads one nat_message. Setters return the operator so calls chain.
class nat_message_operator {
public:
    // A new message: all zero but sn, which gets a fresh id_seed value.
    nat_message_operator();
    // A copy of a received message.
    explicit nat_message_operator(nat_message const& message);
    nat_message_operator(nat_message_operator const&) = default;
    nat_message_operator& operator=(nat_message_operator const&) = default;

    nat_message_operator& type(std::uint16_t value);
    nat_message_operator& local_peer_id(utility::peer_id const& id);
    nat_message_operator& remote_peer_id(utility::peer_id const& id);
    // Keeps the low 32 bits.
    nat_message_operator& sn(std::int64_t value);
    nat_message_operator& remote_ip(std::uint32_t addr);    // network byte order
    nat_message_operator& remote_port(std::uint16_t port);  // network byte order

    std::uint32_t remote_ip() const { return message_.remote_ip; }
    std::uint16_t remote_port() const { return message_.remote_port; }
    std::uint16_t type() const;
    std::uint32_t sn() const;
    utility::peer_id local_peer_id() const;
    utility::peer_id remote_peer_id() const;

    // Sets the check word (word 17 to 0, then the XOR of all 18 words) and returns it.
    std::uint32_t crc();
    // True when the XOR of all 18 words, check word included, is 0.
    bool is_vaild_crc() const;

    nat_message const& message() const { return message_; }

private:
    nat_message message_{};
};

// Steps 1-2 of receiving a traversal payload of `len` bytes: fewer than
// traversal_msg_len bytes, or a message whose check word fails: -1. Otherwise the
// message behind the 16 header bytes (which are not looked at; bytes past 88 are
// ignored) is copied into `out`: 0.
int read_traversal_payload(void const* payload, int len, nat_message& out);

}  // namespace libvelmora::p2p
