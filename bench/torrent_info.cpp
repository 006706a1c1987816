// Benchmarks of loading a torrent's metainfo: the buffer constructor on a generated
// 8 MB torrent of 50,000 files and on a 3-file torrent, and on 50,000 file names that
// clash by letter case (the exact duplicate-name pass runs). With TORRENT_INFO_FILE
// set, BM_parse_file loads that file through the path constructor (used by
// torrent_info.sh to compare with transmission-show).
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace libvelmora::utility;

// Bencodes a string as its length in bytes, a colon and the bytes, so "bench" becomes 5:bench. The
// length comes from size(), so zero bytes inside the piece hashes do no harm.
std::string bs(std::string const& s) { return std::to_string(s.size()) + ":" + s; }

// A multi-file torrent of `files` entries of `file_size` bytes; names from `name_of`.
template <class NameOf>
std::string make_torrent(int files, std::int64_t file_size, int piece_length, NameOf name_of) {
    std::string list = "l";
    for (int i = 0; i < files; ++i) {
        auto const [dir, leaf] = name_of(i);
        // Keys stand in sorted order, as bencoding requires. The small torrent's first entry reads
        // d6:lengthi40001e4:pathl1:d2:f0ee, where the last two letters close the path list and the
        // entry.
        list += "d6:lengthi" + std::to_string(file_size) + "e4:pathl" + bs(dir) + bs(leaf) + "ee";
    }
    list += "e";
    // Widened before multiplying: 50,000 files of 1,300,007 bytes make 65,000,350,000, which does
    // not fit in 32 bits.
    std::int64_t const total = std::int64_t(files) * file_size;
    // Rounds up so that a partial last piece has a hash too: 120,003 bytes in 16,384-byte pieces
    // make 8 pieces, hence 160 hash bytes.
    std::int64_t const pieces = (total + piece_length - 1) / piece_length;
    std::string hashes(std::size_t(pieces * 20), '\0');
    // The fixed seed gives the same hashes on every run, so results stay comparable.
    std::mt19937 rng(7);
    for (auto& c : hashes) c = char(rng());
    std::string const info = "d5:files" + list + "4:name" + bs("bench") + "12:piece lengthi" +
                             std::to_string(piece_length) + "e6:pieces" + bs(hashes) + "e";
    return "d8:announce" + bs("http://tracker.example/announce") + "4:info" + info + "e";
}

// Built on the first call and kept. That call is an argument to parse_buffer, so generation stays
// outside the timed loop.
std::string const& big_torrent() {
    static std::string const t = make_torrent(50000, 1300007, 262144, [](int i) {
        return std::pair{"dir" + std::to_string(i / 500), "file" + std::to_string(i) + ".bin"};
    });
    return t;
}

std::string const& small_torrent() {
    static std::string const t = make_torrent(3, 40001, 16384, [](int i) {
        return std::pair{std::string("d"), "f" + std::to_string(i)};
    });
    return t;
}

std::string const& clashing_torrent() {
    static std::string const t = make_torrent(50000, 1, 16384, [](int i) {
        // Files 2k and 2k+1 share a number, and the odd one is upper-cased: 0 and 1 become
        // name0.txt and NAME0.TXT in the same directory.
        std::string leaf = "name" + std::to_string(i / 2) + ".txt";
        if (i % 2) for (auto& c : leaf) c = char(std::toupper(static_cast<unsigned char>(c)));
        return std::pair{std::string("d"), leaf};
    });
    return t;
}

// Constructs and destroys a torrent_info in each iteration, so both are timed. Bytes are counted
// from the whole buffer, which turns the result into a parsing rate.
void parse_buffer(benchmark::State& state, std::string const& t) {
    for (auto _ : state) {
        boost::system::error_code ec;
        torrent_info ti(t.data(), int(t.size()), ec, 0);
        if (!ti.is_valid()) state.SkipWithError(ec.message().c_str());
        benchmark::DoNotOptimize(ti.get_sha());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.size()));
}

void BM_parse_8mb_50000_files(benchmark::State& state) { parse_buffer(state, big_torrent()); }
BENCHMARK(BM_parse_8mb_50000_files)->Unit(benchmark::kMillisecond);

void BM_parse_3_files(benchmark::State& state) { parse_buffer(state, small_torrent()); }
BENCHMARK(BM_parse_3_files)->Unit(benchmark::kMicrosecond);

void BM_parse_50000_clashing_names(benchmark::State& state) {
    parse_buffer(state, clashing_torrent());
}
BENCHMARK(BM_parse_50000_clashing_names)->Unit(benchmark::kMillisecond);

void BM_parse_file(benchmark::State& state) {
    char const* path = std::getenv("TORRENT_INFO_FILE");
    if (path == nullptr) {
        state.SkipWithError("TORRENT_INFO_FILE not set");
        return;
    }
    for (auto _ : state) {
        boost::system::error_code ec;
        // The explicit std::string selects the path constructor. It runs inside the loop, so its
        // file access is part of the measured time.
        torrent_info ti(std::string(path), ec, 0);
        if (!ti.is_valid()) state.SkipWithError(ec.message().c_str());
        benchmark::DoNotOptimize(ti.get_sha());
    }
}
BENCHMARK(BM_parse_file)->Unit(benchmark::kMillisecond);

}  // namespace
