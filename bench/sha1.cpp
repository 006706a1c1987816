// Benchmarks of the two SHA-1 paths over 256 KiB buffers (a common piece size):
// `hasher` (target: at least 0.3 x OpenSSL, see sha1_openssl.sh) and `SHA1` over
// Poco's engine, which bounds piece verification.
#include "libvelmora/utility_torrent/sha1.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

using namespace libvelmora::utility;

std::string const& buffer() {
    static std::string const data = [] {
        std::string s(256 * 1024, '\0');
        std::mt19937 rng(1);
        for (char& c : s) c = char(rng());
        return s;
    }();
    return data;
}

void BM_Hasher256KiB(benchmark::State& state) {
    std::string const& data = buffer();
    for (auto _ : state) {
        sha1_hash const h = hasher(data.data(), int(data.size())).final();
        benchmark::DoNotOptimize(h);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_Hasher256KiB);

void BM_PocoSha1_256KiB(benchmark::State& state) {
    std::string const& data = buffer();
    SHA1 s;
    char out[20];
    for (auto _ : state) {
        s.add(data.data(), std::uint32_t(data.size()));
        s.get_hash(out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}
BENCHMARK(BM_PocoSha1_256KiB);

}  // namespace
