// Per-call costs of global information on the download manager's hot paths: the
// atomic counters (set and read, once per task update) and the per-location byte
// table (one locked map update per block written).
#include <benchmark/benchmark.h>

#include <map>

#include "libvelmora/global_info/global_info.hpp"

static void BM_CounterSetGet(benchmark::State& state) {
    auto* info = libvelmora::global_info::get_instance();
    std::uint32_t n = 0;
    for (auto _ : state) {
        info->current_peers(++n);
        benchmark::DoNotOptimize(info->current_peers());
    }
}
BENCHMARK(BM_CounterSetGet);

// Blocks spread over a handful of locations, as peers of a few networks send them.
static void BM_AddDownloadFluxByLocation(benchmark::State& state) {
    auto* info = libvelmora::global_info::get_instance();
    std::uint16_t location = 0;
    for (auto _ : state) {
        info->add_download_flux_by_location(location, 16384);
        location = static_cast<std::uint16_t>((location + 1) % 16);
    }
    std::map<std::uint16_t, std::uint32_t> out;
    info->get_download_flux_by_location(out, 16);
    benchmark::DoNotOptimize(out.size());
}
BENCHMARK(BM_AddDownloadFluxByLocation);

// The worst case the table allows: one entry for every 16-bit location.
static void BM_AddDownloadFluxByLocationFullTable(benchmark::State& state) {
    auto* info = libvelmora::global_info::get_instance();
    for (std::uint32_t l = 0; l < 65536; ++l)
        info->add_download_flux_by_location(static_cast<std::uint16_t>(l), 1);
    std::uint16_t location = 0;
    for (auto _ : state) {
        info->add_download_flux_by_location(location, 16384);
        location = static_cast<std::uint16_t>(location * 31 + 7);
    }
    std::map<std::uint16_t, std::uint32_t> out;
    info->get_download_flux_by_location(out, 10);
    benchmark::DoNotOptimize(out.size());
}
BENCHMARK(BM_AddDownloadFluxByLocationFullTable);
