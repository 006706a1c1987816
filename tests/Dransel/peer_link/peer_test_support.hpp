// Common set-up of the peer tests: a temporary HOME, a virtual clock past the engine
// clock's zero, the peers' kept settings read afresh (with values a test sets), a
// scripted task and helpers that build received messages (handshakes, bitfields) and
// peers on a link pair.
#pragma once

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_peer.hpp"
#include "libvelmora/peer_link/peer_settings.hpp"
#include "libvelmora/peer_link/zel_peer.hpp"
#include "libvelmora/utility/clock.hpp"

#include "../peer/doubles/link_pair.hpp"
#include "../peer/doubles/scripted_task.hpp"
#include "base/Clock.hpp"
#include "support/TempDir.hpp"
#include "peer_link_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::peer::testing {

// Ends a peer the way the scheduler does (release deletes it).
struct peer_releaser {
    void operator()(peer_common* p) const {
        if (p) p->release();
    }
};
template <class P>
using peer_ptr = std::unique_ptr<P, peer_releaser>;

inline peer_node message(int type, std::uint32_t index = 0) {
    peer_node n(type);
    n.set_index(index);
    return n;
}

inline peer_node with_payload(int type, std::string const& bytes) {
    peer_node n(type);
    if (!bytes.empty()) {
        char* buf = new char[bytes.size()];
        std::memcpy(buf, bytes.data(), bytes.size());
        n.attach_payload(buf, static_cast<int>(bytes.size()));
    }
    return n;
}

inline std::string remote_id() { return "-TR3000-abcdefghijkl"; }

inline std::string bt_handshake_bytes(std::string const& ih, std::string const& id = remote_id()) {
    bt_handshake const h(ih.data(), ih.size(), id.data(), id.size());
    return std::string(h.data(), bt_handshake::size);
}

inline std::string zel_handshake_bytes(std::string const& ih, std::string const& id = "-KXC" + std::string(16, 'r'),
                                       std::uint32_t version = 1) {
    zel_handshake const h(ih.data(), ih.size(), id.data(), id.size(), 1, 0x7F000002u, 0x1234, 77, version);
    return std::string(h.data(), zel_handshake::size);
}

inline std::vector<int> types_of(std::list<peer_node> const& q) {
    std::vector<int> t;
    for (auto const& n : q) t.push_back(n.type);
    return t;
}

inline int count_of(std::list<peer_node> const& q, int type) {
    return static_cast<int>(std::count_if(q.begin(), q.end(), [&](peer_node const& n) { return n.type == type; }));
}

class peer_test : public ::testing::Test {
protected:
    peer_test() {
        utility::run_time();  // fixes the engine clock's zero before the virtual clock moves
        clock.advance(std::chrono::seconds(200));
        peer_link_peer::reset_settings();
    }
    ~peer_test() override {
        for (auto const& [id, value] : restore) logger::config::lvalue(id, value);
        peer_link_peer::reset_settings();
    }

    void set_setting(int id, int value, int def) {
        restore.emplace_back(id, def);
        logger::config::lvalue(id, value);
        peer_link_peer::reset_settings();
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

    static utility::peer_link_node node_of(int peer_type, bool super_node = false) {
        utility::peer_link_node n;
        n.peer_type = static_cast<utility::peer_link_node::peer_type_t>(peer_type);
        n.public_ip_ = 0x7F000002u;
        n.tcpport = 6881;
        n.udpport = 0x1A1A;
        n.set_peer_super_node(super_node);
        n.priority = 7;
        return n;
    }

    // A bt_peer or zel_peer on end a of `link`, run on `t`.
    template <class P>
    peer_ptr<P> make(peer_mode_type mode, scripted_task& t, link_pair& l, bool super_node = false) {
        int const type = std::is_same_v<P, bt_peer> ? 2 : (super_node ? 1 : 0);
        return peer_ptr<P>(new P(mode, l.a, &t, node_of(type, super_node)));
    }

    // Brings a peer to state 3 with the remote's handshake, as the remote would send it.
    template <class P>
    void connect(P& p) {
        std::string const hs = std::is_same_v<P, bt_peer> ? bt_handshake_bytes(task.info_hash)
                                                          : zel_handshake_bytes(task.info_hash);
        ASSERT_EQ(p.handle_msg(with_payload(10, hs)), 0);
        ASSERT_EQ(peer_link_peer::get_download_state(p), dl_connected);
    }

    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::pair<int, int>> restore;
    scripted_task task{10};
    link_pair bt_link{protocol_bt};
    link_pair zel_link{protocol_p2p};
};

}  // namespace libvelmora::peer::testing
