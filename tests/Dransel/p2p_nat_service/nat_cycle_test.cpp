// Detection cycles of the NAT detector client against the Python stand-in servers on
// 127.0.0.2 and 127.0.0.3, through the real network I/O shared UDP port, inside a
// network namespace of the test's own (the servers listen on their fixed ports 8000
// and 8080). The passes run by hand on a virtual clock; network I/O's thread moves on
// when the clock does, and every wait for a datagram follows the stand-in's log or the
// detector's receive queue (the real-time limits are only a safety net).
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include "base/Clock.hpp"
#include "nat_fixture.hpp"
#include "nat_service_peer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;
namespace net_io = libvelmora::net_io;
namespace config = libvelmora::logger::config;
using namespace std::chrono_literals;
using nat_test::count_lines;
using nat_test::until;

namespace {

struct mapping_call {
    std::string ip;
    int external_port;
    int local_port;
};
std::mutex g_mappings_mutex;
std::vector<mapping_call> g_mappings;
void record_mapping(std::string const& ip, int external_port, int local_port) {
    std::lock_guard lock(g_mappings_mutex);
    g_mappings.push_back({ip, external_port, local_port});
}

// Network I/O, the peer-network service's local address (127.0.0.1 and the shared UDP
// port) and a detector manager with its context, all on a virtual clock.
class NatCycle : public testing::Test {
protected:
    void SetUp() override {
        if (!support::inNetNamespaceChild()) return;
        nat_test::fill_narrow_table();
        p2p::nat_analysis::finalize();
        auto* info = libvelmora::global_info::get_instance();
        info->set_local_ip(0x7F000001);
        info->update_net_type(1);
        ASSERT_EQ(net_io::start_service(), 0);
        port = static_cast<std::uint16_t>(net_io::get_listen_port(0));
        p2p::init_info start;
        start.local_ip = inet_addr("127.0.0.1");
        start.udp_port = port;
        p2p::p2p_service_manager::instance()->start(start);
        previous_mapping = p2p::set_udp_mapping_request(&record_mapping);
        net_io::set_nat_detector_routines(p2p::nat_reply_routines());
        std::lock_guard lock(g_mappings_mutex);
        g_mappings.clear();
    }

    void TearDown() override {
        if (!support::inNetNamespaceChild()) return;
        context.reset();
        manager.reset();
        p2p::set_udp_mapping_request(previous_mapping);
        net_io::set_nat_detector_routines({});
        // The service thread and network I/O sleep on the virtual clock: keep it moving
        // while they stop.
        nat_test::stop_moving_clock(clock, [] {
            if (auto* m = p2p::p2p_service_manager::current()) m->stop();
            net_io::stop_service();
        });
        p2p::nat_analysis::finalize();
    }

    void make(p2p::nat_server_config servers) {
        context.reset();  // leaves network I/O, so the next context may join
        manager.reset();
        manager = std::make_unique<p2p::nat_detector_task_manager>(std::move(servers));
        context = std::make_unique<p2p::nat_detector_context>(manager.get());
        manager->set_context(context.get());
        manager->initialize();
    }

    static p2p::nat_server_config two_servers() {
        p2p::nat_server_config c;
        c.server_1 = "127.0.0.2";
        c.server_2 = "127.0.0.3";
        return c;
    }

    int pass() { return manager->execute_all_task(); }

    // Lets network I/O run (its thread sleeps on the clock between its turns) until
    // pred holds: the clock moves by 1 ms steps, each after network I/O's thread had
    // real time to act. Returns the milliseconds the clock moved.
    template <class P>
    std::int64_t pump_until(P pred) {
        std::int64_t const from = utility::run_time();
        bool const ok = until([&] {
            if (pred()) return true;
            clock.advance(1ms);
            return false;
        });
        EXPECT_TRUE(ok) << "network I/O did not deliver in time";
        return utility::run_time() - from;
    }

    // Moves the clock to `at` (run-time milliseconds) unless it is there already.
    void advance_to(std::int64_t at) {
        std::int64_t const now = utility::run_time();
        if (at > now) clock.advance(std::chrono::milliseconds(at - now));
    }

    std::size_t tasks_of(int type) const {
        auto const types = p2p::nat_service_peer::task_types(*manager);
        return static_cast<std::size_t>(
            std::count_if(types.begin(), types.end(), [type](auto const& t) { return t.second == type; }));
    }

    // Resolution and detector tasks made, requests encoded and sent: four passes.
    void start_cycle() {
        pass();  // a cycle is pending: the resolution task
        pass();  // the servers resolved: the detector tasks
        pass();  // the requests encoded
        pass();  // and sent
    }

    support::TempHome home;  // the settings this test writes stay in it
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::uint16_t port = 0;
    p2p::udp_mapping_request previous_mapping = nullptr;
    std::unique_ptr<p2p::nat_detector_task_manager> manager;
    std::unique_ptr<p2p::nat_detector_context> context;
};

#define IN_NAMESPACE()               \
    if (!support::inNetNamespaceChild()) \
    return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup)

}  // namespace

// Two servers answering on both ports, one of them with 1154 replies: without NAT the
// result is type 3 with the local address and port, made as soon as the answers are
// in; the gateway is asked once to map the public port; no keep-alive (type 3).
TEST_F(NatCycle, NoNatIsPublic) {
    IN_NAMESPACE();
    support::PythonStandIn servers("nat_detector_standin.py");
    servers.start({"--server", "127.0.0.2", "--server", "127.0.0.3", "--open", "same"});
    make(two_servers());
    start_cycle();
    EXPECT_EQ(tasks_of(p2p::nat_task_detector), 8u);
    // 8 requests, 4 answers and 4 open answers.
    pump_until([&] { return count_lines(servers.log(), "reply ") == 8; });
    ASSERT_EQ(count_lines(servers.log(), "reply "), 8u) << servers.log();
    pump_until([&] { return context->queued() == 8; });
    pass();
    EXPECT_TRUE(manager->is_finished_detector()) << servers.log();
    p2p::nataddr const r = context->nat_addr_copy();
    EXPECT_EQ(r.type(), utility::nt_public);
    EXPECT_EQ(r.public_addr().sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(ntohs(r.public_addr().sin_port), port);
    EXPECT_EQ(tasks_of(p2p::nat_task_detector), 0u) << "the cycle's result removes the detector tasks";
    EXPECT_EQ(tasks_of(p2p::nat_task_keep_alive), 0u);
    std::lock_guard lock(g_mappings_mutex);
    ASSERT_EQ(g_mappings.size(), 1u);
    EXPECT_EQ(g_mappings[0].ip, "127.0.0.1");
    EXPECT_EQ(g_mappings[0].external_port, port);
    EXPECT_EQ(g_mappings[0].local_port, port);
    // Every request carried the local address and port.
    EXPECT_EQ(count_lines(servers.log(), "local=127.0.0.1:" + std::to_string(port)), 8u);
}

// A server that never answers on 8080 and answers 8000 from another port: each
// request is sent again after 300, then 600 ms without a reply, and the task fails
// 900 ms after the third; the answers from the wrong port complete nothing.
TEST_F(NatCycle, UnansweredRequestsAreSentThreeTimes) {
    IN_NAMESPACE();
    support::PythonStandIn servers("nat_detector_standin.py");
    servers.start({"--server", "127.0.0.2", "--silent", "127.0.0.2:8080", "--reply-from",
                   "127.0.0.2:8000=127.0.0.2:8001"});
    p2p::nat_server_config one;
    one.server_1 = "127.0.0.2";
    make(one);
    pass();
    pass();
    EXPECT_EQ(p2p::nat_service_peer::servers(*manager).size(), 4u);
    pass();  // encoded
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        pass();  // sent
        std::int64_t const sent_at = utility::run_time();
        pump_until([&] { return count_lines(servers.log(), "request ") == 4u * round; });
        pump_until([&] { return count_lines(servers.log(), "via=127.0.0.2:8001") == static_cast<std::size_t>(round); });
        pump_until([&] { return context->queued() == 1; });
        int const timeout_ms = 300 * round;
        advance_to(sent_at + timeout_ms);
        pass();  // the wrong sender's answer is dropped; no time-out yet
        EXPECT_EQ(context->queued(), 0u);
        EXPECT_EQ(tasks_of(p2p::nat_task_detector), 4u);
        clock.advance(1ms);
        pass();  // timed out: init again
        pass();  // init: encoded again, or failed after the third request
    }
    EXPECT_EQ(tasks_of(p2p::nat_task_detector), 0u) << "every task failed after three requests";
    EXPECT_EQ(count_lines(servers.log(), "request "), 12u);
    EXPECT_FALSE(manager->is_finished_detector());
}

// Port-preserving NAT (the stand-in reports another public address): type 1 with a
// keep-alive of 18 bytes to the sink every 500 ms (plus two passes); the gateway's
// external address equal to the public one turns it into type 6, once.
TEST_F(NatCycle, ConeKeepsAliveAndGatewayConfirms) {
    IN_NAMESPACE();
    support::PythonStandIn servers("nat_detector_standin.py");
    servers.start({"--server", "127.0.0.2", "--server", "127.0.0.3", "--seen", "203.0.113.1", "--keepalive",
                   "127.0.0.4:9900"});
    p2p::nat_server_config c = two_servers();
    c.keepalive_host = "127.0.0.4";
    make(c);
    start_cycle();
    pump_until([&] { return count_lines(servers.log(), "reply ") == 4; });
    pump_until([&] { return context->queued() == 4; });
    pass();
    EXPECT_FALSE(manager->is_finished_detector()) << "no 1154: the result waits for the 6 s window";
    advance_to(utility::run_time() + 6000);
    pass();
    while (!manager->is_finished_detector()) {
        clock.advance(100ms);
        pass();
    }
    p2p::nataddr const r = context->nat_addr_copy();
    EXPECT_EQ(r.type(), utility::nt_restricted_cone);
    EXPECT_EQ(r.public_addr().sin_addr.s_addr, inet_addr("203.0.113.1"));
    EXPECT_EQ(tasks_of(p2p::nat_task_keep_alive), 1u);
    for (int i = 1; i <= 3; ++i) {
        // 500 ms wait, then encode and send, one pass each.
        clock.advance(501ms);
        pass();
        pass();
        pass();
        pump_until([&] { return count_lines(servers.log(), "keepalive ") == static_cast<std::size_t>(i); });
    }
    EXPECT_EQ(count_lines(servers.log(), "len=18 cmd=1024 tail=ge"), 3u) << servers.log();

    manager->add_external_ip(inet_addr("198.51.100.9"));  // another address: forgotten
    pass();
    EXPECT_EQ(context->nat_addr_copy().type(), utility::nt_restricted_cone);
    manager->add_external_ip(inet_addr("203.0.113.1"));
    pass();
    EXPECT_EQ(context->nat_addr_copy().type(), utility::nt_upnp);
    manager->add_external_ip(inet_addr("203.0.113.1"));
    pass();
    EXPECT_EQ(context->nat_addr_copy().type(), utility::nt_upnp);
}

// Server names that do not resolve: error 3 and a 30 s wait, then a new cycle; two
// names of one address make one server; a network not up sends nothing until it is.
TEST_F(NatCycle, ResolutionAndNetworkState) {
    IN_NAMESPACE();
    p2p::nat_server_config bad;
    bad.server_1 = "nat-one.invalid";
    bad.server_2 = "nat-two.invalid";
    make(bad);
    pass();
    pass();  // the resolution fails: the wait task
    EXPECT_EQ(p2p::nat_service_peer::task_types(*manager), (std::map<int, int>{{2, p2p::nat_task_wait}}));
    clock.advance(30000ms);
    pass();
    EXPECT_EQ(p2p::nat_service_peer::task_types(*manager), (std::map<int, int>{{2, p2p::nat_task_wait}})) << "30 s not passed yet";
    clock.advance(1ms);
    pass();  // the wait is over: init
    pass();  // finished: a new cycle is pending and starts at the end of the pass
    EXPECT_EQ(p2p::nat_service_peer::task_types(*manager), (std::map<int, int>{{1, p2p::nat_task_dns_parse}}));

    p2p::nat_server_config same;
    same.server_1 = "127.0.0.2";
    same.server_2 = "127.0.0.2";
    make(same);
    EXPECT_EQ(manager->resolve_servers(), 0);
    EXPECT_EQ(p2p::nat_service_peer::servers(*manager).size(), 4u);

    libvelmora::global_info::get_instance()->update_net_type(2);
    make(two_servers());
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_TRUE(p2p::nat_service_peer::task_types(*manager).empty()) << "the network is not up";
    EXPECT_FALSE(p2p::nat_service_peer::network_up(*manager));
    libvelmora::global_info::get_instance()->update_net_type(1);
    manager->set_network_status(1);
    pass();
    EXPECT_EQ(p2p::nat_service_peer::task_types(*manager), (std::map<int, int>{{1, p2p::nat_task_dns_parse}}));
    manager->set_network_status(3);
    EXPECT_TRUE(p2p::nat_service_peer::detection_pending(*manager));
}

// UPnP asked only while setting 209 is 1 (and the network is up); type 9 here, without
// a keep-alive, as no keep-alive host is set.
TEST_F(NatCycle, UpnpFollowsItsSetting) {
    IN_NAMESPACE();
    support::PythonStandIn servers("nat_detector_standin.py");
    servers.start({"--server", "127.0.0.2", "--seen", "203.0.113.1", "--open", "other-port"});
    for (int enabled : {0, 1}) {
        SCOPED_TRACE(enabled);
        config::lvalue(config::enable_upnp, enabled);
        {
            std::lock_guard lock(g_mappings_mutex);
            g_mappings.clear();
        }
        p2p::nat_server_config one;
        one.server_1 = "127.0.0.2";
        make(one);
        start_cycle();
        std::size_t const replies = count_lines(servers.log(), "reply ");
        pump_until([&] { return count_lines(servers.log(), "reply ") == replies + 4; });
        pump_until([&] { return context->queued() == 4; });
        pass();
        ASSERT_TRUE(manager->is_finished_detector());
        EXPECT_EQ(context->nat_addr_copy().type(), utility::nt_full_cone);
        EXPECT_EQ(tasks_of(p2p::nat_task_keep_alive), 0u) << "no keep-alive host set: no keep-alive";
        std::lock_guard lock(g_mappings_mutex);
        if (enabled == 0) {
            EXPECT_TRUE(g_mappings.empty());
        } else {
            ASSERT_EQ(g_mappings.size(), 1u);
            EXPECT_EQ(g_mappings[0].ip, "203.0.113.1");
            EXPECT_EQ(g_mappings[0].external_port, port);
            EXPECT_EQ(g_mappings[0].local_port, port);
        }
    }
}
