// The download task's per-block and per-piece paths:
// - download_rate_add for one 16 KiB block with 1 and with 10,000 chosen sub-files
//   (the rate accounting walks the sub-files the block overlaps), against a 16 KiB
//   memcpy, the least any block costs on its way to storage;
// - process_writed_pieces per confirmed piece on 100,000-piece maps (verdicts handed in
//   through piece storage's verdict list, as storage hands them over).
#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/global_info/global_info.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::downloader;

std::string const key("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff\x01\x02\x03\x04\x05", 20);

// A downloading task of `files` chosen sub-files laid end to end over `pieces` pieces
// of `piece_len` bytes, nothing held.
std::unique_ptr<downloader_task> downloading_task(int files, int pieces, std::uint32_t piece_len) {
    auto t = std::make_unique<downloader_task>(key, 10);
    std::uint64_t const size = std::uint64_t(pieces) * piece_len;
    t->init_task_param(size, piece_len, 1000);
    std::vector<download_info> items;
    std::uint64_t const each = size / std::uint64_t(files);
    for (int i = 0; i < files; ++i) {
        std::uint64_t const offset = each * std::uint64_t(i);
        std::uint64_t const len = i + 1 == files ? size - offset : each;
        items.emplace_back(i, 1281, offset, len, nullptr);
    }
    t->update_task_item(items);
    t->manage(manage_start);
    return t;
}

void BM_download_rate_add(benchmark::State& state) {
    libvelmora::global_info::get_instance();
    int const files = int(state.range(0));
    auto t = downloading_task(files, 20000, 262144);
    std::uint64_t const size = 20000ull * 262144;
    std::uint64_t position = 0;
    for (auto _ : state) {
        t->download_rate_add(position, 16384, 2);
        position += 16384 * 7919;
        if (position >= size - 16384) position %= 16384 * 13;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_download_rate_add)->Arg(1)->Arg(10000);

void BM_memcpy_16k(benchmark::State& state) {
    std::vector<char> from(16384, 'x'), to(16384);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_memcpy_16k);

void BM_process_writed_pieces(benchmark::State& state) {
    libvelmora::global_info::get_instance();
    constexpr int pieces = 100000;
    constexpr std::uint32_t batch = 1000;
    auto t = downloading_task(4, pieces, 16384);
    std::uint32_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (next + batch > pieces - 1) {  // one piece always stays missing
            t = downloading_task(4, pieces, 16384);
            next = 0;
        }
        for (std::uint32_t k = 0; k < batch; ++k) libvelmora::file_io::cache::instance().inset_to_write_piece_map(key, next + k, 0);
        next += batch;
        state.ResumeTiming();
        t->process_writed_pieces();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_process_writed_pieces)->Unit(benchmark::kMillisecond);

}  // namespace
