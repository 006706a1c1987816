// The costs of the download manager's per-block and per-pass work:
// - get_download_token over the peer's, the task's and the engine's buckets (what every
//   block pays), beside one token_bucket::get_token (the same loop as
//   bench_utility_flux; target: the three buckets under 3x the one) and beside three
//   bare get_token calls, the floor (every bucket refills from the engine clock first);
// - set_pri over 100 peers pools, against the manager's 20 ms pass;
// - decode of a 100-key priority blob.
#include <benchmark/benchmark.h>

#include "fake_peers_pool.hpp"
#include "libvelmora/downloader/downloader_global_rate_limit.hpp"
#include "libvelmora/downloader/downloader_load_pri.hpp"
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/downloader_scheduler/downloader_task_pri.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/utility/flux.hpp"

#include <memory>
#include <string>
#include <vector>

namespace {

namespace dl = libvelmora::downloader;
using libvelmora::utility::token_bucket;

constexpr std::uint32_t block = 16384;

void fill(token_bucket& b) {
    b.set_token_generate_rate(4'000'000'000u);
    b.give_back_token(4'000'000'000u);
}

void BM_TokenBucketGetToken(benchmark::State& state) {
    token_bucket bucket;
    fill(bucket);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bucket.get_token(block));
        bucket.give_back_token(block);
    }
}
BENCHMARK(BM_TokenBucketGetToken);

// The floor of a three-bucket take: three get_token calls (each refills from the engine
// clock first) and their give-backs, without the rate limit around them.
void BM_ThreeTokenBucketsGetToken(benchmark::State& state) {
    token_bucket a, b, c;
    fill(a);
    fill(b);
    fill(c);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.get_token(block) + b.get_token(block) + c.get_token(block));
        a.give_back_token(block);
        b.give_back_token(block);
        c.give_back_token(block);
    }
}
BENCHMARK(BM_ThreeTokenBucketsGetToken);

// A granted take over three buckets and its give-back, as BM_TokenBucketGetToken does
// with one.
void BM_GetDownloadTokenThreeBuckets(benchmark::State& state) {
    libvelmora::global_info* const g = libvelmora::global_info::get_instance();
    fill(g->download_token_bucket);
    token_bucket peer, task;
    fill(peer);
    fill(task);
    dl::downloader_global_rate_limit limit;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limit.get_download_token(peer, task, block, nullptr));
        limit.give_back_download_token(peer, task, block, nullptr);
    }
}
BENCHMARK(BM_GetDownloadTokenThreeBuckets);

// The take alone, refused by the engine's bucket (the path of a peer that has to wait).
void BM_GetDownloadTokenRefused(benchmark::State& state) {
    libvelmora::global_info* const g = libvelmora::global_info::get_instance();
    g->set_global_max_down_rate(1000, true);
    g->download_token_bucket.get_token(g->download_token_bucket.get_count() > 1
                                           ? g->download_token_bucket.get_count() - 1
                                           : 0);
    token_bucket peer, task;
    fill(peer);
    fill(task);
    dl::downloader_global_rate_limit limit;
    for (auto _ : state) benchmark::DoNotOptimize(limit.get_download_token(peer, task, block, nullptr));
    g->set_global_max_down_rate(0, false);
}
BENCHMARK(BM_GetDownloadTokenRefused);

void BM_SetPriHundredPools(benchmark::State& state) {
    // The scheduler tests' recording pool: swarm counts settable, no peers.
    dl::testing::fake_pool_installer installer;
    std::vector<std::unique_ptr<dl::downloader_task>> tasks;
    std::vector<dl::testing::fake_peers_pool*> pools;
    for (int i = 0; i < 100; ++i) {
        std::string ih(20, '\x33');
        ih[0] = static_cast<char>(i);
        tasks.push_back(std::make_unique<dl::downloader_task>(ih, 10));
        if (i % 3 == 1) {  // a ready task holding half its pieces
            auto map = std::make_shared<libvelmora::utility::bitfield>(10);
            for (int b = 0; b < 5; ++b) map->set_bit(b);
            tasks.back()->init_task_param(640, 64, 100);
            tasks.back()->update_task_item({dl::download_info(0, 1281, 0, 640, map)});
        }
        // Different swarms so the scan stops at different keys.
        auto& pool = dl::testing::fake_pool_installer::of(*tasks.back());
        pool.swarm_known = true;
        pool.swarm_peers = (i * 37) % 600;
        pool.swarm_seeds = (i * 11) % 90;
        pools.push_back(&pool);
    }
    dl::downloader_task_pri pri;
    for (auto _ : state)
        for (auto* p : pools) benchmark::DoNotOptimize(pri.set_pri(p));
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SetPriHundredPools);

void BM_DecodeHundredKeyBlob(benchmark::State& state) {
    std::vector<dl::downloader_task_pri_key> keys(100);
    for (int i = 0; i < 100; ++i) {
        keys[i].app = static_cast<std::int16_t>(1 + i % 3);
        keys[i].energy = static_cast<std::int16_t>(i % 7);
        keys[i].pri = (100 - i) * 1024;
        keys[i].pause_seed = i % 2;
    }
    std::vector<dl::downloader_task_energy> energys{{5, 6}, {15, 5}, {48, 4}, {164, 3}, {450, 2}};
    std::string const blob = dl::downloader_load_pri::encode(keys.data(), 100, energys.data());
    dl::downloader_load_pri loader;
    for (auto _ : state) {
        dl::pri_key_array k;
        dl::pri_energy_array e;
        std::int32_t count = 0;
        benchmark::DoNotOptimize(loader.decode(blob, k, count, e));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blob.size()));
}
BENCHMARK(BM_DecodeHundredKeyBlob);

}  // namespace
