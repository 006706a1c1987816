// The simulated wire of the udpt tests: `udpt_wire`, a kind-0 UDP handler registered
// with the handler manager in place of the engine's socket. Every datagram the engine
// sends passes a seeded model (loss, duplication, delay and so reordering) on the
// virtual clock and comes back through on_recv_finish as sent from the mirrored
// address, so two connections of one set talk to each other through the real
// header, scrambler and codec. A datagram to an address without a mirror is only
// recorded. `udpt_bench` (the fixture below) installs the wire, the set and a
// completion recorder, and runs the set's passes by hand.
//
// Threads: everything runs on the test thread (the set's passes are run by hand; the
// wire delivers when `pump` is called).
#pragma once

#include "support/LineRecorder.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/net_io_subject.hpp"
#include "libvelmora/net_io/net_io_udp_data.hpp"
#include "libvelmora/net_io/net_io_udp_handler.hpp"
#include "libvelmora/net_io/udp_scrambler.hpp"
#include "libvelmora/net_io/udpt/udpt_syn.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"
#include "libvelmora/utility/clock.hpp"
#include "base/Clock.hpp"
#include "support/net_io_peer.hpp"
#include "support/ProgramHome.hpp"

#include <arpa/inet.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace udpt_test {

using namespace libvelmora::net_io;

// An endpoint as the connections store it (network byte order).
struct peer_addr {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    bool operator<(peer_addr const& o) const { return ip != o.ip ? ip < o.ip : port < o.port; }
    bool operator==(peer_addr const& o) const { return ip == o.ip && port == o.port; }
};

inline peer_addr addr(char const* dotted, std::uint16_t host_port) {
    return {::inet_addr(dotted), htons(host_port)};
}

// The peers the tests name (the wire mirrors whichever pair a test joins): A the
// active side's peer and B the passive side's, A2/B2 a second pair, P a lone peer,
// X an address where nothing answers. Shared here so that the test files combine into
// one translation unit.
inline const peer_addr A = addr("10.0.0.1", 7001);
inline const peer_addr B = addr("10.0.0.2", 7002);
inline const peer_addr A2 = addr("10.0.0.3", 7003);
inline const peer_addr B2 = addr("10.0.0.4", 7004);
inline const peer_addr P = addr("10.0.0.5", 7000);
inline const peer_addr X = addr("10.0.0.9", 7009);

// One datagram as it left the engine, decoded back (header unscrambled).
struct sent_datagram {
    std::int64_t at = 0;     // run time, ms
    peer_addr to;            // destination
    int cmd = 0;             // command byte as sent (type, or type + 32)
    int seq = 0;
    int header_bytes = 0;    // 5 or 9
    bool scrambled = false;  // the datagram header was scrambled
    std::string content;
};

// What the wire does to each datagram.
struct wire_model {
    double loss = 0;          // probability a datagram is lost
    double duplicate = 0;     // probability a datagram is sent twice
    int jitter_ms = 0;        // every datagram: 0..jitter_ms of delay
    double long_delay = 0;    // probability of a long delay
    int long_delay_ms = 0;    // a long delay: 0..long_delay_ms
};

class udpt_wire : public net_io_udp_handler {
public:
    using model = wire_model;

    explicit udpt_wire(std::uint32_t seed = 1, model m = {}) : net_io_udp_handler(udp_kind_engine), rng(seed), m(m) {}

    void set_model(model next) { m = next; }
    // Datagrams to a are delivered as from b, and to b as from a.
    void mirror(peer_addr a, peer_addr b) {
        mirrors[a] = b;
        mirrors[b] = a;
    }
    // A datagram for which it returns true is lost (after being recorded).
    std::function<bool(sent_datagram const&)> drop_if;
    // Record every datagram sent (on by default; a long run turns it off).
    bool keep_log = true;

    int post_recv(net_io_udp_data*) override { return 0; }
    int open(std::uint16_t&) override { return 0; }
    int attach2asio() override { return 0; }
    int shutdown_udp_socket() override { return 0; }

    int post_send(net_io_udp_data* record) override {
        std::unique_ptr<net_io_udp_data> owned(record);
        ++sent_count;
        const peer_addr to{htonl(record->remote.address), htons(record->remote.port)};
        const std::string bytes = record->data;
        sent_datagram d;
        if (keep_log || drop_if) {
            d = decode(bytes, to);
            if (keep_log) log.push_back(d);
        }
        if (drop_if && drop_if(d)) return 0;
        auto it = mirrors.find(to);
        if (it == mirrors.end()) return 0;
        schedule(bytes, it->second);
        if (chance(m.duplicate)) schedule(bytes, it->second);
        return 0;
    }

    // Delivers every datagram due by now, earliest first; how many.
    int pump() {
        const std::int64_t now = libvelmora::utility::run_time();
        int n = 0;
        while (!in_flight.empty() && in_flight.begin()->first.first <= now) {
            auto node = in_flight.extract(in_flight.begin());
            deliver(node.mapped().first, node.mapped().second);
            ++n;
        }
        return n;
    }
    std::size_t pending() const { return in_flight.size(); }

    // Feeds a datagram in as received from `from` (cmd, seq and content as given; the
    // header scrambled when mode > 0), as a peer's socket would have sent it.
    void inject(peer_addr from, int cmd, int seq, std::string const& content = {}, int mode = 0) {
        deliver(datagram(cmd, seq, content, mode), from);
    }

    // The bytes of a datagram of the shared port carrying one udpt packet.
    static std::string datagram(int cmd, int seq, std::string const& content = {}, int mode = 0) {
        udpt_packet p(cmd, 0, 0, seq);
        if (!content.empty()) {
            auto* buf = new unsigned char[content.size()];
            std::memcpy(buf, content.data(), content.size());
            p.set_content(buf, static_cast<int>(content.size()));
        }
        unsigned char payload[udpt_max_packet + 16] = {};
        const int n = encode_udpt_msg(&p, payload);
        net_io_udp_data rec(0);
        rec.add_flag(observer_udpt);
        rec.copy_data(reinterpret_cast<char const*>(payload), static_cast<std::uint32_t>(n));
        rec.set_data_len(static_cast<std::uint32_t>(n));
        rec.header.check_sum();
        if (mode > 0) encrypt(&rec, mode);
        rec.data.insert(0, reinterpret_cast<char const*>(rec.header.bytes()), sizeof(udp_header));
        return rec.data;
    }

    // The decoded form of a datagram the engine sent.
    static sent_datagram decode(std::string const& bytes, peer_addr to) {
        sent_datagram d;
        d.at = libvelmora::utility::run_time();
        d.to = to;
        net_io_udp_data rec(udp_recv_capacity);
        std::memcpy(rec.payload(), bytes.data(), std::min<std::size_t>(bytes.size(), udp_recv_capacity));
        rec.data_len = static_cast<std::uint32_t>(bytes.size());
        if (net_io_udp_handler::seperate_head_data(&rec) != 0) return d;
        d.scrambled = key_row(rec.header) != 0;
        if (if_handle_udp_header(&rec) != 0 || rec.data.empty()) return d;
        auto const* b = reinterpret_cast<unsigned char const*>(rec.data.data());
        d.cmd = b[0];
        d.header_bytes = d.cmd > udpt_cmd_scrambled ? 9 : 5;
        if (rec.data.size() >= 5)
            d.seq = static_cast<int>((std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) |
                                     (std::uint32_t{b[3]} << 8) | std::uint32_t{b[4]});
        if (rec.data.size() > static_cast<std::size_t>(d.header_bytes))
            d.content = rec.data.substr(static_cast<std::size_t>(d.header_bytes));
        return d;
    }

    std::vector<sent_datagram> log;
    std::uint64_t sent_count = 0;

private:
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    int draw(int max) { return max > 0 ? std::uniform_int_distribution<int>(0, max)(rng) : 0; }

    void schedule(std::string const& bytes, peer_addr from) {
        if (chance(m.loss)) return;
        int delay = draw(m.jitter_ms);
        if (chance(m.long_delay)) delay += draw(m.long_delay_ms);
        in_flight.emplace(std::make_pair(libvelmora::utility::run_time() + delay, order++), std::make_pair(bytes, from));
    }

    void deliver(std::string const& bytes, peer_addr from) {
        net_io_udp_data rec(udp_recv_capacity);
        const std::size_t n = std::min<std::size_t>(bytes.size(), udp_recv_capacity);
        std::memcpy(rec.payload(), bytes.data(), n);
        rec.data_len = static_cast<std::uint32_t>(n);
        rec.remote.address = ntohl(from.ip);
        rec.remote.port = ntohs(from.port);
        on_recv_finish(&rec);
    }

    std::mt19937 rng;
    model m;
    std::map<peer_addr, peer_addr> mirrors;
    std::uint64_t order = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::pair<std::string, peer_addr>> in_flight;
};

// One completion as the socket manager's sink received it.
struct completion {
    int kind = 0;
    int result = 0;
    std::uint64_t key = 0;
    std::uint32_t sock = 0;
    int type = 0;             // the message's type (kinds 0, 2, 3)
    std::string payload;      // the message's payload
    std::int64_t at = 0;      // run time when it reached the sink
    std::shared_ptr<net_io_packet> packet;
};

// A new message packet of the given type and payload.
inline net_io_packet* message(int type, std::string const& payload = {}) {
    auto* p = new net_io_packet;
    p->msg.type = type;
    if (!payload.empty()) {
        char* buf = new char[payload.size()];
        std::memcpy(buf, payload.data(), payload.size());
        p->msg.attach_payload(buf, static_cast<int>(payload.size()));
    }
    return p;
}

// A handshake-sized message (68 bytes or more) starting with a tag.
inline std::string handshake_bytes(std::string const& tag, std::size_t n = 68) {
    std::string s = tag;
    s.resize(n, 'h');
    return s;
}

// The set with its wire on a virtual clock. Passes run by hand, 20 ms apart by
// default; completions are recorded.
class udpt_bench {
public:
    udpt_bench(std::uint32_t seed = 1, wire_model m = {}) : scoped(clock) {
        support::programHome();  // settings read from a HOME of this program's own
        wire = boost::make_shared<udpt_wire>(seed, m);
        auto* mgmt = net_io_udp_handler_mgmt::instance();
        net_io_peer::add_udphandler(*mgmt, wire);
        udpt_observer::instance()->attach2sub(&subject);
        mgmt->register_subject(&subject);
        set_udpt_packet_sink(&udpts::deliver);
        set = udpts::instance();
        set->get_socket_mgmt()->set_sink([this](udpt_complete_irp const& c) { record(c); });
        // Past the first 2000 ms of run time, where nothing is resent yet.
        advance_to(3000);
    }
    ~udpt_bench() {
        udpts::destroy();
        set_udpt_packet_sink(nullptr);
        udpt_observer::release();
        net_io_udp_handler_mgmt::release();
    }
    udpt_bench(udpt_bench const&) = delete;
    udpt_bench& operator=(udpt_bench const&) = delete;

    static std::int64_t now() { return libvelmora::utility::run_time(); }
    // Moves the clock on to run time t (nothing when it is past).
    void advance_to(std::int64_t t) {
        const std::int64_t n = now();
        if (t > n) clock.advance(std::chrono::milliseconds(t - n));
    }
    // One pass after ms of virtual time: due datagrams in, then the set's pass.
    int pass(int ms = udpts::busy_sleep_ms) {
        clock.advance(std::chrono::milliseconds(ms));
        wire->pump();
        return set->run_pass();
    }
    // Passes until pred holds or limit_ms of virtual time went by; whether it held.
    bool run_until(std::function<bool()> const& pred, std::int64_t limit_ms = 60000, int step = 20) {
        const std::int64_t end = now() + limit_ms;
        while (!pred()) {
            if (now() >= end) return false;
            pass(step);
        }
        return true;
    }
    // Passes for ms of virtual time (the last one shortened to end exactly there).
    void run_for(std::int64_t ms, int step = 20) {
        const std::int64_t end = now() + ms;
        while (now() < end) pass(static_cast<int>(std::min<std::int64_t>(step, end - now())));
    }

    udpt_rcv* conn(peer_addr a) {
        return dynamic_cast<udpt_rcv*>(set->get_udpt_ptr_by_ip_port_idx(get_ip_port_idx(a.ip, a.port)));
    }
    udpt_rcv* connect(peer_addr a, bool scramble = false) {
        return dynamic_cast<udpt_rcv*>(set->add_udpt(a.ip, a.port, udpt_syn_sent, scramble));
    }
    // Opens a pair: an active connection to `a`, whose datagrams come back from `b`
    // and make the passive connection of `b`; runs until both are established.
    bool open_pair(peer_addr a, peer_addr b, bool scramble = false) {
        wire->mirror(a, b);
        if (connect(a, scramble) == nullptr) return false;
        return run_until([&] {
            auto* x = conn(a);
            auto* y = conn(b);
            return x != nullptr && y != nullptr && x->get_udpt_state() == udpt_established &&
                   y->get_udpt_state() == udpt_established;
        });
    }
    int post(peer_addr a, net_io_packet* p, int kind) {
        udpt* u = conn(a);
        const int r = set->post_irp_to_peer(u, p, kind);
        if (r != 0) delete p;
        return r;
    }
    // The datagrams sent to `to` with command type (either header form).
    std::vector<sent_datagram> sent(peer_addr to, int type) const {
        std::vector<sent_datagram> out;
        for (auto const& d : wire->log)
            if (d.to == to && (d.cmd == type || d.cmd == type + udpt_cmd_scrambled)) out.push_back(d);
        return out;
    }
    std::vector<completion> of_kind(int kind) const {
        std::vector<completion> out;
        for (auto const& c : done)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped;
    net_io_subject subject;
    boost::shared_ptr<udpt_wire> wire;
    udpts* set = nullptr;
    std::vector<completion> done;
    // Called with each completion before it is recorded (a test may repost receives).
    std::function<void(completion const&)> on_completion;

private:
    void record(udpt_complete_irp const& c) {
        completion r;
        r.kind = c.kind;
        r.result = c.result;
        r.key = c.key;
        r.sock = c.sock;
        r.at = now();
        r.packet.reset(c.packet);
        if (c.packet != nullptr) {
            r.type = c.packet->msg.type;
            if (c.packet->msg.payload != nullptr && c.packet->msg.payload_len > 0)
                r.payload.assign(c.packet->msg.payload, static_cast<std::size_t>(c.packet->msg.payload_len));
        }
        if (on_completion) on_completion(r);
        if (keep_completions) done.push_back(std::move(r));
    }

public:
    bool keep_completions = true;
};

}  // namespace udpt_test
