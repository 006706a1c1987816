// Benchmarks of the file list on a 50,000-file torrent layout: adding entries with lent
// names, mapping blocks and finding the file at an offset (goal: well under 1 us a
// call), sanitising path elements (MB/s), and the fast duplicate-name check (all
// directory hashes plus one path hash per file).
#include "libvelmora/utility_torrent/file_storage.hpp"
#include "libvelmora/utility_torrent/torrent_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace libvelmora::utility;

// Apart from the sanitiser run, which makes its own names, the benchmarks fill a file_storage from
// one shared layout built on first use. The add run times the filling itself; the others fill once
// before their loop and time only queries. Fixed seeds repeat the same sizes, pieces and offsets
// from run to run.
constexpr int file_count = 50000;

// 50,000 files in 500 directories of two levels, sizes 0 to 4 MiB.
struct layout {
    // fill lends pointers into these strings, so they must stay unchanged while a file_storage
    // filled from them is in use.
    std::vector<std::string> paths;
    std::vector<std::int64_t> sizes;
    layout() {
        std::mt19937 rng(1);
        for (int i = 0; i < file_count; ++i) {
            // The two remainders repeat together every 100 files, so 100 different season and disc
            // pairs occur, with 500 files in each.
            paths.push_back("Some Torrent Name/season " + std::to_string(i % 20) + "/disc " +
                            std::to_string(i % 25) + "/episode file " + std::to_string(i) + ".mkv");
            sizes.push_back(std::int64_t(rng() % (4u << 20)));
        }
    }
};

layout const& the_layout() {
    static layout const l;
    return l;
}

void fill(file_storage& fs) {
    layout const& l = the_layout();
    fs.reserve(file_count);
    for (int i = 0; i < file_count; ++i) {
        std::string const& p = l.paths[std::size_t(i)];
        // For file 3 the last slash is at 33, so leaf is 34 and the name lent is the final 18 of
        // 52 characters.
        std::size_t const leaf = p.rfind('/') + 1;
        fs.add_file_borrow(p.data() + leaf, int(p.size() - leaf), p, l.sizes[std::size_t(i)]);
    }
    fs.set_piece_length(1 << 20);
    // Rounds up, so a partly filled last piece counts: 1 MiB plus one byte gives 2 pieces.
    fs.set_num_pieces(int((fs.total_size() + (1 << 20) - 1) >> 20));
}

void BM_add_file_borrow(benchmark::State& state) {
    // Builds the static layout before the clock starts; otherwise the first fill would pay for
    // making 50,000 strings.
    the_layout();
    for (auto _ : state) {
        file_storage fs;
        fill(fs);
        benchmark::DoNotOptimize(fs.total_size());
    }
    state.SetItemsProcessed(state.iterations() * file_count);
}
BENCHMARK(BM_add_file_borrow)->Unit(benchmark::kMillisecond);

void BM_map_block(benchmark::State& state) {
    file_storage fs;
    fill(fs);
    std::mt19937 rng(2);
    int const pieces = fs.num_pieces();
    for (auto _ : state) {
        int const piece = int(rng() % std::uint32_t(pieces));
        auto const slices = fs.map_block(piece, 0, 16384);
        benchmark::DoNotOptimize(slices.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_map_block);

void BM_file_index_at_offset(benchmark::State& state) {
    file_storage fs;
    fill(fs);
    // The total is far beyond 32 bits, so a 64-bit generator is needed to reach every file.
    std::mt19937_64 rng(3);
    std::uint64_t const total = std::uint64_t(fs.total_size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(fs.file_index_at_offset(std::int64_t(rng() % total)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_file_index_at_offset);

void BM_sanitize_append_path_element(benchmark::State& state) {
    // Mixed ASCII and multi-byte names of typical length, and a few long ones.
    std::vector<std::string> elements;
    for (int i = 0; i < 1000; ++i) {
        std::string e = "Episode " + std::to_string(i) + " \xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9";
        // Every 50th element becomes a 304-byte name, 20 of the 1000.
        if (i % 50 == 0) e = std::string(300, 'x') + ".mkv";
        elements.push_back(e);
    }
    std::int64_t bytes = 0;
    // The rate is based on input bytes, whatever length the sanitiser appends.
    for (auto const& e : elements) bytes += std::int64_t(e.size());
    std::string path;
    path.reserve(1024);
    for (auto _ : state) {
        for (auto const& e : elements) {
            // Starting again from the root keeps the path from growing over the 1000 elements,
            // while the reserved buffer can be reused.
            path.assign("Root");
            sanitize_append_path_element(path, e.data(), int(e.size()));
            benchmark::DoNotOptimize(path.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_sanitize_append_path_element);

void BM_duplicate_check(benchmark::State& state) {
    file_storage fs;
    fill(fs);
    for (auto _ : state) {
        std::unordered_set<std::uint32_t> table;
        // Directory hashes go in first, so a file whose path hash equals a directory's also counts
        // as a clash.
        fs.all_path_hashes(table);
        bool clash = false;
        // The |= does not stop at the first clash, so every file is hashed and inserted on each
        // pass.
        for (int i = 0; i < fs.num_files(); ++i)
            clash |= !table.insert(fs.file_path_hash(i, "")).second;
        benchmark::DoNotOptimize(clash);
    }
    state.SetItemsProcessed(state.iterations() * file_count);
}
BENCHMARK(BM_duplicate_check)->Unit(benchmark::kMillisecond);

}  // namespace
