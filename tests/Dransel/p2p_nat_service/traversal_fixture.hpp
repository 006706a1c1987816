// What the NAT traversal tests share: session managers whose engine parts (own peer
// id, own NAT record, the relay and the UDP send) are replaced by a small "world" that
// links two of them through two NATs, a recording sink, and messages as a peer would
// send them. The passes run by hand on a virtual clock.
//
// The world: each manager has a public endpoint (its NAT's mapping). A datagram a
// manager sends to the other's public endpoint arrives there, once both managers ran
// their pass (the way takes time), through the other's real receive path (`on_recv`:
// the check word, the queue) from the sender's public endpoint, unless the receiving
// NAT drops it (`drop_to`). A relay request goes through the
// relay's record and back (`proxy_call`, then `delivered_request`) to the target's
// queue, with the result the relay sets (`deliver_result`), unless `relay_down`.
#pragma once

#include "support/LineRecorder.hpp"
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"
#include "libvelmora/p2p_nat_service/relay_connect.hpp"

#include "base/Clock.hpp"
#include "nat_fixture.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace traversal_test {

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

// A valid 20-byte peer id: `seed` in the first byte, `tail` in the last four.
inline utility::peer_id peer(int seed, std::uint32_t tail = 0) {
    char b[20] = {};
    b[0] = static_cast<char>(seed);
    b[1] = 'P';
    std::memcpy(b + 16, &tail, 4);
    return utility::peer_id(b, 20);
}

inline p2p::nataddr record(char const* public_ip, std::uint16_t public_port, int type,
                           char const* local_ip = "192.0.2.2", std::uint16_t local_port = 9699) {
    return p2p::nataddr(nat_test::ep(public_ip, public_port), nat_test::ep(local_ip, local_port), type);
}

inline std::string endpoint_text(sockaddr_in const& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

struct sent_message {
    p2p::nat_message_operator message;
    sockaddr_in to;
};

// The connector's side: what it was told.
class recording_sink : public p2p::nat_session_sink {
public:
    explicit recording_sink(p2p::nataddr remote = {}) : remote_(remote) {}
    p2p::nataddr remote_addr() override { return remote_; }
    void on_fail(int reason) override {
        ++fails;
        fail_reason = reason;
        if (then) then();
    }
    void on_avail(sockaddr_in const& addr, int reason) override {
        ++avails;
        avail_addr = addr;
        avail_reason = reason;
        if (then) then();
    }

    int fails = 0;
    int avails = 0;
    int fail_reason = -1;
    int avail_reason = -1;
    sockaddr_in avail_addr{};
    std::function<void()> then;  // run inside either call

private:
    p2p::nataddr remote_;
};

class world;

class test_manager : public p2p::nat_session_manager {
public:
    test_manager(world& w, utility::peer_id id, p2p::nataddr own, p2p::nat_traversal_statistics* stats)
        : p2p::nat_session_manager(stats), id_(id), own_(own), world_(w) {}
    ~test_manager() override { terminate(); }

    utility::peer_id own_peer_id() override { return id_; }
    p2p::nataddr own_nataddr() override { return own_; }
    int send(char const* data, sockaddr_in const& to, int len, int mode) override;

    // Sent messages of one type, in order.
    std::vector<sent_message> sent_of(std::uint16_t type) const {
        std::vector<sent_message> out;
        for (auto const& s : sent)
            if (s.message.type() == type) out.push_back(s);
        return out;
    }
    // The payload a peer would send: header and message.
    void receive(p2p::nat_message_operator m, sockaddr_in const& from) {
        std::string payload(16, '\0');
        p2p::session_msg_header const h(1);
        std::memcpy(payload.data(), h.bytes, 16);
        payload.append(reinterpret_cast<char const*>(&m.message()), sizeof(p2p::nat_message));
        on_recv(payload.data(), &from, static_cast<std::uint32_t>(payload.size()), 0, 0);
    }

    utility::peer_id id_;
    p2p::nataddr own_;
    std::vector<sent_message> sent;
    std::vector<p2p::proxy_message> requests;  // relay requests sent
    int send_result = 0;                       // what send answers

protected:
    std::int64_t relay_request(utility::peer_id const& remote, p2p::nataddr const& own, std::string const& infohash,
                               p2p::nataddr const& remote_addr) override;

private:
    world& world_;
};

// Two managers, A and B, each behind its NAT; A has peer id 0xA1, B 0xB2.
class world {
public:
    explicit world(int a_type = 1, int b_type = 1)
        : a(*this, peer(0xA1), record("203.0.113.1", 40000, a_type, "192.0.2.2"), &stats_a),
          b(*this, peer(0xB2), record("203.0.113.5", 41000, b_type, "198.51.100.2"), &stats_b) {}
    // The sessions' last steps send nothing across once the world ends.
    ~world() {
        closing = true;
        a.terminate();
        b.terminate();
    }

    test_manager& other(test_manager& m) { return &m == &a ? b : a; }
    // One pass of each, A first; then what they sent arrives (or is dropped).
    void pass() {
        a.do_run();
        b.do_run();
        flush();
    }
    void flush();
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
    // A asks for B with the relay down (B hears of nothing) and runs its first pass;
    // the session id.
    std::int64_t start_active(recording_sink& sink) {
        relay_down = true;
        EXPECT_TRUE(a.connect(b.id_, "", &sink));
        a.do_run();
        return a.requests.empty() ? 0 : a.requests.back().sn();
    }
    // Passes every `step_ms` until pred holds or `limit_ms` of virtual time went by;
    // the virtual milliseconds it took.
    template <class P>
    int run_until(P pred, int limit_ms = 30000, int step_ms = 20) {
        int t = 0;
        for (pass(); !pred() && t < limit_ms; pass()) {
            advance(step_ms);
            t += step_ms;
        }
        return t;
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    p2p::nat_traversal_statistics stats_a;
    p2p::nat_traversal_statistics stats_b;
    test_manager a;
    test_manager b;
    bool drop_to_a = false;  // A's NAT drops what comes in
    bool drop_to_b = false;
    bool relay_down = false;
    std::uint32_t deliver_result = 0;
    bool closing = false;
    struct flight {
        test_manager* from;
        p2p::nat_message_operator message;
        sockaddr_in to;
    };
    std::vector<flight> in_flight;  // sent during the pass, delivered after it
};

inline int test_manager::send(char const* data, sockaddr_in const& to, int len, int) {
    p2p::nat_message m{};
    std::memcpy(&m, data, std::min<std::size_t>(static_cast<std::size_t>(len), sizeof m));
    sent.push_back({p2p::nat_message_operator(m), to});
    if (send_result != 0) return send_result;
    if (!world_.closing) world_.in_flight.push_back({this, p2p::nat_message_operator(m), to});
    return 0;
}

inline void world::flush() {
    std::vector<flight> now;
    now.swap(in_flight);
    for (flight const& f : now) {
        test_manager& to = other(*f.from);
        sockaddr_in const& at = to.own_.public_addr();
        bool const dropped = &to == &a ? drop_to_a : drop_to_b;
        if (!dropped && f.to.sin_addr.s_addr == at.sin_addr.s_addr && f.to.sin_port == at.sin_port)
            to.receive(f.message, f.from->own_.public_addr());
    }
}

inline std::int64_t test_manager::relay_request(utility::peer_id const& remote, p2p::nataddr const& own,
                                                std::string const& infohash, p2p::nataddr const&) {
    p2p::proxy_message const pm = p2p::make_connect_request(remote, id_, own, infohash, 1);
    requests.push_back(pm);
    test_manager& target = world_.other(*this);
    if (!world_.relay_down && !world_.closing && remote == target.id_) {
        auto call = p2p::proxy_call(pm, p2p::kx_proxy_call::connect_kind);
        call->result = world_.deliver_result;
        target.on_req_connecting(p2p::delivered_request(*call));
    }
    return pm.sn();
}

// A message as the peer `from_id` sends it to `to_id`.
inline p2p::nat_message_operator message(std::uint16_t type, utility::peer_id const& from_id,
                                         utility::peer_id const& to_id, std::int64_t sn) {
    p2p::nat_message_operator m;
    m.type(type).local_peer_id(from_id).remote_peer_id(to_id).sn(sn);
    m.crc();
    return m;
}

// A delivered request from `from_id` (its record `addr`) to `to_id`.
inline p2p::proxy_message request(utility::peer_id const& from_id, utility::peer_id const& to_id,
                                  p2p::nataddr const& addr, std::int64_t sn, std::int64_t result = 0,
                                  std::int64_t mode = 1) {
    p2p::proxy_message pm;
    pm.local_peer_id(from_id).remote_peer_id(to_id).nat_addr(addr).sn(sn).result(result).mode(mode);
    return pm;
}

inline bool has_text(libvelmora::logger::testing::line_recorder const& log, std::string const& text) {
    for (auto const& [module, line] : log.lines())
        if (module == p2p::traversal_log_module && line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace traversal_test
