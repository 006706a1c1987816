// The download manager's registry and pass: admission at the next pass, refused and
// repeated registrations, removal, the dispatch on admission, on request and on its
// timer, the report's counters, the priority text of setting 67, network changes, the
// engine counters, the services' start and stop, and the statistics question of the
// BitTorrent service.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_test_support.hpp"

#include "libvelmora/downloader/downloader_load_pri.hpp"
#include "libvelmora/downloader_scheduler/downloader_task_pri.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "downloader_manager_peer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <arpa/inet.h>

namespace libvelmora::downloader::testing {
namespace {

using logger::testing::line_recorder;

int lines_starting(line_recorder const& r, std::string const& prefix) {
    auto const lines = r.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](auto const& l) {
        return l.first == 7 && l.second.rfind(prefix, 0) == 0;
    }));
}

using registry = manager_test;

TEST_F(registry, PoolRegisteredAndRemovedBeforeAPassIsNeverAdmitted) {
    line_recorder log;
    drop(task(ih_of(1), state_idle));
    EXPECT_EQ(downloader_manager_peer::waiting_count(*manager), 0u);
    manager->do_run();
    EXPECT_TRUE(downloader_manager_peer::pools(*manager).empty());
    EXPECT_EQ(lines_starting(log, "[downloader]process_new_tasks"), 0);
    EXPECT_TRUE(log.has_line(7, "[downloader]unregister_task|ih=015A|"));
}

// What the pool asks between passes: with no task, no result, no dispatch asked for and
// no network change the manager names the first of its timers (the peer counters'
// 10 s here) and no earlier time; anything handed to it makes the next pass due now.
TEST_F(registry, NextPassIsDueNowOnlyWithWorkElseAtTheFirstTimer) {
    using clock_t = platform::Clock;
    EXPECT_EQ(manager->next_pass_due(), thread_resource::pass_due_now);  // settings unread
    manager->do_run();
    clock_t::steady_time const due = manager->next_pass_due();
    EXPECT_GT(due, clock.now() + std::chrono::seconds(9));
    EXPECT_LE(due, clock.now() + std::chrono::seconds(11));

    // Time passing alone brings the same deadline, then the pass at it.
    advance_ms(5000);
    EXPECT_EQ(manager->next_pass_due(), due);
    advance_ms(5001);
    EXPECT_LE(manager->next_pass_due(), clock.now());
    manager->do_run();
    EXPECT_GT(manager->next_pass_due(), clock.now());

    struct row {
        char const* what;
        std::function<void()> give;
    };
    downloader_task* kept = nullptr;
    for (row const& r : std::initializer_list<row>{
             {"dispatch asked", [&] { manager->set_dispatch_task(); }},
             {"scrape answer", [&] { manager->scrape_callback(ih_of(9), 1, 1); }},
             {"network change", [&] { global_info::get_instance()->update_net_type(2); }},
             {"task registered", [&] { kept = &task(ih_of(3), state_idle); }},
         }) {
        SCOPED_TRACE(r.what);
        r.give();
        EXPECT_EQ(manager->next_pass_due(), thread_resource::pass_due_now);
        manager->do_run();
    }
    // An admitted pool keeps every pass due; once it is gone the timers rule again.
    EXPECT_EQ(manager->next_pass_due(), thread_resource::pass_due_now);
    drop(*kept);
    manager->do_run();
    EXPECT_GT(manager->next_pass_due(), clock.now());
}

TEST_F(registry, SecondRegistrationIsRefusedAndItsEndLeavesTheFirstPool) {
    line_recorder log;
    downloader_task& first = task(ih_of(1), state_idle);
    downloader_task& second = task(ih_of(1), state_idle);
    EXPECT_TRUE(log.has_line(7, "[downloader]register_task|ih=015A|fail for task is exist|"));
    EXPECT_EQ(manager->register_task(second.pool()), -1);
    EXPECT_EQ(downloader_manager_peer::waiting_count(*manager), 1u);

    // The refused task ends while the first waits: the first is still admitted.
    drop(second);
    EXPECT_EQ(manager->process_new_tasks(), 1);
    EXPECT_EQ(manager->get_obj(ih_of(1)), first.pool());

    // A newcomer for an admitted info-hash: the admitted pool stays, the newcomer is
    // logged and never dispatched; its end does not take the admitted pool along.
    downloader_task& late = task(ih_of(1), state_idle);
    EXPECT_EQ(manager->process_new_tasks(), 0);
    EXPECT_TRUE(log.has_line(7, "[downloader]process_new_tasks|ih=015A|fail for task is admitted|"));
    EXPECT_EQ(manager->get_obj(ih_of(1)), first.pool());
    drop(late);
    EXPECT_EQ(manager->get_obj(ih_of(1)), first.pool());
    ASSERT_EQ(downloader_manager_peer::pools(*manager).size(), 1u);
}

TEST_F(registry, AdmittingPassDispatchesAtOnceAndEarlierRequestsSurvive) {
    line_recorder log;
    fake_peers_pool& seed = pool(task(ih_of(1), state_completed));
    seed.swarm_known = true;
    seed.swarm_peers = 5;
    manager->do_run();
    EXPECT_EQ(seed.dispatch_starts, std::vector<bool>{false});
    EXPECT_EQ(lines_starting(log, "[downloader]manager do_run|"), 1);

    // A request made before a pass that admits nothing is kept until the dispatch step.
    manager->set_dispatch_task();
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]manager do_run|"), 2);
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]manager do_run|"), 2);
}

TEST_F(registry, WithoutPoolsDispatchFollowsItsTimerAndTheReportCountsZero) {
    line_recorder log;
    advance_ms(20000);
    manager->do_run();  // exactly 20.0 s: not yet
    EXPECT_EQ(lines_starting(log, "[downloader]manager do_run|"), 0);
    advance_ms(1);
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]manager do_run|"), 1);
    EXPECT_TRUE(log.has_line(7, "[downloader]dispatch_task|dld_num=0|seed_num=0|"));

    advance_ms(160000);  // 180.001 s since the manager began
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]do_run|global_task_info_update|zel_seed=0|"), 1);
    advance_ms(180000);
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]do_run|global_task_info_update|zel_seed=0|"), 1);  // 180.0 s
    advance_ms(1);
    manager->do_run();
    EXPECT_EQ(lines_starting(log, "[downloader]do_run|global_task_info_update|zel_seed=0|"), 2);
    EXPECT_EQ(global_info::get_instance()->current_tasks(), 0u);
}

// A blob of two keys with the given base priorities (the default thresholds).
std::wstring priority_text(std::int32_t pri) {
    downloader_task_pri_key keys[2];
    keys[0].app = 1;
    keys[0].pri = pri;
    keys[1].app = 3;
    keys[1].pri = pri;
    downloader_task_energy energys[5] = {{10, 6}, {20, 5}, {30, 4}, {40, 3}, {50, 2}};
    std::string const blob = downloader_load_pri::encode(keys, 2, energys);
    std::string const hex = utility::hex2string(blob);
    return std::wstring(hex.begin(), hex.end());
}

TEST_F(registry, PriorityTextIsAppliedOnceWithinItsInterval) {
    logger::config::svalue(logger::config::str_param, L"");
    manager->do_run();  // first read: empty
    int const defaults = downloader_manager_peer::task_pri(*manager).keys_num();

    logger::config::svalue(logger::config::str_param, priority_text(40960));
    advance_ms(300000);
    manager->do_run();  // 300.0 s after the read: not yet
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys_num(), defaults);
    advance_ms(1);
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys_num(), 2);
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys()[0].pri, 40960);

    // A later text is read and discarded.
    logger::config::svalue(logger::config::str_param, priority_text(81920));
    advance_ms(300001);
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys()[0].pri, 40960);
    logger::config::svalue(logger::config::str_param, L"");
}

TEST_F(registry, OddLengthPriorityTextIsTakenAndRefused) {
    logger::config::svalue(logger::config::str_param, priority_text(40960) + L"0");
    int const defaults = downloader_manager_peer::task_pri(*manager).keys_num();
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys_num(), defaults);
    // It was the one value taken: a good text later is not applied.
    logger::config::svalue(logger::config::str_param, priority_text(40960));
    advance_ms(300001);
    manager->do_run();
    EXPECT_EQ(downloader_manager_peer::task_pri(*manager).keys_num(), defaults);
    logger::config::svalue(logger::config::str_param, L"");
}

TEST_F(registry, NetworkChangeReachesEveryPoolOnce) {
    fake_peers_pool& a = pool(task(ih_of(1), state_idle));
    fake_peers_pool& b = pool(task(ih_of(2), state_idle));
    manager->do_run();
    EXPECT_TRUE(a.net_changes.empty());
    global_info::get_instance()->update_net_type(3);
    manager->do_run();
    manager->do_run();
    EXPECT_EQ(a.net_changes, std::vector<int>{3});
    EXPECT_EQ(b.net_changes, std::vector<int>{3});
    EXPECT_EQ(downloader_manager_peer::net_type(*manager), 3);
}

TEST_F(registry, CountersFollowThePoolsAndTheFirstSeedingUpdateLogs) {
    fake_peers_pool& seed = pool(task(ih_of(1), state_completed));
    fake_peers_pool& dld = pool(task(ih_of(2), state_downloading));
    fake_peers_pool& paused = pool(task(ih_of(3), state_ready));
    for (fake_peers_pool* p : {&seed, &dld}) {
        p->swarm_known = true;
        p->swarm_peers = 30;
        p->swarm_seeds = 10;
        p->dispatch_status = dispatch_running;
    }
    (void)paused;
    manager->process_new_tasks();

    line_recorder log;
    int seeds = 0;
    int peers = 0;
    unsigned paused_count = 0;
    manager->update_tasks_info(seeds, peers, paused_count);
    EXPECT_EQ(seeds, 20);
    EXPECT_EQ(peers, 60);
    EXPECT_EQ(paused_count, 1u);
    global_info* const g = global_info::get_instance();
    EXPECT_EQ(g->current_tasks(), 3u);
    EXPECT_EQ(g->current_running_tasks(), 2u);
    EXPECT_EQ(g->current_downloading_tasks(), 1u);
    EXPECT_EQ(g->current_uploading_tasks(), 1u);
    EXPECT_EQ(g->current_playing_tasks(), 0u);
    EXPECT_EQ(lines_starting(log, "[downloader]update_tasks_info|upload tasks info update for peer instant info|"
                                  "zel_seed=1|zel_downloading=1|zel_playing=0|upload_peer_count=0|"),
              1);
    manager->update_tasks_info(seeds, peers, paused_count);
    EXPECT_EQ(lines_starting(log, "[downloader]update_tasks_info|"), 1);  // same upload-peer count
}

TEST_F(registry, ServicesStartInOrderWithNetworkOrderAddressAndStopInOrder) {
    recording_service_controls services;
    global_info::get_instance()->set_local_ip(0xC0A80102);  // 192.168.1.2, host order
    global_info::get_instance()->set_client_type(204);
    EXPECT_EQ(manager->init(), 0);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"p2m.register", "p2m.start", "p2p.register", "p2p.start",
                                                          "bt.register", "bt.start"}));
    EXPECT_EQ(services.p2m_info.local_ip, htonl(0xC0A80102));
    EXPECT_EQ(services.p2p_info.local_ip, htonl(0xC0A80102));
    EXPECT_EQ(services.p2p_info.client_type, 204);
    EXPECT_EQ(services.p2p_info.peer_id.size(), 20u);
    EXPECT_EQ(services.p2p_info.kernel_version, "2.0.0.37Beta");
    EXPECT_EQ(services.bt_handler, static_cast<bt::callback_handler*>(manager.get()));
    EXPECT_EQ(services.p2p_handler, static_cast<p2p::callback_handler*>(manager.get()));

    // A queued connection is closed by the stop; announce results stay queued.
    auto counters = std::make_shared<fake_connection::counters>();
    services.p2p_handler->connect_callback(connect_result(ih_of(1), 1, counters));
    announce_return_info info;
    info.ih = ih_of(1);
    services.bt_handler->announce_callback(info);
    services.calls.clear();
    EXPECT_EQ(manager->release(), 0);
    EXPECT_EQ(services.calls, (std::vector<std::string>{"p2m.stop", "p2p.stop", "bt.stop"}));
    EXPECT_EQ(counters->destroyed.load(), 1);
    EXPECT_EQ(downloader_manager_peer::queued_results(*manager), 1u);
}

TEST_F(registry, TaskStatisticsOnlyForAdmittedTasks) {
    task(ih_of(1), state_downloading, 4);
    long downloaded = -7;
    long uploaded = -8;
    long left = -9;
    manager->get_task_stats(ih_of(1), downloaded, uploaded, left);  // waiting, not admitted
    EXPECT_EQ(downloaded, -7);
    EXPECT_EQ(uploaded, -8);
    EXPECT_EQ(left, -9);
    manager->do_run();
    manager->get_task_stats(ih_of(1), downloaded, uploaded, left);
    EXPECT_EQ(downloaded, 0);
    EXPECT_EQ(uploaded, 0);
    EXPECT_EQ(left, 6 * 64);
    manager->get_task_stats(ih_of(2), downloaded, uploaded, left);
    EXPECT_EQ(left, 6 * 64);
}

TEST_F(registry, TasksReachTheManagerThroughTheHooksAndItsRateLimit) {
    downloader_task& t = task(ih_of(1), state_idle);
    EXPECT_EQ(&t.get_global_rate_limit_controller(), static_cast<downloader_global_rate_limit*>(manager.get()));
    EXPECT_EQ(downloader::manager().global_rate_limit(), static_cast<downloader_global_rate_limit*>(manager.get()));
    manager->do_run();
    EXPECT_EQ(manager->get_obj(ih_of(1)), t.pool());
}

}  // namespace
}  // namespace libvelmora::downloader::testing
