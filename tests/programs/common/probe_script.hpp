// The scripted message exchange of the probe programs over one engine link (udpt):
// each side sends a handshake (88 bytes: the info-hash at 28, its peer id at 48), N
// "have" messages numbered 0..N-1 and a final "interested"; it checks that it receives
// the other's handshake and N messages exactly once and in order before the
// "interested", answers that with "not interested" and ends once the other's "not
// interested" arrives. Prints "ok count=N rtt_per_s=<messages per second>" or
// "fail <why>".
#pragma once

#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace probe_script {

using namespace libvelmora::net_io;
using clock_type = std::chrono::steady_clock;

inline const std::string info_hash = "udpt-probe-infohash!";

constexpr int msg_have = 4;
constexpr int msg_interested = 2;
constexpr int msg_not_interested = 3;
constexpr int msg_handshake = 10;

inline std::int64_t ms_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

inline int fail(std::string const& why, int code = 1) {
    std::printf("fail %s\n", why.c_str());
    std::fflush(stdout);
    return code;
}

inline net_io_packet* handshake(std::string const& pid) {
    std::string s(88, 'h');
    s.replace(28, 20, info_hash);
    s.replace(48, 20, pid);
    auto* p = new net_io_packet;
    p->msg.type = msg_handshake;
    char* buf = new char[s.size()];
    std::memcpy(buf, s.data(), s.size());
    p->msg.attach_payload(buf, static_cast<int>(s.size()));
    return p;
}

inline net_io_packet* numbered(int type, std::uint32_t n) {
    auto* p = new net_io_packet;
    p->msg.type = type;
    p->msg.set_index(n);
    return p;
}

// Sends the script and checks what arrives; 0 when all went well.
inline int exchange(net_io_connection_handler& link, std::uint32_t count, std::string const& own_id, std::int64_t wait_ms,
                    bool handshake_already_received) {
    const auto start = clock_type::now();
    link.send_pkt(handshake(own_id));
    for (std::uint32_t i = 0; i < count; ++i) link.send_pkt(numbered(msg_have, i));
    link.send_pkt(numbered(msg_interested, 0));
    bool got_handshake = handshake_already_received;
    std::uint32_t next = 0;
    // The peer's "interested" follows its last "have"; our "not interested" answers
    // it, and the peer's "not interested" shows it received everything of ours.
    bool got_end = false;
    bool got_final = false;
    while (!got_final) {
        if (ms_since(start) > wait_ms) return fail("timeout received=" + std::to_string(next));
        if (link.do_run() < 0) return fail("link failed received=" + std::to_string(next));
        std::list<net_io_packet*> in;
        link.recv_pkt(in);
        for (net_io_packet* p : in) {
            std::unique_ptr<net_io_packet> owned(p);
            const int type = p->msg.type;
            if (type == msg_handshake) {
                if (got_handshake) return fail("second handshake");
                got_handshake = true;
            } else if (type == msg_have) {
                if (!got_handshake || got_end) return fail("have out of place");
                if (p->msg.index() != next)
                    return fail("out of order: got " + std::to_string(p->msg.index()) + " expected " +
                                std::to_string(next));
                ++next;
            } else if (type == msg_interested) {
                if (next != count || got_end) return fail("end after " + std::to_string(next));
                got_end = true;
                link.send_pkt(numbered(msg_not_interested, 0));
            } else if (type == msg_not_interested) {
                if (!got_end) return fail("final before end");
                got_final = true;
            } else {
                return fail("unexpected type " + std::to_string(type));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double secs = std::max<double>(1, static_cast<double>(ms_since(start))) / 1000.0;
    // Let the last acknowledgements reach the other side before the link goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::printf("ok count=%u rtt_per_s=%.1f\n", count, static_cast<double>(count + 3) / secs);
    std::fflush(stdout);
    return 0;
}

}  // namespace probe_script
