// The three result queues between the service threads and the pass: arrival order per
// queue under concurrent writers, results for unknown or not yet admitted info-hashes
// dropped with their connections closed, the connection rules (spare upload peers,
// full pools, the connect counter) and the null record.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_test_support.hpp"

#include "support/LineRecorder.hpp"
#include "downloader_manager_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace libvelmora::downloader::testing {
namespace {

using queues = manager_test;

announce_return_info announce(std::string const& ih, int seq, int origin) {
    announce_return_info info;
    info.ih = ih;
    info.peer_num = seq;
    info.origin_ = static_cast<utility::peer_link_node::peer_source>(origin);
    return info;
}

TEST_F(queues, ArrivalOrderIsKeptPerQueueUnderThreeWritersDuringPasses) {
    fake_peers_pool& a = pool(task(ih_of(1), state_idle));
    fake_peers_pool& b = pool(task(ih_of(2), state_idle));
    manager->do_run();
    global_info::get_instance()->set_max_upload_peer_count(100);  // room for passive peers

    constexpr int per_thread = 3000;
    auto const counters = std::make_shared<fake_connection::counters>();
    bt::callback_handler* const bt_side = manager.get();
    p2p::callback_handler* const p2p_side = manager.get();
    p2m::callback_handler* const p2m_side = manager.get();
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    // Thread 0 announces (origin 2), thread 1 scrapes (peer count = sequence), thread 2
    // hands over accepted connections (the node's address = sequence); each alternates
    // the two tasks.
    writers.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) bt_side->announce_callback(announce(ih_of(1 + i % 2), i, 2));
        ++finished;
    });
    writers.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i) p2p_side->scrape_callback(ih_of(1 + i % 2), i + 1, 0);
        ++finished;
    });
    writers.emplace_back([&] {
        for (int i = 0; i < per_thread; ++i)
            p2m_side->connect_callback(connect_result(ih_of(1 + i % 2), 2, counters, true, std::uint32_t(i + 1)));
        ++finished;
    });
    while (finished.load() < 3) manager->do_run();
    for (std::thread& t : writers) t.join();
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::queued_results(*manager), 0u);

    for (fake_peers_pool* p : {&a, &b}) {
        int const first = p == &a ? 0 : 1;
        ASSERT_EQ(p->tracker_returns.size(), std::size_t(per_thread / 2));
        ASSERT_EQ(p->seed_counts.size(), std::size_t(per_thread / 2));
        ASSERT_EQ(p->act_peer_calls.size(), std::size_t(per_thread / 2));
        for (int k = 0; k < per_thread / 2; ++k) {
            int const seq = first + 2 * k;
            EXPECT_EQ(p->tracker_returns[k].peer_num, seq);
            EXPECT_EQ(p->seed_counts[k].first, seq + 1);
            EXPECT_EQ(p->act_peer_calls[k].node.public_ip_, std::uint32_t(seq + 1));
            EXPECT_EQ(p->act_peer_calls[k].mode, 2);
        }
    }
    EXPECT_EQ(counters->destroyed.load(), 0);  // the pools hold them
}

TEST_F(queues, ResultsWithoutAnAdmittedPoolAreDroppedAndTheirConnectionsClose) {
    logger::testing::line_recorder log;
    auto const counters = std::make_shared<fake_connection::counters>();
    fake_peers_pool& admitted = pool(task(ih_of(1), state_idle));
    manager->do_run();
    fake_peers_pool& waiting = pool(task(ih_of(2), state_idle));  // registered, not admitted yet
    for (int ih : {2, 3}) {
        manager->announce_callback(announce(ih_of(ih), 1, 0));
        manager->scrape_callback(ih_of(ih), 10, 2);
        manager->connect_callback(connect_result(ih_of(ih), 1, counters));
    }
    log.clear();
    manager->process_announce_resps();
    manager->process_connect_resps();
    manager->process_scrape_resps();
    EXPECT_TRUE(waiting.tracker_returns.empty());
    EXPECT_TRUE(waiting.seed_counts.empty());
    EXPECT_TRUE(waiting.act_peer_calls.empty());
    EXPECT_EQ(counters->destroyed.load(), 2);
    EXPECT_TRUE(admitted.tracker_returns.empty());
    manager->do_run();  // admitted now

    // After removal, results of that info-hash are dropped silently and close.
    drop(waiting.task);
    manager->connect_callback(connect_result(ih_of(2), 2, counters));
    manager->announce_callback(announce(ih_of(2), 1, 0));
    log.clear();
    manager->do_run();
    EXPECT_EQ(counters->destroyed.load(), 3);
    EXPECT_EQ(counters->released.load(), 0);
    for (auto const& l : log.lines()) EXPECT_EQ(l.second.find("process_connect_resps"), std::string::npos) << l.second;
}

TEST_F(queues, ConnectionRulesForPassiveFullAndFailedResults) {
    global_info* const g = global_info::get_instance();
    auto const counters = std::make_shared<fake_connection::counters>();
    fake_peers_pool& p = pool(task(ih_of(1), state_idle));
    manager->do_run();

    // No spare upload peer: an accepted connection is dropped, ours still added.
    g->set_max_upload_peer_count(0);
    ASSERT_EQ(g->get_spare_upload_peer_count(), 0u);
    manager->connect_callback(connect_result(ih_of(1), 2, counters));
    manager->connect_callback(connect_result(ih_of(1), 1, counters));
    manager->do_run();
    ASSERT_EQ(p.act_peer_calls.size(), 1u);
    EXPECT_EQ(p.act_peer_calls[0].mode, 1);
    EXPECT_EQ(p.act_peer_calls[0].node.connect_count, 5);
    EXPECT_EQ(counters->destroyed.load(), 1);

    // An accepted udpt link with room counts as a passive success.
    g->set_max_upload_peer_count(10);
    net_io::connectio_handle_msg* udpt = connect_result(ih_of(1), 2, counters);
    udpt->node.transport = 1;
    manager->connect_callback(udpt);
    manager->do_run();
    ASSERT_EQ(p.act_peer_calls.size(), 2u);
    EXPECT_EQ(p.act_peer_calls[1].mode, 2);
    EXPECT_EQ(p.act_peer_calls[1].node.connect_count, 4);

    // A full pool: our success is handed back as failed, the counter raised once; a
    // failure without a connection leaves the counter.
    p.links = 0;
    manager->connect_callback(connect_result(ih_of(1), 1, counters));
    manager->connect_callback(connect_result(ih_of(1), 0, counters, false));
    manager->do_run();
    ASSERT_EQ(p.act_peer_calls.size(), 4u);
    EXPECT_EQ(p.act_peer_calls[2].mode, 0);
    EXPECT_EQ(p.act_peer_calls[2].node.connect_count, 5);
    EXPECT_TRUE(p.act_peer_calls[2].conn);
    EXPECT_EQ(p.act_peer_calls[3].mode, 0);
    EXPECT_EQ(p.act_peer_calls[3].node.connect_count, 4);
    EXPECT_FALSE(p.act_peer_calls[3].conn);
}

TEST_F(queues, NullRecordIsLoggedAndIgnored) {
    logger::testing::line_recorder log;
    manager->connect_callback(nullptr);
    EXPECT_TRUE(log.has_line(7, "[downloader]connect_callback|msg is null|"));
    EXPECT_EQ(downloader_manager_peer::queued_results(*manager), 0u);
}

TEST_F(queues, ScrapeAnswersReachThePoolAndAskForADispatch) {
    fake_peers_pool& p = pool(task(ih_of(1), state_idle));
    manager->do_run();
    EXPECT_FALSE(downloader_manager_peer::dispatch_pending(*manager));
    manager->scrape_callback(ih_of(1), 120, 30);
    manager->process_scrape_resps();
    EXPECT_EQ(p.seed_counts, (std::vector<std::pair<int, int>>{{120, 30}}));
    EXPECT_TRUE(downloader_manager_peer::dispatch_pending(*manager));
}

// The registry under three threads: a loader thread makes tasks (registration), the
// BitTorrent thread asks for statistics, the worker (this thread) admits, runs and
// destroys them. Meant for ThreadSanitizer; every task is admitted exactly once.
TEST_F(queues, RegistryServesLoaderAndServiceThreadsDuringPasses) {
    constexpr int count = 200;
    std::mutex made_mutex;
    std::vector<std::unique_ptr<downloader_task>> made;
    std::atomic<bool> loading{true};
    std::thread loader([&] {
        for (int i = 0; i < count; ++i) {
            auto t = std::make_unique<downloader_task>(ih_of(i % 250) + std::to_string(i), 10);
            std::lock_guard<std::mutex> lock(made_mutex);
            made.push_back(std::move(t));
        }
        loading = false;
    });
    std::atomic<long> answered{0};
    std::atomic<bool> stop{false};
    std::thread bt_thread([&] {
        while (!stop.load()) {
            for (int i = 0; i < count; i += 7) {
                long d = -1, u = -1, l = -1;
                manager->get_task_stats(ih_of(i % 250) + std::to_string(i), d, u, l);
                if (d != -1) ++answered;
            }
        }
    });
    for (;;) {
        bool const loaded = !loading.load();
        manager->do_run();
        {
            std::lock_guard<std::mutex> lock(made_mutex);
            if (made.size() > 150) made.erase(made.begin(), made.begin() + 50);  // destroyed on the worker
        }
        if (loaded && downloader_manager_peer::waiting_count(*manager) == 0) break;
    }
    // Let the service thread meet admitted tasks before it stops.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    loader.join();
    bt_thread.join();
    EXPECT_GT(answered.load(), 0);
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::waiting_count(*manager), 0u);
    std::lock_guard<std::mutex> lock(made_mutex);
    EXPECT_EQ(downloader_manager_peer::pools(*manager).size(), made.size());
    for (auto const& t : made) EXPECT_EQ(manager->get_obj(t->get_infohash()), t->pool());
    made.clear();
    EXPECT_TRUE(downloader_manager_peer::pools(*manager).empty());
}

}  // namespace
}  // namespace libvelmora::downloader::testing
