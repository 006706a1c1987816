// The media-server service through its seams: an announce from the test's thread
// reaches the tuner stand-in and comes back to the handler as media servers (origin
// 1), and one of them posted to a listener comes back as a type-1 connection; results
// queued before registration arrive after it, announces first; announce before start
// and after stop does nothing; a stop during a lookup blocked on a silent tuner with a
// connection queued returns at once and closes every descriptor; announces from two
// threads while the service and scheduler threads run (for ThreadSanitizer); an idle
// service thread sleeps until work comes.
#include "libvelmora/p2m/p2m_service_manager.hpp"

#include "p2m_peer.hpp"
#include "tuner_fixture.hpp"

#include "libvelmora/net_io/connectio_handle_msg.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/p2m/connector.hpp"
#include "libvelmora/p2m/tuner_ini_profile.hpp"
#include "libvelmora/p2m/tuner_visitor.hpp"
#include "libvelmora/p2m_facade/p2m_callback.hpp"
#include "libvelmora/p2m_facade/p2m_facade.hpp"
#include "libvelmora/logger/config.hpp"
#include "support/TempDir.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace libvelmora;
using namespace std::chrono_literals;
using namespace tuner_test;
using libvelmora::p2m::p2m_service_manager;

namespace {

// What the handler saw: "announce:<tag>:<origin>:<peers>" and "connect:<tag>:<type>",
// the tag being the info-hash's first byte; it owns the records it was given.
class recording_handler : public p2m::callback_handler {
public:
    void announce_callback(announce_return_info const& info) override {
        std::lock_guard lock(mutex);
        events.push_back("announce:" + info.ih.substr(0, 1) + ":" + std::to_string(int(info.origin_)) + ":" +
                         std::to_string(info.peer_list.size()));
        announces.push_back(info);
    }
    void connect_callback(net_io::connectio_handle_msg* msg) override {
        std::lock_guard lock(mutex);
        events.push_back("connect:" + msg->info_hash.substr(0, 1) + ":" + std::to_string(msg->type));
        records.emplace_back(msg);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<announce_return_info> announces_seen() {
        std::lock_guard lock(mutex);
        return announces;
    }
    ~recording_handler() override {
        for (auto& r : records)
            if (r->connection) r->connection->release();
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<announce_return_info> announces;
    std::vector<std::unique_ptr<net_io::connectio_handle_msg>> records;
};

std::string hash_of(char c) { return std::string(20, c); }

// The process's open descriptors.
std::set<int> open_fds() {
    std::set<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.insert(std::atoi(e->d_name));
        ::closedir(d);
    }
    return fds;
}

class p2m_service : public ::testing::Test {
protected:
    void SetUp() override {
        net_io::poco_socket_reactor::startup();
        logger::config::svalue(logger::config::tuner, L"");
        p2m::install_p2m_service();
    }
    void TearDown() override {
        p2m::stop_service();
        p2m::uninstall_p2m_service();
        set_tuner_hosts("", 8080);
        net_io::poco_socket_reactor::release();
    }
    p2m::init_info start_info() {
        p2m::init_info info;
        info.local_ip = htonl(ip_of("10.1.2.3"));
        info.udp_port = 9699;
        return info;
    }
    support::TempHome home;
    recording_handler handler;
};

}  // namespace

// The road: an announce from the test's own thread reaches the stand-in tuner; one pass
// after its reply the handler has the media servers as super nodes with origin 1; one
// of them posted to a listener comes back once, type 1, through connect_callback.
TEST_F(p2m_service, AnnounceFindsMediaServersAndOneConnects) {
    loopback_port media_server(true);
    tuner_standin tuner(R"([{"servers":[["127.0.0.1",)" + std::to_string(media_server.port) +
                        R"(],["198.51.100.7",80]]}])");
    set_tuner_hosts(tuner.host(), tuner.port());
    p2m::register_callback(&handler);
    ASSERT_EQ(p2m::start_service(start_info()), 0);
    std::thread caller([] { p2m::announce(hash_of('a'), 2); });
    caller.join();
    ASSERT_TRUE(wait_real([&] { return !handler.announces_seen().empty(); })) << tuner.log();
    auto const found = handler.announces_seen();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ih, hash_of('a'));
    EXPECT_EQ(found[0].origin_, utility::peer_link_node::source_tuner);
    ASSERT_EQ(found[0].peer_list.size(), 2u);
    for (auto const& p : found[0].peer_list) EXPECT_TRUE(p.peer_is_super_node());
    ASSERT_EQ(tuner.requests().size(), 1u);
    EXPECT_EQ(tuner.requests()[0].rfind("ok", 0), 0u);

    utility::peer_link_node node;
    static_cast<utility::peer_info&>(node) = found[0].peer_list.front();
    node.peer_type = utility::peer_link_node::type_media_server;
    ASSERT_EQ(p2m::post_connect(utility::link_node_with_ih(node, hash_of('a'))), 0);
    ASSERT_TRUE(wait_real([&] { return handler.seen().size() == 2; }));
    EXPECT_EQ(handler.seen(), (std::vector<std::string>{"announce:a:1:2", "connect:a:1"}));
}

// Results queued while no handler is registered arrive after the registration,
// announces before connections; every announce carries origin 1 whatever its producer
// set.
TEST_F(p2m_service, QueuedResultsArriveAfterRegistrationAnnouncesFirst) {
    p2m_service_manager* m = p2m_service_manager::instance();
    m->connection_return(new net_io::connectio_handle_msg({}, utility::peer_link_node{}, hash_of('c'), 0));
    announce_return_info dht;
    dht.ih = hash_of('a');
    dht.origin_ = utility::peer_link_node::source_dht;
    m->announce_return(dht);
    announce_return_info tracker = dht;
    tracker.ih = hash_of('b');
    tracker.origin_ = utility::peer_link_node::source_zel_tracker;
    m->announce_return(tracker);
    m->dispatch_msg();
    EXPECT_TRUE(handler.seen().empty());
    p2m::register_callback(&handler);
    m->dispatch_msg();
    EXPECT_EQ(handler.seen(), (std::vector<std::string>{"announce:a:1:0", "announce:b:1:0", "connect:c:0"}));
}

// Before start there is no tuner front, after stop no manager: the announce is dropped
// and never reaches a tuner.
TEST_F(p2m_service, AnnounceBeforeStartOrAfterStopDoesNothing) {
    tuner_standin tuner(R"([{"servers":[["198.51.100.7",80]]}])");
    set_tuner_hosts(tuner.host(), tuner.port());
    p2m::register_callback(&handler);
    p2m::announce(hash_of('a'), 1);
    ASSERT_EQ(p2m::start_service(start_info()), 0);
    p2m::announce(hash_of('b'), 1);
    ASSERT_TRUE(wait_real([&] { return handler.seen().size() == 1; }));
    p2m::stop_service();
    EXPECT_EQ(p2m_service_manager::current(), nullptr);
    p2m::announce(hash_of('c'), 1);
    EXPECT_EQ(p2m_service_manager::current(), nullptr);
    EXPECT_EQ(handler.seen(), std::vector<std::string>{"announce:b:1:1"});
    auto const asked = tuner.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].substr(asked[0].size() - 20), hash_of('b'));
}

// A stop while a lookup is blocked in a receive from a silent tuner and a connection
// record waits in the queue: it returns at once (well under 200 ms), the record's
// connection is shut, and every descriptor the service opened is closed.
TEST_F(p2m_service, StopDuringBlockedLookupWithQueuedConnectionReturnsAtOnce) {
    tuner_standin tuner(R"(["silent"])");
    set_tuner_hosts(tuner.host(), tuner.port());
    loopback_port media_server(true);
    std::set<int> const before = open_fds();
    ASSERT_EQ(p2m::start_service(start_info()), 0);  // no handler: results stay queued
    p2m::announce(hash_of('a'), 1);
    ASSERT_TRUE(wait_real([&] { return tuner.requests().size() == 1; })) << tuner.log();
    utility::peer_link_node node;
    std::string const id = "-KXC0001-mmmmmmmmmmm";
    node.peer_id = utility::peer_id(id.data(), 20);
    node.public_ip_ = 0x7F000001;
    node.tcpport = media_server.port;
    node.peer_type = utility::peer_link_node::type_media_server;
    ASSERT_EQ(p2m::post_connect(utility::link_node_with_ih(node, hash_of('m'))), 0);
    // Connected: the listener's backlog holds it and the connector pending list empties.
    ASSERT_TRUE(wait_real([&] { return p2m::connector_manager::instance()->pending_count() == 0; }));

    auto const t0 = std::chrono::steady_clock::now();
    p2m::stop_service();
    auto const took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 200ms);
    EXPECT_EQ(p2m_service_manager::current(), nullptr);
    EXPECT_EQ(p2m::current_tuner_visitor(), nullptr);
    // Closing may finish on the network reactor: wait for it.
    EXPECT_TRUE(wait_real([&] { return open_fds() == before; }));
}

// Announces from two threads while the service and scheduler threads run; a lookup
// that finds no tuner ends at once, so the scheduler deletes lookups meanwhile.
TEST_F(p2m_service, AnnouncesFromTwoThreadsWhileTheServiceRuns) {
    set_tuner_hosts("", 8080);
    p2m::register_callback(&handler);
    ASSERT_EQ(p2m::start_service(start_info()), 0);
    auto announcer = [](char first) {
        for (int i = 0; i < 200; ++i) p2m::announce(hash_of(static_cast<char>(first + i % 8)), i % 3);
    };
    std::thread one(announcer, 'a');
    std::thread two(announcer, 'k');
    one.join();
    two.join();
    // Sixteen info-hashes at three a second: the front empties within a few windows.
    ASSERT_TRUE(wait_real([&] {
        auto* v = p2m::current_tuner_visitor();
        return v != nullptr && v->passes() > 0 && v->task_ids().empty() && p2m::p2m_peer::sleeping_on_event(*v);
    }));
    p2m::stop_service();
}

// With nothing to do the service thread sleeps: the engine clock moving on brings no pass
// (its pauses are counted); an announce wakes it at once, with the clock standing still,
// and a stop ends its sleep.
TEST_F(p2m_service, IdleServiceThreadSleepsUntilWorkComes) {
    platform::VirtualClock clock;
    platform::ScopedClock use_clock(clock);
    set_tuner_hosts("", 8080);
    ASSERT_EQ(p2m::start_service(start_info()), 0);
    p2m_service_manager* m = p2m_service_manager::current();
    ASSERT_NE(m, nullptr);
    // The first pass's 20 ms pause, then the sleep for want of work.
    ASSERT_TRUE(wait_real([&] { return p2m::p2m_peer::sleeps(*m) == 1; }));
    clock.advance(20ms);
    ASSERT_TRUE(wait_real([&] { return p2m::p2m_peer::sleeps(*m) == 2; }));
    for (int i = 0; i < 100; ++i) {
        std::size_t const sleeping = clock.sleepers();
        clock.advance(1s);
        ASSERT_TRUE(wait_real([&] { return clock.sleepers() >= sleeping; }));  // asleep again
    }
    EXPECT_EQ(p2m::p2m_peer::sleeps(*m), 2u);

    p2m::announce(hash_of('a'), 1);
    EXPECT_TRUE(wait_real([&] { return p2m::p2m_peer::sleeps(*m) == 3; }));  // a pass, then its pause

    // The stop joins the tuner scheduler too, and the network reactor (the fixture's)
    // goes before this test's clock: both may pause on the engine clock, which moves
    // while they end.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        p2m::stop_service();
        net_io::poco_socket_reactor::release();
        stopped = true;
    });
    while (!stopped) {
        clock.advance(20ms);
        std::this_thread::yield();
    }
    stopper.join();
    EXPECT_EQ(p2m_service_manager::current(), nullptr);
}
