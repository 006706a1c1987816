// One message of the reliable transport over UDP (udpt): `udpt_packet`, with its
// command codes and the content-length rule a received packet must meet. The wire form
// is written down next to its codec (udpt_observer.hpp).
//
// A heap object owned by one thread at a time (its sender, or the reader that decoded
// it until the transport takes it). get_content(1) may race with nothing but itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace libvelmora::net_io {

// Command types; a scrambling connection sends type + udpt_cmd_scrambled.
enum udpt_command : int {
    udpt_cmd_syn = 1,
    udpt_cmd_ack = 2,
    udpt_cmd_ctrl = 3,
    udpt_cmd_ctrl_ack = 4,
    udpt_cmd_mini_req = 5,
    udpt_cmd_minipiece = 6,
};
inline constexpr int udpt_cmd_scrambled = 32;
// Most content bytes a receiver accepts (a control message or a minipiece).
inline constexpr int udpt_max_content = 1399;
// Largest encoded packet.
inline constexpr int udpt_max_packet = 1500;

class udpt_packet {
public:
    udpt_packet() = default;
    // port and address in network byte order.
    udpt_packet(int cmd, std::uint16_t port, std::uint32_t ip, int seq)
        : cmd(cmd), ip(ip), port(port), seq(seq) {}
    ~udpt_packet() { delete[] content.load(); }
    udpt_packet(udpt_packet const&) = delete;
    udpt_packet& operator=(udpt_packet const&) = delete;

    // A new heap packet (the caller owns it).
    static udpt_packet* produce_packet(int cmd, std::uint16_t port, std::uint32_t ip, int seq) {
        return new udpt_packet(cmd, port, ip, seq);
    }
    // take 0: the content, still owned by the packet. Non-zero: the content handed over
    // (the packet keeps none; len is left as it was).
    unsigned char* get_content(int take) { return take != 0 ? content.exchange(nullptr) : content.load(); }
    // The content without handing it over (null when there is none).
    unsigned char const* content_data() const { return content.load(); }
    // Stores a new[] buffer of n bytes, owned by the packet from then on (a packet
    // without content).
    void set_content(unsigned char* buf, int n) {
        delete[] content.exchange(buf);
        len = n;
    }
    bool is_self_req(int s) const { return s == seq; }

    int cmd = 0;               // type 1-6, or type + 32 from a scrambling connection
    int len = 0;               // content bytes
    std::uint32_t ip = 0;      // peer address, network byte order
    std::uint16_t port = 0;    // peer port, network byte order
    int seq = 0;               // host order
    int encrypt_mode = 0;      // sending: scramble mode; received: the header's encrypted byte
    std::int16_t age = 0;      // ageing of a mini request in a congestion window
    int last_send_time = 0;    // ms of utility::run_time of the last transmission

private:
    std::atomic<unsigned char*> content{nullptr};
};

// The command table: whether a received packet of type t (1-6) may carry n content
// bytes (SYN, ACK, control ack none; control 1-1399; mini request 18; minipiece
// 13-1399). Any other type: false.
bool if_valid(int type, int n);

}  // namespace libvelmora::net_io
