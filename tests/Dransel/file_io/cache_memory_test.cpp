// The piece cache's memory on the virtual clock: the full rule, making room by evicting
// written pieces (own task first, least recently visited first, at most five), refusal
// when nothing can go, the exemption of a task's first piece, and idle clearing.
#include "libvelmora/file_io/cache.hpp"

#include "libvelmora/utility/conversions.hpp"

#include "cache_fixture.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::file_io_peer;

namespace {

using namespace cache_test;
using libvelmora::logger::testing::line_recorder;

constexpr std::uint32_t piece_16k = 16384;   // one subpiece per piece

class CacheMemory : public cache_fixture {
protected:
    support::TempHome home_;
    void SetUp() override {
        cache_fixture::SetUp();
        c();   // the idle clock starts with the cache
    }
    // Feeds the pieces and writes them out in one pass.
    void written(task_files const& t, std::vector<std::uint32_t> const& pieces) {
        for (std::uint32_t p : pieces) ASSERT_EQ(feed(t, p), 0);
        c().do_run();
        cache::checked_piece_list out;
        c().get_checked_piece(t.ih, out);
        ASSERT_EQ(out.size(), pieces.size());
    }
    std::vector<std::uint64_t> cached(task_files const& t) {
        std::vector<std::uint64_t> out;
        for (std::uint32_t p = 0; p < t.pieces(); ++p)
            if (file_io_peer::piece_type(c(), t.ih, p) != -1) out.push_back(p);
        return out;
    }
    void touch(task_files const& t, std::uint32_t piece) {
        char b;
        ASSERT_EQ(c().read(t.ih, &b, piece, 0, 1, false), 0);
    }
};

TEST_F(CacheMemory, FullOnlyAboveAFifthOfTheReportedFreeMemory) {
    task_files t{infohash('\x41'), piece_16k, {8 * piece_16k}, tmp_.path()};
    t.load();
    // Nothing reported yet: the first piece is made, a second one is refused.
    ASSERT_EQ(feed(t, 0), 0);
    EXPECT_TRUE(c().is_cache_full());
    EXPECT_EQ(feed(t, 1), -4);
    EXPECT_EQ(c().get_current_use_memory(), piece_16k);

    c().update_free_memory(5 * piece_16k);   // use == free / 5: not full
    EXPECT_FALSE(c().is_cache_full());
    EXPECT_EQ(fio::get_status(t.ih) & 1u, 0u);
    c().update_free_memory(5 * piece_16k - 5);   // free / 5 is one byte below use
    EXPECT_TRUE(c().is_cache_full());
    EXPECT_EQ(fio::get_status(t.ih) & 1u, 1u);

    c().update_current_use_memory(3 * piece_16k, true);   // clamped at zero
    EXPECT_EQ(c().get_current_use_memory(), 0u);
}

TEST_F(CacheMemory, MakingRoomTakesOwnPiecesFirstThenTheLeastVisitedOfOthers) {
    task_files first{infohash('\x40'), piece_16k, {4 * piece_16k}, tmp_.path() + "/a"};   // first in key order, unwritten only
    task_files asking{infohash('\x42'), piece_16k, {8 * piece_16k}, tmp_.path() + "/b"};
    task_files other{infohash('\x43'), piece_16k, {12 * piece_16k}, tmp_.path() + "/c"};
    for (auto* t : {&first, &asking, &other}) t->load();
    c().update_free_memory(std::uint64_t{1} << 34);
    ASSERT_EQ(c().add_file_cache(first.ih, first.content.data(), 0, 0, 100), 0);
    written(asking, {0, 1, 2});
    written(other, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Visit the other task's pieces from 9 down to 0: 9 and 8 are the least recent.
    for (std::uint32_t p = 10; p-- > 0;) {
        advance_ms(1);
        touch(other, p);
    }
    advance_ms(1);

    const int before = admit_upload_ids({375});
    c().update_free_memory(1);
    line_recorder rec;
    ASSERT_EQ(feed(asking, 5), 0);
    EXPECT_TRUE(rec.has_line(20, "|delete piece count:5"));
    EXPECT_EQ(cached(asking), std::vector<std::uint64_t>{5});
    EXPECT_EQ(cached(other), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(cached(first), std::vector<std::uint64_t>{0});
    EXPECT_EQ(upload_records() - before, 5);
    EXPECT_EQ(c().get_current_use_memory(), (1 + 1 + 8) * std::uint64_t{piece_16k});
}

TEST_F(CacheMemory, EqualVisitTimesEvictTheLowerIndexAndTheCurrentMillisecondIsSpared) {
    task_files t{infohash('\x44'), piece_16k, {4 * piece_16k}, tmp_.path()};
    t.load();
    c().update_free_memory(std::uint64_t{1} << 34);
    written(t, {2, 1});   // the pass visits both in the same millisecond
    std::uint64_t idx = 99;
    EXPECT_EQ(c().get_least_access_piece_by_ihi(t.ih, idx), -1);   // visited just now
    advance_ms(1);
    ASSERT_EQ(c().get_least_access_piece_by_ihi(t.ih, idx), 0);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(c().delete_numerous_piece_cache(t.ih, 5), 2u);
    EXPECT_EQ(c().get_least_access_piece_by_ihi(t.ih, idx), -1);
    EXPECT_EQ(c().delete_piece_cache_by_ihi_idx(t.ih, 1), 0);   // gone already: no-op
}

TEST_F(CacheMemory, FullWithOnlyUnwrittenPiecesRefusesTheBlock) {
    task_files t{infohash('\x45'), piece_16k, {4 * piece_16k}, tmp_.path()};
    task_files u{infohash('\x46'), piece_16k, {4 * piece_16k}, tmp_.path() + "/u"};
    t.load();
    u.load();
    c().update_free_memory(std::uint64_t{1} << 34);
    ASSERT_EQ(c().add_file_cache(t.ih, t.content.data(), 0, 0, 100), 0);
    ASSERT_EQ(c().add_file_cache(u.ih, u.content.data(), 0, 0, 100), 0);
    c().update_free_memory(1);
    advance_ms(5);
    const int before = admit_upload_ids({314});
    EXPECT_EQ(c().add_file_cache(t.ih, t.content.data() + piece_16k, 1, 0, 100), -4);
    EXPECT_EQ(upload_records() - before, 1);
    EXPECT_EQ(c().get_total_piece_count(), 2);
    EXPECT_EQ(c().get_current_use_memory(), 2u * piece_16k);
}

TEST_F(CacheMemory, FirstPieceOfATaskIsAlwaysAdmittedAgainAfterRemoval) {
    task_files t{infohash('\x47'), piece_16k, {4 * piece_16k}, tmp_.path()};
    t.load();
    const int before = admit_upload_ids({313, 314});
    ASSERT_EQ(feed(t, 0), 0);   // nothing reported: full, yet made
    EXPECT_EQ(upload_records() - before, 1);
    EXPECT_EQ(c().delete_file_cache(t.ih), 0);
    ASSERT_EQ(feed(t, 1), 0);   // exempt again (313)
    EXPECT_EQ(upload_records() - before, 2);

    // A task whose pieces were all dropped keeps its entry and needs room like any other.
    c().update_free_memory(std::uint64_t{1} << 34);
    c().do_run();
    advance_ms(1);
    ASSERT_EQ(c().delete_numerous_piece_cache(t.ih, 5), 1u);
    c().update_free_memory(0);
    ASSERT_EQ(feed(t, 2), 0);   // use 0 > 0 is false: room
    EXPECT_EQ(feed(t, 3), -4);  // full, nothing written to evict (314)
    EXPECT_EQ(upload_records() - before, 3);
}

TEST_F(CacheMemory, IdleWrittenPiecesGoAfterThirtySeconds) {
    task_files t{infohash('\x48'), piece_16k, {4 * piece_16k}, tmp_.path()};
    t.load();
    c().update_free_memory(std::uint64_t{1} << 34);
    written(t, {0, 1});
    ASSERT_EQ(c().add_file_cache(t.ih, t.content.data() + 2 * piece_16k, 2, 0, 100), 0);   // unwritten, idle too
    advance_ms(10001);
    touch(t, 1);   // read 20 s before the clearing
    advance_ms(19999);
    c().do_run();   // 30.000 s: the clearing is not due yet
    EXPECT_EQ(cached(t), (std::vector<std::uint64_t>{0, 1, 2}));
    advance_ms(1);
    c().do_run();   // now 30.001 s since the start: piece 0 (30001 ms idle) goes
    EXPECT_EQ(cached(t), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(c().get_current_use_memory(), 2u * piece_16k);
    // Served from the sub-file once it left the cache.
    std::string out(piece_16k, '\0');
    ASSERT_EQ(fio::read(t.ih, out.data(), 0, piece_16k, false), 0);
    EXPECT_EQ(out, t.content.substr(0, piece_16k));
    // The next clearing runs 30 s later and takes piece 1 too; piece 2 stays unwritten.
    advance_ms(30001);
    c().do_run();
    EXPECT_EQ(cached(t), std::vector<std::uint64_t>{2});
}

}  // namespace
