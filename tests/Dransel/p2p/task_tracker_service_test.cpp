// The task tracker front installed the engine's way, against two task tracker
// stand-ins (127.0.0.2 and 127.0.0.3) named by the "deployment" keys, on the virtual
// clock: an announce from another thread reaches each stand-in once over UDP and once
// over TCP, its peers reach the handler as origin 0, a scrape comes back as peer and
// seed counts (a media server of the list left out), and after a stop no announce of the info-hash goes out again.
#include "p2p_fixture.hpp"
#include "tas_fixture.hpp"

#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <filesystem>

namespace {

using namespace libvelmora;

// Keeps full copies of what the service delivers.
class copying_handler : public p2p::callback_handler {
public:
    void announce_callback(announce_return_info const& info) override {
        std::lock_guard guard(mutex);
        announces.push_back(info);
    }
    void scrape_callback(std::string const& ih, int peers, int seeds) override {
        std::lock_guard guard(mutex);
        scrapes.push_back(ih + ":" + std::to_string(peers) + ":" + std::to_string(seeds));
    }
    void connect_callback(net_io::connectio_handle_msg* msg) override { delete msg; }
    std::vector<announce_return_info> announces_seen() {
        std::lock_guard guard(mutex);
        return announces;
    }
    std::vector<std::string> scrapes_seen() {
        std::lock_guard guard(mutex);
        return scrapes;
    }
    std::mutex mutex;
    std::vector<announce_return_info> announces;
    std::vector<std::string> scrapes;
};

// Announces recorded by a stand-in, by transport.
std::pair<int, int> announces_at(tas_test::tracker_standin const& t) {
    int udp = 0, tcp = 0;
    for (auto const& r : t.requests()) {
        const auto colon = r.find(':');
        if (r.size() < colon + 3 + 10 || r[colon + 3 + 9] != 1) continue;  // command 1: announce
        (r.compare(0, colon, "udp") == 0 ? udp : tcp)++;
    }
    return {udp, tcp};
}

// Open descriptors of this process (entries of /proc/self/fd).
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class TaskTrackerService : public p2p_test::clocked_service_test {
protected:
    copying_handler handler;
};

}  // namespace

TEST_F(TaskTrackerService, AnnounceScrapeAndStopAtTwoStandIns) {
    utility::run_time();
    const std::string ih = tas_test::test_hash();
    const std::string scrape = R"({"kind":"scrape","items":[{"hash":")" + utility::to_hex(ih) +
                               R"(","seeds":7,"leechers":3}]})";
    const std::string tcp_script = tas_test::script({R"("silent")", tas_test::answer({scrape})},
                                                    {tas_test::answer({tas_test::peers_reply(4, R"(,"plain_ids":true,"media_servers":[1])")}),
                                                     tas_test::answer({scrape})});
    tas_test::tracker_standin one(tcp_script, "127.0.0.2");
    tas_test::tracker_standin two(tcp_script, "127.0.0.3");
    tas_test::tracker_keys keys("127.0.0.2", one.port(), "127.0.0.3", two.port());
    p2p::install_tracker_fronts();
    p2p::register_callback(&handler);
    p2p::start_service(p2p::init_info{});
    std::thread([&] { p2p::announce(ih); }).join();

    ASSERT_TRUE(drive([&] { return handler.announces_seen().size() >= 2; })) << one.log() << two.log();
    ASSERT_TRUE(drive([&] { return announces_at(one) == std::pair(1, 1) && announces_at(two) == std::pair(1, 1); }));
    for (auto const& a : handler.announces_seen()) {
        EXPECT_EQ(a.ih, ih);
        EXPECT_EQ(a.origin_, utility::peer_link_node::source_zel_tracker);
        EXPECT_EQ(std::make_pair(a.peer_num, a.seed_num_), std::make_pair(10, 4));
        // Peer 1 is a media server: left out.
        ASSERT_EQ(a.peer_list.size(), 3u);
        auto p_it = a.peer_list.begin();
        for (int i : {0, 2, 3}) {
            auto const& p = *p_it++;
            const tas_test::seen_peer expected = tas_test::standin_peer(i);
            char id[21];
            std::snprintf(id, sizeof id, "-KXC%010d", i);
            EXPECT_EQ(std::string(p.peer_id.data(), 20), std::string(id, 14) + std::string(6, '\0'));
            EXPECT_EQ(p.public_ip_, expected.public_ip);
            EXPECT_EQ(p.tcpport, expected.public_port);
            EXPECT_EQ(ntohs(p.udpport), expected.udp_port);
        }
    }

    std::thread([&] { p2p::scrape(ih); }).join();
    ASSERT_TRUE(drive([&] { return handler.scrapes_seen().size() >= 2; })) << one.log() << two.log();
    EXPECT_EQ(handler.scrapes_seen()[0], ih + ":10:7");

    std::thread([&] { p2p::stop(ih); }).join();
    // Past the 300 s wait after which a kept announce would go out again.
    const auto before = std::make_pair(announces_at(one), announces_at(two));
    drive([] { return false; }, 400 * 50 / 20);
    clock.advance(std::chrono::seconds(400));
    drive([] { return false; }, 100);
    EXPECT_EQ(std::make_pair(announces_at(one), announces_at(two)), before);
}

// Announces from two threads while the service thread hands them on (the stamp maps
// are shared by the scheduler's thread and the service thread).
TEST_F(TaskTrackerService, AnnouncesFromTwoThreads) {
    utility::run_time();
    tas_test::tracker_keys keys("", 0);
    p2p::install_tracker_fronts();
    p2p::register_callback(&handler);
    p2p::start_service(p2p::init_info{});
    std::atomic<bool> done{false};
    auto announcer = [&](char first) {
        for (int i = 0; i < 200; ++i) {
            std::string ih(20, first);
            ih[1] = static_cast<char>(i);
            p2p::announce(ih);
            if (i % 3 == 0) p2p::stop(ih);
        }
    };
    std::thread a(announcer, 'a'), b(announcer, 'b');
    std::thread mover([&] {
        while (!done) {
            clock.advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    a.join();
    b.join();
    done = true;
    mover.join();
    EXPECT_NE(p2p::p2p_service_manager::current()->task_tracker(), nullptr);
}

// The service's start and stop leave no descriptor behind: the stop closes the
// contexts' sockets, also a TCP connection the stand-in holds open unanswered.
TEST_F(TaskTrackerService, StopClosesEveryContextSocket) {
    utility::run_time();
    const std::string tcp_script =
        tas_test::script({tas_test::answer({tas_test::peers_reply(2, R"(,"plain_ids":true)")})}, {R"("silent")"});
    tas_test::tracker_standin one(tcp_script, "127.0.0.2");
    tas_test::tracker_standin two(tcp_script, "127.0.0.3");
    tas_test::tracker_keys keys("127.0.0.2", one.port(), "127.0.0.3", two.port());
    p2p::install_tracker_fronts();
    p2p::register_callback(&handler);
    const std::size_t before = open_fds();

    p2p::start_service(p2p::init_info{});
    std::thread([&] { p2p::announce(tas_test::test_hash()); }).join();
    // Both stand-ins hold an unanswered TCP announce and have answered over UDP.
    ASSERT_TRUE(drive([&] {
        return announces_at(one) == std::pair(1, 1) && announces_at(two) == std::pair(1, 1) &&
               !handler.announces_seen().empty();
    })) << one.log() << two.log();
    EXPECT_GT(open_fds(), before);

    stop_service();
    // A thread the stop joined may still hold a descriptor for a moment (bounded wait).
    for (int i = 0; i < 500 && open_fds() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(open_fds(), before);
}
