// BitTorrent task hot paths: on_downloaded, which rewrites the task record once per
// verified piece, with 1, 1,000 and 10,000 chosen sub-files (100 MB/s needs 400
// pieces/s at 256 KiB pieces and 6,400/s at 16 KiB); and the player's read_buffer in
// bytes per second next to pread of the same file.
#include "libvelmora/task/bt_task.hpp"

#include "libvelmora/downloader/downloader_factory.hpp"
#include "libvelmora/file_io/file_fragment.hpp"
#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/task/bt_task_factory.hpp"
#include "libvelmora/task/persist_imp.hpp"
#include "libvelmora/utility/conversions.hpp"
#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "support/task_peer.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

namespace task = libvelmora::task;
namespace utility = libvelmora::utility;

// Bencodes a byte string as its decimal length, a colon and the raw bytes, so "f0" becomes "2:f0".
// The length comes from size(), so embedded zero bytes, as in the piece hashes, are counted and
// kept.
std::string bstr(std::string const& s) { return std::to_string(s.size()) + ":" + s; }

constexpr int bench_pieces = 10000;

// A torrent named "Top" of 10,000 pieces split evenly over `files` files, zeroed
// piece hashes.
std::string torrent_bytes(int files, std::uint32_t piece_len) {
    std::string list = "l";
    // Integer division: `files` has to divide 10,000, or the lengths would add up to fewer pieces
    // than the hash string describes. With 16,384-byte pieces, 1,000 files get 10 pieces (163,840
    // bytes) each and 10,000 files get one piece each.
    std::uint64_t const per_file = std::uint64_t(bench_pieces / files) * piece_len;
    // Each entry is a dictionary holding a length and a one-element path list, such as
    // d6:lengthi16384e4:pathl2:f0ee. The first closing e ends the path list, the second the
    // dictionary.
    for (int i = 0; i < files; ++i)
        list += "d6:lengthi" + std::to_string(per_file) + "e4:pathl" + bstr("f" + std::to_string(i)) + "ee";
    list += "e";
    // Bencoded dictionary keys have to be in sorted order, so files, name, piece length and pieces
    // must keep this sequence. The hashes take 20 bytes per piece, 200,000 in all, and the last
    // two e's close the info dictionary and the outer one.
    return "d4:infod5:files" + list + "4:name3:Top12:piece lengthi" + std::to_string(piece_len) + "e6:pieces" +
           bstr(std::string(std::size_t(bench_pieces) * 20, '\0')) + "ee";
}

// Owns one started task with a scratch directory of its own. The constructor takes the steps in
// order: torrent file on disk, info-hash, record, task, sub-file selection, start.
struct bench_task {
    std::string dir;
    std::string hash;
    std::unique_ptr<task::bt_task> t;

    bench_task(std::string const& bytes, std::string const& media_name) {
        char tmpl[] = "/tmp/bt-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string const path = dir + "/t.torrent";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before torrent_info opens it by path.
        std::ofstream(path, std::ios::binary) << bytes;
        utility::torrent_info const info(utility::UTF8toWSTRING(path));
        hash = info.info_hash().to_string();
        auto* record = new task::persist_imp(10, utility::UTF8toWSTRING(path), utility::id2wstring(hash),
                                             utility::UTF8toWSTRING(dir + "/r.dat"), L"", 1282, 0, "", L"");
        t.reset(static_cast<task::bt_task*>(task::bt_task_factory::instance()->create_task(record)));
        t->set_torrent(utility::UTF8toWSTRING(path), false);
        // Selects every file the task lists, so the `files` argument of the benchmark is also the
        // number of chosen sub-files.
        std::vector<std::wstring> names;
        for (auto const& f : task::task_peer::get_torrent_files(*t)) names.push_back(f.name);
        t->set_subfiles(names, utility::UTF8toWSTRING(dir + "/" + media_name));
        t->start({}, true);
    }
    ~bench_task() {
        // Members are destroyed only after the destructor body, so the task is reset explicitly
        // here to end before its files and directory are removed.
        t.reset();
        libvelmora::file_io::remove(hash, false);
        std::filesystem::remove_all(dir);
    }
};

void BM_OnDownloaded(benchmark::State& state) {
    int const files = int(state.range(0));
    bench_task b(torrent_bytes(files, 16384), "media");
    std::uint32_t piece = 0;
    for (auto _ : state) {
        b.t->on_downloaded(piece);
        // Piece 9,999 is the last valid index; after it the counter reaches 10,000 and has to
        // restart at 0.
        if (++piece == std::uint32_t(bench_pieces)) {
            // Every bit is set: clear them (the record shares these arrays) so each
            // call keeps marking a new piece.
            state.PauseTiming();
            for (auto const& f : task::task_peer::get_torrent_files(*b.t)) f.bits->clear_all();
            piece = 0;
            state.ResumeTiming();
        }
    }
    state.counters["pieces_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OnDownloaded)->Arg(1)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t read_piece_len = 1u << 20;
constexpr int read_pieces = 64;  // a 64 MiB single file

std::string single_file_torrent() {
    return "d4:infod6:lengthi" + std::to_string(std::uint64_t(read_pieces) * read_piece_len) +
           "e4:name7:big.bin12:piece lengthi" + std::to_string(read_piece_len) + "e6:pieces" +
           bstr(std::string(read_pieces * 20, '\0')) + "ee";
}

std::string fill_file(bench_task& b) {
    // Storage is filled behind the task's back, so this path has to match the media directory
    // given to set_subfiles plus the file name and temporary suffix.
    std::string const file =
        b.dir + "/media/big.bin" + utility::WSTRINGtoUTF8(libvelmora::file_io::file_fragment::temp_suffix);
    std::filesystem::create_directories(b.dir + "/media");
    std::string chunk(read_piece_len, 'x');
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < read_pieces; ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
    // Closing flushes the stream's buffer, so all 64 MiB are readable through other descriptors
    // before any piece is reported as held.
    out.close();
    for (int p = 0; p < read_pieces; ++p) b.t->on_downloaded(std::uint32_t(p));
    b.t->load_media_file();
    return file;
}

void BM_ReadBuffer(benchmark::State& state) {
    bench_task b(single_file_torrent(), "media");
    fill_file(b);
    std::uint32_t const len = std::uint32_t(state.range(0));
    std::string buf(len, '\0');
    std::uint64_t off = 0;
    std::uint64_t const total = std::uint64_t(read_pieces) * read_piece_len;
    for (auto _ : state) {
        if (b.t->read_buffer(L"big.bin", off, len, buf.data()) != 0) state.SkipWithError("read_buffer failed");
        // Keeps off below total - len, so a read never crosses the end of the file. With
        // 16,384-byte reads the modulus is 4,095 blocks: after block 4,094 the offset returns to
        // 0.
        off = (off + len) % (total - len);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * len);
}
BENCHMARK(BM_ReadBuffer)->Arg(16384)->Arg(1 << 20);

void BM_Pread(benchmark::State& state) {
    bench_task b(single_file_torrent(), "media");
    std::string const file = fill_file(b);
    // Once every piece is held, storage may have given the file its final name.
    std::string const plain = b.dir + "/media/big.bin";
    int const fd = ::open(std::filesystem::exists(file) ? file.c_str() : plain.c_str(), O_RDONLY);
    std::uint32_t const len = std::uint32_t(state.range(0));
    std::string buf(len, '\0');
    std::uint64_t off = 0;
    std::uint64_t const total = std::uint64_t(read_pieces) * read_piece_len;
    for (auto _ : state) {
        // A short read counts as failure too. The offset follows the same sequence as in
        // BM_ReadBuffer, so both benchmarks read the same ranges.
        if (::pread(fd, buf.data(), len, off_t(off)) != ssize_t(len)) state.SkipWithError("pread failed");
        off = (off + len) % (total - len);
    }
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * len);
}
BENCHMARK(BM_Pread)->Arg(16384)->Arg(1 << 20);

}  // namespace
