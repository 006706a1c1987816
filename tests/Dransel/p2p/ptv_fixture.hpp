// Shared pieces of the peer tracker client tests: the peer tracker stand-in
// (tests/support/python/ptv_tracker_standin.py) with its script and recorded commands,
// a UDP peer the test answers by hand, a recording notifier and querier, replies built
// as a tracker builds them, a settable NAT detector, and the "deployment" keys.
#pragma once

#include "base/Clock.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/p2p/peer_tracker_handler.hpp"
#include "libvelmora/p2p/peer_tracker_interfaces.hpp"
#include "libvelmora/p2p/peer_tracker_worker.hpp"
#include "libvelmora/p2p/ptv_protocol.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p_nat_detector/server_message.hpp"
#include "libvelmora/utility/clock.hpp"
#include "support/LoopbackServer.hpp"
#include "support/PythonStandIn.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ptv_test {

using namespace libvelmora;
using bytes = std::vector<unsigned char>;

inline std::uint32_t net_ip(char const* dotted) { return inet_addr(dotted); }

inline std::uint16_t be16(std::string const& s, std::size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(s[at]) << 8 | std::uint8_t(s[at + 1]));
}
inline std::uint32_t be32(std::string const& s, std::size_t at) {
    return std::uint32_t(be16(s, at)) << 16 | be16(s, at + 2);
}

// One command as a tracker reads it.
struct command {
    std::string transport;  // "udp" or "tcp"
    std::string verdict;    // the stand-in's layout check ("ok" or "bad-...")
    int restore = 0;        // the restore result (the base length when whole)
    std::string bytes;      // restored
    std::uint16_t code() const { return bytes.size() >= 10 ? be16(bytes, 8) : 0; }
    std::uint32_t count() const { return bytes.size() >= 40 ? be32(bytes, 36) : 0; }
};

// A reply as a tracker builds it, scrambled.
inline std::string reply(std::uint16_t code, std::string const& body, std::uint16_t sequence = 0) {
    std::string m(16, '\0');
    p2p::encode_header(reinterpret_cast<unsigned char*>(m.data()), static_cast<int>(16 + body.size()), 0, code,
                       sequence, 1);
    m += body;
    p2p::ptv::encrypt(reinterpret_cast<unsigned char*>(m.data()), static_cast<int>(m.size()), static_cast<int>(m.size()));
    return m;
}
inline std::string u16(std::uint16_t v) { return {char(v >> 8), char(v)}; }
inline std::string u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)) + u16(std::uint16_t(v)); }
inline std::string login_reply(std::uint16_t timeout, std::uint16_t period) {
    return reply(p2p::ptv::resp_login, u16(timeout) + u16(period) + u16(0));
}
inline std::string count_reply(std::uint16_t code, std::uint32_t n) { return reply(code, u32(n)); }

// The stand-in's script: per transport, per command code, the answers in order.
struct script {
    std::string udp = "{}", tcp = "{}";
    std::string json() const { return R"({"udp":)" + udp + R"(,"tcp":)" + tcp + "}"; }
};

class tracker_standin {
public:
    tracker_standin(script const& s, std::string const& bind) : process_("ptv_tracker_standin.py"), bind_(bind) {
        std::ofstream(process_.file("script.json")) << s.json();
        process_.start({process_.file("script.json"), bind});
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(process_.port()); }
    std::uint32_t ip() const { return net_ip(bind_.c_str()); }
    std::vector<command> commands() const {
        const std::string marker = process_.file("script.json");
        std::vector<command> out;
        for (std::string const& r : support::recordedRequests(marker.substr(0, marker.rfind('/')))) {
            command c;
            const auto first = r.find(':');
            const auto second = r.find(':', first + 1);
            c.transport = r.substr(0, first);
            c.verdict = r.substr(first + 1, second - first - 1);
            c.restore = static_cast<std::int16_t>(be16(r, second + 1));
            c.bytes = r.substr(second + 3);
            out.push_back(c);
        }
        return out;
    }
    std::vector<command> of(std::uint16_t code) const {
        std::vector<command> out;
        for (auto const& c : commands())
            if (c.code() == code) out.push_back(c);
        return out;
    }
    std::string log() const { return process_.log(); }

private:
    support::PythonStandIn process_;
    std::string bind_;
};

// A UDP socket the test reads commands from and answers from by hand.
class udp_peer {
public:
    explicit udp_peer(char const* bind = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = net_ip(bind);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        addr_ = a;
    }
    ~udp_peer() { ::close(fd_); }
    p2p::server_info server() const { return p2p::server_info(addr_.sin_addr.s_addr, ntohs(addr_.sin_port)); }
    // The next command, restored (bounded real-time wait); empty bytes when none came.
    command next(int limit_ms = 5000) {
        command c;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return c;
        char buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return c;
        from_ = from;
        c.transport = "udp";
        c.bytes.assign(buf, static_cast<std::size_t>(n));
        c.restore = p2p::ptv::decrypt(reinterpret_cast<unsigned char*>(c.bytes.data()), static_cast<int>(n));
        return c;
    }
    // Whether nothing is waiting.
    bool quiet() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }
    // Sends to where the last command came from.
    void answer(std::string const& data) {
        ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
    }

private:
    int fd_ = -1;
    sockaddr_in addr_{};
    sockaddr_in from_{};
};

// What the worker told the front, as short texts.
class recording_notifier : public p2p::i_ptvisitor_notifier, public p2p::i_ptvisitor_querier {
public:
    void notify_peer_tracker_report(sockaddr_in const&, p2p::report_entry& e, std::uint32_t) override {
        std::lock_guard g(mutex);
        stats.push_back(e);
    }
    void notify_peer_tracker_log(sockaddr_in const&, std::string const& id, std::uint32_t kind) override {
        std::lock_guard g(mutex);
        events.push_back((kind == 2 ? "reported:" : "removed:") + id.substr(0, 1));
    }
    void notify_peer_tracker_redirect(p2p::server_info const& to, sockaddr_in const&) override {
        std::lock_guard g(mutex);
        events.push_back("redirect:" + std::to_string(to.port));
    }
    void notify_peer_tracker_relogin(p2p::server_info const& s, std::uint32_t reason) override {
        std::lock_guard g(mutex);
        events.push_back("relogin:" + std::to_string(s.port) + ":" + std::to_string(reason));
    }
    void ptv_query_tasklist(p2p::task_info** list, int& count) override {
        if (queried.empty()) return;
        *list = new p2p::task_info[queried.size()];
        for (std::size_t i = 0; i < queried.size(); ++i) (*list)[i] = queried[i];
        count = static_cast<int>(queried.size());
    }
    void ptv_free_tasklist(p2p::task_info* list) override { delete[] list; }
    std::vector<std::string> take() {
        std::lock_guard g(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<p2p::report_entry> stats;
    std::vector<p2p::task_info> queried;
};

// A NAT detector whose address record the test sets.
struct settable_detector : p2p::nat_interface {
    p2p::nataddr nat_addr() override {
        std::lock_guard g(mutex);
        return record;
    }
    int get_nat_type() override {
        std::lock_guard g(mutex);
        return record.type();
    }
    std::uint32_t get_nat_public_addr() override {
        std::lock_guard g(mutex);
        return record.public_addr().sin_addr.s_addr;
    }
    void set(char const* public_ip, std::uint16_t public_port, int type) {
        sockaddr_in pub{}, local{};
        pub.sin_family = local.sin_family = AF_INET;
        pub.sin_addr.s_addr = net_ip(public_ip);
        pub.sin_port = htons(public_port);
        local.sin_addr.s_addr = net_ip("192.168.1.20");
        local.sin_port = htons(7000);
        std::lock_guard g(mutex);
        record = p2p::nataddr(pub, local, type, 86);
    }
    std::mutex mutex;
    p2p::nataddr record;
};

// Sets the four peer tracker keys for one test and empties them afterwards.
struct tracker_keys {
    tracker_keys(std::string const& host1, int port1, std::string const& host2 = "", int port2 = 0) {
        set("peer_tracker_1", host1);
        set("peer_tracker_port_1", port1 ? std::to_string(port1) : "");
        set("peer_tracker_2", host2);
        set("peer_tracker_port_2", port2 ? std::to_string(port2) : "");
    }
    ~tracker_keys() {
        for (char const* k : {"peer_tracker_1", "peer_tracker_port_1", "peer_tracker_2", "peer_tracker_port_2"})
            set(k, "");
    }
    static void set(std::string const& key, std::string const& value) {
        logger::profile::profile_instance().setString("deployment." + key, value);
    }
};

// Waits (bounded, real time) until pred holds.
inline bool eventually(std::function<bool()> const& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string ih(char c) { return std::string(20, c); }

// The trackers' object on the virtual clock, with the recording front as notifier and
// querier; the test runs its passes.
class trackers_test : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    recording_notifier notifier;
    p2p::peer_tracker_worker_imp imp;

    void SetUp() override {
        utility::run_time();
        p2p::local_client_info info;
        info.peer_id = utility::peer_id("-KXC0000000000000009", 20);
        imp.initial(&notifier, &notifier, info);
    }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

}  // namespace ptv_test
