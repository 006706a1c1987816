// The dispatch sweep over admitted pools whose keys the test sets by hand (the sweep
// reads the list in its order): the seeding limit, network type 2, tasks without
// tracker answers, the pause flags, the upload-budget flag, the run-priority sort, the
// upload-peer count, the upload limit per peer and the start-up task rate.
#include "libvelmora/downloader_manager/downloader_manager.hpp"

#include "manager_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace libvelmora::downloader::testing {
namespace {

// Builds pools in a chosen order, lets the manager sweep them and reads the outcome from each fake
// pool's dispatch status and its record of starts, pauses and scrapes. Because keys are written
// after add() and before dispatch_task(), the sweep works on exactly the values a test chose, and
// "below" means added later. Rates and the network type live in the global_info singleton, so they
// are set before the manager call that reads them. One test goes through do_run() instead, to
// cover what a whole pass stores.
class dispatch : public manager_test {
protected:
    // An admitted pool of a task in `state` with tracker counts (unless untracked) and
    // a key of app `app`. Pools are swept in the order they are made.
    fake_peers_pool& add(int state, int app, bool tracked = true, int held = 0) {
        // A fresh number per call gives each task its own info hash, so no two pools of a test
        // share a task identity.
        fake_peers_pool& p = pool(task(ih_of(next_++), state, held));
        p.swarm_known = tracked;
        p.swarm_peers = 20;
        p.swarm_seeds = 5;
        p.pri_key.app = static_cast<std::int16_t>(app);
        // What the task itself did to its pool while getting into its state is not the
        // dispatch's: the pool starts paused with a clean record.
        p.dispatch_status = dispatch_stopped;
        p.dispatch_starts.clear();
        p.scrapes.clear();
        p.pauses = 0;
        // Admitting after every single task, rather than once at the end, ties the sweep order to
        // the order of the add() calls.
        manager->process_new_tasks();
        return p;
    }
    bool running(fake_peers_pool const& p) { return p.dispatch_status == dispatch_running; }

    int next_ = 1;
};

TEST_F(dispatch, SeedingLimitKeepsTheFirstEightAndStartsTheNinthWhenOneLeaves) {
    std::vector<fake_peers_pool*> seeds;
    for (int i = 0; i < 10; ++i) seeds.push_back(&add(state_completed, 3));
    manager->dispatch_task();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(running(*seeds[i]), i < 8) << i;
    // Exactly one entry: each running seed was started once and not again within the sweep.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seeds[i]->dispatch_starts, std::vector<bool>{false});
    EXPECT_EQ(seeds[8]->pauses, 0);  // never running: nothing to pause

    // Removing the third seed leaves seven running, so one slot is free: the ninth takes it and
    // the tenth would be the ninth running seed, so it stays paused.
    drop(seeds[2]->task);
    manager->dispatch_task();
    EXPECT_TRUE(running(*seeds[8]));
    EXPECT_FALSE(running(*seeds[9]));
}

TEST_F(dispatch, PeerToPeerOffPausesRunningSeedsOnly) {
    fake_peers_pool& dld = add(state_downloading, 1);
    fake_peers_pool& seed = add(state_completed, 3);
    fake_peers_pool& idle_seed = add(state_completed, 3);
    manager->dispatch_task();
    ASSERT_TRUE(running(seed));
    global_info::get_instance()->update_net_type(2);
    // The manager keeps its own copy of the network type; this call makes it take over the value
    // just put into global_info.
    manager->check_net_state_change();
    // The first sweep started this seed too, which left one entry in dispatch_starts. Pausing it
    // by hand keeps that entry, so a size still at 1 proves the second sweep did not start it.
    idle_seed.dispatch_status = dispatch_stopped;
    manager->dispatch_task();
    EXPECT_FALSE(running(seed));
    EXPECT_EQ(seed.pauses, 1);
    EXPECT_FALSE(running(idle_seed));
    EXPECT_EQ(idle_seed.dispatch_starts.size(), 1u);  // not started again
    EXPECT_TRUE(running(dld));
}

TEST_F(dispatch, UntrackedTasksAreLeftAloneExceptPlayTasksAndNearlyDoneSeedsAreScraped) {
    fake_peers_pool& dld = add(state_downloading, 1, false);
    fake_peers_pool& play = add(state_downloading, 2, false);
    fake_peers_pool& done = add(state_completed, 3, false);
    fake_peers_pool& below = add(state_ready, 1, false, 8);  // 800 per mille
    // A sweep sets this flag to true for tasks it handles above any holder, so a value still false
    // after two sweeps shows the key was not written.
    dld.pri_key.upload_allowed = false;
    manager->dispatch_task();
    // The second sweep separates one-time from repeated actions: the play task is started once and
    // then left running, while the completed task is scraped in both sweeps.
    manager->dispatch_task();
    EXPECT_TRUE(dld.dispatch_starts.empty());
    EXPECT_FALSE(dld.pri_key.upload_allowed);  // untouched key
    EXPECT_EQ(play.dispatch_starts, std::vector<bool>{true});
    EXPECT_EQ(done.scrapes, (std::vector<bool>{false, false}));
    EXPECT_TRUE(done.dispatch_starts.empty());
    EXPECT_TRUE(below.scrapes.empty());
}

TEST_F(dispatch, PauseFlagsActOnTasksBelowOnly) {
    struct row {
        char const* name;
        bool pd, ps;
        bool dld_runs, seed_runs;
    };
    // The flags sit on the first pool and must not affect that pool itself, so `top` runs in every
    // row. Example: with "pd" the download below is paused and the seed below keeps running; "ps"
    // does the reverse.
    for (row const r : {row{"none", false, false, true, true}, row{"pd", true, false, false, true},
                        row{"ps", false, true, true, false}}) {
        SCOPED_TRACE(r.name);
        fake_peers_pool& top = add(state_downloading, 1);
        top.pri_key.pause_dld = r.pd;
        top.pri_key.pause_seed = r.ps;
        fake_peers_pool& dld = add(state_downloading, 1);
        fake_peers_pool& seed = add(state_completed, 3);
        // Both lower pools begin as running, so a paused result can only come from the sweep.
        dld.dispatch_status = dispatch_running;
        seed.dispatch_status = dispatch_running;
        manager->dispatch_task();
        EXPECT_TRUE(running(top));
        EXPECT_EQ(running(dld), r.dld_runs);
        EXPECT_EQ(running(seed), r.seed_runs);
        // Ending the row's tasks takes their pools out of the manager; otherwise the next row's
        // `top` would be swept after them and fall under their flags. The pool references of this
        // row are dead from here on.
        tasks.clear();
    }
}

TEST_F(dispatch, UploadBudgetFlagIsClearedBelowTheFirstHoldingTask) {
    fake_peers_pool& first = add(state_downloading, 1);
    fake_peers_pool& holder = add(state_completed, 3);
    fake_peers_pool& below = add(state_completed, 3);
    // Starts at the opposite of the expected value, so the later true proves that the sweep wrote
    // it. The holder keeps its own permission; only the pool after it loses it.
    first.pri_key.upload_allowed = false;
    holder.pri_key.hold_upload = true;
    manager->dispatch_task();
    EXPECT_TRUE(first.pri_key.upload_allowed);
    EXPECT_TRUE(holder.pri_key.upload_allowed);
    EXPECT_FALSE(below.pri_key.upload_allowed);
}

TEST_F(dispatch, RunPrioritySortIsStable) {
    std::vector<fake_peers_pool*> p;
    for (int rp : {5, 9, 5, 9, 1}) {
        p.push_back(&add(state_idle, 0));
        p.back()->pri_key.run_pri = rp;
    }
    std::vector<peers_pool_interface*> order(p.begin(), p.end());
    // Applies the comparator directly, without a sweep. Higher run_pri goes first and ties keep
    // their insertion order: 5, 9, 5, 9, 1 gives indices 1, 3, 0, 2, 4. The comparator must return
    // false for equal values, or the sort has no defined result.
    std::stable_sort(order.begin(), order.end(), &downloader_manager::run_priority);
    EXPECT_EQ(order, (std::vector<peers_pool_interface*>{p[1], p[3], p[0], p[2], p[4]}));
    EXPECT_TRUE(downloader_manager::is_task_pause(p[0]));
    p[0]->dispatch_status = dispatch_running;
    EXPECT_TRUE(downloader_manager::is_task_running(p[0]));
}

TEST_F(dispatch, UploadPeersAndPerPeerLimitFollowTheirTables) {
    global_info* const g = global_info::get_instance();
    struct peers_row {
        std::uint32_t rate;
        int peers;
    };
    // Each step begins at its own lower bound: 102399 still gives 10 peers and 102400 gives 15;
    // likewise 307199 gives 30 and 307200 gives 40.
    for (peers_row const r : {peers_row{0, 10}, peers_row{102399, 10}, peers_row{102400, 15}, peers_row{153600, 20},
                              peers_row{256000, 30}, peers_row{307199, 30}, peers_row{307200, 40}}) {
        g->upload_flux.reset_flux(r.rate);
        EXPECT_EQ(manager->get_max_upload_peer_count(), r.peers) << r.rate;
    }
    struct limit_row {
        std::uint32_t budget;
        std::uint32_t per_peer;
    };
    // A budget equal to a bound already belongs to the next step: 30720 gives 40960, not 30720.
    // From 51200 upwards the limit jumps to 10240000 and stays there up to the largest signed
    // 32-bit value.
    for (limit_row const r : {limit_row{20000, 30720}, limit_row{30720, 40960}, limit_row{40960, 51200},
                              limit_row{51199, 51200}, limit_row{51200, 10240000}, limit_row{2147483647, 10240000}}) {
        g->set_global_max_up_rate(r.budget, true);
        EXPECT_EQ(manager->set_zel_upload_rate_limit_per_peer(), r.per_peer) << r.budget;
    }
}

TEST_F(dispatch, PassStoresTheUploadPeerCountAndPerPeerLimit) {
    global_info* const g = global_info::get_instance();
    g->upload_flux.reset_flux(102400);
    g->set_global_max_up_rate(30720, true);
    // Changing the budget alone does not move the stored limit; it keeps its initial value until a
    // pass dispatches.
    EXPECT_EQ(manager->get_upload_rate_limit_per_peer(), downloader_manager::initial_upload_rate_limit_per_peer);
    // Marks a dispatch as due, so that the following do_run() carries one out. By the tables, a
    // rate of 102400 then stores 15 peers and a budget of 30720 stores 40960.
    manager->set_dispatch_task();
    manager->do_run();
    EXPECT_EQ(g->get_max_upload_peer_count(), 15u);
    EXPECT_EQ(manager->get_upload_rate_limit_per_peer(), 40960u);
    EXPECT_EQ(downloader::manager().get_upload_rate_limit_per_peer(), 40960u);
}

TEST_F(dispatch, StartUpTaskRateGivesEveryTaskItsBudget) {
    downloader_task& a = add(state_downloading, 1).task;
    downloader_task& b = add(state_completed, 3).task;
    // Called without any dispatch, so both pools are still paused; the downloading and the
    // completed task get the same 20480.
    manager->limit_task_rate();
    EXPECT_EQ(a.get_task_max_download_token(), 20480u);
    EXPECT_EQ(b.get_task_max_download_token(), 20480u);
}

}  // namespace
}  // namespace libvelmora::downloader::testing
