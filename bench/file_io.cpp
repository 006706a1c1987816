// Piece cache benchmarks on a real task layout in a folder (FILE_IO_DIR, default a new
// folder under /var/tmp):
//  - BM_AddFileCacheBlock: one 16 KiB block into a cached 4 MiB piece (its image
//    already made), against BM_Memcpy16K, a plain 16 KiB copy (goal: at most 3 times
//    its cost);
//  - BM_VerifyAndWrite: the file thread's pass over 32 complete 1 MiB pieces (SHA-1
//    check and write-out with fdatasync batching), in bytes per second;
//  - BM_PlayerRead/cache and /disk: random 256 KiB player reads through the facade,
//    from written pieces still cached and, after they were dropped, from the sub-file;
//  - BM_EvictionNewPiece: a new piece in a full cache holding 10^4 written pieces
//    (five evictions each), with the time piece_mutex_ is held per new piece.
// bench/file_io.sh runs it beside openssl and fio and prints the ratios.
#include "libvelmora/file_io/cache.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fio = libvelmora::file_io;
using fio::cache;

std::string bench_dir() {
    static const std::string dir = [] {
        if (char const* d = std::getenv("FILE_IO_DIR")) return std::string(d);
        std::string tmpl = "/var/tmp/file_io_bench.XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// A task of one sub-file whose pieces all hold the same bytes (so one digest serves
// every piece); loaded, hashed and selected through the facade.
struct bench_task {
    std::string ih;
    std::uint32_t piece_len;
    std::uint64_t pieces;
    std::string piece;
    std::string hashes;

    bench_task(char fill, std::uint32_t p, std::uint64_t n, std::string const& name)
        : ih(20, fill), piece_len(p), pieces(n), piece(random_bytes(p, static_cast<unsigned>(fill))) {
        libvelmora::utility::SHA1 sha;
        sha.add(piece.data(), p);
        char digest[20];
        sha.get_hash(digest, 20);
        for (std::uint64_t i = 0; i < n; ++i) hashes.append(digest, 20);
        fio::subfile_info info;
        info.index = 0;
        info.offset = 0;
        info.length = static_cast<std::uint64_t>(p) * n;
        info.bitfield.resize(static_cast<int>(n));
        info.name = libvelmora::utility::string2wstring(name);
        const std::wstring dir = libvelmora::utility::string2wstring(bench_dir());
        fio::load(ih, {info}, L"bench", dir, p, info.length);
        auto const list = std::make_shared<std::string>(hashes);   // storage shares this copy
        fio::set_sha(ih, std::shared_ptr<char const>(list, list->data()));
        fio::set_start_stop_file_list(ih, {}, true);
    }
    ~bench_task() { fio::remove(ih, true); }

    void feed(std::uint64_t idx) const {
        for (std::uint32_t at = 0; at < piece_len; at += 16384)
            cache::instance().add_file_cache(ih, piece.data() + at, idx, static_cast<std::int32_t>(at), 16384);
    }
};

void BM_Memcpy16K(benchmark::State& state) {
    const std::string src = random_bytes(16384, 1);
    std::vector<char> dst(4 << 20), scratch(4 << 20);
    std::size_t at = 0;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::memcpy(dst.data() + at, src.data(), 16384);
        benchmark::ClobberMemory();
        at += 16384;
        if (at == dst.size()) {
            // What the cache's pass does to a complete piece between refills: copy the
            // image out and read the copy through (as the digest does), so both copies
            // meet the destination in the same cache state.
            state.PauseTiming();
            std::memcpy(scratch.data(), dst.data(), dst.size());
            for (std::size_t i = 0; i < scratch.size(); i += 64) sum += static_cast<unsigned char>(scratch[i]);
            benchmark::DoNotOptimize(sum);
            at = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_Memcpy16K);

void BM_AddFileCacheBlock(benchmark::State& state) {
    cache::instance().update_free_memory(std::uint64_t{1} << 40);
    bench_task task('\x51', 4 << 20, 64, "blocks//f0");
    // One 16 KiB source block, as a block arrives in a hot network buffer.
    const std::string block = task.piece.substr(16384, 16384);
    std::uint32_t at = 0;
    for (auto _ : state) {
        cache::instance().add_file_cache(task.ih, block.data(), 0, static_cast<std::int32_t>(at), 16384);
        at += 16384;
        if (at == task.piece_len) {
            // Piece complete: the pass fails its check and resets it, so the next
            // blocks refill the same image (the cost measured is the block path, not
            // fresh pages).
            state.PauseTiming();
            cache::instance().do_run();
            std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
            cache::instance().get_checked_piece(task.ih, verdicts);
            at = 0;
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_AddFileCacheBlock);

void BM_VerifyAndWrite(benchmark::State& state) {
    constexpr std::uint64_t batch = 32;
    cache::instance().update_free_memory(std::uint64_t{1} << 40);
    bench_task task('\x52', 1 << 20, 1024, "write//f0");
    std::uint64_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t i = 0; i < batch; ++i) task.feed(next + i);
        state.ResumeTiming();
        cache::instance().do_run();
        state.PauseTiming();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
        cache::instance().get_checked_piece(task.ih, verdicts);
        if (verdicts.size() != batch) state.SkipWithError("a piece had no verdict");
        cache::instance().delete_file_cache(task.ih);
        next = (next + batch) % (task.pieces - batch);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * batch * task.piece_len);
}
BENCHMARK(BM_VerifyAndWrite)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlayerRead(benchmark::State& state) {
    const bool from_cache = state.range(0) != 0;
    constexpr std::uint64_t pieces = 64;
    cache::instance().update_free_memory(std::uint64_t{1} << 40);
    bench_task task(from_cache ? '\x53' : '\x54', 1 << 20, pieces, from_cache ? "rc//f0" : "rd//f0");
    for (std::uint64_t i = 0; i < pieces; ++i) task.feed(i);
    cache::instance().do_run();
    if (!from_cache) cache::instance().delete_file_cache(task.ih);
    std::vector<char> buf(256 << 10);
    std::mt19937_64 gen(7);
    const std::uint64_t span = pieces * task.piece_len / buf.size();
    for (auto _ : state) {
        const std::uint64_t offset = (gen() % span) * buf.size();
        if (fio::read(task.ih, buf.data(), offset, static_cast<std::uint32_t>(buf.size()), true) != 0)
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buf.size()));
}
BENCHMARK(BM_PlayerRead)->Arg(1)->Arg(0)->ArgNames({"cache"});

void BM_EvictionNewPiece(benchmark::State& state) {
    constexpr std::uint64_t cached = 10000;
    cache& c = cache::instance();
    c.update_free_memory(std::uint64_t{1} << 40);
    bench_task task('\x55', 16384, cached + 2000, "evict//f0");
    for (std::uint64_t i = 0; i < cached; ++i) task.feed(i);
    c.do_run();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> verdicts;
    c.get_checked_piece(task.ih, verdicts);
    if (verdicts.size() != cached) state.SkipWithError("pieces were not written");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));   // no piece visited in the current millisecond
    c.update_free_memory(1);   // full from now on
    std::uint64_t idx = cached;
    double outside_ns = 0;
    for (auto _ : state) {
        c.add_file_cache(task.ih, task.piece.data(), idx++, 0, 16384);
        // The part of the call made before piece_mutex_ is taken: the pool's piece size.
        state.PauseTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fio::file_pool::instance().get_piece_size(task.ih, idx));
        outside_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        state.ResumeTiming();
    }
    state.counters["cached_left"] = c.get_total_piece_count();
    state.counters["outside_lock_us"] =
        benchmark::Counter(outside_ns / 1000.0 / static_cast<double>(state.iterations()));
    c.delete_file_cache(task.ih);
}
BENCHMARK(BM_EvictionNewPiece)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Removes the folder it made when the program ends.
struct teardown {
    teardown() { bench_dir(); }   // made first, so the folder name outlives this object
    ~teardown() {
        std::error_code ec;
        if (!std::getenv("FILE_IO_DIR")) std::filesystem::remove_all(bench_dir(), ec);
    }
} g_teardown;

}  // namespace
