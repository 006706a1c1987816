// Shared pieces of the peer-network service tests: a recording callback handler (the
// download manager's stand-in), a transmit without socket, recording NAT hooks and
// tracker fronts, and a fixture that installs the service and removes every trace of
// it (manager, connectors, hooks) at the end.
#pragma once

#include "base/Clock.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/p2p/connector.hpp"
#include "libvelmora/p2p_facade/p2p_callback.hpp"
#include "libvelmora/p2p_facade/p2p_facade.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p/tracker_fronts.hpp"
#include "libvelmora/reporter/report.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace p2p_test {

using namespace libvelmora;

// What the handler saw, in order: "announce:<ih>:<origin>:<peers>", "scrape:<ih>:<p>:<s>",
// "connect:<ih>:<type>". It owns the connection records it was given.
class recording_handler : public p2p::callback_handler {
public:
    void announce_callback(announce_return_info const& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("announce:" + info.ih + ":" + std::to_string(int(info.origin_)) + ":" +
                         std::to_string(info.peer_list.size()));
    }
    void scrape_callback(std::string const& ih, int peers, int seeds) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("scrape:" + ih + ":" + std::to_string(peers) + ":" + std::to_string(seeds));
    }
    void connect_callback(net_io::connectio_handle_msg* msg) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("connect:" + msg->info_hash + ":" + std::to_string(msg->type));
        records.emplace_back(msg);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::size_t record_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    ~recording_handler() override {
        for (auto& r : records)
            if (r->connection) r->connection->release();
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::unique_ptr<net_io::connectio_handle_msg>> records;
};

// A connection without socket: status as set, connects and releases counted.
class fake_transmit : public net_io::net_io_connection_handler {
public:
    explicit fake_transmit(int status = 2, int build_result = 0) : state(status), build(build_result) {}
    int do_run() override { return state.load(); }
    int send_pkt(net_io::net_io_packet* pkt) override {
        delete pkt;
        return 0;
    }
    int recv_pkt(std::list<net_io::net_io_packet*>&) override { return 0; }
    int release() override {
        ++releases;
        return 0;
    }
    int status() const override { return state.load(); }
    int build_connection(net_io::net_io_packet* pkt) override {
        if (pkt != nullptr) last_port = ntohs(pkt->addr.sin_port);
        delete pkt;
        ++builds;
        return build;
    }
    std::atomic<int> state;
    int build;
    std::atomic<int> releases{0};
    std::atomic<int> builds{0};
    std::atomic<int> last_port{0};
};

inline net_io::connectio_handle_msg* record(boost::shared_ptr<net_io::net_io_connection_handler> c,
                                            std::string const& ih, int type) {
    utility::peer_link_node node;
    return new net_io::connectio_handle_msg(std::move(c), node, ih, type);
}

// A node with a valid peer id (own client marker "-KXC") at 127.0.0.x.
inline utility::peer_link_node node_at(std::uint32_t host_ip, std::uint16_t port, int peer_type, int nat,
                                       char id_tag = 'a') {
    utility::peer_link_node n;
    std::string id = "-KXC0001-" + std::string(11, id_tag);
    n.peer_id = utility::peer_id(id.data(), 20);
    n.public_ip_ = host_ip;
    n.tcpport = port;
    n.udpport = htons(static_cast<std::uint16_t>(port + 1));
    n.nat = static_cast<std::uint16_t>(nat);
    n.peer_type = static_cast<utility::peer_link_node::peer_type_t>(peer_type);
    return n;
}

// Traversal sessions the test drives: connect accepted (or refused), sinks kept, closes
// recorded by the peer id's last byte.
class recording_sessions : public p2p::nat_sessions {
public:
    bool connect(utility::peer_id const&, std::string const&, p2p::nat_session_sink* sink) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accept) return false;
        sinks.push_back(sink);
        return true;
    }
    void close(utility::peer_id const& id) override {
        std::lock_guard<std::mutex> lock(mutex);
        closes.push_back(std::string(id).back());
    }
    void do_run() override { ++passes; }
    std::mutex mutex;
    bool accept = true;
    std::vector<p2p::nat_session_sink*> sinks;
    std::string closes;
    std::atomic<int> passes{0};
};

// Fronts that record the calls they get ("announce:<ih>", "report:<ih>:<progress>", ...).
struct front_log {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

class recording_task_front : public p2p::task_tracker_front {
public:
    explicit recording_task_front(front_log& log) : log_(log) {}
    int init() override { log_.add("task.init"); return 0; }
    int do_run() override {
        if (on_pass) on_pass();
        return 0;
    }
    void destroy() override {
        log_.add("task.destroy");
        if (on_destroy) on_destroy();
    }
    void tas_announce_task(std::string const& ih) override { log_.add("announce:" + ih); }
    void tas_scrape_task(std::string const& ih) override { log_.add("scrape:" + ih); }
    void tas_stop_task(std::string const& ih) override { log_.add("stop:" + ih); }
    std::function<void()> on_pass;
    std::function<void()> on_destroy;

private:
    front_log& log_;
};

class recording_peer_front : public p2p::peer_tracker_front {
public:
    explicit recording_peer_front(front_log& log) : log_(log) {}
    int init() override { log_.add("peer.init"); return 0; }
    int do_run() override { return 0; }
    void destroy() override { log_.add("peer.destroy"); }
    void report(p2p::task_info const& t) override { log_.add("report:" + t.info_hash + ":" + std::to_string(t.progress)); }
    void remove(std::string const& ih) override { log_.add("remove:" + ih); }
    void login() override { log_.add("login"); }
    void re_login() override { log_.add("re_login"); }

private:
    front_log& log_;
};

class recording_factory : public p2p::tracker_front_factory {
public:
    std::unique_ptr<p2p::task_tracker_front> make_task_tracker() override {
        ++makes;
        auto front = std::make_unique<recording_task_front>(log);
        if (configure) configure(*front);
        return front;
    }
    std::unique_ptr<p2p::peer_tracker_front> make_peer_tracker() override {
        return std::make_unique<recording_peer_front>(log);
    }
    front_log log;
    std::atomic<int> makes{0};
    std::function<void(recording_task_front&)> configure;
};

// Waits (bounded, real time) until pred holds.
inline bool wait_for(std::function<bool()> const& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A NAT detector that records each network type it hears with the local address the
// manager held at that moment.
struct recording_detector : p2p::nat_interface {
    void set_net_status(int type) override {
        std::uint32_t addr = 0;
        std::uint16_t port = 0;
        p2p::p2p_service_manager::instance()->get_local_addr(addr, port);
        heard.emplace_back(type, addr);
    }
    std::vector<std::pair<int, std::uint32_t>> heard;
};

// Installs the service for one test; afterwards stops whatever manager exists, drops
// the connectors and puts every hook back. The recording objects live in the fixture
// so they outlive the service thread and the stop in TearDown.
class service_test : public ::testing::Test {
protected:
    support::TempHome home;
    recording_handler handler;
    recording_factory factory;
    recording_sessions sessions;
    recording_detector detector;

    void SetUp() override { p2p::install_p2p_service(); }
    void TearDown() override {
        p2p::stop_service();
        if (auto* m = p2p::p2p_service_manager::current()) m->stop();
        p2p::connector_manager::destroy();
        p2p::uninstall_p2p_service();
        p2p::set_tracker_front_factory(nullptr);
        p2p::set_nat_sessions(nullptr);
        p2p::set_nat_detector(nullptr);
        p2p::set_agentd_visitor(nullptr);
    }
};

// The service on the virtual clock: drive moves the engine clock while the service's
// threads run, and the stop at the end moves it while the stop joins them.
class clocked_service_test : public service_test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};

    // Moves the engine clock in 20 ms steps, letting the threads run between steps,
    // until pred holds (bounded).
    bool drive(std::function<bool()> const& pred, int steps = 5000) {
        for (int i = 0; i < steps; ++i) {
            if (pred()) return true;
            clock.advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pred();
    }
    // Stops the service; its stop joins threads that sleep on the engine clock.
    void stop_service() {
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            p2p::stop_service();
            done = true;
        });
        while (!done) {
            clock.advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopper.join();
    }
    void TearDown() override {
        stop_service();
        service_test::TearDown();
    }
};

// The reporter sending to a request recorder on the test's virtual clock, in a home of
// its own: the host keys are set and the reporter started at construction; `finish`
// lets the reporter send, waits (bounded, real time) for n requests, stops the
// reporter (moving the clock while its stop waits) and empties the host key.
class statistics_host {
public:
    explicit statistics_host(platform::VirtualClock& clock) : clock_(clock) {
        auto& store = logger::profile::profile_instance();
        store.setString("deployment.statistics_host", "127.0.0.1");
        store.setString("deployment.statistics_port", std::to_string(recorder_.port()));
        reporter::report_init();
        clock_.waitForSleepers(1);
    }
    std::vector<std::string> finish(std::size_t n) {
        clock_.advance(std::chrono::milliseconds(100));
        clock_.waitForSleepers(1);
        auto const requests = recorder_.waitForRequests(n);
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            clock_.advance(std::chrono::milliseconds(100));
        logger::profile::profile_instance().setString("deployment.statistics_host", "");
        return requests;
    }

private:
    platform::VirtualClock& clock_;
    support::TempHome home_;
    support::RequestRecorder recorder_;
};

inline std::string ih(char c) { return std::string(20, c); }

}  // namespace p2p_test
