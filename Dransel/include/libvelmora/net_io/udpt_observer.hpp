// The reliable transport's receiver and sender on the shared UDP port
// (`udpt_observer`, observer id 4096) and the udpt packet codec.
//
// Wire form of a packet (the payload of a udp_header datagram with flag 0x1000):
//
//   cmd <= 32 (5-byte header):  byte 0 cmd | bytes 1-4 seq, big-endian | content
//   cmd  > 32 (9-byte header):  byte 0 cmd | bytes 1-4 seq, big-endian |
//                               bytes 5-8 zero | content
//
// No length field: the datagram's length gives the content length. type = cmd, or
// cmd - 32 above 32 (a scrambling sender). A received packet is kept only when its type
// is 1-6 and its content length meets if_valid; a payload shorter than its header
// fails that test. An encoded packet is at most 1500 bytes; content above 1399 bytes
// (more than a receiver accepts) is refused when encoding.
//
// Threads: on_recv and decoding run on the reactor thread; send runs on the sender's
// thread (the transport's thread). The decoded-packet sink is read under a lock, so it
// may be replaced from any thread.
#pragma once

#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"

#include <cstdint>
#include <functional>

namespace libvelmora::net_io {

// Writes the packet into buf (at least 9 + len bytes): header, then the content.
// Returns header size + len, or -1 when len is negative or above 1399, or content is
// missing for a non-zero len.
int encode_udpt_msg(udpt_packet const* pkt, unsigned char* buf);
// A new packet from a received payload of n bytes (port and address of the sender in
// network byte order; encrypted the header's byte), or null when it is not a valid
// packet. The caller owns it.
udpt_packet* decode_udpt_msg(unsigned char const* payload, std::uint16_t port, std::uint32_t ip,
                             int n, std::uint8_t encrypted);

// Receives every decoded packet and owns it. Until the transport installs its own,
// packets are deleted. An empty function restores that default.
using udpt_packet_sink = std::function<void(udpt_packet*)>;
void set_udpt_packet_sink(udpt_packet_sink sink);

class udpt_observer : public net_io_observer {
public:
    // The process's observer, created on first use.
    static udpt_observer* instance();
    // Destroys it (detaching it from its subject).
    static void release();

    ~udpt_observer() override;

    int get_observerid() const override { return observer_udpt; }
    using net_io_observer::on_recv;
    using net_io_observer::send;
    // -1 for a null payload; otherwise decodes and hands a valid packet to the sink; 0.
    int on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len, std::uint8_t encrypted,
                int error) override;
    // Encodes the packet and sends it to its ip/port with its encrypt_mode: the base
    // send's result, or -1 when the packet cannot be encoded. The caller keeps it.
    virtual int send(udpt_packet const* pkt);

private:
    udpt_observer() = default;
};

}  // namespace libvelmora::net_io
