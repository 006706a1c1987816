// The download manager inside a running engine (initialize_velmora_service) on the
// virtual clock: twelve real download tasks made by init_downloader over fake pools
// with tracker counts are admitted at the next pass and dispatched by run priority
// (eight of ten seeders running), paused and restarted as the counts and the network
// type change; three threads post announce, scrape and connection results during the
// passes; a "task_stat" report with counts matching the pools reaches the statistics
// recorder every 180 s; the stop runs the manager's release and leaves it in place.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_test_support.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/utility/url.hpp"

#include "support/RequestRecorder.hpp"
#include "downloader_manager_peer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace libvelmora::downloader::testing {
namespace {

using namespace std::chrono_literals;

class engine_manager : public ::testing::Test {
protected:
    engine_manager() {
        std::string const documents = home.path() + "/Documents";
        std::filesystem::create_directories(documents);
        std::ofstream(documents + "/kxkernel.ini")
            << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder.port() << "\n";
        support::engineHomeWithoutUpnp(home.path());
        clock = new platform::VirtualClock();  // outlives every thread that sleeps on it
        platform::setClock(clock);
        utility::run_time();
        clock->advance(10s);
        previous_maker_ = set_downloader_maker(&init_downloader_task);
    }
    ~engine_manager() override {
        tasks.clear();
        set_downloader_maker(std::move(previous_maker_));
    }

    // Moves the clock by `d`, then on in 10 ms steps until the worker has run one more
    // pass over every pool (bounded in real time). Afterwards the worker waits on the
    // clock, so the pools may be read.
    void pass_after(std::chrono::milliseconds d) {
        std::vector<int> before;
        for (fake_peers_pool* p : pools_) before.push_back(p->runs.load(std::memory_order_acquire));
        clock->advance(d);
        auto const limit = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            bool all = true;
            for (std::size_t i = 0; i < pools_.size(); ++i)
                all = all && pools_[i]->runs.load(std::memory_order_acquire) > before[i];
            if (all) return;
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no pass";
            std::this_thread::sleep_for(200us);
            clock->advance(10ms);
        }
    }
    // Stops the engine while moving the clock (its pauses follow the clock).
    void stop_engine() {
        auto done = std::async(std::launch::async, [] { return release_velmora_service(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock->advance(50ms);
        EXPECT_EQ(done.get(), 0);
    }
    std::vector<std::string> task_stat_values() {
        std::vector<std::string> values;
        for (std::string const& r : recorder.requests()) {
            std::string const target = support::requestTarget(r);
            if (target.rfind("/vnoV/task_stat?", 0) != 0) continue;
            values.push_back(utility::url_decode(target.substr(target.find("&value=") + 7)));
        }
        return values;
    }
    // Lets the reporter's thread send (it paces itself on the clock) until n "task_stat"
    // reports arrived or 10 s of real time passed.
    std::vector<std::string> wait_task_stats(std::size_t n) {
        auto const limit = std::chrono::steady_clock::now() + 10s;
        while (task_stat_values().size() < n && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(2ms);
            clock->advance(50ms);
        }
        return task_stat_values();
    }
    // A download task made by init_downloader: completed seeders, downloaders.
    fake_peers_pool& make(int n, int state, int peers, int seeds) {
        std::unique_ptr<downloader_interface_for_task> t(init_downloader(ih_of(n), 10));
        EXPECT_TRUE(t);
        t->init_task_param(640, 64, 100);
        t->update_task_item({download_info(0, 1281, 0, 640, held_map(10, state == state_completed ? 10 : 2))});
        t->manage(manage_start);
        auto& task = static_cast<downloader_task&>(*t);
        EXPECT_EQ(task.get_state(), state);
        fake_peers_pool& p = fake_pool_installer::of(task);
        p.swarm_known = true;
        p.swarm_peers = peers;
        p.swarm_seeds = seeds;
        tasks.push_back(std::move(t));
        pools_.push_back(&p);
        return p;
    }
    int running_seeders() {
        int n = 0;
        for (std::size_t i = 0; i < 10; ++i) n += pools_[i]->dispatch_status == dispatch_running;
        return n;
    }

    support::TempHome home;
    support::RequestRecorder recorder;
    platform::VirtualClock* clock = nullptr;
    fake_pool_installer installer;
    downloader_maker previous_maker_;
    std::vector<fake_peers_pool*> pools_;
    std::vector<std::unique_ptr<downloader_interface_for_task>> tasks;
};

TEST_F(engine_manager, DispatchesTasksPostsResultsAndReportsInARunningEngine) {
    // Ten seeders with few leechers (fewest-leecher seeding key) and two downloads.
    for (int i = 0; i < 10; ++i) make(i + 1, state_completed, 3 + i, 1);
    make(11, state_downloading, 30, 10);
    make(12, state_downloading, 40, 10);
    downloader_manager* const manager = downloader_manager::instance();
    EXPECT_EQ(downloader_manager_peer::waiting_count(*manager), 12u);

    init_st init;
    init.client_type = 204;
    init.local_ip = 0x7F000001;
    init.mac_address = "02005E1000AB";
    init.ui_version = "1.0.1.1";
    global_info::get_instance()->update_net_type(1);
    ASSERT_EQ(initialize_velmora_service(init), 0);
    ASSERT_NE(bt::callback_of_service(), nullptr);  // the manager registered with the services
    ASSERT_NE(p2p::callback_of_service(), nullptr);
    ASSERT_NE(p2m::callback_of_service(), nullptr);

    // The first pass admits all twelve and dispatches at once.
    pass_after(20ms);
    EXPECT_EQ(downloader_manager_peer::pools(*manager).size(), 12u);
    EXPECT_EQ(running_seeders(), 8);
    EXPECT_EQ(pools_[10]->dispatch_status, dispatch_running);
    EXPECT_EQ(pools_[11]->dispatch_status, dispatch_running);
    int lowest_running = INT32_MAX;
    int highest_paused = INT32_MIN;
    for (std::size_t i = 0; i < 10; ++i) {
        int const rp = pools_[i]->pri_key.run_pri;
        if (pools_[i]->dispatch_status == dispatch_running)
            lowest_running = std::min(lowest_running, rp);
        else
            highest_paused = std::max(highest_paused, rp);
    }
    EXPECT_GE(lowest_running, highest_paused);

    // Peer-to-peer off: the next dispatch (on its timer) pauses every seeder.
    global_info::get_instance()->update_net_type(2);
    pass_after(21s);
    EXPECT_EQ(running_seeders(), 0);
    EXPECT_EQ(pools_[10]->dispatch_status, dispatch_running);
    global_info::get_instance()->update_net_type(1);
    pass_after(21s);
    EXPECT_EQ(running_seeders(), 8);

    // One seeder's swarm turns young and crowded: it ranks first and pauses the others'
    // seeding (the downloads keep running); back to a small swarm, eight run again.
    fake_peers_pool& crowded = *pools_[9];
    p2p::callback_of_service()->scrape_callback(ih_of(10), 400, 10);
    pass_after(20ms);  // the scrape asks for a dispatch at once
    EXPECT_EQ(crowded.dispatch_status, dispatch_running);
    EXPECT_EQ(running_seeders(), 1);
    EXPECT_EQ(pools_[10]->dispatch_status, dispatch_running);
    EXPECT_FALSE(pools_[10]->pri_key.upload_allowed);
    p2p::callback_of_service()->scrape_callback(ih_of(10), 12, 10);  // smoothed by the real pool; taken here
    pass_after(20ms);
    EXPECT_EQ(running_seeders(), 8);

    // Three service threads post 100,000 results while passes run.
    constexpr int per_thread = 33334;
    auto const counters = std::make_shared<fake_connection::counters>();
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    posters.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) {
            announce_return_info info;
            info.ih = ih_of(1 + i % 12);
            info.peer_num = i;
            info.origin_ = utility::peer_link_node::source_dht;
            bt::callback_of_service()->announce_callback(info);
        }
        ++finished;
    });
    posters.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) {
            int const n = 1 + i % 12;
            p2p::callback_of_service()->scrape_callback(ih_of(n), n <= 10 ? 3 + n - 1 : 30, n <= 10 ? 1 : 10);
        }
        ++finished;
    });
    posters.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i)
            p2m::callback_of_service()->connect_callback(connect_result(ih_of(1 + i % 12), 0, counters, false));
        ++finished;
    });
    while (finished.load() < 3) pass_after(20ms);
    for (std::thread& t : posters) t.join();
    pass_after(20ms);
    EXPECT_EQ(downloader_manager_peer::queued_results(*manager), 0u);
    std::size_t announces = 0;
    std::size_t connects = 0;
    for (fake_peers_pool* p : pools_) {
        for (std::size_t k = 1; k < p->tracker_returns.size(); ++k)
            ASSERT_LT(p->tracker_returns[k - 1].peer_num, p->tracker_returns[k].peer_num);
        announces += p->tracker_returns.size();
        connects += p->act_peer_calls.size();
    }
    EXPECT_EQ(announces, std::size_t(per_thread));
    EXPECT_EQ(connects, std::size_t(per_thread));
    EXPECT_EQ(running_seeders(), 8);

    // A "task_stat" report every 180 s since the manager began: two downloads, eight
    // seeders running at the time of each.
    pass_after(180s);
    auto values = wait_task_stats(1);
    ASSERT_GE(values.size(), 1u);
    EXPECT_EQ(values[0], "1|0.0.0.0|2|8|0|0");
    pass_after(100s);
    EXPECT_EQ(task_stat_values().size(), 1u);
    pass_after(81s);
    values = wait_task_stats(2);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], "1|0.0.0.0|2|8|0|0");

    stop_engine();
    // The manager stays for tasks that end after the stop.
    EXPECT_EQ(downloader::manager().global_rate_limit(), static_cast<downloader_global_rate_limit*>(manager));
    tasks.clear();
    EXPECT_TRUE(downloader_manager_peer::pools(*manager).empty());
}

}  // namespace
}  // namespace libvelmora::downloader::testing
