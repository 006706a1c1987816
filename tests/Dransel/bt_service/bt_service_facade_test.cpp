// The engine's one service host behind the BitTorrent facade: the facade's calls from a
// worker thread and datagrams from the network I/O reactor while the host starts and
// stops (run under ThreadSanitizer by scripts/tsan.sh), then a second start after the
// stop (the engine restarted in the same process), after which the host announces to
// the DHT and the trackers and hears its UDP port again.
#include "libvelmora/bt_service/bt_service.hpp"

#include "bt_service_fixture.hpp"

#include "libvelmora/bt_facade/bt_callback.hpp"
#include "libvelmora/bt_facade/bt_facade.hpp"
#include "libvelmora/bt_service/bt_service_manager.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"

#include "support/RequestRecorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace bt = libvelmora::bt;
using namespace bt_service_test;

namespace {

// Puts the facade's idle defaults back at the end of the test.
struct installed_service {
    installed_service() { bt::install_bt_service(); }
    ~installed_service() {
        bt::set_bt_service(nullptr);
        bt::set_bt_service_control(nullptr);
    }
};

}  // namespace

TEST(BtServiceFacade, CallsDuringStartAndStopThenASecondStartRunsAgain) {
    running_net_io net;
    recording_dht_factory dht_factory(false);
    recording_handler handler;
    libvelmora::logger::testing::line_recorder log;
    installed_service service;
    support::RequestRecorder tracker;   // an HTTP tracker that records each announce

    // The worker (the download manager's thread) and an outside peer (reaching the host
    // on the reactor thread) keep going through start and stop.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; !done.load(); ++i) {
            bt::announce(info_hash_of(char('a' + i % 4)), {});
            bt::add_node(bt::ipport{0x0A000001u + std::uint32_t(i % 8), 6881});
            bt::stop(info_hash_of(char('a' + i % 4)));
            std::this_thread::yield();
        }
    });
    std::string const datagram = "d1:q4:ping1:t2:aa1:y1:qe";
    std::thread outside([&] {
        udp_peer peer;
        while (!done.load()) {
            peer.send_to(net.bt_udp_port(), datagram);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    bt::register_callback(&handler);
    EXPECT_EQ(bt::callback_of_service(), &handler);
    EXPECT_EQ(bt::start_service(), 0);
    auto const first = dht_factory.last();
    bool const heard =
        first && first->wait([](auto& d) { return !d.packets.empty() && !d.announces.empty() && !d.nodes.empty(); });
    bt::stop_service();
    done = true;
    worker.join();
    outside.join();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(heard);
    EXPECT_TRUE(bt::bt_service_manager::instance()->stopping());
    EXPECT_EQ(first->read([](auto& d) { return d.stops; }), 1);

    // The engine starts again in this process: the host runs as after its first start.
    // An announce reaches the new DHT host and the tracker, a node reaches the DHT, and
    // a datagram to the BitTorrent UDP port is heard again.
    log.clear();
    EXPECT_EQ(bt::start_service(), 0);
    EXPECT_FALSE(bt::bt_service_manager::instance()->stopping());
    auto const second = dht_factory.last();
    ASSERT_NE(second, first);
    std::size_t const before = tracker.requests().size();
    std::string const url = "http://127.0.0.1:" + std::to_string(tracker.port()) + "/announce";
    bt::announce(info_hash_of('z'), {libvelmora::utility::announce_entry(url)});
    bt::add_node(bt::ipport{0x0A000009, 6881});
    udp_peer peer;
    peer.send_to(net.bt_udp_port(), datagram);
    EXPECT_TRUE(second->wait([](auto& d) { return !d.packets.empty() && !d.announces.empty() && !d.nodes.empty(); }));
    auto const announced = tracker.waitForRequests(before + 1, std::chrono::seconds(20));
    ASSERT_GT(announced.size(), before) << "no announce reached the tracker after the second start";
    EXPECT_EQ(support::requestTarget(announced.back()).rfind("/announce?", 0), 0u) << announced.back();
    bool logged = false;
    for (auto const& [module, text] : log.lines()) logged = logged || text.find("async announce") != std::string::npos;
    EXPECT_TRUE(logged);

    bt::stop_service();
    EXPECT_EQ(second->read([](auto& d) { return d.inits; }), 1);
    EXPECT_EQ(second->read([](auto& d) { return d.stops; }), 1);
}
