// The task priority over real download tasks (made through init_downloader with the
// scheduler's maker) and recording peers pools with settable swarm counts: the run
// priorities and flags of the default table across states, swarms and completions;
// setting 40; a table loaded from a blob's hexadecimal text (its thresholds, a wildcard
// app, a task no key matches) and its log lines; a blob that fails changing nothing.
#include "libvelmora/downloader_scheduler/downloader_task_pri.hpp"

#include "../downloader/doubles/fake_peers_pool.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "support/downloader_scheduler_peer.hpp"
#include "scheduler_test_support.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader/downloader_load_pri.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

constexpr int pri_setting_seed_pre_peer = 40;

// A piece map of n bits with the first `held` set.
std::shared_ptr<utility::bitfield const> pri_held_map(int n, int held) {
    auto b = std::make_shared<utility::bitfield>(n);
    for (int i = 0; i < held; ++i) b->set_bit(i);
    return b;
}

// How a test task is brought to its state: 10 pieces of 64 bytes, one chosen sub-file
// over all of them, `held` of them held.
struct pri_task_case {
    char const* name;
    int state;
    int peers, seeds;  // swarm counts; peers -1: no tracker or scrape answer yet
    int held;          // pieces held of 10
};

// What a key and a run priority look like after set_pri.
struct pri_result {
    std::int16_t app, energy, age;
    std::int32_t run_pri;
    bool pause_dld, pause_seed, hold_upload;
};

class downloader_pri : public scheduler_test {
protected:
    downloader_pri() { previous_maker_ = set_downloader_maker(make_downloader_task); }
    ~downloader_pri() override {
        tasks_.clear();
        set_downloader_maker(previous_maker_);
    }

    downloader_task& make_task(pri_task_case const& c) {
        static int serial = 0;
        std::string ih(20, '\x5a');
        ih[0] = static_cast<char>(++serial);
        ih[1] = static_cast<char>(serial >> 8);
        std::unique_ptr<downloader_interface_for_task> made(init_downloader(ih, 10));
        auto* const t = dynamic_cast<downloader_task*>(made.get());
        EXPECT_NE(t, nullptr);
        tasks_.push_back(std::move(made));
        switch (c.state) {
            case state_idle:
                break;
            case state_torrent:
                t->download_torrent(L"http://127.0.0.1/x.torrent");
                break;
            case state_inited:
                t->init_task_param(640, 64, 100);
                break;
            default:
                t->init_task_param(640, 64, 100);
                t->update_task_item({download_info(0, 1281, 0, 640, pri_held_map(10, c.held))});
                // Started: downloading, or completed when every chosen piece is held.
                if (c.state != state_ready) t->manage(manage_start);
        }
        EXPECT_EQ(t->get_state(), c.state) << c.name;
        fake_peers_pool& pool = fake_pool_installer::of(*t);
        pool.swarm_known = c.peers >= 0;
        pool.swarm_peers = c.peers >= 0 ? c.peers : 0;
        pool.swarm_seeds = c.peers >= 0 ? c.seeds : 0;
        return *t;
    }

    static void expect_key(fake_peers_pool& pool, pri_result const& want) {
        downloader_task_pri_key const& k = pool.get_task_pri();
        EXPECT_EQ(k.app, want.app);
        EXPECT_EQ(k.energy, want.energy);
        EXPECT_EQ(k.age, want.age);
        EXPECT_EQ(pool.get_run_priority(), want.run_pri);
        EXPECT_EQ(k.run_pri, want.run_pri);
        EXPECT_EQ(k.pause_dld, want.pause_dld);
        EXPECT_EQ(k.pause_seed, want.pause_seed);
        EXPECT_EQ(k.hold_upload, want.hold_upload);
    }

    recording_manager manager_;
    recording_connectors connectors_;
    recording_bt_service bt_;
    fake_pool_installer pools_;
    downloader_maker previous_maker_;
    std::vector<std::unique_ptr<downloader_interface_for_task>> tasks_;
};

// Twelve tasks; seed shares R = seeds * 100 / peers, leechers L = peers - seeds.
std::vector<pri_task_case> const pri_twelve{
    {"idle, no answer", state_idle, -1, 0, 0},
    {"fetching metadata, no answer", state_torrent, -1, 0, 0},
    {"inited, young swarm L 290 R 3", state_inited, 300, 10, 0},
    {"downloading, no answer", state_downloading, -1, 0, 3},
    {"downloading, young swarm L 400 R 20", state_downloading, 500, 100, 3},
    {"completed, no answer", state_completed, -1, 0, 10},
    {"completed, young swarm L 200 R 4", state_completed, 210, 10, 10},
    {"ready at 400, L 20 R 33", state_ready, 30, 10, 4},
    {"ready at 0, L 5 R 66", state_ready, 15, 10, 0},
    {"completed, L 450 R 50", state_completed, 900, 450, 10},
    {"completed, L 164 R 18", state_completed, 200, 36, 10},
    {"completed, more seeds than peers (L 0) R 333", state_completed, 3, 10, 10},
};

// The default table (setting 40 at 2), by hand:
// the key matched, then pri - R / 2 (not for app 1) - (1000 - per mille) (app 3 only).
std::vector<pri_result> const pri_default_answers{
    {1, 0, 0, 150000, false, false, false},           // key 5 (E 6, A 2)
    {1, 0, 0, 150000, false, false, false},           // key 5
    {1, 0, 1, 180000, false, true, true},             // key 2 (E 2, A 1)
    {1, 0, 0, 150000, false, false, false},           // key 5
    {1, 0, 1, 180000, false, true, true},             // key 2: exactly its pri
    {3, 6, 0, 160000, false, false, false},           // key 4: 160000 - 0 - 0
    {3, 0, 1, 170000 - 2, false, true, true},         // key 3: 170000 - 4 / 2
    {3, 4, 0, 110000 - 16 - 600, false, false, false},  // key 9 (L 20: E 4)
    {3, 5, 0, 100000 - 33 - 1000, false, false, false}, // key 10 (L 5: E 5)
    {3, 1, 0, 140000 - 25, false, false, false},      // key 6 (L 450: E 1; R 50: old)
    {3, 2, 0, 130000 - 9, false, false, false},       // key 7 (L 164: E 2, not young)
    {3, 6, 0, 160000 - 166, false, false, false},     // key 4 (L 0: E 6)
};

TEST_F(downloader_pri, DefaultTableGivesTheHandComputedPriorities) {
    downloader_task_pri pri;
    ASSERT_EQ(pri.keys_num(), 11);
    for (std::size_t i = 0; i < pri_twelve.size(); ++i) {
        SCOPED_TRACE(pri_twelve[i].name);
        downloader_task& t = make_task(pri_twelve[i]);
        fake_peers_pool& pool = fake_pool_installer::of(t);
        EXPECT_EQ(pri.set_pri(&pool), 0);
        EXPECT_EQ(pool.pri_sets, 1);
        expect_key(pool, pri_default_answers[i]);
    }
}

TEST_F(downloader_pri, ClassesAtTheThresholds) {
    downloader_task_pri pri;
    struct pri_swarm_case {
        int peers, seeds;
        std::int16_t energy, age;
        std::int32_t ratio;
    };
    std::vector<pri_swarm_case> const cases{
        {0, 0, 6, 2, 0},       {4, 0, 6, 2, 0},       {5, 0, 5, 2, 0},     {14, 0, 5, 2, 0},
        {15, 0, 4, 2, 0},      {48, 0, 3, 2, 0},      {163, 0, 3, 2, 0},   {164, 0, 2, 2, 0},
        {165, 0, 2, 1, 0},     {449, 0, 2, 1, 0},     {450, 0, 1, 1, 0},   {330, 165, 2, 2, 50},
        {331, 166, 2, 2, 50},  {332, 163, 2, 1, 49},  {1000, 490, 1, 1, 49}, {5, 9, 6, 2, 180},
    };
    downloader_task& t = make_task({"downloading", state_downloading, 0, 0, 3});
    fake_peers_pool& pool = fake_pool_installer::of(t);
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "P " << c.peers << " S " << c.seeds);
        pool.swarm_known = true;
        pool.swarm_peers = c.peers;
        pool.swarm_seeds = c.seeds;
        EXPECT_EQ(pri.set_task_energy(&pool), c.energy);
        EXPECT_EQ(pri.age(), c.age);
        EXPECT_EQ(pri.seed_ratio(), c.ratio);
    }
    // A swarm the pool has not heard of counts as empty, whatever its fields hold.
    pool.swarm_known = false;
    pool.swarm_peers = 1000;
    EXPECT_EQ(pri.set_task_energy(&pool), 6);
    EXPECT_EQ(pri.age(), 2);
    EXPECT_EQ(pri.seed_ratio(), 0);
}

TEST_F(downloader_pri, SettingFortyDividesTheSeedShareAndZeroCountsAsOne) {
    pri_task_case const c{"completed, young swarm L 200 R 4", state_completed, 210, 10, 10};
    downloader_task& t = make_task(c);
    fake_peers_pool& pool = fake_pool_installer::of(t);
    downloader_task_pri pri;

    set_setting(pri_setting_seed_pre_peer, 0, 2);
    pri.set_pri(&pool);
    EXPECT_EQ(pool.get_run_priority(), 170000 - 4);
    // Kept for the process: a new value counts only once its holder is reset.
    logger::config::lvalue(pri_setting_seed_pre_peer, 4);
    pri.set_pri(&pool);
    EXPECT_EQ(pool.get_run_priority(), 170000 - 4);
    downloader_scheduler_peer::reset_cached_settings();
    pri.set_pri(&pool);
    EXPECT_EQ(pool.get_run_priority(), 170000 - 1);
}

// Another table: thresholds 10, 30, 100, 300, 1000 and five keys (pri in 1024s).
std::vector<std::int32_t> const pri_loaded_thresholds{10, 30, 100, 300, 1000};
struct pri_loaded_key {
    std::int16_t app, energy, age;
    std::int32_t pri_units;
    bool pause_dld, pause_seed, hold_upload;
};
std::vector<pri_loaded_key> const pri_loaded_keys{
    {0, 6, 0, 100, true, false, false},   // any task with the fewest leechers
    {3, 0, 1, 90, false, false, true},    // ready or completed, young swarm
    {1, 0, 0, -5, false, true, false},    // downloading
    {3, 3, 0, 127, false, true, true},
    {3, 5, 2, -128, false, false, false},
};

std::string pri_loaded_blob() {
    std::vector<downloader_task_pri_key> keys;
    for (auto const& l : pri_loaded_keys) {
        downloader_task_pri_key k;
        k.app = l.app;
        k.energy = l.energy;
        k.age = l.age;
        k.pri = l.pri_units * 1024;
        k.pause_dld = l.pause_dld;
        k.pause_seed = l.pause_seed;
        k.hold_upload = l.hold_upload;
        keys.push_back(k);
    }
    std::vector<downloader_task_energy> energys;
    for (std::size_t k = 0; k < pri_loaded_thresholds.size(); ++k)
        energys.emplace_back(pri_loaded_thresholds[k], static_cast<std::int16_t>(6 - k));
    return downloader_load_pri::encode(keys.data(), static_cast<std::int32_t>(keys.size()), energys.data());
}

// The pri_twelve tasks under the loaded table, by hand. Classes with the new thresholds:
// L 0 and 5 give E 6; L 20 E 5; L 164 and 200 E 3; L 290 E 3; L 400 and 450 E 2;
// young (A 1) needs L above 300 and R below 50: only L 400 R 20.
// Key 0 has a wildcard app: its run priority is pri - R / 2 with no completion term,
// even for a ready task. No key matches a completed task with E 2, A 2 (L 450): its
// pool keeps the default table's key.
std::vector<pri_result> const pri_loaded_answers{
    {0, 6, 0, 102400, true, false, false},              // key 0
    {0, 6, 0, 102400, true, false, false},              // key 0
    {1, 0, 0, -5120, false, true, false},               // key 2: no seed-share term
    {0, 6, 0, 102400, true, false, false},              // key 0
    {1, 0, 0, -5120, false, true, false},               // key 2 (young, app 1)
    {0, 6, 0, 102400, true, false, false},              // key 0
    {3, 3, 0, 130048 - 2, false, true, true},           // key 3: 127 x 1024 - 4 / 2
    {3, 5, 2, -131072 - 16 - 600, false, false, false}, // key 4
    {0, 6, 0, 102400 - 33, true, false, false},         // key 0: no 1000 - 0 term
    {3, 1, 0, 140000 - 25, false, false, false},        // no match: default key 6 kept
    {3, 3, 0, 130048 - 9, false, true, true},           // key 3
    {0, 6, 0, 102400 - 166, true, false, false},        // key 0
};

TEST_F(downloader_pri, TableLoadedFromHexTextGivesItsAnswersAtTheNextSetPri) {
    downloader_task_pri pri;
    std::vector<fake_peers_pool*> pools;
    for (auto const& c : pri_twelve) {
        downloader_task& t = make_task(c);
        pools.push_back(&fake_pool_installer::of(t));
        pri.set_pri(pools.back());
    }

    // The setting's text: the blob's bytes as hexadecimal, turned back into bytes.
    std::string const hex = utility::hex2string(pri_loaded_blob());
    std::string const bytes = utility::wstring2hex(std::wstring(hex.begin(), hex.end()));
    ASSERT_EQ(bytes, pri_loaded_blob());
    logger::testing::line_recorder lines;
    ASSERT_EQ(pri.reload_energy_keys(bytes), 0);
    EXPECT_EQ(pri.keys_num(), 5);
    EXPECT_TRUE(lines.has_line(7, "[downloader]energy_load|low_low=10|low=30|low_mid=100|mid=300|low_hot=1000|"));
    EXPECT_TRUE(lines.has_line(7, "[downloader]key|num=0|app=0|energy=6|age=0|pause_dld=1|pause_seed=0|hold_upload=0|"));
    EXPECT_TRUE(lines.has_line(7, "[downloader]key|num=4|app=3|energy=5|age=2|pause_dld=0|pause_seed=0|hold_upload=0|"));
    EXPECT_EQ(lines.lines().size(), 6u);

    for (std::size_t i = 0; i < pri_twelve.size(); ++i) {
        SCOPED_TRACE(pri_twelve[i].name);
        int const sets = pools[i]->pri_sets;
        pri.set_pri(pools[i]);
        EXPECT_EQ(pools[i]->pri_sets, sets + (i == 9 ? 0 : 1));
        expect_key(*pools[i], pri_loaded_answers[i]);
    }
}

TEST_F(downloader_pri, BlobThatFailsKeepsTheTableAndLogsNothing) {
    downloader_task_pri pri;
    std::string const good = pri_loaded_blob();
    std::string bad_energy = good;
    bad_energy[25] = 4;
    std::string bad_keys = good;
    bad_keys.pop_back();  // lengths no longer agree
    std::string const odd_hex = utility::wstring2hex(L"0A1");  // not hexadecimal bytes: empty
    logger::testing::line_recorder lines;
    for (std::string const& blob : {bad_energy, bad_keys, odd_hex, good.substr(0, 44)}) {
        EXPECT_EQ(pri.reload_energy_keys(blob), -1);
        EXPECT_EQ(pri.keys_num(), 11);
        EXPECT_EQ(pri.keys()[0].pri, 200000);
        EXPECT_EQ(pri.energys()[4].threshold, 450);
    }
    EXPECT_TRUE(lines.lines().empty());

    downloader_task& t = make_task({"downloading, no answer", state_downloading, -1, 0, 3});
    fake_peers_pool& pool = fake_pool_installer::of(t);
    pri.set_pri(&pool);
    EXPECT_EQ(pool.get_run_priority(), 150000);
}

TEST_F(downloader_pri, PoolKeyCopiesEveryField) {
    downloader_task& t = make_task({"idle", state_idle, -1, 0, 0});
    fake_peers_pool& pool = fake_pool_installer::of(t);
    EXPECT_TRUE(pool.get_task_pri().upload_allowed);
    EXPECT_EQ(pool.get_run_priority(), 0);
    downloader_task_pri_key k;
    k.app = 3;
    k.pri = 7;
    k.run_pri = 99;
    k.upload_allowed = false;
    k.hold_upload = true;
    pool.set_task_pri(k);
    EXPECT_EQ(pool.get_run_priority(), 99);
    EXPECT_FALSE(pool.get_task_pri().upload_allowed);
    EXPECT_TRUE(pool.get_task_pri().hold_upload);
    EXPECT_EQ(pool.get_task_pri().pri, 7);
}

}  // namespace
}  // namespace libvelmora::downloader::testing
