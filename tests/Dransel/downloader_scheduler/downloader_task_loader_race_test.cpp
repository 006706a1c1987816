// The task loader's thread makes, chooses and starts download tasks while the worker
// thread runs their pool passes: calls made off the pass thread wait in the task's
// queue and are applied at its next pass, a call made before a task's first pass holds
// that pass off, and the BitTorrent service's statistics reads only try the teardown
// lock. Run under ThreadSanitizer as well (build-s01-tsan): no report, no deadlock.
#include "libvelmora/downloader_scheduler/downloader_task.hpp"

#include "../downloader/doubles/fake_peers_pool.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/downloader_scheduler/manager_hooks.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

// The manager's registry as the worker walks it: one mutex over the list of pools,
// held for a whole walk, as the download manager holds its own.
class locked_registry : public manager_hooks {
public:
    locked_registry() { previous_ = set_manager_hooks(this); }
    ~locked_registry() override { set_manager_hooks(previous_); }

    void register_task(peers_pool_interface* pool) override {
        std::lock_guard<std::mutex> lock(mutex);
        pools.push_back(pool);
    }
    void unregister_task(peers_pool_interface* pool) override {
        std::lock_guard<std::mutex> lock(mutex);
        pools.erase(std::remove(pools.begin(), pools.end(), pool), pools.end());
    }
    void set_dispatch_task() override { ++dispatches; }
    std::uint32_t get_upload_rate_limit_per_peer() override { return initial_upload_rate_limit_per_peer; }
    downloader_global_rate_limit* global_rate_limit() override { return nullptr; }

    std::mutex mutex;
    std::vector<peers_pool_interface*> pools;
    std::atomic<int> dispatches{0};

private:
    manager_hooks* previous_ = nullptr;
};

std::string key_of(int i) {
    std::string ih(20, '\x5a');
    ih[0] = static_cast<char>(i);
    ih[1] = static_cast<char>(i >> 8);
    return ih;
}

TEST(downloader_task_loader_race, LoaderMakesChoosesAndStartsFiftyTasksDuringPasses) {
    support::TempHome home;
    global_info::get_instance()->update_net_type(2);
    locked_registry registry;
    recording_connectors connectors;
    recording_bt_service bt;
    fake_pool_installer pools;
    auto previous_maker = set_downloader_maker(make_downloader_task);

    std::atomic<bool> stop{false};
    std::atomic<long> passes{0};
    std::thread worker([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(registry.mutex);
            for (peers_pool_interface* p : registry.pools) {
                static_cast<fake_peers_pool*>(p)->pass();
                static_cast<fake_peers_pool*>(p)->task.get_download_progress();
            }
            ++passes;
        }
    });
    std::vector<std::unique_ptr<downloader_interface_for_task>> tasks;
    std::mutex tasks_mutex;
    std::thread stats([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(tasks_mutex);
            for (auto& t : tasks) {
                std::uint64_t down = 0, up = 0, left = 0;
                static_cast<downloader_task*>(t.get())->get_task_stats(down, up, left);
            }
        }
    });

    constexpr int count = 50;
    constexpr std::uint64_t size = 40 * 65536 + 123;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<downloader_interface_for_task> t(init_downloader(key_of(i), 10));
        EXPECT_NE(t, nullptr);
        if (!t) break; // the worker and stats threads are stopped and joined below
        t->init_task_param(size, 65536, 200);
        auto half = std::make_shared<utility::bitfield>(21);
        t->update_task_item({download_info(0, 1281, 0, 20 * 65536 + 7, half),
                             download_info(1, i % 2 ? 1281 : 0, 20 * 65536 + 7, size - (20 * 65536 + 7), nullptr)});
        t->manage(manage_start);
        if (i % 5 == 0) t->set_download_begin_idx(3);
        std::lock_guard<std::mutex> lock(tasks_mutex);
        tasks.push_back(std::move(t));
    }

    // Every task gets to downloading once its queued calls are applied by a pass.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto all_started = [&] {
        std::lock_guard<std::mutex> lock(registry.mutex);  // no pass runs meanwhile
        for (auto& t : tasks) {
            auto* d = static_cast<downloader_task*>(t.get());
            if (d->get_state() != state_downloading || downloader_scheduler_peer::queued_task_calls(*d) != 0) return false;
        }
        return true;
    };
    while (!all_started() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    long const seen = passes.load();
    while (passes.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop.store(true);
    worker.join();
    stats.join();

    for (auto& t : tasks) {
        auto* d = static_cast<downloader_task*>(t.get());
        EXPECT_EQ(d->get_state(), state_downloading);
        EXPECT_EQ(downloader_scheduler_peer::queued_task_calls(*d), 0u);
        EXPECT_EQ(fake_pool_installer::of(*d).dispatch_status, dispatch_running);
        EXPECT_GT(d->get_piece_choosen(), 0);
    }
    tasks.clear();
    EXPECT_TRUE(registry.pools.empty());
    set_downloader_maker(previous_maker);
}

}  // namespace
}  // namespace libvelmora::downloader::testing
