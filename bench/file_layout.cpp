// Task file layout throughput: 256 KiB pieces written in order through file::write
// over two sub-files, random 256 KiB piece reads through file::read, and the piece
// check (check_sum::chech) in MB/s. bench/file_layout.sh runs it beside fio on the same
// folder and prints the ratios.
//
// Environment: FILE_LAYOUT_DIR (folder to write in; default the temp folder),
// FILE_LAYOUT_MB (content size, default 256).
#include "libvelmora/file_io/check_sum.hpp"
#include "libvelmora/file_io/file.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/sha1.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using libvelmora::file_io::file;
using libvelmora::file_io::subfile_info;

// Three benchmarks share these helpers. The write and read runs each build a file object over the
// two records from two_files, in a folder of their own, select the files before any transfer and
// close them at the end. The have flag sets the starting state: records without bits for an object
// that is going to write, records with every bit set for one that reads content already on disk.
// The piece check touches no disk and works from a digest put into the check_sum registry.
constexpr std::uint32_t piece_len = 256 * 1024;

std::string bench_root() {
    const char* dir = std::getenv("FILE_LAYOUT_DIR");
    return dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
}

// The size is a whole number of MiB, so it divides evenly into 256 KiB pieces; the default gives
// 1024.
std::uint64_t content_size() {
    const char* mb = std::getenv("FILE_LAYOUT_MB");
    return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 256ull) * 1024 * 1024;
}

std::string random_piece(unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(piece_len, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

subfile_info record(std::uint32_t index, std::uint64_t offset, std::uint64_t length, std::wstring name,
                    bool have) {
    subfile_info info;
    info.index = index;
    info.offset = offset;
    info.length = length;
    // Counts the pieces the sub-file touches, partial ones at either end included, so length must
    // be at least 1. With the default size the first file covers pieces 0 to 341 (342 bits) and
    // the second 341 to 1023 (683 bits): piece 341 is in both.
    const int bits = static_cast<int>((offset + length - 1) / piece_len - offset / piece_len + 1);
    info.bitfield.resize(bits);
    if (have)
        for (int i = 0; i < bits; ++i) info.bitfield.set_bit(i);
    info.name = std::move(name);
    return info;
}

// Two sub-files splitting the content unevenly, so one piece straddles them.
std::vector<subfile_info> two_files(std::uint64_t total, bool have) {
    // For a whole number of MiB, the boundary falls 12345, 99726 or 187107 bytes into a piece,
    // never on a piece edge.
    const std::uint64_t first = total / 3 + 12345;
    return {record(0, 0, first, L"one.bin", have), record(1, first, total - first, L"two.bin", have)};
}

void BM_LayoutWrite(benchmark::State& state) {
    const std::uint64_t total = content_size();
    const std::string piece = random_piece(1);
    const std::string folder = bench_root() + "/file_layout_write";
    const std::string ih(20, '\x42');
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the folder is kept off the clock, so each pass times file creation as well as
        // the writes.
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        file layout(ih, two_files(total, false), L"bench", libvelmora::utility::string2wstring(folder), piece_len,
                    total);
        layout.set_start_stop_file_list({}, true);
        for (std::uint64_t at = 0; at < total; at += piece_len) {
            bool flush = false;
            const int len = static_cast<int>(std::min<std::uint64_t>(piece_len, total - at));
            if (layout.write(piece.data(), at, len, flush) != 0) state.SkipWithError("write failed");
        }
        // Closing is inside the timed part, so its cost counts towards the write rate.
        layout.close_all_file();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
    std::filesystem::remove_all(folder);
}
// Each iteration writes the whole content, so the count is fixed at 3: 768 MiB in all by default.
BENCHMARK(BM_LayoutWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LayoutRandRead(benchmark::State& state) {
    const std::uint64_t total = content_size();
    const std::string folder = bench_root() + "/file_layout_read";
    const std::string ih(20, '\x43');
    std::filesystem::remove_all(folder);
    {
        const std::string piece = random_piece(2);
        // This object lives in an inner scope, so it is closed and destroyed before the reading
        // object opens the same folder.
        file writer(ih, two_files(total, false), L"bench", libvelmora::utility::string2wstring(folder), piece_len,
                    total);
        writer.set_start_stop_file_list({}, true);
        for (std::uint64_t at = 0; at < total; at += piece_len) {
            bool flush = false;
            writer.write(piece.data(), at, static_cast<int>(std::min<std::uint64_t>(piece_len, total - at)), flush);
        }
        writer.close_all_file();
    }
    // The same layout again, now with all bits set, so the records list every piece as present.
    file layout(ih, two_files(total, true), L"bench", libvelmora::utility::string2wstring(folder), piece_len, total);
    layout.set_start_stop_file_list({}, true);
    // Only full pieces are drawn, so a read of piece_len bytes from a piece's start stays within
    // the content.
    const std::uint32_t full_pieces = static_cast<std::uint32_t>(total / piece_len);
    std::mt19937 gen(7);
    std::vector<char> buffer(piece_len);
    for (auto _ : state) {
        // By default, drawing piece 341 takes 99726 bytes from one.bin and 162418 from two.bin.
        const std::uint32_t p = gen() % full_pieces;
        if (layout.read(buffer.data(), p, 0, piece_len) != 0) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * piece_len);
    layout.close_all_file();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LayoutRandRead)->UseRealTime()->MinTime(2.0);

void BM_Chech(benchmark::State& state) {
    const std::string piece = random_piece(3);
    std::string digest(20, '\0');
    libvelmora::utility::SHA1 sha;
    sha.add(piece.data(), piece_len);
    sha.get_hash(digest.data(), 20);
    const std::string ih(20, '\x44');
    auto& registry = libvelmora::file_io::check_sum::instance();
    // The pointer registered below aliases this one: it points at the characters but shares
    // ownership of the string, which lives as long as any holder does.
    auto shared_digest = std::make_shared<std::string const>(digest);
    registry.add_SHA1(ih, std::shared_ptr<char const>(shared_digest, shared_digest->data()));
    // The list registered holds 20 bytes, a single SHA-1 digest, so piece index 0 is the only one
    // it covers.
    for (auto _ : state)
        if (!registry.chech(ih, 0, piece.data(), static_cast<int>(piece_len))) state.SkipWithError("mismatch");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * piece_len);
    // The registry outlives this function, which the library may call several times while it
    // settles the iteration count, so each call takes its entry out again.
    registry.delete_SHA1(ih);
}
BENCHMARK(BM_Chech);

}  // namespace
