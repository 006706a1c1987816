// One pass of a real peers pool over a downloading task with 100 active peers (the
// scheduler tests' scripted peers), with the task's strategies due on every pass (the
// 1 s tick forced by moving the engine clock) and without, against the thread pool's
// 20 ms cycle. The pool's pacing is its design and is printed, not measured: the
// strategies at most once a second, BitTorrent announces 5 s apart (300 s once a DHT
// candidate came), scrapes 600 s apart, the transfer line at most every 8 s.
#include <benchmark/benchmark.h>

#include "fake_peer.hpp"
#include "libvelmora/downloader/download_info.hpp"
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dl = libvelmora::downloader;
using libvelmora::utility::peer_link_node;

struct hundred_peers {
    hundred_peers() {
        libvelmora::utility::run_time();
        clock.advance(std::chrono::seconds(10));
        libvelmora::global_info::get_instance()->update_net_type(1);
        libvelmora::global_info::get_instance()->set_max_link(200);
        previous_pool = dl::set_peers_pool_maker(dl::make_downloader_peers_pool);
        previous_peer = dl::set_pool_peer_maker(
            [this](libvelmora::peer::peer_mode_type, boost::shared_ptr<libvelmora::net_io::net_io_connection_handler> const&,
                   dl::downloader_interface_for_peer*, peer_link_node const& node) -> libvelmora::peer::peer_interface* {
                peers.push_back(std::make_unique<dl::testing::fake_peer>(1000));
                peers.back()->link = node;
                peers.back()->have_all();
                return peers.back().get();
            });
        task = std::make_unique<dl::downloader_task>(std::string(20, '\x5a'), 5);
        task->init_task_param(1000ull * 65536, 65536, 10);
        task->update_task_item({dl::download_info(0, 1281, 0, 1000ull * 65536, nullptr)});
        task->manage(dl::manage_start);
        pool = static_cast<dl::downloader_peers_pool*>(task->pool());
        for (int i = 0; i < 100; ++i) {
            peer_link_node n;
            n.public_ip_ = 0x01020000u + static_cast<std::uint32_t>(i) + 1;
            n.tcpport = 6881;
            n.peer_type = peer_link_node::type_bt_peer;
            n.peer_id.data()[0] = static_cast<char>(i + 1);
            pool->add_act_peer(n, nullptr, 2);
        }
    }
    ~hundred_peers() {
        task.reset();
        dl::set_pool_peer_maker(std::move(previous_peer));
        dl::set_peers_pool_maker(std::move(previous_pool));
    }
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::unique_ptr<dl::testing::fake_peer>> peers;
    std::unique_ptr<dl::downloader_task> task;
    dl::downloader_peers_pool* pool = nullptr;
    dl::peers_pool_maker previous_pool;
    dl::pool_peer_maker previous_peer;
};

void report_cycle(benchmark::State& state) {
    state.counters["cycle_ms"] = 20;
    state.counters["strategy_interval_s"] = dl::downloader_peers_pool::task_run_interval;
    state.counters["bt_announce_s"] = dl::downloader_peers_pool::bt_reannounce_interval;
    state.counters["bt_announce_after_dht_s"] = dl::downloader_peers_pool::bt_reannounce_after_dht_interval;
    state.counters["scrape_s"] = dl::downloader_peers_pool::scrape_interval;
}

// A pass with the task's strategies due every time.
void PassWithStrategies(benchmark::State& state) {
    hundred_peers h;
    if (h.pool->get_act_peer_count(false) != 100) state.SkipWithError("peers not added");
    for (auto _ : state) {
        state.PauseTiming();
        h.clock.advance(std::chrono::milliseconds(1001));
        state.ResumeTiming();
        h.pool->do_run();
    }
    report_cycle(state);
}
BENCHMARK(PassWithStrategies)->Unit(benchmark::kMicrosecond);

// A pass between two strategy ticks (peers run only).
void PassPeersOnly(benchmark::State& state) {
    hundred_peers h;
    h.clock.advance(std::chrono::milliseconds(1001));
    h.pool->do_run();
    for (auto _ : state) h.pool->do_run();
    report_cycle(state);
}
BENCHMARK(PassPeersOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
