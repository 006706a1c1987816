// The task priority: the default key table and energy thresholds, the three classes of
// a task, the run priority set_pri gives each peers pool, and the load of a blob table.
#include "libvelmora/downloader_scheduler/downloader_task_pri.hpp"

#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/peers_pool_interface.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/logger/log.hpp"

#include "kept_setting.hpp"

#include <boost/format.hpp>

namespace libvelmora::downloader {
namespace {

constexpr int kernel_module = 7;
// The fourth threshold ("mid") separates young swarms from old ones.
constexpr int young_threshold_index = 3;
constexpr std::int32_t young_seed_ratio = 50;

// Setting 40 `task_level_seed_pre_peer`: the divisor of the seed share.
settings::kept_setting s_seed_pre_peer{logger::config::task_level_seed_pre_peer, 2};

struct default_key {
    std::int16_t app, energy, age;
    std::int32_t pri;
    bool pause_dld, pause_seed, hold_upload;
};

// 0 in app, energy or age matches any task.
constexpr default_key default_keys[downloader_task_pri::default_keys_num] = {
    {2, 0, 1, 200000, true, true, true},    // played, young swarm
    {2, 0, 0, 190000, true, true, false},   // played
    {1, 0, 1, 180000, false, true, true},   // downloading, young swarm
    {3, 0, 1, 170000, false, true, true},   // seeding, young swarm
    {3, 6, 0, 160000, false, false, false}, // seeding, fewest leechers
    {1, 0, 0, 150000, false, false, false}, // downloading
    {3, 1, 0, 140000, false, false, false}, // seeding, most leechers
    {3, 2, 0, 130000, false, false, false},
    {3, 3, 0, 120000, false, false, false},
    {3, 4, 0, 110000, false, false, false},
    {3, 5, 0, 100000, false, false, false},
};

struct default_energy {
    char const* name;
    std::int32_t threshold;
    std::int16_t level;
};

constexpr default_energy default_energys[downloader_task_pri::energy_count] = {
    {"low_low", 5, 6}, {"low", 15, 5}, {"low_mid", 48, 4}, {"mid", 164, 3}, {"low_hot", 450, 2},
};

bool matches(std::int16_t want, std::int16_t have) { return want == 0 || want == have; }

}  // namespace

// Forgets the kept value of setting 40; the next set_pri reads it again.
void settings::reset_task_pri_setting() { s_seed_pre_peer.reset(); }

downloader_task_pri::downloader_task_pri() {
    init_keys();
    init_task_energy();
}

downloader_task_pri::~downloader_task_pri() = default;

void downloader_task_pri::init_task_energy() {
    energys_.reset(new downloader_task_energy[energy_count]);
    for (int k = 0; k < energy_count; ++k) {
        energys_[k].threshold = default_energys[k].threshold;
        energys_[k].level = default_energys[k].level;
    }
}

void downloader_task_pri::init_keys() {
    keys_.reset(new downloader_task_pri_key[default_keys_num]);
    for (int i = 0; i < default_keys_num; ++i) {
        default_key const& d = default_keys[i];
        downloader_task_pri_key& k = keys_[i];
        k.app = d.app;
        k.energy = d.energy;
        k.age = d.age;
        k.pri = d.pri;
        k.pause_dld = d.pause_dld;
        k.pause_seed = d.pause_seed;
        k.hold_upload = d.hold_upload;
    }
    keys_num_ = default_keys_num;
}

std::int16_t downloader_task_pri::set_task_app(peers_pool_interface* pool) {
    downloader_task* const task = pool ? pool->get_downloader_task() : nullptr;
    if (task == nullptr) return 0;
    switch (task->get_state()) {
        case state_idle:
        case state_torrent:
        case state_inited:
        case state_downloading:
            return task->get_play_status() ? 2 : 1;
        case state_ready:
        case state_completed:
            return 3;
        default:
            return 0;
    }
}

std::int16_t downloader_task_pri::set_task_energy(peers_pool_interface* pool) {
    int peers = 0;
    int seeds = 0;
    // A pool without a tracker or scrape answer counts as an empty swarm.
    if (pool == nullptr || pool->get_global_peer_seed_num(peers, seeds) < 0) peers = seeds = 0;
    std::int32_t const leechers = peers >= seeds ? peers - seeds : 0;
    set_task_age(leechers, peers, seeds);
    for (int k = 0; k < energy_count; ++k)
        if (leechers < energys_[k].threshold) return energys_[k].level;
    return 1;
}

std::int16_t downloader_task_pri::set_task_age(std::int32_t leechers, std::int32_t peers, std::int32_t seeds) {
    // 64-bit product: swarm counts come from trackers.
    seed_ratio_ = peers > 0 ? static_cast<std::int32_t>(std::int64_t{seeds} * 100 / peers) : 0;
    age_ = (leechers > energys_[young_threshold_index].threshold && seed_ratio_ < young_seed_ratio) ? 1 : 2;
    return age_;
}

int downloader_task_pri::set_pri(peers_pool_interface* pool) {
    if (pool == nullptr) return 0;
    std::int16_t const energy = set_task_energy(pool);
    std::int16_t const age = age_;
    std::int32_t const ratio = seed_ratio_;
    std::int16_t const app = set_task_app(pool);

    downloader_task_pri_key const* match = nullptr;
    for (std::int32_t i = 0; i < keys_num_ && match == nullptr; ++i) {
        downloader_task_pri_key const& k = keys_[i];
        if (matches(k.app, app) && matches(k.energy, energy) && matches(k.age, age)) match = &k;
    }
    if (match == nullptr) return 0;
    pool->set_task_pri(*match);

    int divisor = s_seed_pre_peer.get();
    if (divisor == 0) divisor = 1;
    // The matched key's app decides the terms (with a wildcard key it can differ from
    // the task's own class).
    std::int64_t run_pri = match->pri;
    if (match->app != 1) run_pri -= ratio / divisor;
    if (match->app == 3) {
        downloader_task* const task = pool->get_downloader_task();
        run_pri -= 1000 - (task ? task->get_percent_of_whole_file() : 0);
    }
    pool->get_task_pri().run_pri = static_cast<std::int32_t>(run_pri);
    return 0;
}

int downloader_task_pri::reload_energy_keys(std::string const& blob) {
    pri_key_array keys;
    std::int32_t count = 0;
    pri_energy_array energys;
    downloader_load_pri loader;
    if (loader.decode(blob, keys, count, energys) < 0) return -1;
    keys_ = std::move(keys);
    keys_num_ = count;
    energys_ = std::move(energys);

    if (logger::if_dump(kernel_module)) {
        logger::dump(kernel_module,
                     boost::format("[downloader]energy_load|low_low=%1%|low=%2%|low_mid=%3%|mid=%4%|low_hot=%5%|") %
                         energys_[0].threshold % energys_[1].threshold % energys_[2].threshold %
                         energys_[3].threshold % energys_[4].threshold);
        for (std::int32_t i = 0; i < keys_num_; ++i) {
            downloader_task_pri_key const& k = keys_[i];
            logger::dump(kernel_module, boost::format("[downloader]key|num=%1%|app=%2%|energy=%3%|age=%4%|"
                                                      "pause_dld=%5%|pause_seed=%6%|hold_upload=%7%|") %
                                            i % k.app % k.energy % k.age % k.pause_dld % k.pause_seed %
                                            k.hold_upload);
        }
    }
    return 0;
}

}  // namespace libvelmora::downloader
