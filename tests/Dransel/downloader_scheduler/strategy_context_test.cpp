// The download window: ranges from the sub-file choice (one per running sub-file or one
// over all), cursors that jump, wrap and finish, the read position with its window and
// download status, the media-server unit and token limit, interest, and range cycling.
#include "libvelmora/downloader_scheduler/strategy_context.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_task_view.hpp"
#include "scheduler_test_support.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include <gtest/gtest.h>

namespace libvelmora::downloader {
namespace {

using testing::fake_peer;
using testing::fake_task_view;

// Checks a strategy_context against a fake task whose chosen and held pieces each test sets by
// hand. A test marks pieces, builds ranges with init_dld_range, then moves a cursor or the read
// position and looks at the ranges and status that result. Sub-files are given in bytes and ranges
// come back in piece indexes, so offsets are multiples of piece_len, which is also the fake task's
// piece size. Order matters: pieces marked before init_dld_range decide where the cursors start.
constexpr std::uint32_t piece_len = 16384;

download_info file(int index, bool running, std::uint64_t first_piece, std::uint64_t pieces) {
    // State 1281 is the one that earns a sub-file its own range in these tests; 1282 stands for a
    // sub-file that is not running.
    return download_info(index, running ? 1281 : 1282, first_piece * piece_len, pieces * piece_len, nullptr);
}

// The base class is built first, so the cached settings are already reset when ctx is constructed
// and given its task.
class downloader_window : public testing::scheduler_test {
protected:
    explicit downloader_window(int pieces = 100) : task(pieces, piece_len) {
        ctx.push_task_interface(&task);
    }
    // Flattens the ranges in key order to begin, end, cur triples; end is exclusive, so pieces 0
    // to 9 with the cursor at the start read 0, 10, 0.
    std::vector<std::uint32_t> range_list() const {
        std::vector<std::uint32_t> out;
        for (auto const& [key, r] : downloader_scheduler_peer::ranges(ctx)) {
            out.push_back(r.begin);
            out.push_back(r.end);
            out.push_back(r.cur);
        }
        return out;
    }

    // Declared before ctx because ctx is handed its address: the task is then built first and
    // destroyed last.
    fake_task_view task;
    strategy_context ctx;
};

TEST_F(downloader_window, RangesPerRunningSubFileOrOneOverAll) {
    task.choose(0, 10);
    task.choose(20, 30);
    std::vector<download_info> items{file(0, true, 0, 10), file(1, false, 10, 10), file(2, true, 20, 10)};
    ctx.init_dld_range(items);
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{0, 10, 0, 20, 30, 20}));
    EXPECT_EQ(downloader_scheduler_peer::current_range_key(ctx), 0);

    // With setting 205 at 0 the sub-files no longer split the window: one range runs from piece 0
    // to 30, across the unchosen pieces 10 to 19.
    set_setting(205, 0, 1);
    ctx.init_dld_range(items);
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{0, 30, 0}));
}

TEST_F(downloader_window, OneByteSubFileNoRunningFileAndDuplicateKeys) {
    task.choose(0, 100);
    // One byte at the start of piece 7 still needs that whole piece, so the end rounds up to 8.
    ctx.init_dld_range({download_info(4, 1281, 7 * piece_len, 1, nullptr)});
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{7, 8, 7}));

    ctx.init_dld_range({file(0, false, 0, 5)});
    EXPECT_EQ(ctx.get_dld_range(), nullptr);
    EXPECT_EQ(ctx.get_dld_range_count(), 0);
    EXPECT_FALSE(ctx.update_dld_range());

    ctx.init_dld_range({file(3, true, 0, 5), file(3, true, 50, 5), download_info(4, 1281, 60 * piece_len, 0, nullptr)});
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{0, 5, 0}));  // first range of a key; empty file none
}

TEST_F(downloader_window, CursorsJumpWrapAndFinishedRangesGo) {
    task.choose(0, 30);
    for (std::uint32_t p : {0u, 1u, 2u, 25u, 26u, 27u, 28u, 29u}) task.mark_have(p);
    ctx.init_dld_range({file(0, true, 0, 10), file(1, true, 20, 10)});
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{0, 10, 3, 20, 30, 20}));

    ctx.update_slide_window_start(5, false);  // cur is 3, not 5: unchanged
    EXPECT_EQ(downloader_scheduler_peer::ranges(ctx).at(0).cur, 3u);
    // With true the cursor moves although it stood at 20; with false, as above, the given piece
    // must be the one under a cursor.
    ctx.update_slide_window_start(24, true);  // jumps to 24, the first needed at or after it
    EXPECT_EQ(downloader_scheduler_peer::ranges(ctx).at(1).cur, 24u);
    task.mark_have(24);
    ctx.update_slide_window_start(24, false);  // nothing left after 24: wraps to the begin
    EXPECT_EQ(downloader_scheduler_peer::ranges(ctx).at(1).cur, 20u);

    ASSERT_TRUE(ctx.update_dld_range());
    EXPECT_EQ(downloader_scheduler_peer::current_range_key(ctx), 1);
    // Each piece is marked as held before the notification, since the search for the next needed
    // piece must no longer find it. After 23 nothing in 20 to 29 is missing, while range 0 still
    // lacks 3 to 9 and so stays.
    for (std::uint32_t p = 20; p < 24; ++p) {
        task.mark_have(p);
        ctx.notify_download_piece(p);
    }
    // The current range finished: it goes and the first range is current again.
    EXPECT_EQ(ctx.get_dld_range_count(), 1);
    EXPECT_EQ(downloader_scheduler_peer::current_range_key(ctx), 0);
}

TEST_F(downloader_window, CompleteRangeKeepsItsCursorUntilTheReadPositionEntersIt) {
    task.choose(0, 20);
    for (std::uint32_t p = 0; p < 10; ++p) task.mark_have(p);
    ctx.init_dld_range({file(0, true, 0, 10), file(1, true, 10, 10)});
    // A range that is already complete is still created, with its cursor at its end (10).
    EXPECT_EQ(range_list(), (std::vector<std::uint32_t>{0, 10, 10, 10, 20, 10}));
    ctx.set_max_read_buf_idx(4);
    EXPECT_EQ(ctx.get_dld_range_count(), 1);
    EXPECT_EQ(downloader_scheduler_peer::ranges(ctx).begin()->first, 1);
}

TEST_F(downloader_window, ReadPositionPastTheEndIsTheEnd) {
    task.choose(0, 100);
    ctx.init_dld_range({file(0, true, 0, 100)});
    // The index is clamped to the piece count, 100. No piece is held here, so the finished status
    // comes from the position alone.
    ctx.set_max_read_buf_idx(5000);
    EXPECT_EQ(ctx.get_read_buf_idx(), 100u);
    EXPECT_EQ(downloader_scheduler_peer::get_playing_update_idx(ctx), 100u);
    EXPECT_EQ(ctx.get_slide_window_start_status_only_download(), strategy_context::window_finished);
    EXPECT_TRUE(ctx.is_downloading_stable());
}

TEST_F(downloader_window, SameReadPositionChangesNothing) {
    task.choose(0, 100);
    ctx.init_dld_range({file(0, true, 0, 100)});
    ctx.set_max_read_buf_idx(10);
    int const calls = task.next_piece_calls;
    // The rate changes between the two calls, yet the repeated position must return without asking
    // the task for a next piece again.
    task.download_rate = 1;
    ctx.set_max_read_buf_idx(10);
    EXPECT_EQ(task.next_piece_calls, calls);
}

TEST_F(downloader_window, StatusFromReadAndPlayingPositions) {
    struct row {
        std::uint32_t playing;
        int window;
        bool stable;
        int status;
    };
    // The read position is 10, so the lead is playing minus 10. A lead of 65 pieces is stable and
    // 64, exactly 1 MiB, is not; a lead of 16 gives status 2 and 10 gives status 1. At 100 nothing
    // is missing and the piece count itself is reported.
    for (row r : {row{75, 1, true, 2}, row{74, 2, false, 2}, row{20, 2, false, 1}, row{26, 2, false, 2},
                  row{100, 3, true, 2}}) {
        SCOPED_TRACE(r.playing);
        fake_task_view t(100, piece_len);
        t.choose(0, 100);
        for (std::uint32_t p = 0; p < r.playing; ++p) t.mark_have(p);
        // A new context for each row keeps the position and status of the previous row from
        // carrying over.
        strategy_context c;
        c.push_task_interface(&t);
        c.init_dld_range({file(0, true, 0, 100)});
        c.set_max_read_buf_idx(10);
        EXPECT_EQ(downloader_scheduler_peer::get_playing_update_idx(c), r.playing);
        EXPECT_EQ(c.get_slide_window_start_status_only_download(), r.window);
        EXPECT_EQ(c.is_downloading_stable(), r.stable);
        EXPECT_EQ(c.playpos_approach_downloadpos(), !r.stable);
        EXPECT_EQ(c.get_task_download_status(), r.status);
        EXPECT_EQ(c.is_piece_alloc_unit(), r.status == 2);
    }
}

TEST_F(downloader_window, LowTokenKeepsSubPieceUnitAndTokenLimitFollowsStatus) {
    task.choose(0, 100);
    // One below the 409600 set further down, where piece units begin; status 2 alone is not enough
    // for them.
    task.max_download_token = 409599;
    for (std::uint32_t p = 0; p < 80; ++p) task.mark_have(p);
    ctx.init_dld_range({file(0, true, 0, 100)});
    ctx.set_max_read_buf_idx(1);  // far ahead: normal status
    EXPECT_EQ(ctx.get_task_download_status(), 2);
    EXPECT_FALSE(ctx.is_piece_alloc_unit());
    // Normal status puts the media-server limit in force, urgent lifts it.
    EXPECT_EQ(task.ms_token_limits, (std::vector<std::uint32_t>{102400u * 1024u}));
    EXPECT_TRUE(downloader_scheduler_peer::is_ms_token_limited(ctx));
    // Pieces 0 to 79 are held, so reading at 75 leaves a lead of only 5 and the status drops to 1.
    ctx.set_max_read_buf_idx(75);
    EXPECT_EQ(ctx.get_task_download_status(), 1);
    // 102400 * 1024 is 104857600, so the two entries are equal in value; the change of status
    // shows as a second call.
    EXPECT_EQ(task.ms_token_limits, (std::vector<std::uint32_t>{102400u * 1024u, 104857600u}));
    task.max_download_token = 409600;
    // Going back to 1 restores the lead of 79 pieces, and the position has to differ from the last
    // one for the status to be worked out again.
    ctx.set_max_read_buf_idx(1);
    EXPECT_TRUE(ctx.is_piece_alloc_unit());
}

TEST_F(downloader_window, InterestOverTheShorterMap) {
    task.choose(0, 100);
    for (std::uint32_t p = 0; p < 99; ++p) task.mark_have(p);
    fake_peer empty(0), short_peer(50), full(100);
    short_peer.have_all();
    // Despite its name this peer holds piece 99 only, the single piece the task still needs.
    full.have(99);
    EXPECT_FALSE(ctx.is_bit_interest(&empty));
    EXPECT_FALSE(ctx.is_bit_interest(&short_peer));  // has 0-49 only, piece 99 is needed
    EXPECT_TRUE(ctx.is_bit_interest(&full));
    task.mark_have(99);
    EXPECT_FALSE(ctx.is_bit_interest(&full));  // progress 1000
}

TEST_F(downloader_window, RangesCycleInKeyOrder) {
    task.choose(0, 100);
    ctx.init_dld_range({file(7, true, 60, 10), file(2, true, 0, 10), file(5, true, 30, 10)});
    std::vector<std::int32_t> keys{downloader_scheduler_peer::current_range_key(ctx)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ctx.update_dld_range());
        keys.push_back(downloader_scheduler_peer::current_range_key(ctx));
    }
    // The smallest key is current first, whatever the order of the list, and after the largest key
    // the cycle returns to it.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{2, 5, 7, 2}));
    ctx.init_dld_range({file(1, true, 0, 10)});
    // With a single range there is nothing to move to: the call reports false and the current key
    // stays.
    EXPECT_FALSE(ctx.update_dld_range());
    EXPECT_EQ(downloader_scheduler_peer::current_range_key(ctx), 1);
}

TEST_F(downloader_window, SettingsAndThresholds) {
    EXPECT_EQ(ctx.get_slide_window_len(), 128u);
    set_setting(2, 16, 128);
    strategy_context other;
    // The window length is 0 until a task is pushed; the setting is picked up then, so it has to
    // be set before the push.
    EXPECT_EQ(other.get_slide_window_len(), 0u);
    other.push_task_interface(&task);
    EXPECT_EQ(other.get_slide_window_len(), 16u);
    EXPECT_EQ(normal_peers_dld_rate_threshold(false, 0), 2097152u);
    EXPECT_EQ(task_dld_rate_threshold(false, 0), 10485760u);
    // Passing true stores the value and false reads it, ignoring the second argument. The stored 5
    // replaces the 10485760 default, so the default has to be checked first.
    EXPECT_EQ(task_dld_rate_threshold(true, 5), 5u);
    EXPECT_EQ(task_dld_rate_threshold(false, 0), 5u);
}

}  // namespace
}  // namespace libvelmora::downloader
