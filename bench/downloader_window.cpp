// The download window and request allocation on large maps:
// - interest in a peer (is_bit_interest) and the cursor walk (the first needed piece
//   from a position) over 100,000-piece maps, bit by bit as the scheduler does it,
//   against a word-wise scan (AND of 64-bit words, count-leading-zeros); the word-wise
//   benchmark reports the ratio bit-by-bit / word-wise as "bitwise_over_wordwise";
// - one allocation with 128 pieces in the pool (the full-pool fallback);
// - the pacing figure: the most bytes per second one peer can be given with one piece
//   per call (settings 21/24 at 1) at the scheduler's pass rate (about 31 passes a
//   second, bench_thread_pool), for 16 KiB and 4 MiB pieces and three request windows.
//   Reported as the counter "peer_bytes_per_second".
#include "../tests/Dransel/downloader/doubles/fake_peer.hpp"
#include "../tests/Dransel/downloader/doubles/fake_pool_view.hpp"
#include "../tests/Dransel/downloader/doubles/fake_task_view.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"

#include <benchmark/benchmark.h>

#include <endian.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace libvelmora::downloader;
using namespace libvelmora::downloader::testing;

constexpr int pieces = 100000;
constexpr double passes_per_second = 31.0;

// First index set in both maps, word by word (the maps' byte image is big-endian bit
// order: bit i is byte i / 8, mask 0x80 >> (i % 8)); -1 when none.
long first_common_wordwise(libvelmora::utility::bitfield const& a, libvelmora::utility::bitfield const& b) {
    int const bits = std::min(a.size(), b.size());
    int const bytes = (bits + 7) / 8;
    char const* pa = a.data();
    char const* pb = b.data();
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, pa + i, 8);
        std::memcpy(&y, pb + i, 8);
        std::uint64_t const both = be64toh(x) & be64toh(y);
        if (both) {
            long const index = long(i) * 8 + __builtin_clzll(both);
            return index < bits ? index : -1;
        }
    }
    for (long k = long(i) * 8; k < bits; ++k)
        if (a.get_bit(int(k)) && b.get_bit(int(k))) return k;
    return -1;
}

// A task of 100,000 pieces whose only needed piece is the last; a peer with everything.
struct big_maps {
    big_maps() : task(pieces, 16384), peer(pieces) {
        task.choose(pieces - 1, pieces);
        peer.have_all();
        ctx.push_task_interface(&task);
    }
    fake_task_view task;
    fake_peer peer;
    strategy_context ctx;
};

double g_interest_bitwise_ns = 0;
double g_walk_bitwise_ns = 0;

void interest_bitwise(benchmark::State& state) {
    big_maps m;
    for (auto _ : state) benchmark::DoNotOptimize(m.ctx.is_bit_interest(&m.peer));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(m.ctx.is_bit_interest(&m.peer));
    g_interest_bitwise_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 200;
}
BENCHMARK(interest_bitwise);

void interest_wordwise(benchmark::State& state) {
    big_maps m;
    for (auto _ : state) benchmark::DoNotOptimize(first_common_wordwise(m.task.get_bf_to_dld(), m.peer.get_bitfield()));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i)
        benchmark::DoNotOptimize(first_common_wordwise(m.task.get_bf_to_dld(), m.peer.get_bitfield()));
    double const ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 2000;
    if (g_interest_bitwise_ns > 0 && ns > 0) state.counters["bitwise_over_wordwise"] = g_interest_bitwise_ns / ns;
}
BENCHMARK(interest_wordwise);

// The cursor walk: the first needed piece from 0, bit by bit as the task view answers it.
void cursor_walk_bitwise(benchmark::State& state) {
    big_maps m;
    for (auto _ : state) benchmark::DoNotOptimize(m.task.get_next_piece_to_dld(0, 0));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(m.task.get_next_piece_to_dld(0, 0));
    g_walk_bitwise_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 200;
}
BENCHMARK(cursor_walk_bitwise);

void cursor_walk_wordwise(benchmark::State& state) {
    big_maps m;
    libvelmora::utility::bitfield all(pieces);
    for (int i = 0; i < pieces; ++i) all.set_bit(i);
    for (auto _ : state) benchmark::DoNotOptimize(first_common_wordwise(m.task.get_bf_to_dld(), all));
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) benchmark::DoNotOptimize(first_common_wordwise(m.task.get_bf_to_dld(), all));
    double const ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / 2000;
    if (g_walk_bitwise_ns > 0 && ns > 0) state.counters["bitwise_over_wordwise"] = g_walk_bitwise_ns / ns;
}
BENCHMARK(cursor_walk_wordwise);

// One allocation while 128 pieces are in the pool: the walk meets the full pool and the
// peer is served from the pieces in download. Each entry keeps one sub-piece held so
// that giving the requests back does not release it.
void alloc_with_full_pool(benchmark::State& state) {
    fake_task_view task(pieces, 65536);
    downloader_bit_array& pool = task.make_pool(128);
    task.choose(0, pieces);
    fake_pool_view view;
    strategy_context ctx;
    strategy_stm stm;
    ctx.push_peer_interface(&view);
    ctx.push_task_interface(&task);
    ctx.init_dld_range({download_info(0, 1281, 0, std::uint64_t(pieces) * 65536, nullptr)});
    fake_peer holder(pieces, 1024), peer(pieces, 64);
    holder.have_all();
    peer.have_all();
    view.add(&peer);
    for (std::uint32_t p = 0; p < 128; ++p) {
        pool.insert_piece(p * 7, 65536);
        downloader_req_parameter one;
        one.piece_idx = p * 7;
        int bits = 1, sub = 1;
        one.sub_bit_idx = 0;
        pool.insert_sub_piece_to_peer(&holder, bits, sub, one);
        pool.update_download_sub_piece(&holder, p * 7, 0, 0);
    }
    for (auto _ : state) {
        stm.alloc_requests_to_peer(&peer, &ctx, 64);
        for (auto const& r : std::vector<block_request>(peer.outstanding)) {
            peer.drop(r);
            pool.return_request(&peer, r.piece, r.offset, r.length);
        }
    }
}
BENCHMARK(alloc_with_full_pool);

// Pacing: each pass the peer has delivered everything it was given, then gets one call.
void pacing_one_piece_per_call(benchmark::State& state) {
    std::uint32_t const piece_len = std::uint32_t(state.range(0));
    std::uint32_t const window = std::uint32_t(state.range(1));
    fake_task_view task(4096, piece_len);
    task.make_pool(128);
    task.choose(0, 4096);
    fake_pool_view view;
    strategy_context ctx;
    strategy_stm stm;
    ctx.push_peer_interface(&view);
    ctx.push_task_interface(&task);
    ctx.init_dld_range({download_info(0, 1281, 0, std::uint64_t(4096) * piece_len, nullptr)});
    fake_peer peer(4096, window);
    peer.have_all();
    peer.delivered(100);
    view.add(&peer);
    double bytes = 0;
    std::int64_t calls = 0;
    for (auto _ : state) {
        int const given = stm.alloc_requests_to_peer(&peer, &ctx, int(window));
        bytes += double(given) * 16384;  // every sub-piece but a piece's last is 16 KiB here
        ++calls;
        for (auto const& r : std::vector<block_request>(peer.outstanding)) {
            peer.drop(r);
            if (task.pool()->update_download_sub_piece(&peer, r.piece, r.offset, 0) == 1) {
                task.mark_have(r.piece);
                task.pool()->release_bit(r.piece);
                ctx.notify_download_piece(r.piece);
            }
        }
        if (task.all_chosen_held()) {
            state.SkipWithError("ran out of pieces");
            break;
        }
    }
    if (calls > 0) state.counters["peer_bytes_per_second"] = bytes / double(calls) * passes_per_second;
}
BENCHMARK(pacing_one_piece_per_call)
    ->Args({16384, 16})
    ->Args({16384, 64})
    ->Args({16384, 256})
    ->Args({4194304, 16})
    ->Args({4194304, 64})
    ->Args({4194304, 256})
    ->Iterations(2000);

}  // namespace
