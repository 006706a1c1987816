// Benchmarks of the bencode codecs: the flat decoder on a synthetic 8 MB metainfo with
// 50,000 files (target: at least 300 MB/s) and on a 300-byte DHT-style datagram with
// the datagram limits (target: under 1 µs), the node walk over the decoded files, and
// the writer in both output forms.
#include "libvelmora/utility_torrent/bencode.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace libvelmora::utility;

// announce, and info with 50,000 files under two directory levels, a name, the piece
// length and enough piece hashes to reach about 8 MB.
entry make_metainfo() {
    entry root;
    root["announce"] = std::string("http://127.0.0.1:6969/announce");
    root["comment"] = std::string("synthetic benchmark torrent");
    root["creation date"] = 1700000000LL;
    entry& info = root["info"];
    entry::list_type& files = info["files"].list();
    char buf[64];
    // File i goes into directory i % 500, so each directory holds 100 files: i = 501 gives
    // "directory_001" and "file_number_000501.bin". Lengths climb by 37 from 100000 to 1949963,
    // which still fits an int before the cast.
    for (int i = 0; i < 50000; ++i) {
        entry f;
        f["length"] = static_cast<long long>(100000 + i * 37);
        entry::list_type& path = f["path"].list();
        std::snprintf(buf, sizeof buf, "directory_%03d", i % 500);
        path.emplace_back(std::string(buf));
        std::snprintf(buf, sizeof buf, "file_number_%06d.bin", i);
        path.emplace_back(std::string(buf));
        files.push_back(f);
    }
    info["name"] = std::string("benchmark payload");
    info["piece length"] = 262144LL;
    // 260,000 hashes of 20 bytes make 5,200,000 bytes, the larger part of the encoded size.
    std::string pieces(20 * 260000, '\0');
    // Multiplication binds tighter than the shift, and the cast keeps the low byte, so each byte
    // is bits 13 to 20 of the product: i = 0 gives 0 and i = 1 gives 0xBB. The bytes vary but are
    // the same in every run.
    for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = char(i * 2654435761u >> 13);
    info["pieces"] = pieces;
    return root;
}

// Writes through a back inserter because the encoded size is not known beforehand.
std::string encoded(entry const& e) {
    std::vector<char> out;
    bencode(std::back_inserter(out), e);
    return std::string(out.begin(), out.end());
}

// Built on the first call and kept, so the benchmarks share one input. They call it ahead of their
// timed loops to keep its construction out of the measurement.
std::string const& metainfo_bytes() {
    static std::string const bytes = encoded(make_metainfo());
    return bytes;
}

void BM_FlatDecodeMetainfo(benchmark::State& state) {
    std::string const& in = metainfo_bytes();
    bdecode_node node;
    boost::system::error_code ec;
    for (auto _ : state) {
        // The last two arguments are the decoding limits, set far above the datagram's 10 and 500
        // to let 50,000 files through.
        int const ret = bdecode(in.data(), in.data() + in.size(), node, ec, nullptr, 100, 1000000);
        if (ret != 0) state.SkipWithError(ec.message().c_str());
        // Makes the decoded node count as used, so the optimizer cannot drop the work being timed.
        benchmark::DoNotOptimize(node);
    }
    // The total needs 64 bits: 300 iterations over 8 MB are already 2.4 billion bytes, more than a
    // 32-bit int holds.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
    state.counters["bytes"] = double(in.size());
}
BENCHMARK(BM_FlatDecodeMetainfo)->Unit(benchmark::kMillisecond);

// Decode plus a typed walk of every file entry, as a metainfo parser would do it.
void BM_FlatDecodeAndWalkFiles(benchmark::State& state) {
    std::string const& in = metainfo_bytes();
    bdecode_node node;
    boost::system::error_code ec;
    for (auto _ : state) {
        bdecode(in.data(), in.data() + in.size(), node, ec, nullptr, 100, 1000000);
        bdecode_node const files = node.dict_find_dict("info").dict_find_list("files");
        // The lengths add up to 51,249,075,000 and the two path parts of each file add 100,000, so
        // a 32-bit sum would overflow. Summing also forces each looked-up value to be used.
        std::int64_t total = 0;
        int const n = files.list_size();
        for (int i = 0; i < n; ++i) {
            bdecode_node const f = files.list_at(i);
            total += f.dict_find_int_value("length");
            total += f.dict_find_list("path").list_size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}
BENCHMARK(BM_FlatDecodeAndWalkFiles)->Unit(benchmark::kMillisecond);

// A get_peers-style reply of about 300 bytes.
std::string const& datagram_bytes() {
    static std::string const bytes = [] {
        entry msg;
        msg["t"] = std::string("aa");
        msg["y"] = std::string("r");
        entry& r = msg["r"];
        r["id"] = std::string("0123456789abcdefghij");
        r["token"] = std::string("8f3a9c2e");
        entry::list_type& values = r["values"].list();
        // The 27 values run from "AAAAAA" to six '[' characters. Each encodes as 8 bytes, such as
        // "6:AAAAAA", so they fill 216 of the message's 299 bytes.
        for (int i = 0; i < 27; ++i) values.emplace_back(std::string(6, char('A' + i)));
        msg["v"] = std::string("VL01");
        return encoded(msg);
    }();
    return bytes;
}

void BM_FlatDecodeDatagram(benchmark::State& state) {
    std::string const& in = datagram_bytes();
    bdecode_node node;
    boost::system::error_code ec;
    int pos = 0;
    for (auto _ : state) {
        bdecode(in.data(), in.data() + in.size(), node, ec, &pos, 10, 500);
        benchmark::DoNotOptimize(node);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
    state.counters["bytes"] = double(in.size());
}
// Without a Unit call the time is printed in nanoseconds, fine enough for a decode meant to stay
// below a microsecond.
BENCHMARK(BM_FlatDecodeDatagram);

void BM_WriterBackInserter(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the tree is built only once.
    static entry const e = make_metainfo();
    std::vector<char> out;
    out.reserve(metainfo_bytes().size());
    for (auto _ : state) {
        // clear() keeps the capacity reserved above, so the loop times the writing and not the
        // growth of the vector.
        out.clear();
        benchmark::DoNotOptimize(bencode(std::back_inserter(out), e));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(metainfo_bytes().size()));
}
BENCHMARK(BM_WriterBackInserter)->Unit(benchmark::kMillisecond);

void BM_WriterRawPointer(benchmark::State& state) {
    static entry const e = make_metainfo();
    // A raw pointer cannot grow its target, so the buffer must already have the full encoded size.
    // metainfo_bytes() gives it, since make_metainfo() builds the same tree on each call. Every
    // iteration overwrites the same bytes.
    std::vector<char> out(metainfo_bytes().size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bencode(out.data(), e));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}
BENCHMARK(BM_WriterRawPointer)->Unit(benchmark::kMillisecond);

}  // namespace
