// The peer tracker ("ptv") protocol: the message layouts, their scrambler and the codec.
//
// Every message starts with the common server message header (server_message.hpp):
//
//   bytes  content
//   0-1    random word r, little-endian (written by the scrambler)
//   2      high nibble: key row k (0-15); low nibble: algorithm number 1
//   3      base length (the scrambled, check-summed part), XORed with key byte 8k
//   4-7    total length of the message, big-endian
//   8-9    command or reply code
//   10-11  version, always 1
//   12-13  sequence
//   14-15  RFC 1071 check word over bytes 0..base-1
//
// Bytes 4..base-1 are scrambled with the keyed XOR pass of the NAT detector walk over
// ptv::ptv_secret_key: whole 4-byte groups from byte 4 XORed with r r and four key
// bytes from offset 8k, the offset going back to 0 after the group at 120 (key bytes
// 124-127 never serve a group); a rest of 1-3 bytes (never in this protocol) XORed
// with key bytes alone from 8k + (base rounded down to 4).
//
// Commands (client to tracker), body from byte 16:
//
//   code  command    base  body                                              total
//   7     login      60    peer id (20), client_info (24), tail 0-7           60 + tail
//   8     heartbeat  36    peer id, tail 0-7                                  36 + tail
//   9     logout     36    peer id, tail 0-7                                  36 + tail
//   10    report     16    peer id, count (4), count x 24-byte entries        40 + 24 n
//   11    remove     40    peer id, count (4), count x 20-byte info-hashes    40 + 20 n
//
// The random tail is neither scrambled nor check-summed; a report is scrambled in its
// header only. A report entry is the raw 20-byte info-hash, the progress (2 bytes,
// big-endian) and 2 zero bytes.
//
// client_info on the wire (message bytes 36-59):
//   36-39 public IPv4, 40-43 local IPv4, 44-45 public port, 46-47 local port, 48-49
//   public port again (all network byte order), 50 NAT type, 51 client type, 52-55
//   device IPv4 (network byte order), 56-57 location (little-endian), 58-59 zero.
//
// Replies (tracker to client), fields big-endian:
//   114 redirect         16-19 IPv4 of the new tracker (kept in network order), 20-21 port
//   135 login accepted   16-17 reply time-out (s), 18-19 heartbeat period (s), 20-21 spare
//   136 heartbeat reply  16-19, 20-23: two values, unused
//   137 logout reply     nothing
//   138 report reply     16-19 accepted entries
//   139 remove reply     16-19 accepted entries
// A reply is taken only when its announced total length covers its code's body (114,
// 135: 22 bytes; 136: 24; 138, 139: 20; others 16) and its check word holds.
//
// Scrambling is wire obfuscation every client and tracker shares, not protection.
// Nothing here keeps state beyond the compiled-in key table and the process-wide
// random source: every routine may run on any thread (the peer tracker worker's in
// practice).
#pragma once

#include "libvelmora/global_info/peer_id.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace libvelmora::p2p {

namespace ptv {

inline constexpr std::uint16_t KEY_LEN = 128;
// The algorithm number a reply must carry in the low nibble of byte 2.
inline constexpr std::uint16_t ARITHMETIC_NUM = 1;
// The key table (wire obfuscation, not a secret; see the definition).
extern unsigned char const ptv_secret_key[KEY_LEN];

// Command and reply codes.
enum : std::uint16_t {
    cmd_login = 7,
    cmd_heartbeat = 8,
    cmd_logout = 9,
    cmd_report = 10,
    cmd_remove = 11,
    resp_redirect = 114,
    resp_login = 135,
    resp_heartbeat = 136,
    resp_logout = 137,
    resp_report = 138,
    resp_remove = 139,
};

inline constexpr int header_len = 16;
inline constexpr int peer_id_len = 20;
inline constexpr int report_entry_len = 24;
inline constexpr int remove_entry_len = 20;

// The 16 header bytes as the codec fills them before scrambling.
struct ptv_header {
    std::uint8_t base_len = 0;
    std::uint32_t total_len = 0;
    std::uint16_t code = 0;
    std::uint16_t version = 1;
    std::uint16_t sequence = 0;
};

// Scrambles a whole encoded message of msg_len bytes whose fixed part is base_len bytes
// long: fresh r and k, algorithm number, check word, masked byte 3, XOR pass. Returns
// what xxcrypt returns (base_len); -1 for a non-positive length; 0 when base_len
// exceeds the message (nothing past byte 3 is then touched, not even the check word).
int encrypt(unsigned char* msg, int msg_len, int base_len);
// Unscrambles and checks a received message of msg_len bytes in place. Returns the
// base length on success; 0 when the check word fails; -1 for a message below 16
// bytes, another algorithm number or a base length above msg_len.
int decrypt(unsigned char* msg, int msg_len);
// The XOR pass over bytes 4..len-1 (its own inverse). Returns len.
int xxcrypt(unsigned char* msg, int len);
// Computes the check word over the first len bytes (bytes 14-15 counted as zero) and
// stores it; true when it equals the word stored before. Below 16 bytes: false,
// nothing written. Reads the message byte by byte (any alignment).
bool check_sum(unsigned short* msg, int len);
// The total length a scrambled message announces (reads bytes 0-7, changes nothing).
std::uint32_t getlen(unsigned char const* msg);
// count random bytes, at most 8 (two random 32-bit words side by side, little-endian).
std::string get_random_data(unsigned count);

}  // namespace ptv

// This client's description in a login (24 bytes on the wire). Addresses and ports
// are held in network byte order, the location as a plain number.
struct client_info {
    std::uint32_t public_ip = 0;
    std::uint32_t local_ip = 0;
    std::uint16_t public_port = 0;
    std::uint16_t local_port = 0;
    std::uint16_t public_port2 = 0;
    std::uint8_t nat_type = 0;
    std::uint8_t client_type = 0;
    std::uint32_t device_ip = 0;
    std::uint16_t location = 0;
    std::uint16_t reserved = 0;
    bool operator==(client_info const&) const = default;
};

// The three values of a login reply.
struct ptv_heartbeat_info {
    std::uint16_t heartbeat_period = 0;  // seconds between heartbeats
    std::uint16_t reply_timeout = 0;     // seconds without a heartbeat reply before the server counts as lost
    std::uint16_t spare = 100;           // stored, never used
};

// The body of a command or reply, read according to its code.
struct ptv_body {
    client_info client;        // login
    std::uint32_t count = 0;   // report, remove; a report or remove reply's accepted count
    std::uint32_t ip = 0;      // redirect: the new tracker's IPv4, network byte order
    std::uint16_t port = 0;    // redirect: its port, host byte order
    ptv_heartbeat_info heartbeat;  // login reply
    std::uint32_t values[2] = {};  // heartbeat reply
};

// One command before encoding or one reply after decoding.
struct ptv_command_data {
    ptv_command_data() = default;
    ptv_command_data(std::uint32_t t, std::uint16_t seq, utility::peer_id const& id) : type(t), sequence(seq), peer_id(id) {}

    std::uint32_t type = 0;
    std::uint16_t sequence = 0;
    utility::peer_id peer_id{nullptr, 0};
    ptv_body body;
    // The encoded entries of a report or remove.
    std::string payload;
};

// The codec. No state of its own.
class peer_tracker_visitor_proto {
public:
    // decode's answer for a whole message that is not taken (check word failed, foreign
    // algorithm number, announced length below its code's body): its bytes may go.
    static constexpr int rejected = -2;

    // Appends one complete scrambled message (codes 7-11). 0; -1 and nothing appended
    // for another code.
    static int ptv_protocol_encode(ptv_command_data const& cmd, std::string& out);
    // The base length of a command code: 7 → 60, 8 and 9 → 36, 10 → 16, 11 → 40, else 0.
    static int get_send_protocol_len(std::uint32_t code);
    // Appends what follows the peer id (login: client_info; report and remove: count
    // and payload; others nothing), then tail_len random bytes. 0.
    static int add_protocol_payload(ptv_command_data const& cmd, std::string& out, int tail_len);
    // When the buffer holds a whole message at its start: unscrambles it in place,
    // fills `out` and returns its total length, or `rejected` when the message is not
    // to be taken. -1 while the buffer holds less than 8 bytes, less than the announced
    // total length, or the announced length is below 16; nothing is filled then.
    static int ptv_protocol_decode(ptv_command_data& out, unsigned char* buffer, std::size_t size);
    static int ptv_protocol_decode(ptv_command_data& out, std::string& buffer);
    // The total length the message at the buffer's start announces; 0 below 8 bytes.
    static std::uint32_t get_ptv_protocol_head_len(unsigned char const* buffer, std::size_t size);
    // Unscrambles the first length bytes in place and fills `out` (length ≥ 16 and the
    // buffer that long). True when the message is taken.
    static bool parser_buffer_data(ptv_command_data& out, unsigned char* buffer, std::uint32_t length);
    // The smallest total length a reply of this code needs.
    static std::uint32_t reply_min_len(std::uint32_t code);
};

}  // namespace libvelmora::p2p
