// The download manager's pass and queues: one pass over 100 peers pools of 100 peers
// each (the scheduler tests' recording pools over real download tasks), plain and with
// a dispatch (priority keys, the stable sort, the sweep), against the thread pool's
// 20 ms cycle; and 10,000 announce results queued by a service callback, spliced out and
// handed to their pools. The manager's pacing is its design and is printed, not
// measured: about 31 passes a second (a 10 ms and a 20 ms pause per worker cycle), a
// dispatch every 20 s and the peer counters every 10 s.
//
// For instruction counts: valgrind --tool=callgrind bench_downloader_manager
//   --benchmark_filter=Pass --benchmark_min_time=0.01
#include <benchmark/benchmark.h>

#include "fake_peer.hpp"
#include "fake_peers_pool.hpp"
#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/downloader_manager/downloader_manager.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/global_info/global_info.hpp"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dl = libvelmora::downloader;
using dl::testing::fake_peer;
using dl::testing::fake_peers_pool;

std::string ih_of(int n) {
    std::string ih(20, '\x33');
    ih[0] = static_cast<char>(n);
    ih[1] = static_cast<char>(n >> 8);
    return ih;
}

// 100 admitted pools, alternately completed and downloading tasks with tracker counts,
// each holding 100 peers.
struct hundred_pools {
    hundred_pools() {
        libvelmora::global_info::get_instance()->update_net_type(1);
        for (int i = 0; i < 100; ++i) {
            auto t = std::make_unique<dl::downloader_task>(ih_of(i), 10);
            auto map = std::make_shared<libvelmora::utility::bitfield>(10);
            int const held = i % 2 ? 10 : 3;
            for (int b = 0; b < held; ++b) map->set_bit(b);
            t->init_task_param(640, 64, 100);
            t->update_task_item({dl::download_info(0, 1281, 0, 640, map)});
            t->manage(dl::manage_start);
            fake_peers_pool& p = dl::testing::fake_pool_installer::of(*t);
            p.swarm_known = true;
            p.swarm_peers = 20 + i;
            p.swarm_seeds = 5;
            for (int k = 0; k < 100; ++k) {
                peers.push_back(std::make_unique<fake_peer>());
                p.peers.push_back(peers.back().get());
            }
            tasks.push_back(std::move(t));
        }
        manager.do_run();  // admits and dispatches
    }
    ~hundred_pools() { tasks.clear(); }

    dl::testing::fake_pool_installer installer;
    dl::downloader_manager manager;
    std::vector<std::unique_ptr<fake_peer>> peers;
    std::list<std::unique_ptr<dl::downloader_task>> tasks;
};

void BM_PassHundredPools(benchmark::State& state) {
    hundred_pools f;
    for (auto _ : state) f.manager.do_run();
    state.counters["cycle_ms"] = 20;
    state.counters["passes_per_s"] = 1000.0 / 32;  // 10 ms + 20 ms pauses and the pass
}
BENCHMARK(BM_PassHundredPools)->Unit(benchmark::kMicrosecond);

void BM_PassHundredPoolsWithDispatch(benchmark::State& state) {
    hundred_pools f;
    for (auto _ : state) {
        f.manager.set_dispatch_task();
        f.manager.do_run();
    }
    state.counters["dispatch_interval_s"] = 20;
    state.counters["peer_refresh_s"] = 10;
}
BENCHMARK(BM_PassHundredPoolsWithDispatch)->Unit(benchmark::kMicrosecond);

// 10,000 announce results through the callback, then the pass's splice and hand-over.
void BM_SpliceTenThousandResults(benchmark::State& state) {
    hundred_pools f;
    libvelmora::announce_return_info info;
    info.peer_num = 1;
    info.origin_ = libvelmora::utility::peer_link_node::source_dht;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            info.ih = ih_of(i % 100);
            f.manager.announce_callback(info);
        }
        f.manager.process_announce_resps();
        state.PauseTiming();
        for (auto const& t : f.tasks) dl::testing::fake_pool_installer::of(*t).tracker_returns.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SpliceTenThousandResults)->Unit(benchmark::kMillisecond);

}  // namespace
