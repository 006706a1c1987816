// The pieces pool: sub-piece arithmetic, insertion limits, blocks, returns, checks and
// release, entry age, and refusals for pieces or offsets it does not hold.
#include "libvelmora/downloader_scheduler/downloader_bit.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "scheduler_test_support.hpp"

#include <gtest/gtest.h>

#include <list>

namespace libvelmora::downloader {
namespace {

using testing::block_request;
using testing::fake_peer;

// The tests insert pieces into a downloader_bit_array, book their 16384-byte sub-pieces for fake
// peers and then report blocks, returned requests or check results, reading the pool's answer
// after each step. A piece has to be inserted before anything can be booked on it. The bits and
// sub_bits variables are budgets that a booking lowers in place, so they are set again before a
// new round. Reporting a block answers 0 while the piece still lacks data, 1 when it completes it
// and -1 when the block is refused. Ages depend on the test clock, moved by advance_ms.
class downloader_pieces_pool : public testing::scheduler_test {
protected:
    // A sub_bit_idx of -1 names no particular sub-piece, so one booking may take several: a
    // 32768-byte piece gives 2 when the budget allows.
    static downloader_req_parameter any_sub_piece(std::uint32_t piece) {
        downloader_req_parameter p;
        p.piece_idx = piece;
        p.sub_bit_idx = -1;
        return p;
    }
};

TEST_F(downloader_pieces_pool, PieceLengthsGiveSubPiecesAndLastLengths) {
    struct row {
        std::uint32_t length;
        int count;
        int last;
    };
    // The count is the length divided by 16384, rounded up, and the last sub-piece takes the rest:
    // 16385 gives 2 with a last length of 1, while an exact 16384 gives 1 full sub-piece and no
    // empty second one.
    for (row r : {row{32768, 2, 16384}, row{16385, 2, 1}, row{1, 1, 1}, row{16384, 1, 16384},
                  row{4 * 1024 * 1024, 256, 16384}}) {
        SCOPED_TRACE(r.length);
        downloader_bit bit;
        bit.init_bit(5, r.length);
        EXPECT_EQ(bit.get_sub_bit_count(), r.count);
        EXPECT_EQ(bit.get_sub_bit(r.count - 1)->get_sub_piece_len(), r.last);
        EXPECT_EQ(bit.get_not_downloaded_count(), std::uint32_t(r.count));
        EXPECT_TRUE(bit.sub_bit_not_begin_download());
        EXPECT_EQ(bit.get_piece_idx(), 5u);
    }
}

TEST_F(downloader_pieces_pool, InsertRefusesDuplicatesFullPoolAndZeroLength) {
    downloader_bit_array pool(32768, 128);
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(pool.insert_piece(i, 32768), 0);
    // The pool is full here as well, so -1 instead of -2 shows that a duplicate is reported ahead
    // of the missing room.
    EXPECT_EQ(pool.insert_piece(5, 32768), -1);
    EXPECT_EQ(pool.insert_piece(500, 32768), -2);
    downloader_bit_array small(32768, 4);
    EXPECT_EQ(small.insert_piece(1, 0), -1);
    // The refused zero-length piece must leave no entry behind, or its index would count as taken.
    EXPECT_EQ(small.get_bit_by_idx(1), nullptr);
}

TEST_F(downloader_pieces_pool, CompletingBlockAnswersOneAndCancelsOthers) {
    downloader_bit_array pool(32768, 8);
    ASSERT_EQ(pool.insert_piece(3, 32768), 0);
    fake_peer a(8), b(8);
    // Both sub-pieces go to a in one call: the piece budget drops from 1 to 0 and the sub-piece
    // budget from 8 to 6.
    int bits = 1, sub_bits = 8;
    auto p = any_sub_piece(3);
    EXPECT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 2);
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(sub_bits, 6);
    // b grabs the second sub-piece.
    advance_ms(10);
    // Both sub-pieces are already booked by a, so b can get one only by grabbing; afterwards the
    // block at 16384 is outstanding at two peers.
    downloader_req_parameter g;
    g.piece_idx = 3;
    g.sub_bit_idx = 1;
    g.grab = true;
    g.max_peer_count = 3;
    g.grab_time_out = 5;
    bits = 1;
    EXPECT_EQ(pool.insert_sub_piece_to_peer(&b, bits, sub_bits, g), 1);
    EXPECT_EQ(pool.update_download_sub_piece(&a, 3, 0, 0), 0);
    EXPECT_EQ(pool.get_bit_by_idx(3)->get_downloaded_count(), 1u);
    EXPECT_FALSE(pool.if_sub_piece_download(3, 16384));
    EXPECT_EQ(pool.update_download_sub_piece(&b, 3, 16384, 0), 1);
    // Completion by b makes the request still open at a pointless, so a gets one cancel for
    // exactly that block. Its block at 0 had arrived and needs none.
    ASSERT_EQ(a.cancels.size(), 1u);
    EXPECT_EQ(a.cancels[0].reason, 8);
    EXPECT_EQ(a.cancels[0].block, (block_request{3, 16384, 16384}));
    EXPECT_EQ(pool.update_download_sub_piece(&a, 3, 16384, 0), -1);  // already held
    EXPECT_TRUE(pool.get_bit_by_idx(3)->if_all_sub_bit_downloaded());
}

TEST_F(downloader_pieces_pool, BlocksOutsideThePoolOrPieceAreRefused) {
    downloader_bit_array pool(16385, 8);
    ASSERT_EQ(pool.insert_piece(0, 16385), 0);
    fake_peer a(1);
    EXPECT_EQ(pool.update_download_sub_piece(&a, 0, 2 * 16384, 0), -1);  // past the last sub-piece
    EXPECT_EQ(pool.update_download_sub_piece(&a, 9, 0, 0), -1);          // no entry
    EXPECT_EQ(pool.get_not_download_sub_piece(9), -1);
    EXPECT_EQ(pool.notify_download_piece(9, true), -1);
    // A piece without an entry counts as downloaded here, while the two questions below answer
    // false for it; callers cannot read true as proof that the pool holds the data.
    EXPECT_TRUE(pool.if_sub_piece_download(9, 0));
    EXPECT_FALSE(pool.if_sub_piece_not_begin_download(9));
    EXPECT_FALSE(pool.if_sub_piece_last_too_long(9));
    int bits = 1, sub_bits = 4;
    auto p = any_sub_piece(9);
    EXPECT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), -1);
    downloader_req_parameter past;
    past.piece_idx = 0;
    past.sub_bit_idx = 5;
    // An index past the end of a held piece gives 0 and leaves the budget alone, unlike the -1 for
    // a piece with no entry.
    EXPECT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, past), 0);
    EXPECT_EQ(bits, 1);
    downloader_req_parameter first;
    first.piece_idx = 0;
    first.sub_bit_idx = 0;
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, first), 1);
    // Returning the last open request of an untouched piece would remove its entry, so the checks
    // below make sure that the bad offset left both the entry and its one booking in place.
    EXPECT_EQ(pool.return_request(&a, 0, 7 * 16384, 16384), 0);  // names no sub-piece: ignored
    ASSERT_NE(pool.get_bit_by_idx(0), nullptr);
    EXPECT_EQ(pool.get_bit_by_idx(0)->get_is_downloading_count(), 1u);
}

TEST_F(downloader_pieces_pool, FailedWriteFreesTheSubPieceForAnotherRequest) {
    downloader_bit_array pool(16384, 8);
    ASSERT_EQ(pool.insert_piece(1, 16384), 0);
    fake_peer a(2), b(2);
    int bits = 1, sub_bits = 1;
    auto p = any_sub_piece(1);
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 1);
    // The last argument is the write result. With -1 the block does not count, so the answer is 0
    // although it was the piece's only sub-piece, and that sub-piece becomes free again.
    EXPECT_EQ(pool.update_download_sub_piece(&a, 1, 0, -1), 0);
    EXPECT_EQ(pool.get_not_download_sub_piece(1), 1);
    bits = 1, sub_bits = 1;
    p = any_sub_piece(1);
    EXPECT_EQ(pool.insert_sub_piece_to_peer(&b, bits, sub_bits, p), 1);
}

TEST_F(downloader_pieces_pool, ReturnRequestRemovesOnlyAnUntouchedEntry) {
    downloader_bit_array pool(32768, 8);
    fake_peer a(4);
    ASSERT_EQ(pool.insert_piece(0, 16384), 0);
    int bits = 1, sub_bits = 4;
    auto p = any_sub_piece(0);
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 1);
    // Nothing of piece 0 was downloaded and this was its only request, so the entry goes away with
    // it.
    EXPECT_EQ(pool.return_request(&a, 0, 0, 16384), 0);
    EXPECT_EQ(pool.get_bit_by_idx(0), nullptr);

    ASSERT_EQ(pool.insert_piece(1, 32768), 0);
    bits = 1, sub_bits = 4;
    p = any_sub_piece(1);
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 2);
    ASSERT_EQ(pool.update_download_sub_piece(&a, 1, 0, 0), 0);
    // Piece 1 already holds one block, so its entry must survive the return or that data would be
    // lost; one sub-piece is free again.
    EXPECT_EQ(pool.return_request(&a, 1, 16384, 16384), 0);
    ASSERT_NE(pool.get_bit_by_idx(1), nullptr);
    EXPECT_EQ(pool.get_not_download_sub_piece(1), 1);
    EXPECT_EQ(pool.get_download_sub_piece(0, 2), 1u);
}

TEST_F(downloader_pieces_pool, ReleaseDownloadedKeepsFailedAndRemovesPassed) {
    downloader_bit_array pool(16384, 8);
    fake_peer a(4);
    for (std::uint32_t piece : {2u, 4u, 6u}) {
        ASSERT_EQ(pool.insert_piece(piece, 16384), 0);
        int bits = 1, sub_bits = 1;
        auto p = any_sub_piece(piece);
        ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 1);
        ASSERT_EQ(pool.update_download_sub_piece(&a, piece, 0, 0), 1);
    }
    // The three complete pieces now differ only in their check: 2 failed, 4 passed and 6 has no
    // result yet.
    EXPECT_EQ(pool.notify_download_piece(2, false), 0);
    EXPECT_EQ(pool.notify_download_piece(4, true), 0);
    std::list<std::uint32_t> released;
    pool.release_downloaded(released);
    EXPECT_EQ(released, (std::list<std::uint32_t>{4}));
    ASSERT_NE(pool.get_bit_by_idx(2), nullptr);  // failed: reset and kept
    EXPECT_EQ(pool.get_not_download_sub_piece(2), 1);
    EXPECT_NE(pool.get_bit_by_idx(6), nullptr);  // not checked yet
    // Both remaining entries go: piece 2, which was reset, and piece 6, which is complete but
    // unchecked.
    pool.clear_imperfect_bits();
    EXPECT_EQ(pool.size(), 0u);
}

TEST_F(downloader_pieces_pool, EntryAgeCountsFromCreation) {
    downloader_bit_array pool(16384, 8);
    ASSERT_EQ(pool.insert_piece(0, 16384), 0);
    advance_ms(30000);
    // The limit is exclusive: an age of exactly 30000 ms is not too long, 30001 ms is.
    EXPECT_FALSE(pool.if_sub_piece_last_too_long(0));
    fake_peer a(1);
    int bits = 1, sub_bits = 1;
    auto p = any_sub_piece(0);
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 1);  // a request does not renew it
    advance_ms(1);
    EXPECT_TRUE(pool.if_sub_piece_last_too_long(0));
}

TEST_F(downloader_pieces_pool, ResetPieceCancelsWithNineAndKeepsTheCheckStatus) {
    downloader_bit_array pool(32768, 8);
    fake_peer a(4);
    ASSERT_EQ(pool.insert_piece(0, 32768), 0);
    int bits = 1, sub_bits = 4;
    auto p = any_sub_piece(0);
    ASSERT_EQ(pool.insert_sub_piece_to_peer(&a, bits, sub_bits, p), 2);
    // The failed check is recorded before the reset, so the status of 1 read below shows that
    // reset_piece clears the bookings but not the check result.
    pool.notify_download_piece(0, false);
    pool.reset_piece(0);
    EXPECT_EQ(a.cancels.size(), 2u);
    EXPECT_EQ(a.cancels[0].reason, 9);
    EXPECT_EQ(pool.get_bit_by_idx(0)->get_piece_check_status(), 1u);
    EXPECT_TRUE(pool.if_sub_piece_not_begin_download(0));
}

}  // namespace
}  // namespace libvelmora::downloader
