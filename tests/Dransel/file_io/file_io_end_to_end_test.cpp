// Piece storage end to end: a two-file torrent made by mktorrent, parsed by
// torrent_info, laid out as the task layer does and downloaded block by block in
// shuffled order through the facade, with the file thread running and two readers
// (one of them the player) reading random ranges all the while, under a cache small
// enough that eviction runs. The file thread's cycles follow a virtual clock that the
// test moves whenever it waits for the thread.
#include "libvelmora/file_io/file_io_interface.hpp"

#include "libvelmora/utility_torrent/torrent_info.hpp"

#include "base/Clock.hpp"
#include "file_io_interface_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <thread>

using namespace file_io_test;

namespace {

struct block {
    std::uint32_t piece;
    std::uint32_t offset;
    std::uint32_t length;
};

// "a//b" from "a/b": the task layer's sub-file names.
std::wstring sub_file_name(std::string const& path) {
    std::string out;
    for (char c : path) {
        if (c == '/') out += "//";
        else out += c;
    }
    return wide(out);
}

TEST(FileIoEndToEnd, ShuffledDownloadWithReadersAndEviction) {
    support::TempDir tmp;
    const std::string src = tmp.path() + "/content";
    std::filesystem::create_directories(src);
    const std::uint64_t sizes[] = {12582917, 7340039};
    const std::string content = random_bytes(sizes[0] + sizes[1], 77);
    support::writeFile(src + "/a.bin", content.substr(0, sizes[0]));
    support::writeFile(src + "/b.bin", content.substr(sizes[0]));

    int code = -1;
    support::runCommand("mktorrent -l 18 -o " + tmp.path() + "/t.torrent " + src + " 2>&1", &code);
    ASSERT_EQ(code, 0);
    boost::system::error_code ec;
    libvelmora::utility::torrent_info ti(tmp.path() + "/t.torrent", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(ti.is_valid());
    auto const& fs = ti.files();
    ASSERT_EQ(fs.num_files(), 2);
    ASSERT_EQ(static_cast<std::uint64_t>(ti.total_size()), content.size());
    const std::uint32_t P = static_cast<std::uint32_t>(ti.piece_length());
    ASSERT_EQ(P, 262144u);
    const std::uint32_t pieces = static_cast<std::uint32_t>(ti.num_pieces());

    // The sub-file list as the task layer builds it.
    std::vector<fio::subfile_info> infos;
    for (int i = 0; i < fs.num_files(); ++i) {
        fio::subfile_info info;
        info.index = static_cast<std::uint32_t>(i);
        info.offset = static_cast<std::uint64_t>(fs.file_offset(i));
        info.length = static_cast<std::uint64_t>(fs.file_size(i));
        const std::uint64_t first = info.offset / P;
        const std::uint64_t end = (info.offset + std::max<std::uint64_t>(info.length, 1) - 1) / P;
        info.bitfield.resize(static_cast<int>(end - first + 1));
        info.name = sub_file_name(fs.file_path(i));
        infos.push_back(std::move(info));
    }
    const std::string ih = ti.info_hash().to_string();
    const std::string dl = tmp.path() + "/dl";

    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    ASSERT_EQ(fio::load(ih, infos, L"content", wide(dl), P, content.size()), 0);
    fio::set_sha(ih, std::shared_ptr<char const>(ti.metadata(), ti.get_sha()));
    fio::set_start_stop_file_list(ih, {}, true);
    fio::update_free_memory(64ull << 20);   // a cache of 12.8 MB, about 48 pieces
    fio::init_file_thread();

    // Every 16 KiB block, shuffled.
    std::deque<block> blocks;
    for (std::uint32_t p = 0; p < pieces; ++p) {
        const std::uint64_t begin = static_cast<std::uint64_t>(p) * P;
        const std::uint64_t end = std::min<std::uint64_t>(begin + P, content.size());
        for (std::uint64_t at = begin; at < end; at += 16384)
            blocks.push_back({p, static_cast<std::uint32_t>(at - begin),
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(16384, end - at))});
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));

    std::unique_ptr<std::atomic<bool>[]> verified(new std::atomic<bool>[pieces]);
    for (std::uint32_t p = 0; p < pieces; ++p) verified[p] = false;
    std::atomic<bool> done{false};
    std::atomic<int> wrong_bytes{0}, refused_verified{0}, reads_ok{0};

    auto reader = [&](bool player, unsigned seed) {
        std::mt19937_64 gen(seed);
        std::string buf(3u << 20, '\0');
        while (!done.load()) {
            const std::uint32_t len = static_cast<std::uint32_t>(1 + gen() % (3u << 20));
            const std::uint64_t off = gen() % (content.size() - len + 1);
            bool all_verified = true;
            for (std::uint64_t p = off / P; p <= (off + len - 1) / P; ++p) all_verified = all_verified && verified[p];
            const int r = fio::read(ih, buf.data(), off, len, player);
            if (r == 0) {
                ++reads_ok;
                if (std::memcmp(buf.data(), content.data() + off, len) != 0) ++wrong_bytes;
            } else if (all_verified) {
                ++refused_verified;
            }
        }
    };
    std::thread player_reader(reader, true, 11);
    std::thread peer_reader(reader, false, 12);

    std::vector<int> verdict_count(pieces, 0);
    std::uint32_t verdicts_seen = 0;
    int refused = 0;
    int bad_write = 0;
    bool bad_verdict = false;
    auto collect = [&] {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        fio::get_checked_piece(ih, out);
        for (auto const& [piece, result] : out) {
            if (piece >= pieces || result != 0) {
                bad_verdict = true;
                continue;
            }
            ++verdict_count[piece];
            verified[piece] = true;
            ++verdicts_seen;
        }
    };
    // One cycle of the file thread: it waits on the clock between cycles.
    auto cycle = [&] {
        clock.waitForSleepers(1);
        clock.advance(std::chrono::milliseconds(100));
        clock.waitForSleepers(1);
    };

    int cycles = 0;
    while (!blocks.empty() && bad_write == 0 && cycles < 2000) {
        std::size_t n = blocks.size();
        bool progress = false;
        while (n-- > 0) {
            const block b = blocks.front();
            blocks.pop_front();
            const std::uint64_t at = static_cast<std::uint64_t>(b.piece) * P + b.offset;
            const int r = fio::write(ih, content.data() + at, b.piece, b.offset, b.length);
            if (r == -4) {   // no room now: offered again later, as a downloader does
                ++refused;
                blocks.push_back(b);
                continue;
            }
            if (r != 0) bad_write = r;
            progress = true;
        }
        collect();
        if (!progress || !blocks.empty()) {
            cycle();
            ++cycles;
        }
    }
    while (verdicts_seen < pieces && cycles < 4000) {
        cycle();
        ++cycles;
        collect();
    }
    done = true;
    player_reader.join();
    peer_reader.join();
    // Clean copies idle for more than 30 s are dropped: the cache is no longer full.
    clock.waitForSleepers(1);
    clock.advance(std::chrono::seconds(31));
    clock.waitForSleepers(1);
    cycle();
    collect();

    EXPECT_EQ(bad_write, 0);
    EXPECT_TRUE(blocks.empty());
    EXPECT_GT(refused, 0) << "the cache never filled: eviction was not exercised";
    EXPECT_FALSE(bad_verdict);
    for (std::uint32_t p = 0; p < pieces; ++p) EXPECT_EQ(verdict_count[p], 1) << "piece " << p;
    EXPECT_EQ(wrong_bytes.load(), 0);
    EXPECT_EQ(refused_verified.load(), 0);
    EXPECT_GT(reads_ok.load(), 0);
    EXPECT_EQ(fio::get_status(ih), 0u);

    const std::string sums = support::runCommand("cd " + src + " && sha1sum a.bin b.bin");
    EXPECT_EQ(support::runCommand("cd " + dl + "/content && sha1sum a.bin b.bin"), sums);
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dl))
        EXPECT_EQ(entry.path().string().find(".qv!"), std::string::npos) << entry.path();

    fio::stop_file_thread();
}

}  // namespace
