// Per-block costs of the rate meter and the token bucket (goal: under 50 ns each,
// no allocation, one clock read).
#include <benchmark/benchmark.h>

#include "libvelmora/utility/flux.hpp"

static void BM_FluxStatistAdd(benchmark::State& state) {
    libvelmora::utility::flux_statist meter;
    for (auto _ : state) meter.add(16384, 2);
    benchmark::DoNotOptimize(meter.get_total_len(0));
}
BENCHMARK(BM_FluxStatistAdd);

static void BM_TokenBucketGetToken(benchmark::State& state) {
    libvelmora::utility::token_bucket bucket;
    bucket.set_token_generate_rate(4'000'000'000u);
    bucket.give_back_token(4'000'000'000u);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bucket.get_token(16384));
        bucket.give_back_token(16384);
    }
}
BENCHMARK(BM_TokenBucketGetToken);
