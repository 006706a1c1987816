// The candidate peers and the peer choice against the scheduler's 20 ms cycle:
// - add_tmp_peer of 2,500 distinct candidates (five lines of 500) into an empty set;
// - post_connect of 2,500 eligible candidates to an accepting connector;
// - one ordinary pass of the peer choice over 100 scripted peers (close, sort, idle
//   close, upload slots, keep the downloading peers).
// Each reports "percent_of_20ms_cycle" (its measured time per operation as a percentage
// of the 20 ms cycle; goal: below 1) and, for the candidate sets, "per_candidate_percent".
// The pacing itself (an attempt per candidate every 150 s or 40 s, a pass per 10 s) is
// the design; the benchmark prints it as counters and does not change it.
#include "../tests/Dransel/downloader/doubles/fake_peer.hpp"
#include "../tests/Dransel/downloader/doubles/fake_pool_view.hpp"
#include "../tests/Dransel/downloader/doubles/fake_task_view.hpp"
#include "../tests/Dransel/downloader/doubles/recording_services.hpp"
#include "libvelmora/downloader_scheduler/downloader_peer_resources.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace libvelmora::downloader;
using namespace libvelmora::downloader::testing;
using libvelmora::utility::peer_info;
using libvelmora::utility::peer_link_node;

constexpr double cycle_ns = 20e6;

std::vector<std::pair<peer_info, peer_link_node::peer_source>> candidates() {
    std::vector<std::pair<peer_info, peer_link_node::peer_source>> list;
    peer_link_node::peer_source const sources[] = {peer_link_node::source_zel_tracker, peer_link_node::source_dht,
                                                   peer_link_node::source_pex, peer_link_node::source_bt_tracker};
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 500; ++i) {
            peer_info p;
            p.public_ip_ = (std::uint32_t(20 + s) << 24) | std::uint32_t(i + 1);
            p.tcpport = 6881;
            p.transport = s == 0 ? 1 : 0;
            list.emplace_back(p, sources[s]);
        }
    for (int i = 0; i < 500; ++i) {
        peer_info p;
        p.public_ip_ = (30u << 24) | std::uint32_t(i + 1);
        p.tcpport = 8000;
        p.set_peer_super_node(true);
        list.emplace_back(p, peer_link_node::source_tuner);
    }
    return list;
}

// Wall time of the measured parts, kept by the benchmark bodies.
struct cycle_meter {
    std::chrono::steady_clock::time_point started;
    double total_ns = 0;
    void start() { started = std::chrono::steady_clock::now(); }
    void stop() { total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count(); }
    void report(benchmark::State& state, double candidates = 0) const {
        double const per_op = state.iterations() ? total_ns / static_cast<double>(state.iterations()) : 0;
        state.counters["percent_of_20ms_cycle"] = per_op / cycle_ns * 100;
        if (candidates > 0) state.counters["per_candidate_percent"] = per_op / candidates / cycle_ns * 100;
    }
};

void add_tmp_peer_2500(benchmark::State& state) {
    auto const list = candidates();
    cycle_meter meter;
    for (auto _ : state) {
        downloader_peer_resources set;
        meter.start();
        for (auto const& [info, source] : list) benchmark::DoNotOptimize(set.add_tmp_peer(info, source));
        meter.stop();
    }
    meter.report(state, static_cast<double>(list.size()));
    state.counters["candidates"] = static_cast<double>(list.size());
}
BENCHMARK(add_tmp_peer_2500)->Unit(benchmark::kMicrosecond);

void post_connect_2500(benchmark::State& state) {
    recording_connectors connectors;
    auto const list = candidates();
    cycle_meter meter;
    for (auto _ : state) {
        state.PauseTiming();
        connectors.orders.clear();
        connectors.orders.reserve(2500);
        auto set = std::make_unique<downloader_peer_resources>();
        for (auto const& [info, source] : list) set->add_tmp_peer(info, source);
        state.ResumeTiming();
        meter.start();
        benchmark::DoNotOptimize(set->post_connect(2000, 0));
        benchmark::DoNotOptimize(set->post_connect(500, 1));
        meter.stop();
        state.PauseTiming();
        set.reset();
        state.ResumeTiming();
    }
    meter.report(state, static_cast<double>(list.size()));
    state.counters["wait_ms_below_an_eighth_of_links"] = static_cast<double>(downloader_peer_resources::short_wait_ms);
    state.counters["wait_ms"] = static_cast<double>(downloader_peer_resources::long_wait_ms);
}
BENCHMARK(post_connect_2500)->Unit(benchmark::kMicrosecond);

class bench_zel : public strategy_zel {
public:
    bool if_join_new_peer(context*) override { return true; }
    int get_dynamic_max_download_peer_count(context*) override { return 18; }
};

void choice_pass_100_peers(benchmark::State& state) {
    recording_manager manager;
    fake_task_view task(1000, 16384);
    task.choose(0, 1000);
    task.download_rate = 1000000;
    task.spare_upload_peer_count = 3;
    fake_pool_view pool;
    pool.candidates = 50;
    strategy_context ctx;
    ctx.push_peer_interface(&pool);
    ctx.push_task_interface(&task);
    std::vector<std::unique_ptr<fake_peer>> peers;
    for (int i = 0; i < 100; ++i) {
        peers.push_back(std::make_unique<fake_peer>(1000));
        fake_peer& p = *peers.back();
        p.have_all();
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
    bench_zel zel;
    cycle_meter meter;
    for (auto _ : state) {
        meter.start();
        zel.refresh_supernode_count(&pool);
        zel.close_not_interest_peers(&ctx, &pool, &task);
        zel.sort_by_build_peers_priority(&ctx, &pool, &task);
        zel.close_no_action_peers_connect(&ctx, &pool, &task);
        zel.build_upload_peer(&ctx, &pool, &task);
        zel.build_good_download_peer(&ctx, &pool, &task);
        meter.stop();
        state.PauseTiming();
        for (auto& p : peers) {  // the recorders grow with every pass
            p->ctl_cmds.clear();
            p->closes.clear();
            p->rate_limits.clear();
        }
        state.ResumeTiming();
    }
    meter.report(state);
    state.counters["pass_interval_ms"] = 10000;
}
BENCHMARK(choice_pass_100_peers)->Unit(benchmark::kMicrosecond);

}  // namespace
