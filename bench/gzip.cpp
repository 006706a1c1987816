// Throughput of inflate_gzip against zlib's inflate on the same gzip members, in
// MB/s of decoded output, for 1 MiB and 16 MiB replies. inflate_gzip starts with a
// 4096-byte buffer and decodes again from the start each time the output does not
// fit, so its figure includes those re-decoding passes, as a real reply pays them.
// The inflate_gzip runs also report zlib's rate and the ratio zlib / ours.
#include "libvelmora/utility/gzip.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// Log-like text: compresses about 4:1 with dynamic blocks, as HTML and tracker
// replies do.
std::string sample(std::size_t size) {
    std::mt19937 rng(42);
    static char const* const words[] = {"peer", "piece", "hash", "tracker", "announce", "interval",
                                        "complete", "incomplete", "downloaded", "<td>", "</td>", "\n"};
    std::string s;
    s.reserve(size + 64);
    while (s.size() < size) {
        s += words[rng() % 12];
        s += ' ';
        s += std::to_string(rng() % 100000);
        s += ' ';
    }
    s.resize(size);
    return s;
}

std::string gzip(std::string const& data) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct member {
    std::string plain;
    std::string packed;
};

member const& member_of(std::size_t size) {
    static member small{sample(1 << 20), {}};
    static member large{sample(16 << 20), {}};
    member& m = size == (1u << 20) ? small : large;
    if (m.packed.empty()) m.packed = gzip(m.plain);
    return m;
}

bool zlib_inflate(std::string const& packed, std::vector<char>& out) {
    z_stream zs{};
    inflateInit2(&zs, 31);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int const rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

void BM_InflateGzip(benchmark::State& state) {
    member const& m = member_of(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out;
    boost::system::error_code ec;
    auto const loop_begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        libvelmora::utility::inflate_gzip(m.packed.data(), static_cast<int>(m.packed.size()), out, 64 << 20, ec);
        benchmark::DoNotOptimize(out.data());
    }
    double const ours_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_begin).count();
    if (ec || out.size() != m.plain.size()) state.SkipWithError("inflate_gzip failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.plain.size()));

    // zlib on the same member, timed here so both figures sit on one line.
    std::vector<char> zout(m.plain.size());
    int const runs = state.range(0) > (1 << 20) ? 3 : 20;
    auto const begin = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) zlib_inflate(m.packed, zout);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double const zlib_rate = runs * static_cast<double>(m.plain.size()) / seconds / 1e6;
    state.counters["zlib_MB/s"] = zlib_rate;
    double const ours_rate = static_cast<double>(state.iterations()) * static_cast<double>(m.plain.size()) /
                             ours_seconds / 1e6;
    state.counters["ours_MB/s"] = ours_rate;
    state.counters["zlib/ours"] = zlib_rate / ours_rate;
    state.counters["packed_bytes"] = static_cast<double>(m.packed.size());
}
BENCHMARK(BM_InflateGzip)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
    member const& m = member_of(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(m.plain.size());
    for (auto _ : state) {
        if (!zlib_inflate(m.packed, out)) state.SkipWithError("zlib inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.plain.size()));
}
BENCHMARK(BM_ZlibInflate)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
