// The udpt packet codec (layout in udpt_observer.hpp), the content-length rule and the
// udpt observer of the shared UDP port.
#include "libvelmora/net_io/udpt_observer.hpp"

#include "libvelmora/utility/replaceable.hpp"

#include <cstring>
#include <memory>
#include <mutex>

namespace libvelmora::net_io {

namespace {
// A plain header is the command byte plus a 4-byte sequence number, 1 + 4 = 5; the scrambled form
// adds 4 more bytes, giving 9.
constexpr int old_header_size = 5;
constexpr int new_header_size = 9;

// Empty by default: delete the packet. The transport sets it while network I/O runs.
utility::replaceable<udpt_packet_sink> g_udpt_sink{{"net_io", "net_io::set_udpt_packet_sink"}, {}};

// Guards only the g_instance pointer, not calls made on the object.
std::mutex g_instance_mutex;
udpt_observer* g_instance = nullptr;
}  // namespace

// Takes the unscrambled command type and the content length without the header. A plain
// udpt_cmd_mini_req therefore passes only as a 5 + 18 = 23 byte packet, and its scrambled form
// only at 9 + 18 = 27.
bool if_valid(int type, int n) {
    switch (type) {
        case udpt_cmd_syn:
        case udpt_cmd_ack:
        case udpt_cmd_ctrl_ack: return n == 0;
        case udpt_cmd_ctrl: return n >= 1 && n <= udpt_max_content;
        case udpt_cmd_mini_req: return n == 18;
        case udpt_cmd_minipiece: return n >= 13 && n <= udpt_max_content;
        default: return false;
    }
}

// Returns the bytes written, or -1 for a null argument, a length out of range or missing content.
// buf carries no size, so the caller must provide room for 9 + udpt_max_content bytes. The
// per-command rule of if_valid is not applied here.
int encode_udpt_msg(udpt_packet const* pkt, unsigned char* buf) {
    if (pkt == nullptr || buf == nullptr) return -1;
    unsigned char const* content = pkt->content_data();
    if (pkt->len < 0 || pkt->len > udpt_max_content || (pkt->len > 0 && content == nullptr)) return -1;
    const int h = pkt->cmd > udpt_cmd_scrambled ? new_header_size : old_header_size;
    const auto seq = static_cast<std::uint32_t>(pkt->seq);
    buf[0] = static_cast<unsigned char>(pkt->cmd);
    buf[1] = static_cast<unsigned char>(seq >> 24);
    buf[2] = static_cast<unsigned char>(seq >> 16);
    buf[3] = static_cast<unsigned char>(seq >> 8);
    buf[4] = static_cast<unsigned char>(seq);
    if (h == new_header_size) std::memset(buf + 5, 0, 4);
    if (pkt->len > 0) std::memcpy(buf + h, content, static_cast<std::size_t>(pkt->len));
    return h + pkt->len;
}

// The caller owns the returned packet; null means the datagram was rejected. Port and address are
// stored exactly as passed in.
udpt_packet* decode_udpt_msg(unsigned char const* payload, std::uint16_t port, std::uint32_t ip, int n,
                             std::uint8_t encrypted) {
    if (payload == nullptr || n < 1) return nullptr;
    const int c = payload[0];
    const int h = c > udpt_cmd_scrambled ? new_header_size : old_header_size;
    const int k = n - h;
    const int type = c > udpt_cmd_scrambled ? c - udpt_cmd_scrambled : c;
    // Every accepted type needs k >= 0, so n is at least the header size past this check. That is
    // what makes reading payload[1] to payload[4] below stay within the datagram.
    if (type < udpt_cmd_syn || type > udpt_cmd_minipiece || !if_valid(type, k)) return nullptr;
    const std::uint32_t seq = (std::uint32_t{payload[1]} << 24) | (std::uint32_t{payload[2]} << 16) |
                              (std::uint32_t{payload[3]} << 8) | std::uint32_t{payload[4]};
    // The packet keeps the raw command c, scrambled offset included, so encoding it again picks
    // the same header size.
    auto* pkt = udpt_packet::produce_packet(c, port, ip, static_cast<int>(seq));
    if (k > 0) {
        auto* content = new unsigned char[static_cast<std::size_t>(k)];
        std::memcpy(content, payload + h, static_cast<std::size_t>(k));
        pkt->set_content(content, k);
    }
    pkt->encrypt_mode = encrypted;
    return pkt;
}

void set_udpt_packet_sink(udpt_packet_sink sink) { g_udpt_sink.install(std::move(sink)); }

udpt_observer* udpt_observer::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance == nullptr) g_instance = new udpt_observer;
    return g_instance;
}

// The pointer is swapped out under the lock and deleted after it, so the destructor's detach2sub
// runs without g_instance_mutex held. Pointers from earlier instance() calls are dead afterwards,
// and the next call builds a new observer.
void udpt_observer::release() {
    udpt_observer* o = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instance_mutex);
        std::swap(o, g_instance);
    }
    delete o;
}

udpt_observer::~udpt_observer() { detach2sub(); }

// An undecodable datagram is dropped and still gives 0; -1 is kept for null arguments. Port and
// address pass through in network byte order.
int udpt_observer::on_recv(char const* payload, sockaddr_in const* from, std::uint32_t len,
                           std::uint8_t encrypted, int) {
    if (payload == nullptr || from == nullptr) return -1;
    udpt_packet* pkt = decode_udpt_msg(reinterpret_cast<unsigned char const*>(payload), from->sin_port,
                                       from->sin_addr.s_addr, static_cast<int>(len), encrypted);
    if (pkt == nullptr) return 0;
    udpt_packet_sink const sink = g_udpt_sink.get();
    // The sink takes over the packet; with none installed it is deleted here.
    if (sink)
        sink(pkt);
    else
        delete pkt;
    return 0;
}

int udpt_observer::send(udpt_packet const* pkt) {
    unsigned char buf[udpt_max_packet] = {};
    const int n = encode_udpt_msg(pkt, buf);
    // encode_udpt_msg also rejects a null pkt, so this return must stay ahead of the pkt->port and
    // pkt->ip reads.
    if (n < 0) return -1;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    // No byte swap: the packet holds both fields in network order, as on_recv stored them.
    to.sin_port = pkt->port;
    to.sin_addr.s_addr = pkt->ip;
    return net_io_observer::send(reinterpret_cast<char const*>(buf), static_cast<std::uint32_t>(n), &to,
                                 pkt->encrypt_mode);
}

}  // namespace libvelmora::net_io
