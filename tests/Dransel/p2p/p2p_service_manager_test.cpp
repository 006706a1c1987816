// The peer-network service manager: delivery order and origin, results held until a
// handler registers, the network-type check, start and stop (records released, a
// second start inert, a fresh manager after stop), the facade's reach to the fronts,
// facade calls racing start and stop, producers that never wait for the handler, and
// the sleep of a service thread with nothing to do.
#include "libvelmora/p2p/p2p_service_manager.hpp"

#include "p2p_fixture.hpp"
#include "p2p_peer.hpp"

#include "libvelmora/global_info/global_info.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <future>

using namespace p2p_test;
using libvelmora::p2p::p2p_peer;
using libvelmora::p2p::p2p_service_manager;

namespace {

announce_return_info announce_of(std::string const& hash, int peers, utility::peer_link_node::peer_source origin) {
    announce_return_info info;
    info.ih = hash;
    info.origin_ = origin;
    for (int i = 0; i < peers; ++i) info.peer_list.emplace_back();
    return info;
}

}  // namespace

using p2p_service = service_test;
using p2p_test::clocked_service_test;

// Results queued before any handler wait in their queues; the first pass after the
// registration delivers all of them: announces (origin forced to 0), then scrapes,
// then connections, each queue oldest first.
TEST_F(p2p_service, QueuedResultsArriveInOrderOnFirstPassAfterRegistration) {
    p2p_service_manager* m = p2p_service_manager::instance();
    auto conn = boost::make_shared<fake_transmit>(0);
    m->connection_return(record(conn, ih('C'), 1));
    m->scrape_return(ih('S'), 7, 3);
    m->announce_return(announce_of(ih('A'), 2, utility::peer_link_node::source_bt_tracker));
    m->connection_return(record(nullptr, ih('D'), 0));
    m->scrape_return(ih('T'), 1, 0);
    m->announce_return(announce_of(ih('B'), 0, utility::peer_link_node::source_dht));

    m->dispatch_msg();  // no handler yet: everything stays
    p2p::register_callback(&handler);
    EXPECT_EQ(p2p::callback_of_service(), &handler);
    EXPECT_TRUE(handler.seen().empty());
    m->dispatch_msg();
    std::vector<std::string> const want{
        "announce:" + ih('A') + ":0:2", "announce:" + ih('B') + ":0:0", "scrape:" + ih('S') + ":7:3",
        "scrape:" + ih('T') + ":1:0",   "connect:" + ih('C') + ":1",    "connect:" + ih('D') + ":0",
    };
    EXPECT_EQ(handler.seen(), want);
    m->dispatch_msg();
    EXPECT_EQ(handler.seen().size(), want.size());  // each delivered once
    EXPECT_EQ(conn->releases.load(), 0);             // the handler owns it now
}

// A new network type refreshes the local address, and only then tells the NAT
// detector; the same type again does neither.
TEST_F(p2p_service, NetworkTypeChangeRefreshesLocalAddressBeforeTellingTheDetector) {
    p2p::set_nat_detector(&detector);
    auto& hook = detector;
    global_info* info = global_info::get_instance();
    info->update_net_type(2);
    info->set_local_ip(0x0A000001);
    p2p_service_manager* m = p2p_service_manager::instance();
    p2p::init_info start;
    start.local_ip = htonl(0x0A000001);
    start.udp_port = 9699;

    m->handle_net_status();
    EXPECT_TRUE(hook.heard.empty());

    info->set_local_ip(0xC0A80105);
    info->update_net_type(3);
    m->handle_net_status();
    ASSERT_EQ(hook.heard.size(), 1u);
    EXPECT_EQ(hook.heard[0].first, 3);
    EXPECT_EQ(hook.heard[0].second, htonl(0xC0A80105));

    info->set_local_ip(0x0A0A0A0A);  // same type: the address is not re-read
    m->handle_net_status();
    EXPECT_EQ(hook.heard.size(), 1u);
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    m->get_local_addr(addr, port);
    EXPECT_EQ(addr, htonl(0xC0A80105));
    info->update_net_type(2);
}

// Stop: a record offered while the manager stops (here from a front's destroy, after
// the stop flag is set) is released and freed, as is every record still queued; the
// stop order is the fronts', the handler is cleared, and the next facade call makes a
// fresh manager without handler or fronts, so announce reaches nothing.
TEST_F(p2p_service, StopReleasesQueuedAndLateRecordsAndLeavesAFreshManager) {
    p2p::set_tracker_front_factory(&factory);
    auto queued = boost::make_shared<fake_transmit>(0);
    auto late = boost::make_shared<fake_transmit>(0);
    factory.configure = [&](recording_task_front& front) {
        front.on_destroy = [&] {
            p2p_service_manager::instance()->connection_return(record(late, ih('L'), 1));
        };
    };
    // Held in the queue: no handler registered.
    p2p::start_service(p2p::init_info{});
    p2p_service_manager* first = p2p_service_manager::current();
    first->connection_return(record(queued, ih('Q'), 1));
    p2p::stop_service();

    EXPECT_EQ(queued->releases.load(), 1);
    EXPECT_EQ(late->releases.load(), 1);
    EXPECT_EQ(factory.log.get(), (std::vector<std::string>{"task.init", "peer.init", "task.destroy", "peer.destroy"}));
    EXPECT_EQ(p2p_service_manager::current(), nullptr);

    p2p::announce(ih('A'));
    p2p_service_manager* fresh = p2p_service_manager::current();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->get_callback_handler(), nullptr);
    EXPECT_EQ(fresh->task_tracker(), nullptr);
    EXPECT_FALSE(fresh->running());
    EXPECT_EQ(factory.log.get().size(), 4u);  // the announce reached no front
}

// A second start of a running manager does nothing and keeps the fronts it has.
TEST_F(p2p_service, SecondStartOfARunningManagerIsInert) {
    p2p::set_tracker_front_factory(&factory);
    p2p::init_info info;
    info.peer_id = std::string(20, 'p');
    info.kernel_version = "2.0.0.37Beta";
    p2p_service_manager* m = p2p_service_manager::instance();
    EXPECT_EQ(m->start(info), m);
    p2p::init_info other = info;
    other.kernel_version = "other";
    EXPECT_EQ(m->start(other), m);
    EXPECT_EQ(factory.makes.load(), 1);
    EXPECT_EQ(m->get_client_dev_str(), "2.0.0.37Beta");
    EXPECT_EQ(m->get_global_peer_id(), std::string(20, 'p'));
}

// With fronts present, the facade's calls reach them (progress cut to 16 bits), and
// results a front produces on the service thread reach the handler within a pass.
TEST_F(p2p_service, FacadeReachesTheFrontsAndTheServiceThreadDelivers) {
    std::atomic<int> passes{0};
    factory.configure = [&](recording_task_front& front) {
        front.on_pass = [&] {
            if (passes.fetch_add(1) == 0) {
                p2p_service_manager::instance()->announce_return(
                    announce_of(ih('A'), 1, utility::peer_link_node::source_tuner));
                p2p_service_manager::instance()->scrape_return(ih('A'), 4, 2);
            }
        };
    };
    p2p::set_tracker_front_factory(&factory);
    p2p::register_callback(&handler);
    p2p::init_info info;
    p2p::start_service(info);

    ASSERT_TRUE(wait_for([&] { return handler.seen().size() >= 2; }));
    EXPECT_EQ(handler.seen(), (std::vector<std::string>{"announce:" + ih('A') + ":0:1", "scrape:" + ih('A') + ":4:2"}));

    p2p::announce(ih('x'));
    p2p::scrape(ih('y'));
    p2p::stop(ih('z'));
    p2p::report(ih('r'), 0x12345);
    p2p::remove(ih('m'));
    p2p_service_manager::instance()->peer_tracker_login();
    p2p_service_manager::instance()->peer_tracker_relogin();
    auto calls = factory.log.get();
    std::vector<std::string> const want{"task.init",        "peer.init",        "announce:" + ih('x'),
                                        "scrape:" + ih('y'), "stop:" + ih('z'),  "report:" + ih('r') + ":9029",
                                        "remove:" + ih('m'), "login",            "re_login"};
    EXPECT_EQ(calls, want);
}

// Accepted connections (type 2) queue beside the connectors' results and reach the
// handler through the service thread.
TEST_F(p2p_service, PassiveConnectionsReachTheHandler) {
    p2p::register_callback(&handler);
    p2p::start_service(p2p::init_info{});
    auto conn = boost::make_shared<fake_transmit>(0);
    p2p::passive_connect_callback(record(conn, ih('P'), 2));
    ASSERT_TRUE(wait_for([&] { return handler.record_count() == 1; }));
    EXPECT_EQ(handler.seen(), std::vector<std::string>{"connect:" + ih('P') + ":2"});
}

// Without a NAT detector every NAT answer is "unknown".
TEST_F(p2p_service, AbsentNatDetectorAnswersUnknown) {
    p2p_service_manager* m = p2p_service_manager::instance();
    EXPECT_EQ(m->get_nat_type(), 0);
    EXPECT_EQ(m->get_nat_public_address(), 0u);
    EXPECT_EQ(m->get_nat_public_port(), 0);
    EXPECT_EQ(p2p::get_nat_public_port(), 0);
}

// Facade calls from other threads while the service starts and stops repeatedly: no
// call uses a deleted manager (ASan/TSan), nothing is left behind.
TEST_F(p2p_service, FacadeCallsRaceStartAndStop) {
    p2p::set_tracker_front_factory(&factory);
    std::atomic<bool> done{false};
    auto hammer = [&](char tag) {
        utility::link_node_with_ih cancel(node_at(0x7F000001, 1, 2, 0), ih(tag));
        cancel.action = 0;
        while (!done.load()) {
            p2p::announce(ih(tag));
            p2p::report(ih(tag), 10);
            p2p::post_connect(cancel);
            (void)p2p::get_nat_public_port();
            p2p::passive_connect_callback(record(boost::make_shared<fake_transmit>(0), ih(tag), 2));
        }
    };
    std::thread worker(hammer, 'w');
    std::thread reactor(hammer, 'r');
    for (int i = 0; i < 20; ++i) {
        p2p::register_callback(&handler);
        p2p::start_service(p2p::init_info{});
        p2p::stop_service();
    }
    done.store(true);
    worker.join();
    reactor.join();
}

namespace {

// A handler that, inside each callback, has another thread queue one more result of
// the kind it is handling and waits (bounded) for that producer to return: a producer
// blocked behind the dispatch would show as a producer that never returned.
class producing_handler final : public p2p::callback_handler {
public:
    explicit producing_handler(p2p_service_manager* m) : m_(m) {}
    void announce_callback(announce_return_info const& info) override {
        seen.push_back("announce:" + info.ih);
        if (info.ih == ih('A')) produce([this] { m_->announce_return(announce_of(ih('a'), 0, {})); });
    }
    void scrape_callback(std::string const& hash, int, int) override {
        seen.push_back("scrape:" + hash);
        if (hash == ih('S')) produce([this] { m_->scrape_return(ih('s'), 0, 0); });
    }
    void connect_callback(net_io::connectio_handle_msg* msg) override {
        seen.push_back("connect:" + msg->info_hash);
        records.emplace_back(msg);
        if (msg->info_hash == ih('C')) produce([this] { m_->connection_return(record(nullptr, ih('c'), 0)); });
    }
    std::vector<std::string> seen;
    std::vector<bool> producers_returned;
    std::vector<std::unique_ptr<net_io::connectio_handle_msg>> records;

private:
    // The producers' futures outlive the callback: a producer still blocked is waited
    // for only when the handler goes, after the dispatch has returned.
    template <typename F>
    void produce(F f) {
        producers_.push_back(std::async(std::launch::async, f));
        producers_returned.push_back(producers_.back().wait_for(std::chrono::seconds(30)) ==
                                     std::future_status::ready);
    }
    p2p_service_manager* m_;
    std::vector<std::future<void>> producers_;
};

}  // namespace

// The download manager's callbacks run with no queue lock held: a tracker front or the
// passive-connection thread that queues a result meanwhile returns at once, and its
// result arrives at the next pass.
TEST_F(p2p_service, ProducersDoNotWaitForTheHandler) {
    p2p_service_manager* m = p2p_service_manager::instance();
    producing_handler producer(m);
    p2p::register_callback(&producer);
    m->announce_return(announce_of(ih('A'), 0, utility::peer_link_node::source_dht));
    m->scrape_return(ih('S'), 1, 1);
    m->connection_return(record(nullptr, ih('C'), 0));
    m->dispatch_msg();
    EXPECT_EQ(producer.producers_returned, (std::vector<bool>{true, true, true}));
    m->dispatch_msg();
    std::vector<std::string> const want{"announce:" + ih('A'), "scrape:" + ih('S'), "connect:" + ih('C'),
                                        "announce:" + ih('a'), "scrape:" + ih('s'), "connect:" + ih('c')};
    EXPECT_EQ(producer.seen, want);
    p2p::register_callback(nullptr);
}

// With no front, no traversal, no connector and no result the service thread sleeps:
// the engine clock moving on brings no pass (its pauses are counted); a result handed
// in and a change of the network type each wake it at once, with the clock standing
// still.
TEST_F(clocked_service_test, IdleServiceThreadSleepsUntilWorkComes) {
    global_info* info = global_info::get_instance();
    int const net_type = info->net_type();
    p2p::register_callback(&handler);
    p2p::start_service(p2p::init_info{});
    p2p_service_manager* m = p2p_service_manager::current();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(wait_for([&] { return p2p_peer::sleeps(*m) == 1; }));  // the first pass's pause
    clock.advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(wait_for([&] { return p2p_peer::sleeps(*m) == 2; }));  // asleep for want of work
    for (int i = 0; i < 100; ++i) {
        std::size_t const sleeping = clock.sleepers();
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(wait_for([&] { return clock.sleepers() >= sleeping; }));
    }
    EXPECT_EQ(p2p_peer::sleeps(*m), 2u);

    m->announce_return(announce_of(ih('A'), 1, utility::peer_link_node::source_bt_tracker));
    EXPECT_TRUE(wait_for([&] { return p2p_peer::sleeps(*m) == 3; }));  // a pass, then its pause
    clock.advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(wait_for([&] { return p2p_peer::sleeps(*m) == 4; }));  // delivered: asleep again
    EXPECT_EQ(handler.seen().size(), 1u);

    info->update_net_type(net_type == 3 ? 2 : 3);
    EXPECT_TRUE(wait_for([&] { return p2p_peer::sleeps(*m) == 5; }));
    info->update_net_type(net_type);
}
