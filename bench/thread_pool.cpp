// One pass of the engine's worker pool with two resources whose do_run does nothing:
// the pass costs the two fixed pauses (10 ms under the lock, 20 ms after it), about
// 30 ms, so the scheduler's baseline is about 33 passes a second. Real clock.
#include "libvelmora/global_info/thread_pool.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// Counts passes: the pool calls every resource once a pass.
class pass_counter : public libvelmora::thread_resource {
public:
    int init() override { return 0; }
    int do_run() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++passes_;
        }
        changed_.notify_all();
        return 0;
    }
    int release() override { return 0; }

    std::uint64_t passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return passes_;
    }
    void wait_beyond(std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return passes_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t passes_ = 0;
};

class empty_resource : public libvelmora::thread_resource {
public:
    int init() override { return 0; }
    int do_run() override { return 0; }
    int release() override { return 0; }
};

void PoolPass(benchmark::State& state) {
    empty_resource first;
    pass_counter second;
    auto* pool = libvelmora::thread_pool::instance();
    pool->register_obj(&first, libvelmora::thread_priority_normal);
    pool->register_obj(&second, libvelmora::thread_priority_normal);
    pool->start();
    second.wait_beyond(0);  // line up on a pass boundary
    for (auto _ : state) second.wait_beyond(second.passes());
    state.counters["passes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    pool->stop();
    libvelmora::thread_pool::release();
}
BENCHMARK(PoolPass)->Unit(benchmark::kMillisecond)->Iterations(66)->UseRealTime();

}  // namespace
