// The piece cache's block path and read path against a real task layout in a temp
// folder: result codes, blocks for waiting and written pieces, reads, the player's
// task, and removal of a task.
#include "libvelmora/file_io/cache.hpp"

#include "cache_fixture.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::file_io_peer;

namespace {

using namespace cache_test;

constexpr std::uint32_t piece_64k = 65536;   // four subpieces per piece

class CacheBlockPath : public cache_fixture {
protected:
    // Pieces 0, 1 of 64 KiB and a 20000-byte last piece 2.
    task_files t{infohash('\x21'), piece_64k, {2 * piece_64k + 20000}, tmp_.path()};
    void SetUp() override {
        cache_fixture::SetUp();
        t.load();
        c().update_free_memory(std::uint64_t{1} << 32);
    }
    char const* at(std::uint64_t piece, std::uint64_t offset = 0) const {
        return t.content.data() + piece * piece_64k + offset;
    }
};

TEST_F(CacheBlockPath, ResultCodesOfTheBlockPath) {
    const std::string absent = infohash('\x7e');
    EXPECT_EQ(c().add_file_cache(t.ih, nullptr, 0, 0, 16384), -1);
    EXPECT_EQ(c().add_file_cache(absent, at(0), 0, 0, 16384), -2);        // no layout
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 3, 0, 16384), -2);          // beyond the last piece
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 0, -1, 16384), -2);         // negative offset
    EXPECT_EQ(c().add_file_cache(t.ih, at(2), 2, 0, 20001), -2);          // longer than the piece
    // No entry for the task yet: a block that does not fit makes no piece (-5).
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 0, 0, 0), -5);
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 0, piece_64k - 16384 + 1, 16384), -5);
    EXPECT_EQ(c().get_total_piece_count(), 0);
    EXPECT_EQ(c().get_current_use_memory(), 0u);

    ASSERT_EQ(c().add_file_cache(t.ih, at(0), 0, 0, 16384), 0);
    EXPECT_EQ(c().get_current_use_memory(), piece_64k);   // counted at full size from the first block
    // The task has an entry now: a new piece that does not fit is -4.
    EXPECT_EQ(c().add_file_cache(t.ih, at(1), 1, 0, 0), -4);
    // The cached piece refuses blocks that do not fit it with -3.
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 0, 16384, 0), -3);
    EXPECT_EQ(c().add_file_cache(t.ih, at(0), 0, piece_64k - 100, 16384), -3);
    EXPECT_EQ(c().get_total_piece_count(), 1);
    EXPECT_EQ(c().get_current_use_memory(), piece_64k);
}

TEST_F(CacheBlockPath, ShortLastPieceIsQueuedOnceComplete) {
    ASSERT_EQ(c().add_file_cache(t.ih, at(2), 2, 0, 16384), 0);
    EXPECT_TRUE(file_io_peer::finish_pieces(c(), t.ih).empty());
    ASSERT_EQ(c().add_file_cache(t.ih, at(2, 16384), 2, 16384, 3616), 0);
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{2});
    EXPECT_EQ(c().get_current_use_memory(), 20000u);
}

TEST_F(CacheBlockPath, BlockForAPieceWaitingForWriteOutIsIgnored) {
    ASSERT_EQ(feed(t, 0), 0);
    const std::string other(16384, '\x55');
    EXPECT_EQ(c().add_file_cache(t.ih, other.data(), 0, 0, 16384), 0);
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{0});   // queued once
    std::string out(16384, '\0');
    ASSERT_EQ(c().read(t.ih, out.data(), 0, 0, 16384, false), 0);
    EXPECT_EQ(out, t.content.substr(0, 16384));
}

TEST_F(CacheBlockPath, LateBlockResetsAWrittenPieceWhichCollectsAnew) {
    ASSERT_EQ(feed(t, 0), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (cache::checked_piece_list{{0, 0}}));
    ASSERT_EQ(file_io_peer::piece_type(c(), t.ih, 0), 0);

    ASSERT_EQ(c().add_file_cache(t.ih, at(0, 16384), 0, 16384, 16384), 0);
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 0), 1);
    std::string out(16384, '\0');
    EXPECT_EQ(c().read(t.ih, out.data(), 0, 0, 16384, false), -1);   // the other subpieces count as missing
    EXPECT_EQ(c().read(t.ih, out.data(), 0, 16384, 16384, false), 0);
    EXPECT_TRUE(file_io_peer::finish_pieces(c(), t.ih).empty());
    ASSERT_EQ(feed(t, 0, 16384), 0);
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{0});
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (cache::checked_piece_list{{0, 0}}));
}

TEST_F(CacheBlockPath, ReadsServeWhatIsPresentAndRecordThePlayersTask) {
    ASSERT_EQ(c().add_file_cache(t.ih, at(1), 1, 0, 16384), 0);
    std::string out(piece_64k, '\0');
    EXPECT_EQ(c().read(t.ih, out.data(), 1, 8000, 16384, false), -1);   // partly present
    EXPECT_EQ(c().read(t.ih, nullptr, 1, 0, 100, false), -1);
    EXPECT_EQ(c().read(t.ih, out.data(), 0, 0, 100, false), -1);       // piece not cached
    EXPECT_EQ(c().read(infohash('\x7e'), out.data(), 1, 0, 100, false), -1);
    EXPECT_EQ(file_io_peer::player_ihi(c()), "");
    // A failed player read still makes the task the player's task.
    EXPECT_EQ(c().read(t.ih, out.data(), 0, 0, 100, true), -1);
    EXPECT_EQ(file_io_peer::player_ihi(c()), t.ih);
    ASSERT_EQ(c().read(t.ih, out.data(), 1, 100, 16000, false), 0);
    EXPECT_EQ(out.substr(0, 16000), t.content.substr(piece_64k + 100, 16000));
}

TEST_F(CacheBlockPath, RemovingATaskDropsItsPiecesVerdictsAndQueuedIndices) {
    libvelmora::logger::testing::line_recorder rec;
    // Piece 0 fails its check (verdict 2 waits unfetched); piece 1 completes after the pass.
    std::string bad = t.content;
    bad[5] ^= 1;
    ASSERT_EQ(feed(t, 0, -1, &bad), 0);
    c().do_run();
    ASSERT_EQ(feed(t, 1), 0);
    ASSERT_EQ(c().add_file_cache(t.ih, at(2), 2, 0, 16384), 0);
    EXPECT_EQ(c().delete_file_cache(t.ih), 0);
    EXPECT_EQ(c().get_total_piece_count(), 0);
    EXPECT_EQ(c().get_current_use_memory(), 0u);
    EXPECT_TRUE(verdicts(t.ih).empty());
    // The finished index stays queued and is dropped by the next pass without a verdict.
    EXPECT_EQ(file_io_peer::finish_pieces(c(), t.ih), std::vector<std::uint64_t>{1});
    rec.clear();
    c().do_run();
    EXPECT_TRUE(file_io_peer::pending_pieces(c(), t.ih).empty());
    EXPECT_TRUE(rec.has_line(20, "check piece read fail idx:1|ihi:" + libvelmora::utility::id2string(t.ih) + "|"));
    EXPECT_TRUE(verdicts(t.ih).empty());
}

}  // namespace
