// The relay client's tests share: clear relay messages, a context that records what the
// client reports and hands on (its traversal calls go through the engine context's
// seam), and a client driven pass by pass on a virtual clock against the relay
// stand-in (tests/support/python/relay_standin.py) on 127.0.0.2 / 127.0.0.3.
#pragma once

#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/p2p_nat_service/agentd_client.hpp"
#include "libvelmora/p2p_nat_service/relay_traversal.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "base/Clock.hpp"
#include "c2s_fixture.hpp"
#include "nat_fixture.hpp"
#include "nat_service_peer.hpp"
#include "support/PythonStandIn.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/ioctl.h>

#include <chrono>
#include <map>
#include <sstream>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace agentd_test {

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;

// A clear server message: header (command, session 1), body, no tail.
inline std::string reply(std::uint16_t command, std::string const& body) {
    std::string m(16, '\0');
    m += body;
    p2p::encode_header(reinterpret_cast<unsigned char*>(m.data()), static_cast<int>(m.size()), 0, command, 1);
    return m;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string hex(std::string const& raw) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A 20-byte peer id made of `seed`, seed+1, ...
inline std::string peer_of(int seed) {
    std::string id(20, '\0');
    for (int i = 0; i < 20; ++i) id[static_cast<std::size_t>(i)] = static_cast<char>(seed + i);
    return id;
}

// Every field but the version.
inline bool same_call(p2p::kx_proxy_call const& a, p2p::kx_proxy_call const& b) {
    return std::memcmp(a.target_peer_id, b.target_peer_id, 20) == 0 && a.target_peer_type == b.target_peer_type &&
           a.kind == b.kind && a.result == b.result && std::memcmp(a.requester_peer_id, b.requester_peer_id, 20) == 0 &&
           a.requester_peer_type == b.requester_peer_type && std::memcmp(a.infohash, b.infohash, 20) == 0 &&
           a.public_ip == b.public_ip && a.public_port == b.public_port && a.nat_type == b.nat_type &&
           a.mode == b.mode && a.sn == b.sn && a.local_ip == b.local_ip && a.local_port == b.local_port;
}

struct login_report {
    int result;
    unsigned int ms;
    int one;
    int transport;
    unsigned int ip;
    unsigned short port;
};

struct fail_notice {
    int remote_nat_type;
    int fail_type;
    unsigned int ms;
};

// The engine's context with the engine's parts replaced by fixed values and records;
// the traversal calls go through the relay_traversal seam, which it installs with
// recorders while it lives.
class recording_context : public p2p::agentd_context {
public:
    recording_context(sockaddr_in host, std::string peer) : host_(host), peer_(std::move(peer)) {
        p2p::relay_traversal_calls calls;
        calls.on_proxy_connect_user = [this](p2p::kx_proxy_call const& call) {
            std::lock_guard lock(mutex_);
            delivered.push_back(call);
        };
        calls.notify_traversal_proxy_fail = [this](int remote_nat_type) {
            std::lock_guard lock(mutex_);
            traversal_fails.push_back(remote_nat_type);
            return 0;
        };
        previous_ = p2p::set_relay_traversal(std::move(calls));
    }
    ~recording_context() override { p2p::set_relay_traversal(std::move(previous_)); }

    int get_host_addr(sockaddr_in& out) override {
        out = host_;
        return 0;
    }
    char const* get_peer_id() override { return peer_.data(); }
    int notify_proxy_fail(int remote_nat_type, int fail_type, unsigned int ms) override {
        {
            std::lock_guard lock(mutex_);
            fails.push_back({remote_nat_type, fail_type, ms});
        }
        return agentd_context::notify_proxy_fail(remote_nat_type, fail_type, ms);
    }
    int reporter_agentd_info(int result, unsigned int ms, int one, int transport, unsigned int ip,
                             unsigned short port) override {
        std::lock_guard lock(mutex_);
        reports.push_back({result, ms, one, transport, ip, port});
        return 0;
    }

    std::string const& peer() const { return peer_; }

    std::mutex mutex_;
    std::vector<login_report> reports;
    std::vector<fail_notice> fails;
    std::vector<p2p::kx_proxy_call> delivered;
    std::vector<int> traversal_fails;

private:
    sockaddr_in host_;
    std::string peer_;
    p2p::relay_traversal_calls previous_;
};

// The process-wide values of the client as a fresh process has them.
inline void reset_client_statics() {
    p2p::agentd_task_manager{}.ready_for_relogin();
    p2p::nat_service_peer::set_proxy_id_counter(100);
    p2p::g_agentd_info = p2p::ic2s_info{};
}

// One relay client (a thread object of its own, its loop run by hand) on a virtual
// clock, against the stand-in: BS on 127.0.0.2, agentd server on 127.0.0.3.
class relay_client {
public:
    explicit relay_client(std::vector<std::string> standin_args, bool agentd = true)
        : context_(nat_test::ep("192.0.2.7", 9699), peer_of(0x41)) {
        reset_client_statics();
        std::vector<std::string> args{"--bs", "127.0.0.2"};
        if (agentd) args.insert(args.end(), {"--agentd", "127.0.0.3"});
        args.insert(args.end(), standin_args.begin(), standin_args.end());
        standin.start(args);
        p2p::LQ_REMOTE_BS_ADDR = "127.0.0.2";
        thread.initialize(&context_, static_cast<unsigned short>(standin.port()));
        manager = p2p::nat_service_peer::managers(thread).front();
        p2p::nat_service_peer::prepare(thread);
    }

    // One turn of the loop (without its 100 ms pause).
    int pass() { return p2p::nat_service_peer::run_pass(thread); }
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }

    // Lines of the stand-in's log that contain `needle`.
    std::size_t seen(std::string const& needle) const { return nat_test::count_lines(standin.log(), needle); }
    // Waits (real time, bounded) until the stand-in logged `needle` at least n times.
    bool wait_seen(std::string const& needle, std::size_t n = 1) {
        return nat_test::until([&] { return seen(needle) >= n; });
    }
    // Runs passes (the clock standing still) until `done` holds; false when it does not
    // within the safety net.
    template <class P>
    bool passes_until(P done) {
        return nat_test::until([&] {
            pass();
            return done();
        });
    }
    // Whether the client's connection has bytes to read now.
    bool readable() {
        auto* io = manager->net_io();
        int avail = 0;
        return io != nullptr && ::ioctl(io->get_socket(), FIONREAD, &avail) == 0 && avail > 0;
    }
    // Waits until the client's connection has something to read.
    bool reply_ready() {
        auto* io = manager->net_io();
        return io != nullptr && c2s_test::wait_readable(io->get_socket());
    }
    // The stand-in's log lines that contain `needle`, in order.
    std::vector<std::string> lines(std::string const& needle) const {
        std::vector<std::string> out;
        std::istringstream in(standin.log());
        for (std::string line; std::getline(in, line);)
            if (line.find(needle) != std::string::npos) out.push_back(line);
        return out;
    }
    int status() const { return manager->get_login_status(); }
    std::map<int, int> tasks() const { return p2p::nat_service_peer::task_types(*manager); }
    std::vector<login_report> reports() {
        std::lock_guard lock(context_.mutex_);
        return context_.reports;
    }
    recording_context& context() { return context_; }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    support::PythonStandIn standin{"relay_standin.py"};

private:
    recording_context context_;

public:
    p2p::ckx_agentd_thread thread;
    p2p::agentd_task_manager* manager = nullptr;
};

// A stored address or port read as a number, as the reports and log lines print it.
inline unsigned int stored_ip(char const* dotted) { return inet_addr(dotted); }
inline unsigned short stored_port(int port) { return htons(static_cast<std::uint16_t>(port)); }

}  // namespace agentd_test
