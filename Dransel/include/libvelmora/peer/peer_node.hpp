// One peer message inside the engine (`peer_node`): a numeric type shared by every
// framing, a 100-byte area of fixed fields, request bookkeeping and an owned payload.
//
// Message types (`type`): the constants of `msg_type` below.
//
// Header area (each field in host byte order):
//   bytes 0-3  index (u32)      bytes 4-7  begin (u32)      bytes 8-11  length (u32)
//   bytes 0-1  DHT port (u16, overlays index)     byte 0  extended id (overlays index)
//
// Ownership: the payload is an array-new buffer owned by the node and freed by its
// destructor. Nodes move, never copy: a move hands over type, header, `timeout`,
// `send_time`, `req_state`, `mark`, payload and `payload_len`, and leaves the source
// with a null payload and length 0; `send_window` stays with each node (a
// move-constructed node starts at 1, a move-assigned one keeps its own).
//
// Threads: a node belongs to one thread at a time; the transports and the peers hand
// nodes over through their queues and never share one.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace libvelmora::peer {

// Message types of `peer_node::type`, shared by every framing and by the peers. Plain
// int constants: a decoder stores any id byte it reads (0-255), so the field is an int.
namespace msg_type {
inline constexpr int none = -1;            // not yet decoded / unrecognised
inline constexpr int choke = 0;
inline constexpr int unchoke = 1;
inline constexpr int interested = 2;
inline constexpr int not_interested = 3;
inline constexpr int have = 4;             // index
inline constexpr int bitfield = 5;         // payload = the bitfield bytes
inline constexpr int request = 6;          // index, begin, length
inline constexpr int piece = 7;            // index, begin, payload = block
inline constexpr int cancel = 8;           // index, begin, length
inline constexpr int port = 9;             // DHT port (BitTorrent only)
inline constexpr int handshake = 10;       // payload = the raw handshake record
inline constexpr int local_cancel = 11;    // cancel of a sent request; own peers only, never framed
inline constexpr int extended = 20;        // extended id; payload = body (BitTorrent only)
inline constexpr int keep_alive = 136;
}  // namespace msg_type

class peer_node {
public:
    static constexpr int header_size = 100;

    // Null payload, length 0, `send_window` 1, `mark` 0, zeroed header, then `reset`.
    explicit peer_node(int type = -1) noexcept;
    virtual ~peer_node();

    peer_node(peer_node const&) = delete;
    peer_node& operator=(peer_node const&) = delete;
    peer_node(peer_node&& other) noexcept;
    peer_node& operator=(peer_node&& other) noexcept;

    // `timeout` and `send_time` to 0xFFFFFFFF, `req_state` to 0; the rest unchanged.
    void reset() noexcept;
    // Takes `buffer` (allocated with array new) and its length without copying; a
    // payload held before is freed unless it is the same buffer.
    void attach_payload(char* buffer, int length) noexcept;
    // Frees the payload; null payload, length 0.
    void free_payload() noexcept;
    // Hands the payload over to the caller; the node is left with a null payload and
    // length 0.
    std::unique_ptr<char[]> take_payload() noexcept;

    // Fixed fields of the header area.
    std::uint32_t index() const noexcept { return load32(0); }
    std::uint32_t begin() const noexcept { return load32(4); }
    std::uint32_t length() const noexcept { return load32(8); }
    std::uint16_t port() const noexcept {
        std::uint16_t v;
        std::memcpy(&v, header, sizeof v);
        return v;
    }
    std::uint8_t ext_id() const noexcept { return static_cast<std::uint8_t>(header[0]); }
    void set_index(std::uint32_t v) noexcept { store32(0, v); }
    void set_begin(std::uint32_t v) noexcept { store32(4, v); }
    void set_length(std::uint32_t v) noexcept { store32(8, v); }
    void set_port(std::uint16_t v) noexcept { std::memcpy(header, &v, sizeof v); }
    void set_ext_id(std::uint8_t v) noexcept { header[0] = static_cast<char>(v); }

    int type;
    char header[header_size];
    std::uint32_t timeout;    // ms; request bookkeeping, not on the wire
    std::uint32_t send_time;  // ms; request bookkeeping, not on the wire
    int req_state;            // request bookkeeping, not on the wire
    int mark;                 // the reliable-UDP transport's word; 0 unless set, not on the wire
    char* payload;
    int payload_len;
    int send_window;  // window hint the reliable-UDP transport attaches to a received piece

private:
    std::uint32_t load32(int at) const noexcept {
        std::uint32_t v;
        std::memcpy(&v, header + at, sizeof v);
        return v;
    }
    void store32(int at, std::uint32_t v) noexcept { std::memcpy(header + at, &v, sizeof v); }
    void take_from(peer_node& other) noexcept;
};

}  // namespace libvelmora::peer
