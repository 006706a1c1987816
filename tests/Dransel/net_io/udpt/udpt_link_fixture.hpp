// Helpers of the udpt socket and link tests: the simulated wire's bench with the
// socket handling switched on (no completion sink), a handler that records what it
// is handed, and message builders for the own peer protocol.
//
// Threads: the test thread, except where a test starts the set's thread itself.
#pragma once

#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"
#include "libvelmora/net_io/udpt/udpt_interface.hpp"
#include "udpt_wire.hpp"
#include "udpt_peer.hpp"

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

namespace udpt_test {

// The bench with completions going to the socket handles.
class socket_bench : public udpt_bench {
public:
    explicit socket_bench(std::uint32_t seed = 1, wire_model m = {}) : udpt_bench(seed, m) {
        set->get_socket_mgmt()->set_sink({});
    }
    udpt_socket_mgmt* mgmt() { return set->get_socket_mgmt(); }
    // The queued requests as (kind, handle, packet).
    struct request {
        int kind;
        std::uint32_t sock;
        net_io_packet const* packet;
        int type;
        std::string payload;
    };
    std::vector<request> requests() {
        std::vector<request> out;
        udpt_peer::for_each_request(*mgmt(), [&](int kind, std::uint32_t sock, net_io_packet const* p) {
            request r{kind, sock, p, p != nullptr ? p->msg.type : 0, {}};
            if (p != nullptr && p->msg.payload != nullptr && p->msg.payload_len > 0)
                r.payload.assign(p->msg.payload, static_cast<std::size_t>(p->msg.payload_len));
            out.push_back(std::move(r));
        });
        return out;
    }
};

// Records every packet handed to it (owns them).
class recording_handler : public net_io_udpt_handler {
public:
    int handle_io(net_io_packet* pkt) override {
        got.emplace_back(pkt);
        return 0;
    }
    std::vector<std::unique_ptr<net_io_packet>> got;
};

inline boost::shared_ptr<recording_handler> bound_recorder() {
    auto h = boost::make_shared<recording_handler>();
    if (h->open() == 0) h->bind_udpt();
    return h;
}

inline sockaddr_in to_sockaddr(peer_addr a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = a.ip;
    s.sin_port = a.port;
    return s;
}

inline net_io_packet* connect_packet(peer_addr a, bool scramble = false) {
    auto* p = new net_io_packet;
    p->addr = to_sockaddr(a);
    p->scramble = scramble ? 1 : 0;
    return p;
}

// An 88-byte handshake record whose bytes 28-47 are the info-hash and 48-67 the peer id.
inline std::string handshake_record(std::string const& ih, std::string const& pid) {
    std::string s(88, 'h');
    s.replace(28, 20, ih.substr(0, 20));
    s.replace(48, 20, pid.substr(0, 20));
    return s;
}

// A "have" message (type 4) carrying n as its index.
inline net_io_packet* have(std::uint32_t n) {
    auto* p = new net_io_packet;
    p->msg.type = 4;
    p->msg.set_index(n);
    return p;
}

}  // namespace udpt_test
