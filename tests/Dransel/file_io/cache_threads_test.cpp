// The piece cache under its real threads at once: a downloader feeding blocks (half
// handed over, half lent) in shuffled order (offering refused blocks again) and collecting verdicts, a reader
// checking every range the cache serves, and a file thread running the pass, with a
// memory budget small enough that eviction runs throughout.
#include "libvelmora/file_io/cache.hpp"

#include "cache_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace cache_test;

class CacheThreads : public cache_fixture {};

TEST_F(CacheThreads, BlocksReadsAndPassesRunSideBySide) {
    constexpr std::uint32_t P = 65536;
    constexpr std::uint32_t pieces = 48;
    task_files t{infohash('\x61'), P, {pieces * P - 1000}, tmp_.path()};
    t.load();
    c().update_free_memory(5ull * 8 * P);   // room for about eight pieces

    std::atomic<bool> stop{false};
    std::thread file_thread([&] {
        while (!stop.load()) {
            c().do_run();
            std::this_thread::yield();
        }
    });
    std::atomic<int> bad_reads{0}, good_reads{0};
    std::thread reader([&] {
        std::mt19937 gen(3);
        std::string buf(P, '\0');
        while (!stop.load()) {
            const std::uint32_t piece = gen() % pieces;
            const std::uint32_t size = piece + 1 == pieces ? P - 1000 : P;
            const std::uint32_t offset = gen() % size;
            const std::uint32_t len = 1 + gen() % (size - offset);
            if (c().read(t.ih, buf.data(), piece, offset, len, gen() % 2 == 0) != 0) continue;
            ++good_reads;
            if (buf.compare(0, len, t.content, std::uint64_t{piece} * P + offset, len) != 0) ++bad_reads;
        }
    });

    // The downloader: every block once, in shuffled order; refused ones go to the back.
    struct block {
        std::uint32_t piece, offset, len;
    };
    std::vector<block> blocks;
    for (std::uint64_t at = 0; at < t.total(); at += 16384)
        blocks.push_back({static_cast<std::uint32_t>(at / P), static_cast<std::uint32_t>(at % P),
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(16384, t.total() - at))});
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
    std::vector<int> verdict_count(pieces, 0);
    bool all_zero = true;
    auto collect = [&] {
        cache::checked_piece_list out;
        c().get_checked_piece(t.ih, out);
        for (auto [idx, result] : out) {
            ++verdict_count.at(idx);
            all_zero = all_zero && result == 0;
        }
    };
    std::size_t next = 0;
    int refused = 0;
    while (next < blocks.size() && refused < 2000000) {
        block const b = blocks[next];
        // Every other block is handed over in a buffer of its own (kept by the cache),
        // the rest lent (copied).
        char const* const bytes = t.content.data() + std::uint64_t{b.piece} * P + b.offset;
        int r = 0;
        if ((b.piece + b.offset / 16384) % 2 == 0) {
            std::unique_ptr<char[]> own(new char[b.len]);
            std::memcpy(own.get(), bytes, b.len);
            r = c().add_file_cache(t.ih, std::move(own), b.piece, static_cast<std::int32_t>(b.offset),
                                   static_cast<std::int32_t>(b.len));
        } else {
            r = c().add_file_cache(t.ih, bytes, b.piece, static_cast<std::int32_t>(b.offset),
                                   static_cast<std::int32_t>(b.len));
        }
        EXPECT_TRUE(r == 0 || r == -4) << r;
        if (r != 0 && r != -4) break; // the file and reader threads are stopped and joined below
        if (r == -4) {
            ++refused;
            blocks.push_back(b);
            // Time moves on while the downloader waits (a piece visited in the
            // current millisecond is never evicted).
            advance_ms(1);
            collect();
        }
        ++next;
    }
    // The file thread's last checks (60 s of real time at most).
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(verdict_count.begin(), verdict_count.end(), 1) < int{pieces} &&
           std::chrono::steady_clock::now() < until) {
        collect();
        std::this_thread::yield();
    }
    stop = true;
    file_thread.join();
    reader.join();
    collect();

    EXPECT_GT(refused, 0);   // the budget made the downloader wait for write-out
    EXPECT_EQ(std::count(verdict_count.begin(), verdict_count.end(), 1), int{pieces});
    EXPECT_TRUE(all_zero);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_GT(good_reads.load(), 0);
    EXPECT_EQ(support::readFile(t.file_path(0)), t.content);
}

}  // namespace
