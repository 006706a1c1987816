// Request allocation: budgets and free slots, one piece per call, the range walk with
// its single wrap, the fallback to pieces in download when the pool is full, media
// servers in piece mode, grabbing near the read position, stopping a peer with nothing
// needed, and the ranges taken in turn.
#include "libvelmora/downloader_scheduler/strategy_stm.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_pool_view.hpp"
#include "../downloader/doubles/fake_task_view.hpp"
#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "scheduler_test_support.hpp"

#include <gtest/gtest.h>

#include <set>

namespace libvelmora::downloader {
namespace {

using testing::block_request;
using testing::fake_peer;
using testing::fake_pool_view;
using testing::fake_task_view;

constexpr std::uint32_t stm_piece_len = 65536;  // 4 sub-pieces

class downloader_alloc : public testing::scheduler_test {
protected:
    explicit downloader_alloc(int pieces = 64, std::uint32_t window = 16) : task(pieces, stm_piece_len) {
        task.make_pool(window);
        ctx.push_peer_interface(&pool_view);
        ctx.push_task_interface(&task);
    }
    void files(std::vector<std::pair<std::uint32_t, std::uint32_t>> const& ranges) {
        std::vector<download_info> items;
        int index = 0;
        for (auto [b, e] : ranges) {
            task.choose(b, e);
            items.emplace_back(index++, 1281, std::uint64_t(b) * stm_piece_len, std::uint64_t(e - b) * stm_piece_len, nullptr);
        }
        ctx.init_dld_range(items);
    }
    // A peer with every piece (or only `only`), first in the active list when made first.
    fake_peer& peer(std::uint32_t window = 16, int only = -1) {
        peers.push_back(std::make_unique<fake_peer>(task.get_bit_total(), window));
        if (only < 0) peers.back()->have_all();
        else peers.back()->have(only);
        peers.back()->link.public_ip_ = 0x7F000001u + std::uint32_t(peers.size());
        pool_view.add(peers.back().get());
        return *peers.back();
    }
    int alloc(fake_peer& p, int count) { return ctx.alloc_requests_to_peer(&p, &stm, count); }
    static std::set<std::uint32_t> pieces_of(fake_peer const& p) {
        std::set<std::uint32_t> out;
        for (auto const& r : p.add_reqs) out.insert(r.piece);
        return out;
    }

    fake_task_view task;
    fake_pool_view pool_view;
    strategy_context ctx;
    strategy_stm stm;
    std::vector<std::unique_ptr<fake_peer>> peers;
};

TEST_F(downloader_alloc, NoFreeSlotGivesNothingAndNoInterestCheck) {
    files({{0, 8}});
    fake_peer& a = peer();
    a.gated = true;
    EXPECT_EQ(alloc(a, 10), 0);
    EXPECT_TRUE(a.add_reqs.empty());
    EXPECT_TRUE(a.ctl_cmds.empty());
    EXPECT_EQ(task.pool()->size(), 0u);
}

TEST_F(downloader_alloc, OnePiecePerCallUpToCountAndFreeSlots) {
    files({{0, 8}});
    fake_peer& a = peer(16);
    EXPECT_EQ(alloc(a, 10), 4);  // one piece of 4 sub-pieces
    EXPECT_EQ(pieces_of(a), (std::set<std::uint32_t>{0}));
    EXPECT_EQ(alloc(a, 3), 3);   // the next piece, three of its sub-pieces
    EXPECT_EQ(pieces_of(a), (std::set<std::uint32_t>{0, 1}));
    fake_peer& b = peer(2);      // two free slots
    EXPECT_EQ(alloc(b, 10), 1);  // the rest of piece 1 first
    EXPECT_EQ(b.add_reqs[0], (block_request{1, 3 * 16384, 16384}));
}

TEST_F(downloader_alloc, SettingBudgetForADeliveredPeer) {
    set_setting(24, 2, 1);
    files({{0, 8}});
    fake_peer& a = peer(16);
    EXPECT_EQ(alloc(a, 16), 4);  // not delivered yet: setting 21 (1 piece)
    a.delivered(200);
    EXPECT_EQ(alloc(a, 12), 8);  // two pieces
    EXPECT_EQ(pieces_of(a), (std::set<std::uint32_t>{0, 1, 2}));
}

TEST_F(downloader_alloc, RangeWrapsOnceAndNeverTouchesThePiecePastItsEnd) {
    files({{4, 8}});
    for (std::uint32_t p : {4u, 6u, 7u}) task.mark_have(p);
    ctx.get_dld_range()->cur = 8;  // the cursor stands at the range's end
    fake_peer& a = peer(64);
    EXPECT_EQ(alloc(a, 64), 4);
    EXPECT_EQ(pieces_of(a), (std::set<std::uint32_t>{5}));
    EXPECT_EQ(ctx.get_dld_range()->cur, 8u);  // the walk does not move the cursor
    task.mark_have(5);
    task.choose(8, 9);  // needed, but past the range's end
    fake_peer& b = peer(64);
    EXPECT_EQ(alloc(b, 64), 0);
    EXPECT_TRUE(b.add_reqs.empty());
    EXPECT_EQ(task.pool()->get_bit_by_idx(8), nullptr);
}

TEST_F(downloader_alloc, PeerWithNothingNeededIsStoppedUnlessAnOwnClientConnectedToUs) {
    files({{0, 4}});
    fake_peer& a = peer(16, 10);  // holds only piece 10, which is not chosen
    EXPECT_EQ(alloc(a, 4), 0);
    EXPECT_EQ(a.ctl_cmds, (std::vector<std::pair<int, int>>{{2, 12}}));
    fake_peer& b = peer(16, 10);
    b.properties[peer::property_peer_mode] = peer::peer_mode_passive;
    EXPECT_EQ(alloc(b, 4), 0);
    EXPECT_TRUE(b.ctl_cmds.empty());
    fake_peer& bt = peer(16, 10);  // a BitTorrent peer that connected to us is stopped
    bt.properties[peer::property_peer_mode] = peer::peer_mode_passive;
    bt.properties[peer::property_peer_kind] = 2;
    EXPECT_EQ(alloc(bt, 4), 0);
    EXPECT_EQ(bt.ctl_cmds, (std::vector<std::pair<int, int>>{{2, 12}}));
    fake_peer& c = peer(16, 1);  // needed piece but no room in its window
    c.kernel.slide_win = 0;
    c.gated = false;
    EXPECT_EQ(alloc(c, 4), 0);
    EXPECT_TRUE(c.ctl_cmds.empty());
}

TEST_F(downloader_alloc, FullPoolServesPiecesInDownloadLowestFirstAndAnswersZero) {
    files({{0, 64}});
    downloader_bit_array& pool = *task.pool();
    for (std::uint32_t p : {40u, 20u, 30u, 10u, 50u, 60u, 45u, 35u, 25u, 15u, 7u, 55u, 58u, 59u, 61u, 62u})
        ASSERT_EQ(pool.insert_piece(p, stm_piece_len), 0);
    ASSERT_EQ(pool.size(), 16u);
    fake_peer& a = peer(16, 10);
    a.have(20);
    a.have(3);  // not in the pool: the full pool keeps it out
    EXPECT_EQ(alloc(a, 16), 0);  // nothing from the ranges
    EXPECT_EQ(pieces_of(a), (std::set<std::uint32_t>{10}));  // lowest in download that it has
    EXPECT_EQ(a.add_reqs.size(), 4u);
    EXPECT_TRUE(a.ctl_cmds.empty());
    EXPECT_EQ(pool.size(), 16u);
}

TEST_F(downloader_alloc, MediaServerInPieceModeKeepsOutOfPiecesOthersBegan) {
    struct row {
        bool aged;
        bool first_choking;
        bool first_is_ms;
        std::uint32_t expected;
    };
    for (row r : {row{false, false, false, 101}, row{true, false, false, 100}, row{false, true, false, 100},
                  row{false, false, true, 100}}) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<bool>{r.aged, r.first_choking, r.first_is_ms}));
        fake_task_view t(200, stm_piece_len);
        t.make_pool(16);
        t.choose(0, 200);
        for (std::uint32_t p = 0; p < 100; ++p) t.mark_have(p);
        fake_pool_view view;
        strategy_context c;
        c.push_peer_interface(&view);
        c.push_task_interface(&t);
        c.init_dld_range({download_info(0, 1281, 0, 200ull * stm_piece_len, nullptr)});
        c.set_max_read_buf_idx(1);
        ASSERT_TRUE(c.is_piece_alloc_unit());
        fake_peer first(200, 2), ms(200, 16);
        first.have_all();
        ms.have_all();
        ms.media_server = true;
        first.media_server = r.first_is_ms;
        first.kernel.peer_unchoked = !r.first_choking;
        view.add(&first);
        view.add(&ms);
        ASSERT_EQ(c.alloc_requests_to_peer(&first, &stm, 2), 2);  // begins piece 100
        if (r.aged) advance_ms(30001);
        EXPECT_EQ(c.alloc_requests_to_peer(&ms, &stm, 1), 1);
        ASSERT_EQ(ms.add_reqs.size(), 1u);
        EXPECT_EQ(ms.add_reqs[0].piece, r.expected);
    }
}

TEST_F(downloader_alloc, GrabNearTheReadPositionByAtMostThreePeers) {
    files({{0, 16}});
    task.download_rate = 600000;
    fake_peer& a = peer(16, 2);
    a.delivered(200);
    ASSERT_EQ(alloc(a, 16), 4);  // piece 2, two ahead of the read position: all of it
    // Sub-pieces 1-3 arrive; only sub-piece 0 is still requested.
    for (std::uint32_t ofs : {16384u, 32768u, 49152u}) {
        a.drop({2, ofs, 16384});
        ASSERT_EQ(task.pool()->update_download_sub_piece(&a, 2, ofs, 0), 0);
    }
    std::vector<fake_peer*> grabbers;
    for (int i = 0; i < 3; ++i) {
        grabbers.push_back(&peer(16, 2));
        grabbers.back()->delivered(999);
    }
    EXPECT_EQ(alloc(*grabbers[0], 1), 0);  // too early
    advance_ms(3000);
    EXPECT_EQ(alloc(*grabbers[0], 1), 0);  // not more than 3000 ms
    advance_ms(1);
    EXPECT_EQ(alloc(*grabbers[0], 1), 1);
    EXPECT_EQ(grabbers[0]->add_reqs[0], (block_request{2, 0, 16384}));
    EXPECT_EQ(alloc(*grabbers[1], 1), 0);  // the age counts from the grab
    advance_ms(3001);
    EXPECT_EQ(alloc(*grabbers[1], 1), 1);
    advance_ms(3001);
    EXPECT_EQ(alloc(*grabbers[2], 1), 0);  // three holders: never a fourth
    EXPECT_TRUE(grabbers[2]->add_reqs.empty());
    EXPECT_EQ(task.pool()->get_bit_by_idx(2)->get_sub_bit(0)->get_peer_count(), 3u);
}

TEST_F(downloader_alloc, SlowPeersAndSlowTasksGrabOnlyOldEntries) {
    files({{0, 16}});
    task.download_rate = 600000;
    fake_peer& a = peer(16, 1);
    a.delivered(200);
    ASSERT_EQ(alloc(a, 16), 4);
    fake_peer& slow = peer(16, 1);
    slow.delivered(1000);
    fake_peer& unknown = peer(16, 1);
    advance_ms(10000);
    EXPECT_EQ(alloc(slow, 1), 0);
    EXPECT_EQ(alloc(unknown, 1), 0);
    fake_peer& ms = peer(16, 1);  // a media server may grab whatever its time
    ms.media_server = true;
    EXPECT_EQ(alloc(ms, 1), 1);
    // At 524288 B/s (not above) a fast peer grabs only once the entry is older than
    // 30000 ms, and then after 5000 ms.
    task.download_rate = 524288;
    fake_peer& fast = peer(16, 1);
    fast.delivered(100);
    EXPECT_EQ(alloc(fast, 1), 0);
    advance_ms(20001);
    EXPECT_EQ(alloc(fast, 1), 1);
}

TEST_F(downloader_alloc, GrabWithinEightPiecesByTwoPeers) {
    files({{0, 16}});
    task.download_rate = 600000;
    ctx.set_max_read_buf_idx(0);
    fake_peer& a = peer(16, 8);
    a.delivered(200);
    ASSERT_EQ(alloc(a, 16), 4);
    fake_peer& b = peer(16, 8);
    fake_peer& c = peer(16, 8);
    b.delivered(200);
    c.delivered(200);
    advance_ms(6000);
    EXPECT_EQ(alloc(b, 1), 0);
    advance_ms(1);
    EXPECT_EQ(alloc(b, 1), 1);
    advance_ms(7000);
    EXPECT_EQ(alloc(c, 1), 1);
    EXPECT_EQ(c.add_reqs[0].offset, 16384u);  // sub-piece 0 already has two holders
}

TEST_F(downloader_alloc, RangesTakenInTurnAcrossCalls) {
    files({{0, 4}, {10, 14}, {20, 24}});
    fake_peer& a = peer(64);
    std::vector<std::uint32_t> firsts;
    for (int i = 0; i < 4; ++i) {
        std::size_t const before = a.add_reqs.size();
        ASSERT_EQ(alloc(a, 4), 4);
        firsts.push_back(a.add_reqs[before].piece);
    }
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 10, 20, 1}));
}

TEST_F(downloader_alloc, BaseStrategyAnswers) {
    strategy_stm s;
    strategy& base = s;
    EXPECT_EQ(base.build_peers(&ctx), -1);
    EXPECT_FALSE(base.if_upload(nullptr, &ctx));
    EXPECT_FALSE(base.if_download(nullptr, &ctx));
    EXPECT_FALSE(base.if_join_new_peer(&ctx));
    EXPECT_EQ(base.get_dynamic_max_download_peer_count(&ctx), 0);
}

}  // namespace
}  // namespace libvelmora::downloader
