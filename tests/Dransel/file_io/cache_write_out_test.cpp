// The file thread's pass over the piece cache against real task layouts in a temp
// folder: verdicts of good and bad pieces, flush batching and the release of the last
// verdicts of a task, the player's last piece, tasks without a hash list, pieces no
// sub-file holds, the restore queue and tasks whose layout went away.
#include "libvelmora/file_io/cache.hpp"

#include "libvelmora/file_io/file_pool.hpp"
#include "libvelmora/utility/conversions.hpp"

#include "cache_fixture.hpp"
#include "file_io_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::file_io::file_io_peer;

namespace {

using namespace cache_test;
using libvelmora::logger::testing::line_recorder;
using list = cache::checked_piece_list;

// Write-out tests run with ample room. Pieces stay in the cache after being written, so a test can
// still look at their type once the pass is over.
class CacheWriteOut : public cache_fixture {
protected:
    void SetUp() override {
        cache_fixture::SetUp();
        // The cache counts as full above a fifth of this value, about 3.4 GB here, so no block is
        // refused and nothing is evicted for room.
        c().update_free_memory(std::uint64_t{1} << 34);
    }
};

// Pieces 0 and 1 add up to 512 KiB, too little for a flush by size, so their verdicts are held
// until the pass runs out of pieces for the task. The failure of piece 2 has nothing to wait for
// and comes first, although the piece was queued last.
TEST_F(CacheWriteOut, FailedCheckIsReportedAtOnceAheadOfHeldVerdictsAndThePieceIsFetchedAgain) {
    task_files t{infohash('\x31'), 262144, {40 * 262144}, tmp_.path()};
    t.load();
    std::string bad = t.content;
    bad[2 * 262144 + 70000] ^= 0x01;
    ASSERT_EQ(feed(t, 0), 0);
    ASSERT_EQ(feed(t, 1), 0);
    ASSERT_EQ(feed(t, 2, -1, &bad), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{2, 2}, {0, 0}, {1, 0}}));
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 2), 1);
    std::string out(16384, '\0');
    // The flipped bit is in subpiece 4 (70000 / 16384), yet subpiece 0 is gone too: a failed check
    // clears the whole piece.
    EXPECT_EQ(c().read(t.ih, out.data(), 2, 0, 16384, false), -1);   // subpieces cleared

    ASSERT_EQ(feed(t, 2), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{2, 0}}));
    // Pieces are still missing, so the data is under the temporary name with the suffix.
    EXPECT_EQ(support::readFile(t.file_path(0) + ".qv!").substr(2 * 262144, 262144),
              t.content.substr(2 * 262144, 262144));
}

// Four writes make 4 * 262144 = 1048576 bytes, and the flush line then comes ahead of the fifth
// write's line. The sixth verdict is released at the end of the pass.
TEST_F(CacheWriteOut, VerdictsWaitForAFlushEveryMebibyteAndAreReleasedInWriteOrder) {
    // Forty 256 KiB pieces in one sub-file, so the sub-file never flushes on its own.
    task_files t{infohash('\x32'), 262144, {40 * 262144}, tmp_.path()};
    t.load();
    for (std::uint32_t p : {7u, 3u, 5u, 0u, 9u, 1u}) ASSERT_EQ(feed(t, p), 0);
    line_recorder rec;
    c().do_run();

    // The flush comes with the fifth write and only then; the sixth is written plain.
    std::vector<std::string> seen;
    for (auto const& [module, text] : rec.lines()) {
        if (module != 20) continue;
        if (text.rfind("flush data|", 0) == 0) seen.push_back("flush");
        if (text.rfind("write_finished_pieces_to_file idx check_result: 1|write_result:0|", 0) == 0)
            seen.push_back("write");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"write", "write", "write", "write", "flush", "write", "write"}));
    // The order is that of feeding, not of the piece index.
    EXPECT_EQ(verdicts(t.ih), (list{{7, 0}, {3, 0}, {5, 0}, {0, 0}, {9, 0}, {1, 0}}));
    EXPECT_TRUE(file_io_peer::need_flush_pieces(c(), t.ih).empty());
}

// Three pieces are 768 KiB, below the flush size, so these verdicts would stay held if the end of
// the task's queue did not release them.
TEST_F(CacheWriteOut, LastVerdictsOfATaskAreReleasedWithoutAnotherWrite) {
    task_files t{infohash('\x33'), 262144, {40 * 262144}, tmp_.path()};
    t.load();
    for (std::uint32_t p : {4u, 8u, 6u}) ASSERT_EQ(feed(t, p), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{4, 0}, {8, 0}, {6, 0}}));
    EXPECT_TRUE(file_io_peer::need_flush_pieces(c(), t.ih).empty());
    EXPECT_EQ(support::readFile(t.file_path(0) + ".qv!").substr(8 * 262144, 262144),
              t.content.substr(8 * 262144, 262144));
}

TEST_F(CacheWriteOut, CheckedPieceListIsReplacedOnceThenEmpty) {
    task_files t{infohash('\x34'), 65536, {4 * 65536}, tmp_.path()};
    t.load();
    // A made-up verdict tells an untouched list from a cleared one. A caller that reuses its list
    // must allow for both.
    list out{{99, 9}};
    c().get_checked_piece(t.ih, out);   // no entry: untouched
    EXPECT_EQ(out, (list{{99, 9}}));
    ASSERT_EQ(feed(t, 1), 0);
    c().do_run();
    c().get_checked_piece(t.ih, out);   // replaced, not appended
    EXPECT_EQ(out, (list{{1, 0}}));
    c().get_checked_piece(t.ih, out);
    // The task has an entry now, so having no verdicts empties the list instead of leaving it
    // alone.
    EXPECT_TRUE(out.empty());
}

// A sub-file of 60 pieces of 16 KiB: its last piece (59) is the player's last piece.
class PlayerLastPiece : public CacheWriteOut {
protected:
    task_files t{infohash('\x35'), 16384, {60 * 16384}, tmp_.path()};
    void SetUp() override {
        CacheWriteOut::SetUp();
        t.load();
    }
    // The result is ignored on purpose: a player read marks the task as the player's even when
    // piece 0 is not cached.
    void play() {
        char b;
        c().read(t.ih, &b, 0, 0, 1, true);
    }
};

// Piece 59 stays queued while the latest written index + 10 is below 59. With 9 written that is
// 19, and running more passes changes nothing.
TEST_F(PlayerLastPiece, HeldUntilTheLatestWrittenPieceIsWithinTen) {
    ASSERT_EQ(feed(t, 9), 0);
    c().do_run();
    ASSERT_EQ(verdicts(t.ih), (list{{9, 0}}));
    play();
    line_recorder rec;
    ASSERT_EQ(feed(t, 59), 0);
    c().do_run();
    c().do_run();
    EXPECT_TRUE(verdicts(t.ih).empty());
    EXPECT_EQ(file_io_peer::pending_pieces(c(), t.ih), std::vector<std::uint64_t>{59});
    EXPECT_EQ(count_lines(rec, "write_finished_pieces_to_file idx 59|"), 0);

    ASSERT_EQ(feed(t, 48), 0);   // 48 + 10 < 59: still held
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{48, 0}}));
    ASSERT_EQ(feed(t, 49), 0);   // written after 59 was looked at in this pass
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{49, 0}}));
    // Piece 59 was queued ahead of 49, so the previous pass still compared it with 48. Now 49 + 10
    // = 59 is no longer below 59 and it is written.
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{59, 0}}));
    EXPECT_TRUE(file_io_peer::pending_pieces(c(), t.ih).empty());
}

// With no written piece there is no index to compare with, and holding the piece would gain
// nothing.
TEST_F(PlayerLastPiece, WrittenAtOnceWhenNothingOfTheTaskWasWritten) {
    play();
    ASSERT_EQ(feed(t, 59), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{59, 0}}));
}

// The latest written piece is 0, and 0 + 10 < 59 would hold piece 59. It goes out because pieces 0
// to 58 are all in the sub-file.
TEST_F(PlayerLastPiece, WrittenOnceItIsTheOnlyPieceItsSubFileLacks) {
    for (std::uint32_t p = 1; p <= 58; ++p) ASSERT_EQ(feed(t, p), 0);
    c().do_run();
    ASSERT_EQ(feed(t, 0), 0);   // a hole filled last: the latest written piece is 0
    c().do_run();
    ASSERT_EQ(verdicts(t.ih).size(), 59u);
    play();
    ASSERT_EQ(feed(t, 59), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{59, 0}}));
    EXPECT_EQ(support::readFile(t.file_path(0)), t.content);   // complete: final name
}

// Verdict 2 is the same as for bad data, so is_missing_hash_list and status bit 4 are what tell
// the two cases apart.
TEST_F(CacheWriteOut, TaskWithoutHashListFailsEveryPieceAndIsFlagged) {
    task_files t{infohash('\x36'), 65536, {4 * 65536}, tmp_.path()};
    fio::load(t.ih, t.infos, L"task", wide(t.media_dir), t.piece_len, t.total());
    fio::set_start_stop_file_list(t.ih, {}, true);
    ASSERT_EQ(feed(t, 0), 0);
    ASSERT_EQ(feed(t, 1), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{0, 2}, {1, 2}}));
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 0), 1);
    EXPECT_TRUE(c().is_missing_hash_list(t.ih));
    EXPECT_EQ(fio::get_status(t.ih) & 4u, 4u);

    // Once the hashes are there, the same bytes pass, and the flag is gone after that pass.
    fio::set_sha(t.ih, shared_bytes(t.hashes));
    ASSERT_EQ(feed(t, 0), 0);
    c().do_run();
    EXPECT_EQ(verdicts(t.ih), (list{{0, 0}}));
    EXPECT_FALSE(c().is_missing_hash_list(t.ih));
}

// Piece 2 starts at byte 131072, past the sub-file's 65536 bytes. It ends up as type 0, like a
// written piece, but the downloader gets no verdict for it.
TEST_F(CacheWriteOut, PieceNoSubFileHoldsLeavesTheQueueWrittenWithoutVerdict) {
    // One sub-file covers piece 0 only; the content runs on for two more pieces.
    task_files t{infohash('\x37'), 65536, {3 * 65536}, tmp_.path()};
    std::vector<fio::subfile_info> infos{record(0, 0, 65536, 65536, L"task//f0")};
    fio::load(t.ih, infos, L"task", wide(t.media_dir), t.piece_len, t.total());
    fio::set_sha(t.ih, shared_bytes(t.hashes));
    fio::set_start_stop_file_list(t.ih, {}, true);
    ASSERT_EQ(feed(t, 2), 0);
    c().do_run();
    EXPECT_TRUE(verdicts(t.ih).empty());
    EXPECT_TRUE(file_io_peer::pending_pieces(c(), t.ih).empty());
    EXPECT_EQ(file_io_peer::piece_type(c(), t.ih, 2), 0);
}

// The first pass removes all three copies of the first task and leaves the other task for the
// second pass.
TEST_F(CacheWriteOut, RestoreQueueDropsEveryCopyOnceTheTaskHasNoBackups) {
    task_files t{infohash('\x38'), 65536, {4 * 65536}, tmp_.path()};
    t.load();
    const std::string other = infohash('\x39');
    for (int i = 0; i < 3; ++i) c().set_start_restore_dat_file(t.ih);
    c().set_start_restore_dat_file(other);
    c().do_run();
    EXPECT_EQ(file_io_peer::restore_queue(c()), std::vector<std::string>{other});
    c().do_run();
    EXPECT_TRUE(file_io_peer::restore_queue(c()).empty());
}

TEST_F(CacheWriteOut, QueuedPiecesOfATaskWhoseLayoutLeftAreDroppedWithoutVerdict) {
    task_files t{infohash('\x3a'), 65536, {4 * 65536}, tmp_.path()};
    t.load();
    ASSERT_EQ(feed(t, 1), 0);
    ASSERT_EQ(feed(t, 2), 0);
    // The layout must go after the feeding, since a block for a task without one is refused with
    // -2 and nothing would be queued.
    fio::file_pool::instance().delete_file_queue(t.ih, false);
    line_recorder rec;
    c().do_run();
    EXPECT_TRUE(file_io_peer::pending_pieces(c(), t.ih).empty());
    EXPECT_TRUE(verdicts(t.ih).empty());
    const std::string hex = libvelmora::utility::id2string(t.ih);
    EXPECT_TRUE(rec.has_line(20, "check piece read fail idx:1|ihi:" + hex + "|"));
    EXPECT_TRUE(rec.has_line(20, "check piece read fail idx:2|ihi:" + hex + "|"));
}

}  // namespace
