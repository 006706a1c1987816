// Fuzz target of a udpt connection's data sides: mini requests and minipieces with any
// numbers, contents and lengths fed to an established connection that has requests in
// its window, blocks held for serving and receives posted, with posts of requests,
// blocks and cancels from the upper layer and passes of the set between them on a
// virtual clock.
//
// Input: records of [op 1][seq 4][a 1][b 1][length 2][content]. op % 6: 0 a mini
// request whose 18 bytes are the content (a checked one when a is odd: fields from the
// content, check word computed); 1 a minipiece (13 to 1399 content bytes, its head the
// first 12); 2 a pass after b x 10 ms; 3 a request for (a, b x 1024, length) posted;
// 4 a block (a, b x 1024, length up to 16384) posted; 5 a cancel of (a, b x 1024,
// length).
// links: dransel_net_io
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "udpt_fixture.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace libvelmora::net_io;

namespace {

const std::uint32_t peer_ip = htonl(0x0A000005u);
const std::uint16_t peer_port = htons(7005);

void pass(udpts* set, int ms) { fuzz_support::udpt_pass(set, ms); }

void feed(udpts* set, int cmd, int seq, unsigned char const* content, int len) {
    set->handle_pkt(fuzz_support::udpt_received(cmd, peer_port, peer_ip, seq, len, content,
                                                len > 0 ? static_cast<std::size_t>(len) : 0));
}

net_io_packet* msg(int type, std::uint32_t index, std::uint32_t begin, std::uint32_t length, int payload) {
    auto* p = fuzz_support::udpt_message(type, payload, 'd');
    p->msg.set_index(index);
    p->msg.set_begin(begin);
    p->msg.set_length(length);
    return p;
}

udpt* connection(udpts* set) { return set->get_udpt_ptr_by_ip_port_idx(get_ip_port_idx(peer_ip, peer_port)); }

void post(udpts* set, net_io_packet* p, int kind) {
    if (set->post_irp_to_peer(connection(set), p, kind) != 0) delete p;
}

// A passive connection established by SYN and ACK, with requests, blocks and receives.
void populate(udpts* set) {
    feed(set, udpt_cmd_syn, 200, nullptr, 0);
    pass(set, 20);
    feed(set, udpt_cmd_ack, 202, nullptr, 0);
    pass(set, 20);
    for (std::uint32_t i = 0; i < 3; ++i) {
        post(set, msg(6, i, 0, 16384, 0), udpt_irp_send);
        post(set, msg(7, i, 16384, 0, 16384), udpt_irp_send);
        post(set, msg(-1, 0, 0, 0, 0), udpt_irp_receive);
    }
    pass(set, 20);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::init_udpt_engine("udpt_data");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    udpts* set = udpts::instance();
    populate(set);
    std::size_t at = 0;
    unsigned char content[udpt_max_content] = {};
    while (at + 9 <= size) {
        const int op = data[at] % 6;
        std::uint32_t seq = 0;
        std::memcpy(&seq, data + at + 1, 4);
        const std::uint32_t a = data[at + 5];
        const std::uint32_t b = data[at + 6];
        const int want = data[at + 7] | (data[at + 8] << 8);
        at += 9;
        switch (op) {
            case 0: {
                const std::size_t have = std::min<std::size_t>(size - at, minireq_info_size);
                std::memset(content, 0, minireq_info_size);
                std::memcpy(content, data + at, have);
                at += have;
                if ((a & 1) != 0) minireq_info::decode(content).encode(content);
                feed(set, udpt_cmd_mini_req, static_cast<int>(seq), content, minireq_info_size);
                break;
            }
            case 1: {
                const int len = std::clamp(want, 13, udpt_max_content);
                const std::size_t have = std::min<std::size_t>(size - at, static_cast<std::size_t>(len));
                std::memset(content, 0, static_cast<std::size_t>(len));
                std::memcpy(content, data + at, have);
                at += have;
                feed(set, udpt_cmd_minipiece, static_cast<int>(seq), content, len);
                break;
            }
            case 2: pass(set, static_cast<int>(b) * 10); break;
            case 3: post(set, msg(6, a, b * 1024, static_cast<std::uint32_t>(want), 0), udpt_irp_send); break;
            case 4:
                post(set, msg(7, a, b * 1024, 0, std::min(want, 16384)), udpt_irp_send);
                post(set, msg(-1, 0, 0, 0, 0), udpt_irp_receive);
                break;
            default:
                if (udpt* u = connection(set)) u->cancel_irp(static_cast<int>(a), static_cast<int>(b * 1024), want);
                break;
        }
    }
    pass(set, 20);
    pass(set, 1100);
    udpts::destroy();
    return 0;
}
