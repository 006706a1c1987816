// Shared pieces of the task tracker client tests: a receiver that records what the
// contexts report, a scripted queryer, the task tracker stand-in
// (tests/support/python/tas_tracker_standin.py) with its script and recorded
// requests, replies rendered by it, and a driver that steps a context on the virtual
// clock.
#pragma once

#include "base/Clock.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/p2p/krovs_tas.hpp"
#include "libvelmora/p2p/tas_connector.hpp"
#include "libvelmora/p2p/tas_context.hpp"
#include "libvelmora/p2p/tas_state_machine.hpp"
#include "libvelmora/p2p/tas_util.hpp"
#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tas_test {

using namespace libvelmora;
using bytes = std::vector<unsigned char>;

inline std::uint32_t ip_of(char const* dotted) { return ntohl(inet_addr(dotted)); }

// One peer as the receiver saw it.
struct seen_peer {
    std::string id;
    std::uint32_t public_ip, local_ip;
    std::uint16_t public_port, local_port, udp_port, location;
    std::uint8_t nat_type;
    bool operator==(seen_peer const&) const = default;
};

// The stand-in's i-th synthetic peer.
inline seen_peer standin_peer(int i) {
    char id[21];
    std::snprintf(id, sizeof id, "-KXC%016d", i);
    return {id,
            0x0A000000u + static_cast<std::uint32_t>(i),
            0xC0A80000u + static_cast<std::uint32_t>(i),
            static_cast<std::uint16_t>(1000 + i),
            static_cast<std::uint16_t>(2000 + i),
            static_cast<std::uint16_t>(3000 + i),
            static_cast<std::uint16_t>(40 + i),
            static_cast<std::uint8_t>(i % 5)};
}

// Everything the contexts reported, in order, as short texts, with the peer lists and
// scrape items copied.
class recording_receiver : public p2p::i_task_receiver {
public:
    struct peer_list {
        std::uint32_t seeds, leechers;
        std::vector<seen_peer> peers;
    };
    std::vector<std::string> events;
    std::vector<peer_list> peer_lists;
    std::vector<p2p::task_state_t> scrape_items;
    // (duration or code, transport) of every notify_report_tracker.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;

    int notify_task_failure(std::string const&, std::uint32_t code, char const* message) override {
        events.push_back("failure:" + std::to_string(code) + ":" + message);
        return 0;
    }
    int notify_peers(std::string const&, p2p::announce_notify_t const& n, int, short) override {
        peer_list l{n.seed_count, n.leecher_count, {}};
        for (auto const* p : n.peers)
            l.peers.push_back({std::string(reinterpret_cast<char const*>(p->peer_id), 20), p->public_ip, p->local_ip,
                               p->public_port, p->local_port, p->udp_port, p->location, p->nat_type});
        peer_lists.push_back(l);
        events.push_back("peers:" + std::to_string(l.peers.size()));
        return 0;
    }
    int notify_task_state(p2p::scp_notify_t const& n) override {
        for (auto const* t : n.items) scrape_items.push_back(*t);
        events.push_back("scrape:" + std::to_string(n.count));
        return 0;
    }
    int notify_report_tracker(std::string const&, std::uint32_t, std::uint32_t value, std::uint32_t,
                              std::uint32_t transport) override {
        reports.emplace_back(value, transport);
        return 0;
    }
    int notify_log(std::string const&, std::uint32_t, std::uint32_t value, std::uint32_t,
                   std::uint32_t transport) override {
        // Always the same arguments as the report just before.
        events.push_back(reports.empty() || reports.back() != std::pair(value, transport) ? "log:mismatch" : "log");
        return 0;
    }
    int notify_redirect(std::string const&, std::uint32_t old_ip, std::uint32_t new_ip) override {
        events.push_back("redirect:" + std::to_string(ntohl(old_ip)) + ">" + std::to_string(ntohl(new_ip)));
        return 0;
    }
    std::size_t count(std::string const& prefix) const {
        std::size_t n = 0;
        for (auto const& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

// Answers with the values a test sets.
class scripted_queryer : public p2p::i_task_queryer {
public:
    p2p::peer_info_t client;
    std::uint16_t state = 0, extra = 0;
    bool fail_task = false;
    bool need_track = false;
    int need_asked = 0;

    int query_task_state(std::string const& info_hash, p2p::task_info_t& info) override {
        std::memcpy(info.hash, info_hash.data(), std::min<std::size_t>(20, info_hash.size()));
        info.state = state;
        info.extra = extra;
        return fail_task ? -1 : 0;
    }
    int query_client_info(p2p::peer_info_t& info) override {
        info = client;
        return 0;
    }
    int query_if_need_track(std::string const&, bool& need) override {
        ++need_asked;
        need = need_track;
        return 0;
    }
};

inline std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string test_hash() { return std::string("0123456789abcdefghij"); }

// Sets the four task tracker keys for one test and empties them afterwards.
struct tracker_keys {
    tracker_keys(std::string const& host1, int port1, std::string const& host2 = "", int port2 = 0) {
        set("task_tracker_1", host1);
        set("task_tracker_port_1", port1 ? std::to_string(port1) : "");
        set("task_tracker_2", host2);
        set("task_tracker_port_2", port2 ? std::to_string(port2) : "");
    }
    ~tracker_keys() {
        for (char const* k : {"task_tracker_1", "task_tracker_port_1", "task_tracker_2", "task_tracker_port_2"}) set(k, "");
    }
    static void set(std::string const& key, std::string const& value) {
        logger::profile::profile_instance().setString("deployment." + key, value);
    }
};

// A peer list of n synthetic peers, 4 seeds and 6 leechers.
inline std::string peers_reply(int n, std::string const& more = "") {
    return R"({"kind":"peers","n_peers":)" + std::to_string(n) + R"(,"seeds":4,"leechers":6)" + more + "}";
}

// One scripted answer: these replies, then perhaps a close.
inline std::string answer(std::vector<std::string> const& replies, bool close = false) {
    std::string out = R"({"replies":[)";
    for (std::size_t i = 0; i < replies.size(); ++i) out += (i ? "," : "") + replies[i];
    return out + "]" + (close ? R"(,"close":true)" : "") + "}";
}

// The stand-in's script: the answers over UDP and over TCP, in request order.
inline std::string script(std::vector<std::string> const& udp, std::vector<std::string> const& tcp) {
    auto list = [](std::vector<std::string> const& v) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
        return out + "]";
    };
    return R"({"udp":)" + list(udp) + R"(,"tcp":)" + list(tcp) + "}";
}

// The stand-in on `bind` (127.0.0.2 by default), TCP and UDP on one port, answering
// by `script` (JSON).
class tracker_standin {
public:
    explicit tracker_standin(std::string const& script, std::string const& bind = "127.0.0.2")
        : process_("tas_tracker_standin.py"), bind_(bind) {
        std::ofstream(process_.file("script.json")) << script;
        process_.start({process_.file("script.json"), bind});
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(process_.port()); }
    std::uint32_t ip() const { return ip_of(bind_.c_str()); }
    // The recorded requests: "udp:" or "tcp:", the restore result (2 bytes), the bytes.
    std::vector<std::string> requests() const {
        const std::string marker = process_.file("script.json");
        return support::recordedRequests(marker.substr(0, marker.rfind('/')));
    }
    std::string log() const { return process_.log(); }

private:
    support::PythonStandIn process_;
    std::string bind_;
};

// Replies built by the stand-in's render mode from a JSON list, scrambled, in order.
inline std::vector<std::string> render_replies(std::string const& json) {
    support::TempDir dir;
    std::ofstream(dir.file("replies.json")) << json;
    support::ChildProcess python({"/usr/bin/python3", "-B", support::pythonStandInScript("tas_tracker_standin.py"),
                                  "render", dir.file("replies.json"), dir.file("replies.bin")},
                                 dir.file("render.log"));
    if (!support::waitForFile(dir.file("replies.bin"), python, std::chrono::minutes(2))) {
        ADD_FAILURE() << read_file(dir.file("render.log"));
        return {};
    }
    const std::string all = read_file(dir.file("replies.bin"));
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 4 <= all.size();) {
        const std::size_t n = (std::size_t(std::uint8_t(all[at])) << 24) | (std::size_t(std::uint8_t(all[at + 1])) << 16) |
                              (std::size_t(std::uint8_t(all[at + 2])) << 8) | std::uint8_t(all[at + 3]);
        out.push_back(all.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

// Steps a context on the virtual clock. Network waits follow the socket (bounded
// real-time polls as a safety net); time moves only when the driver advances it.
class driver {
public:
    driver(platform::VirtualClock& clock, p2p::tas_context_base& ctx) : clock_(clock), ctx_(ctx) {}

    int step() { return last_ = ctx_.execute(p2p::tas_now_s()); }
    int state() { return ctx_.get_state()->get_type(); }
    int last() const { return last_; }

    // Steps while the machine is in connect or request (loopback sockets get ready at
    // once; a request still not sent waits for writability).
    void through_request() {
        for (int i = 0; i < 1000 && (state() == p2p::fsm_connect || state() == p2p::fsm_request); ++i) {
            step();
            if (state() == p2p::fsm_request) wait_socket(POLLOUT);
        }
    }
    // Steps the response state until `done` holds, waiting on the socket between steps
    // without moving the clock; false when the state was left first.
    bool respond_until(std::function<bool()> const& done) {
        for (int i = 0; i < 50 && !done(); ++i) {
            if (!in_response()) return done();
            if (ctx_.datagrams().empty()) wait_socket(POLLIN);
            step();
        }
        return done();
    }
    // Steps once a second of virtual time while in the response state; the seconds
    // that passed.
    int run_out_response() {
        int seconds = 0;
        while (in_response() && seconds < 100) {
            clock_.advance(std::chrono::seconds(1));
            ++seconds;
            step();
        }
        return seconds;
    }
    // Steps once a second of virtual time while waiting; the seconds waited.
    int run_out_wait() {
        int seconds = 0;
        step();
        while (state() == p2p::fsm_wait && seconds < 1000) {
            clock_.advance(std::chrono::seconds(1));
            ++seconds;
            step();
        }
        return seconds;
    }
    bool in_response() { return state() == p2p::fsm_response || state() == p2p::fsm_response_udp; }

    void wait_socket(short events) {
        auto* c = ctx_.get_connector();
        if (c == nullptr || c->socket() < 0) return;
        pollfd p{c->socket(), events, 0};
        ::poll(&p, 1, 5000);
    }

private:
    platform::VirtualClock& clock_;
    p2p::tas_context_base& ctx_;
    int last_ = 0;
};

}  // namespace tas_test
