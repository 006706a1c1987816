// One tick of the peer choice (build_peers) over 100 scripted peers against the
// scheduler's 20 ms cycle: with no pass due (counters only), and with the ordinary
// pass and the media-server pass both due. Each reports "percent_of_20ms_cycle" (its
// time per tick as a percentage of the 20 ms cycle; goal: below 1). The pacing is the
// design and is printed as counters: an ordinary pass per 10 s, a media-server pass per
// 11 s, the download-peer ladder per 5 s, at most 6 links per refill after start-up, and
// from these the seconds a task needs from 20 to 80 active peers at one tick a second
// when connections settle before the next tick.
#include "../tests/Dransel/downloader/doubles/fake_peer.hpp"
#include "../tests/Dransel/downloader/doubles/fake_pool_view.hpp"
#include "../tests/Dransel/downloader/doubles/fake_task_view.hpp"
#include "../tests/Dransel/downloader/doubles/recording_services.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace libvelmora::downloader;
using namespace libvelmora::downloader::testing;

constexpr double cycle_ns = 20e6;

void tick_100_peers(benchmark::State& state, bool passes_due) {
    libvelmora::utility::run_time();
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    clock.advance(std::chrono::seconds(10));
    recording_manager manager;
    fake_task_view task(1000, 16384);
    task.choose(0, 1000);
    task.progress = 500;
    task.download_rate = 1000000;
    task.spare_upload_peer_count = 3;
    fake_pool_view pool;
    pool.candidates = 300;
    pool.ms_candidates = 8;
    strategy_context ctx;
    ctx.push_peer_interface(&pool);
    ctx.push_task_interface(&task);
    std::vector<std::unique_ptr<fake_peer>> peers;
    for (int i = 0; i < 100; ++i) {
        peers.push_back(std::make_unique<fake_peer>(1000));
        fake_peer& p = *peers.back();
        p.have_all();
        p.set_media_server(i % 25 == 0);
        p.properties[0] = (i * 37) % 100;
        p.kernel.bitfield_received = true;
        p.kernel.handshake_received = true;
        p.kernel.downloading = i % 3 == 0;
        p.kernel.am_unchoking = i % 7 == 0;
        p.properties[libvelmora::peer::property_download_rate] = (i % 2) ? 50000 : 1000;
        p.delivered(i % 2 ? 500 : 9000);
        pool.add(&p);
    }
    task.download_peer_count = 34;
    strategy_zel zel;
    double total_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (passes_due) clock.advance(std::chrono::seconds(11));
        for (auto& p : peers) {  // the recorders grow with every pass
            p->ctl_cmds.clear();
            p->closes.clear();
            p->rate_limits.clear();
        }
        pool.post_connects = 0;
        pool.post_connect_calls.clear();
        state.ResumeTiming();
        auto const started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(zel.build_peers(&ctx));
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    }
    double const per_tick = state.iterations() ? total_ns / static_cast<double>(state.iterations()) : 0;
    state.counters["percent_of_20ms_cycle"] = per_tick / cycle_ns * 100;
    state.counters["ordinary_pass_s"] = 10;
    state.counters["media_server_pass_s"] = 11;
    state.counters["ladder_s"] = 5;
    state.counters["links_per_refill"] = static_cast<double>(zel.get_task_add_links());
    int const links = static_cast<int>(zel.get_task_add_links());
    state.counters["seconds_20_to_80_active"] = static_cast<double>((80 - 20 + links - 1) / links);
}

void build_peers_tick_no_pass_due(benchmark::State& state) { tick_100_peers(state, false); }
void build_peers_tick_both_passes_due(benchmark::State& state) { tick_100_peers(state, true); }
BENCHMARK(build_peers_tick_no_pass_due)->Unit(benchmark::kMicrosecond);
BENCHMARK(build_peers_tick_both_passes_due)->Unit(benchmark::kMicrosecond);

}  // namespace
