// Fuzz target of the udpt connection set's routing: received packets (types 1-6, any
// sequence numbers and contents a decoder keeps) fed to handle_pkt of a set that holds
// connections in every state (active sending SYNs, active established, passive
// answered, passive established with control traffic, passive unanswered, failed),
// with passes of the set between them on a virtual clock.
//
// Input: records of [target 1][cmd 1][seq 4][scrambled 1][length 2][content], and
// any byte sequence after a record's header is its content (cut to what the type
// allows); a record whose target byte is 0xFF runs one pass after (cmd byte x 10) ms.
// links: dransel_net_io
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "base/Clock.hpp"
#include "temp_folder.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstring>

using namespace libvelmora::net_io;

namespace {

platform::VirtualClock* g_clock = nullptr;

constexpr int peers = 7;
std::uint32_t ip_of(int k) { return htonl(0x0A000000u + static_cast<std::uint32_t>(k)); }
std::uint16_t port_of(int k) { return htons(static_cast<std::uint16_t>(7000 + k)); }

void pass(udpts* set, int ms) {
    g_clock->advance(std::chrono::milliseconds(ms));
    set->run_pass();
}

void feed(udpts* set, int k, int cmd, int seq, int content_len = 0) {
    auto* p = udpt_packet::produce_packet(cmd, port_of(k), ip_of(k), seq);
    if (content_len > 0) {
        auto* buf = new unsigned char[static_cast<std::size_t>(content_len)];
        std::memset(buf, 'h', static_cast<std::size_t>(content_len));
        p->set_content(buf, content_len);
    }
    set->on_rcv(p);
}

net_io_packet* msg(int type, int n) {
    auto* p = new net_io_packet;
    p->msg.type = type;
    if (n > 0) {
        char* b = new char[static_cast<std::size_t>(n)];
        std::memset(b, 'c', static_cast<std::size_t>(n));
        p->msg.attach_payload(b, n);
    }
    return p;
}

// Connections 1-6 in every state.
void populate(udpts* set) {
    // 1: active, failed after its SYNs went unanswered.
    set->add_udpt(ip_of(1), port_of(1), udpt_syn_sent, false);
    for (int i = 0; i < 9; ++i) pass(set, 1000);
    // 2: active, established; 3: active, still sending SYNs (scrambling).
    auto* a = dynamic_cast<udpt_syn*>(set->add_udpt(ip_of(2), port_of(2), udpt_syn_sent, false));
    set->add_udpt(ip_of(3), port_of(3), udpt_syn_sent, true);
    pass(set, 20);
    if (a != nullptr) feed(set, 2, udpt_cmd_ack, a->get_session()->get_seq());
    // 4: passive, answered; 5: passive, established with its handshake; 6: passive
    // unanswered.
    feed(set, 4, udpt_cmd_syn, 100);
    feed(set, 5, udpt_cmd_syn, 200);
    pass(set, 20);
    feed(set, 5, udpt_cmd_ack, 202);
    set->add_udpt(ip_of(6), port_of(6), udpt_listen, false);
    pass(set, 20);
    for (int k : {2, 5}) {
        udpt* u = set->get_udpt_ptr_by_ip_port_idx(get_ip_port_idx(ip_of(k), port_of(k)));
        if (u == nullptr) continue;
        set->post_irp_to_peer(u, msg(4, 80), udpt_irp_send);
        set->post_irp_to_peer(u, msg(5, 10), udpt_irp_send);
        set->post_irp_to_peer(u, msg(-1, 0), udpt_irp_receive);
    }
    feed(set, 5, udpt_cmd_ctrl, 0, 70);
    pass(set, 20);
}

int allowed_len(int type, int n) {
    switch (type) {
        case udpt_cmd_ctrl: return n < 1 ? 1 : (n > udpt_max_content ? udpt_max_content : n);
        case udpt_cmd_mini_req: return 18;
        case udpt_cmd_minipiece: return n < 13 ? 13 : (n > udpt_max_content ? udpt_max_content : n);
        default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::temp_folder("udpt_set", true);
    g_clock = new platform::VirtualClock;
    platform::setClock(g_clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    udpts* set = udpts::instance();
    populate(set);
    std::size_t at = 0;
    while (at + 9 <= size) {
        const int target = data[at];
        const int cmd_byte = data[at + 1];
        if (target == 0xFF) {
            pass(set, cmd_byte * 10);
            at += 2;
            continue;
        }
        const int type = 1 + cmd_byte % 6;
        const bool scrambled_cmd = (cmd_byte & 0x80) != 0;
        std::uint32_t seq = 0;
        std::memcpy(&seq, data + at + 2, 4);
        const int mode = data[at + 6];
        const int want = data[at + 7] | (data[at + 8] << 8);
        at += 9;
        const int len = allowed_len(type, want);
        auto* p = udpt_packet::produce_packet(scrambled_cmd ? type + udpt_cmd_scrambled : type,
                                              port_of(target % peers), ip_of(target % peers), static_cast<int>(seq));
        if (len > 0) {
            auto* buf = new unsigned char[static_cast<std::size_t>(len)]();
            const std::size_t have = size - at < static_cast<std::size_t>(len) ? size - at : static_cast<std::size_t>(len);
            std::memcpy(buf, data + at, have);
            at += have;
            p->set_content(buf, len);
        }
        p->encrypt_mode = mode;
        set->handle_pkt(p);
        if ((cmd_byte & 0x40) != 0) pass(set, 20);
    }
    pass(set, 20);
    udpts::destroy();
    return 0;
}
