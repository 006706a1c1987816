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
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "udpt_fixture.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

using namespace libvelmora::net_io;

namespace {

constexpr int peers = 7;
std::uint32_t ip_of(int k) { return htonl(0x0A000000u + static_cast<std::uint32_t>(k)); }
std::uint16_t port_of(int k) { return htons(static_cast<std::uint16_t>(7000 + k)); }

void pass(udpts* set, int ms) { fuzz_support::udpt_pass(set, ms); }

void feed(udpts* set, int k, int cmd, int seq, int content_len = 0) {
    set->on_rcv(fuzz_support::udpt_received(cmd, port_of(k), ip_of(k), seq, content_len, nullptr, 0, 'h'));
}

net_io_packet* msg(int type, int n) { return fuzz_support::udpt_message(type, n, 'c'); }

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
    fuzz_support::init_udpt_engine("udpt_set");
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
        const std::size_t have =
            len <= 0 ? 0 : (size - at < static_cast<std::size_t>(len) ? size - at : static_cast<std::size_t>(len));
        auto* p = fuzz_support::udpt_received(scrambled_cmd ? type + udpt_cmd_scrambled : type, port_of(target % peers),
                                              ip_of(target % peers), static_cast<int>(seq), len, data + at, have);
        at += have;
        p->encrypt_mode = mode;
        set->handle_pkt(p);
        if ((cmd_byte & 0x40) != 0) pass(set, 20);
    }
    pass(set, 20);
    udpts::destroy();
    return 0;
}
