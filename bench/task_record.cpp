// Task record speed: write_piece with its full record rewrite for 1, 1,000 and 10,000
// sub-files, and parse_magnet_uri per call. The record is rewritten once per verified
// piece; 100 MB/s with 256 KiB pieces is 400 pieces a second, so each write_piece run
// prints its margin over that rate ("margin_over_400_per_s": 2 means twice as fast).
#include "libvelmora/task/magnet_uri.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;

namespace {

constexpr std::uint32_t kPiece = 262144;

std::string temp_folder() {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    char const* made = ::mkdtemp(pattern);
    return made ? made : "/tmp";
}

void BM_WritePiece(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    std::string const folder = temp_folder();
    std::wstring const path = utility::string2wstring(folder + "/0123456789ABCDEF0123456789ABCDEF01234567.dat");
    // One file of 64 pieces per sub-file, all running, laid end to end.
    std::vector<task::sub_file_info> files;
    for (int i = 0; i < count; ++i) {
        task::sub_file_info f;
        f.index = static_cast<std::uint32_t>(i);
        f.name = L"Some Show//Season 1//episode " + std::to_wstring(i) + L".mkv";
        f.offset = static_cast<std::uint64_t>(i) * 64 * kPiece;
        f.len = 64ull * kPiece;
        f.state = 1281;
        f.bits = std::make_shared<utility::bitfield>(64);
        files.push_back(f);
    }
    {
        task::persist_imp record(4, L"http://127.0.0.1/x.torrent", L"", path, L"", 1282, 0, "", L"");
        record.set_piece_size(kPiece);
        record.set_subfiles(files);
        std::int64_t const pieces = static_cast<std::int64_t>(count) * 64;
        std::int64_t piece = 0;
        for (auto _ : state) {
            record.write_piece(kPiece, static_cast<std::int32_t>(piece));
            if (++piece == pieces) {   // every bit set: start over with clear arrays
                state.PauseTiming();
                for (auto& f : files) f.bits->clear_all();
                piece = 0;
                state.ResumeTiming();
            }
        }
        record.del_persistFile();
    }
    std::filesystem::remove_all(folder);
    state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["margin_over_400_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 400.0, benchmark::Counter::kIsRate);
}
// Real time: the rate includes the file system work, not only the CPU.
BENCHMARK(BM_WritePiece)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ParseMagnet(benchmark::State& state) {
    std::string const uri =
        "magnet:?xt=urn:btih:C12FE1C06BBA254A9DC9F519B335AA7C1367A88A&dn=Some%20Show%20S01"
        "&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce&tr=udp%3A%2F%2F127.0.0.1%3A6969"
        "&tr=udp%3A%2F%2F127.0.0.2%3A1337%2Fannounce&ws=http%3A%2F%2F127.0.0.1%2Fseed%2F"
        "&dht=127.0.0.1:6881";
    for (auto _ : state) {
        task::add_torrent_params params;
        boost::system::error_code ec;
        task::parse_magnet_uri(uri, params, ec);
        benchmark::DoNotOptimize(params);
    }
}
BENCHMARK(BM_ParseMagnet);

}  // namespace
