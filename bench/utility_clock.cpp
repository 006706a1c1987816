// The engine clock against a raw monotonic clock read: run_time should cost at most
// twice clock_gettime(CLOCK_MONOTONIC).
#include <benchmark/benchmark.h>

#include <time.h>

#include "libvelmora/utility/clock.hpp"

static void BM_RawClockGettimeMonotonic(benchmark::State& state) {
    for (auto _ : state) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_RawClockGettimeMonotonic);

static void BM_RunTime(benchmark::State& state) {
    libvelmora::utility::run_time();  // fixes the base outside the loop
    for (auto _ : state) benchmark::DoNotOptimize(libvelmora::utility::run_time());
}
BENCHMARK(BM_RunTime);

static void BM_GetTickCount(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(libvelmora::utility::get_tick_count());
}
BENCHMARK(BM_GetTickCount);
