// The task-side peer exchange: one rebuild of the regular message (downloader_pex_plugin
// ::do_run) over 1,000 active peers, 100 of which change between builds, on a virtual
// clock moved 60 s per build.
#include "libvelmora/downloader_scheduler/downloader_pex_plugin.hpp"

#include "../tests/Dransel/downloader/doubles/fake_peer.hpp"
#include "../tests/Dransel/downloader/doubles/fake_pool_view.hpp"
#include "base/Clock.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace libvelmora::downloader;

void pex_do_run_1000_peers(benchmark::State& state) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    std::vector<std::unique_ptr<testing::fake_peer>> peers;
    for (int i = 0; i < 1100; ++i) {
        peers.push_back(std::make_unique<testing::fake_peer>());
        peers.back()->link.public_ip_ = 0x0A000000u + static_cast<std::uint32_t>(i);
    }
    testing::fake_pool_view pool;
    downloader_pex_plugin plugin(&pool);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 1,000 active peers; a window of 100 moves each round.
        pool.peers.clear();
        int const skip = (round++ % 11) * 100;
        for (int i = 0; i < 1100; ++i)
            if (i < skip || i >= skip + 100) pool.peers.push_back(peers[i].get());
        clock.advance(std::chrono::seconds(60));
        state.ResumeTiming();
        plugin.do_run();
        benchmark::DoNotOptimize(plugin.get_pex_msg(false).data());
    }
}
BENCHMARK(pex_do_run_1000_peers);

}  // namespace
