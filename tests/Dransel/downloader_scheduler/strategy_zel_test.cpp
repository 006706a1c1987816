// The peer choice over scripted peers: upload and download admission, closing peers
// that serve nothing, the order by marks, upload slots, cancelling slow downloads,
// asking new peers, and a run of passes every 10 s over 100 peers.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_pool_view.hpp"
#include "../downloader/doubles/fake_task_view.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "scheduler_test_support.hpp"

#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/LineRecorder.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

// Both the task and the peers made by add_peer are sized with this count, so their piece indexes
// match.
constexpr int pieces = 100;
// The three close_ values are the codes the tests expect to find in fake_peer::closes. A cmd is
// one entry of ctl_cmds, a command number and its argument: in the run tests below, 0 ends our
// upload, 2 ends a download and 3 says we are interested.
constexpr int close_idle = 18;
constexpr int close_timeout = 19;
constexpr int close_not_interest = 22;
using cmd = std::pair<int, int>;

// Each test sets the state of fake peers, makes a call on zel and reads back what the fakes
// recorded. The fakes do not react: a peer told to stop still counts as downloading on the next
// call unless the test changes its kernel. The context and the pool hold pointers to objects owned
// here.
class downloader_choose : public scheduler_test {
protected:
    downloader_choose() : task(pieces, 16384) {
        // ago() subtracts as much as 150000 ms and casts to unsigned, so the clock is first moved
        // well past that. Near zero, the difference would wrap to a huge time.
        advance_ms(200000);
        task.choose(0, pieces);
        task.download_rate = 1000000;  // below the need-more rate (2097152)
        ctx.push_peer_interface(&pool);
        ctx.push_task_interface(&task);
        // An unusual figure, so that a rate limit of 777 recorded by a peer can be traced to this
        // setting.
        manager.upload_rate_limit_per_peer = 777;
    }

    std::uint32_t ago(int ms) const { return static_cast<std::uint32_t>(utility::run_time() - ms); }

    // Inputs that make the wanted number of downloading peers 15 (a task token of
    // 50000 B/s), 18 (100000 B/s) or 43 (no token limit; a slow task: 38 + 5 under the
    // code limit of 512000 B/s; a fast one: a peak above 604160 B/s). The clock moves
    // past the 5 s cache so the call computes afresh.
    void want_download_peers(int n) {
        // The clock moves for the peers too: each time stored before this call becomes 5 s older.
        // A test that checks an exact age must call this helper before it sets the age.
        advance_ms(5000);
        if (n == 43) {
            global_info* const g = global_info::get_instance();
            // The branch follows the task rate at the moment of the call, so a test sets
            // download_rate first. At 1000000 B/s the slow way applies; at 3000000 the peak is
            // raised to 1000000, which is above the 604160 needed.
            if (task.download_rate < 2097152)
                g->calculate_code_limit_download_rate(501761);
            else
                raise_download_peak(*this, 1000000);
            g->set_global_max_down_rate(10485760, true);
            task.max_download_token = 10485760;
        } else {
            // Any count other than 43 or 15 takes the token for 18, so an unsupported count fails
            // the check below.
            task.max_download_token = n == 15 ? 50000 : 100000;
        }
        // This call also fills the cache, so later calls see n as long as the clock stays within
        // the cache time, even if the test then changes the task's rate or peer counts.
        ASSERT_EQ(zel.get_dynamic_max_download_peer_count(&ctx), n);
    }

    // A connected peer that has every piece, sent its bitfield and handshake 100 s ago.
    fake_peer& add_peer(int marks, bool needed = true) {
        // The peers are held by pointer so that references and pool entries stay valid when the
        // vector grows. The index in peers is the order of creation, which several tests rely on.
        peers.push_back(std::make_unique<fake_peer>(pieces));
        fake_peer& p = *peers.back();
        // With needed false the bitfield stays empty, yet it still counts as received, so the peer
        // is known to have nothing for us.
        if (needed) p.have_all();
        p.properties[peer::property_marks] = marks;
        p.kernel.bitfield_received = true;
        p.kernel.handshake_received = true;
        p.kernel.handshake_time = ago(100000);
        p.link.public_ip_ = 0x0B000000u + static_cast<std::uint32_t>(peers.size());
        pool.add(&p);
        return p;
    }
    // A peer delivering to this side.
    fake_peer& add_downloading(int marks, int rate, std::uint32_t sub_piece_ms, int supplier) {
        // The rate, the sub-piece time and the supplier class decide how the cancelling walk
        // treats the peer. The tests use 1000 B/s with 9000 ms for a slow peer, and 50000 B/s with
        // 500 ms for a fast one.
        fake_peer& p = add_peer(marks);
        p.kernel.downloading = true;
        p.properties[peer::property_download_rate] = rate;
        p.properties[peer::property_supplier_class] = supplier;
        p.delivered(sub_piece_ms);
        return p;
    }

    fake_task_view task;
    fake_pool_view pool;
    strategy_context ctx;
    strategy_zel zel;
    recording_manager manager;
    // This owns the peers, while the pool has only raw pointers. A peer taken out of the pool
    // therefore stays alive, and its recorded closes and commands can still be checked.
    std::vector<std::unique_ptr<fake_peer>> peers;
};

TEST_F(downloader_choose, UploadAdmissionBySpareSlots) {
    // The peer's share is its have_percent figure (per mille of its bitfield), compared
    // directly with setting 5: a 1000-piece bitfield makes the figure the piece count.
    struct row {
        int spare;
        int pieces_held;
        bool admitted;
    };
    // With one spare slot the figure decides: 40 of 1000 pieces is admitted and 41 is not. With
    // two spare slots even 900 passes, and with zero or fewer a peer with no pieces is refused.
    for (row const r : {row{-1, 0, false}, row{0, 0, false}, row{1, 41, false}, row{1, 40, true}, row{2, 900, true}}) {
        task.spare_upload_peer_count = r.spare;
        // Built directly because add_peer gives a 100-piece bitfield, with which the figure would
        // no longer equal the piece count.
        peers.push_back(std::make_unique<fake_peer>(1000));
        fake_peer& p = *peers.back();
        for (int i = 0; i < r.pieces_held; ++i) p.have(i);
        // Admission has a side effect: the peer gets its upload rate limit in the same call,
        // exactly once. A refused peer must be left without one.
        EXPECT_EQ(zel.if_upload(&p, &ctx), r.admitted) << "spare " << r.spare << ", have " << r.pieces_held;
        if (r.admitted)
            EXPECT_EQ(p.rate_limits, (std::vector<std::pair<bool, int>>{{true, 777}}));
        else
            EXPECT_TRUE(p.rate_limits.empty());
    }
}

// The first rows meet several reasons for refusal at once, so the code returned shows which check
// comes first. The first row is upload only, complete and has nothing needed, and gives -4;
// without upload only, the next gives -2; with the task incomplete as well, the third gives -3.
TEST_F(downloader_choose, DownloadAdmissionReasonsInOrder) {
    struct row {
        char const* what;
        bool upload_only;
        bool complete;
        bool needed;
        bool media_server;
        bool join;
        int expected;
    };
    std::vector<row> const rows{
        {"upload only before complete", true, true, false, false, true, -4},
        {"complete before interest", false, true, false, true, true, -2},
        {"nothing needed", false, false, false, true, true, -3},
        {"media server above the maximum", false, false, true, true, false, 0},
        {"no room", false, false, true, false, false, -5},
        {"admitted", false, false, true, false, true, 0},
    };
    for (row const& r : rows) {
        // A new task and context for each row, because pieces marked as held for one row would
        // make the following tasks complete too.
        fake_task_view t(pieces, 16384);
        t.choose(0, pieces);
        if (r.complete)
            for (int i = 0; i < pieces; ++i) t.mark_have(i);
        t.upload_only = r.upload_only;
        strategy_context c;
        c.push_peer_interface(&pool);
        c.push_task_interface(&t);
        // Room is made or denied through the number of downloading peers: 1000 is far above the
        // maximums of 15, 18 and 43 used in these tests. A media server is still admitted at 1000.
        t.download_peer_count = r.join ? 0 : 1000;
        fake_peer& p = add_peer(0, r.needed);
        p.set_media_server(r.media_server);
        EXPECT_EQ(zel.download_admission(&p, &c), r.expected) << r.what;
        EXPECT_EQ(zel.if_download(&p, &c), r.expected == 0) << r.what;
    }
}

// The first row meets all the conditions for closing, and each later row breaks just one of them.
// The age limit is strict: 30001 ms since the handshake closes the peer and 30000 ms does not.
TEST_F(downloader_choose, ClosesOnlyOwnConnectionsThatServeNothing) {
    struct row {
        char const* what;
        int handshake_ms_ago;
        bool needed;
        int mode;
        bool uploading;
        bool downloading;
        bool bitfield;
        bool closed;
    };
    std::vector<row> const rows{
        {"serves nothing", 30001, false, 1, false, false, true, true},
        {"handshake 30 s ago", 30000, false, 1, false, false, true, false},
        {"the peer connected to us", 100000, false, 2, false, false, true, false},
        {"we upload to it", 100000, false, 1, true, false, true, false},
        {"it delivers", 100000, false, 1, false, true, true, false},
        {"it has a needed piece", 100000, true, 1, false, false, true, false},
        {"no bitfield yet", 100000, false, 1, false, false, false, false},
    };
    for (row const& r : rows) {
        // All the rows go into one pool before the single call, so the test also shows that
        // closing one peer does not stop the walk from judging the others.
        fake_peer& p = add_peer(0, r.needed);
        p.kernel.handshake_time = ago(r.handshake_ms_ago);
        p.properties[peer::property_peer_mode] = r.mode;
        p.kernel.am_unchoking = r.uploading;
        p.kernel.downloading = r.downloading;
        p.kernel.bitfield_received = r.bitfield;
    }
    zel.close_not_interest_peers(&ctx, &pool, &task);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(peers[i]->closes, rows[i].closed ? std::vector<int>{close_not_interest} : std::vector<int>{})
            << rows[i].what;
}

TEST_F(downloader_choose, SortsByMarksKeepingTheOrderOfEqualMarks) {
    // The lowest marks come first. The marks 5, 3, 5, 1, 3 at indexes 0 to 4 give 3, then 1 and 4
    // for the equal threes, then 0 and 2 for the equal fives. An unstable sort could swap those
    // pairs.
    for (int marks : {5, 3, 5, 1, 3}) add_peer(marks);
    zel.sort_by_build_peers_priority(&ctx, &pool, &task);
    std::vector<peer::peer_interface*> const expected{peers[3].get(), peers[1].get(), peers[4].get(),
                                                      peers[0].get(), peers[2].get()};
    EXPECT_EQ(std::vector<peer::peer_interface*>(pool.peers.begin(), pool.peers.end()), expected);
    // Marks are worked out once per peer before the sort; computing them inside the comparison
    // would raise this count.
    for (auto const& p : peers) EXPECT_EQ(p->marks_computed, 1);
}

TEST_F(downloader_choose, IdleClosingNeedsMoreThanSeventyPeersAndRoomUnderTheLimit) {
    set_setting(12, 0, 1);
    struct row {
        int active;
        int links;
        int closed;
    };
    // Each row fails one of the two conditions. 70 active peers are far over the limit of 10 but
    // not more than seventy, while 71 are enough but stay under the limit of 80. All of them have
    // been idle for long, so only the counts protect them.
    for (row const r : {row{70, 10, 0}, row{71, 80, 0}}) {
        fake_pool_view small;
        small.links = r.links;
        std::vector<std::unique_ptr<fake_peer>> own;
        for (int i = 0; i < r.active; ++i) {
            own.push_back(std::make_unique<fake_peer>(pieces));
            own.back()->kernel.handshake_received = true;
            own.back()->kernel.handshake_time = ago(100000);
            small.add(own.back().get());
        }
        zel.close_no_action_peers_connect(&ctx, &small, &task);
        int closed = 0;
        for (auto const& p : own) closed += static_cast<int>(p->closes.size());
        EXPECT_EQ(closed, r.closed) << r.active << " active, limit " << r.links;
    }

    // 100 active, limit 100: 10 per pass, worst marks first, never one without handshake.
    pool.links = 100;
    // The marks equal the index, so the pool is already in sorted order and the walk can be tested
    // without calling the sort first.
    for (int i = 0; i < 100; ++i) add_peer(i);
    for (int i : {97, 98, 99}) peers[i]->kernel.handshake_received = false;
    peers[95]->kernel.am_unchoking = true;
    peers[50]->kernel.handshake_time = ago(60000);  // not idle long enough, but in front anyway
    zel.close_no_action_peers_connect(&ctx, &pool, &task);
    std::vector<int> closed;
    for (int i = 0; i < 100; ++i)
        if (!peers[i]->closes.empty()) {
            EXPECT_EQ(peers[i]->closes, std::vector<int>{close_idle});
            closed.push_back(i);
        }
    // The walk starts at the back. 99, 98 and 97 are passed over for want of a handshake, 96 is
    // closed, 95 is kept because we upload to it, and 94 down to 86 bring the total to ten. Peers
    // passed over do not use up the count.
    EXPECT_EQ(closed, (std::vector<int>{86, 87, 88, 89, 90, 91, 92, 93, 94, 96}));

    // With the optimising switch on and few downloading peers one more goes.
    set_setting(12, 1, 1);
    // The ten closed peers are still in the pool, since nothing here removes them, so the base is
    // again 10 and the switch makes it 11.
    EXPECT_EQ(zel.get_close_no_action_peer_count(&ctx, &pool, &task), 11);
}

TEST_F(downloader_choose, UploadSlotsKeepNewAndFastPeersAndChokeOldSlowOnes) {
    task.spare_upload_peer_count = 3;
    task.upload_peer_count = 3;
    fake_peer& fast = add_peer(0);
    fast.kernel.am_unchoking = true;
    fast.properties[peer::property_upload_rate] = 5000;
    // choke_sent_time is the time of our last choke or unchoke. For a peer we upload to, it
    // therefore tells how long it has had its slot.
    fast.kernel.choke_sent_time = ago(60000);
    fake_peer& recent = add_peer(1);
    recent.kernel.am_unchoking = true;
    recent.properties[peer::property_upload_rate] = 10;
    recent.kernel.choke_sent_time = ago(15000);
    fake_peer& old_slow = add_peer(2);
    old_slow.kernel.am_unchoking = true;
    old_slow.properties[peer::property_upload_rate] = 10;
    // Old and slow together cost a peer its slot: fast is older but delivers 5000 B/s, and recent
    // is just as slow but has had only 15 s.
    old_slow.kernel.choke_sent_time = ago(20001);
    // The walk only reviews slots already given, so a peer we do not upload to gets neither a
    // command nor a limit.
    fake_peer& not_uploading = add_peer(3);
    zel.build_upload_peer(&ctx, &pool, &task);
    EXPECT_TRUE(fast.ctl_cmds.empty());
    EXPECT_EQ(fast.rate_limits.size(), 1u);
    EXPECT_TRUE(recent.ctl_cmds.empty()) << "unchoked 15 s ago keeps its slot however slow";
    EXPECT_EQ(recent.rate_limits.size(), 1u);
    EXPECT_EQ(old_slow.ctl_cmds, std::vector<cmd>{cmd(0, 4)});
    EXPECT_TRUE(old_slow.rate_limits.empty());
    EXPECT_TRUE(not_uploading.ctl_cmds.empty());
    EXPECT_TRUE(not_uploading.rate_limits.empty());

    // The budget ends the walk: two spare slots, fast peers only.
    std::vector<fake_peer*> fast_ones;
    // The first three peers would otherwise still stand in front and take part in the count of
    // slots.
    pool.peers.clear();
    task.spare_upload_peer_count = 2;
    for (int i = 0; i < 4; ++i) {
        fake_peer& p = add_peer(10 + i);
        p.kernel.am_unchoking = true;
        p.properties[peer::property_upload_rate] = 5000;
        fast_ones.push_back(&p);
    }
    zel.build_upload_peer(&ctx, &pool, &task);
    std::vector<std::size_t> limits;
    for (fake_peer* p : fast_ones) limits.push_back(p->rate_limits.size());
    // Equal speed does not share the slots out: the first two in pool order get a limit and the
    // walk ends before the other two.
    EXPECT_EQ(limits, (std::vector<std::size_t>{1, 1, 0, 0}));
}

TEST_F(downloader_choose, ReserveAndCancelCount) {
    struct row {
        int dynamic_max;
        int task_rate;
        int downloading;
        int reserve;
        int cancel;
    };
    // The ladder's floor of 15 keeps the reserve at 5 or more.
    for (row const r : {row{18, 1000000, 9, 8, 3}, row{18, 3000000, 9, 13, 3}, row{15, 0, 0, 5, 3},
                        row{43, 3000000, 40, 35, 5}}) {
        // Must come before want_download_peers, which picks its way to 43 by this rate.
        task.download_rate = r.task_rate;
        want_download_peers(r.dynamic_max);
        task.download_peer_count = r.downloading;
        EXPECT_EQ(zel.get_reserve_good_peer_count(&ctx), r.reserve) << r.dynamic_max;
        EXPECT_EQ(zel.get_cancel_slow_peers_count(&ctx, &pool, &task), r.cancel) << r.dynamic_max;
    }
}

TEST_F(downloader_choose, TimeoutOnlyModeActsOnClassesTwoAndThreeOnly) {
    pool.candidates = 200;
    task.download_peer_count = 2;  // below the reserve of 8
    // Front to back: classes 3, 2, 7, 4, 1 (the walk meets 1 first).
    std::vector<fake_peer*> by_class;
    // The supplier class decides which command a slow peer gets. The marks follow the order of
    // creation, so the pool order matches by_class.
    for (int supplier : {3, 2, 7, 4, 1}) {
        fake_peer& p = add_downloading(static_cast<int>(by_class.size()), 1000, 9000, supplier);
        // Class 1 is judged by the time since the peer choked us, so 60 s puts it past its 30 s
        // and only the mode can spare it in the first call.
        p.kernel.choke_received_time = ago(60000);
        by_class.push_back(&p);
    }
    ASSERT_TRUE(zel.is_cancel_timeout_peers_only(&ctx, &pool, &task));
    zel.cancel_slow_peers(&ctx, &pool, &task);
    EXPECT_EQ(by_class[0]->ctl_cmds, std::vector<cmd>{cmd(2, 12)});
    EXPECT_EQ(by_class[1]->closes, std::vector<int>{close_timeout}) << "little downloaded from it: closed";
    for (int i : {2, 3, 4}) {
        EXPECT_TRUE(by_class[i]->ctl_cmds.empty()) << i;
        EXPECT_TRUE(by_class[i]->closes.empty()) << i;
    }

    // Outside the mode the same peers are all acted on: class 1 after its 30 s.
    task.download_peer_count = 20;
    ASSERT_FALSE(zel.is_cancel_timeout_peers_only(&ctx, &pool, &task));
    // 0x20000 is 131072 bytes, enough to turn the close seen above into a cancel.
    by_class[1]->kernel.download_bytes = 0x20000;  // enough downloaded: cancelled, not closed
    // The first call left the kernels as they were, so all five peers still look like slow
    // downloads here.
    zel.cancel_slow_peers(&ctx, &pool, &task);
    EXPECT_EQ(by_class[4]->ctl_cmds, std::vector<cmd>{cmd(2, 11)});
    EXPECT_EQ(by_class[3]->ctl_cmds, std::vector<cmd>{cmd(2, 7)});
    EXPECT_EQ(by_class[2]->ctl_cmds, std::vector<cmd>{cmd(2, 7)});
    EXPECT_EQ(by_class[1]->ctl_cmds, std::vector<cmd>{cmd(2, 7)});
}

TEST_F(downloader_choose, ManyCandidatesWeighMediaServersPlayPositionAndRate) {
    pool.candidates = 301;
    task.download_peer_count = 2;
    task.download_rate = 3000000;  // normal rate
    ctx.set_max_read_buf_idx(0);
    // The play position comes from the context and is not scripted here, so the expected answer is
    // taken from the context itself: the mode holds only when the position is not near.
    bool const near = ctx.playpos_approach_downloadpos();
    EXPECT_EQ(zel.is_cancel_timeout_peers_only(&ctx, &pool, &task), !near);
    fake_peer& ms = add_peer(0);
    ms.set_media_server(true);
    // The strategy answers from the count taken at its last refresh, so the refresh must come
    // after the media server is added and before the question is asked.
    zel.refresh_supernode_count(&pool);
    EXPECT_FALSE(zel.is_cancel_timeout_peers_only(&ctx, &pool, &task)) << "an active media server";
    EXPECT_EQ(zel.is_close_bad_download_peer(false, false, 1000), 0) << "poor rate";
    EXPECT_EQ(zel.is_close_bad_download_peer(false, false, 3000000), -1);
    // The bounds of the three bands: 2097152 itself already belongs to band 2, and 10485760 still
    // does. One more than the upper bound gives 3, and one less than the lower gives 1.
    EXPECT_EQ(zel.assess_rate(10485761), 3);
    EXPECT_EQ(zel.assess_rate(10485760), 2);
    EXPECT_EQ(zel.assess_rate(2097152), 2);
    EXPECT_EQ(zel.assess_rate(2097151), 1);
}

// The walk goes from the back and skips peers that are not downloading. slow_back is cancelled,
// then good at 4096 B/s ends the walk, so slow_front is left alone although it is just as slow.
// This relies on the pool being sorted, with better peers in front.
TEST_F(downloader_choose, FirstGoodRateFromTheBackEndsTheWalk) {
    task.download_peer_count = 20;
    fake_peer& slow_front = add_downloading(0, 1000, 9000, 4);
    fake_peer& good = add_downloading(1, 4096, 9000, 4);
    fake_peer& slow_back = add_downloading(2, 1000, 9000, 4);
    fake_peer& not_downloading = add_peer(3);
    zel.cancel_slow_peers(&ctx, &pool, &task);
    EXPECT_EQ(slow_back.ctl_cmds, std::vector<cmd>{cmd(2, 7)});
    EXPECT_TRUE(good.ctl_cmds.empty());
    EXPECT_TRUE(slow_front.ctl_cmds.empty());
    EXPECT_TRUE(not_downloading.ctl_cmds.empty());

    // A quick sub-piece time is no suspect either, and one that never delivered is.
    slow_back.ctl_cmds.clear();
    slow_back.kernel.last_sub_piece_time = 5000;
    good.properties[peer::property_download_rate] = 100;
    good.kernel.last_sub_piece_time = fake_peer::none;
    zel.cancel_slow_peers(&ctx, &pool, &task);
    EXPECT_TRUE(slow_back.ctl_cmds.empty());
    EXPECT_TRUE(good.ctl_cmds.empty());
}

TEST_F(downloader_choose, RequestedSlowPeerCancelledOnlyWhenTrulySlowAndPeersArePlenty) {
    struct row {
        int rate;
        std::uint32_t sub_piece_ms;
        int downloading;
        int task_rate;
        bool cancelled;
    };
    // Called once, ahead of the loop: the clock stands still from here on, so the maximum of 15
    // holds for all rows.
    want_download_peers(15);  // reserve 5 or 10: never timeout-only here
    // All four limits must hold together: a rate of at most 1400 B/s, a sub-piece time of at least
    // 8000 ms, at least 10 downloading peers and a task rate of at most 10485760 B/s. Each row
    // that is not cancelled misses one of them by a single unit.
    for (row const r : {row{1400, 8000, 10, 1000000, true}, row{1401, 8000, 10, 1000000, false},
                        row{1400, 7999, 10, 1000000, false}, row{1400, 8000, 9, 1000000, false},
                        row{1400, 8000, 10, 10485760, true}, row{1400, 8000, 10, 10485761, false}}) {
        // Peers of earlier rows stay slow and would be walked again, so each row starts with an
        // empty pool.
        pool.peers.clear();
        task.download_peer_count = r.downloading;
        task.download_rate = r.task_rate;
        fake_peer& p = add_downloading(0, r.rate, r.sub_piece_ms, 7);
        zel.cancel_slow_peers(&ctx, &pool, &task);
        EXPECT_EQ(p.ctl_cmds, r.cancelled ? std::vector<cmd>{cmd(2, 7)} : std::vector<cmd>{})
            << r.rate << " B/s, " << r.sub_piece_ms << " ms, " << r.downloading << " peers, task " << r.task_rate;
    }
}

TEST_F(downloader_choose, CloseInsteadOfCancelByBytesAndPoolSize) {
    fake_peer& p = add_peer(0);
    struct row {
        std::uint64_t bytes;
        int active;
        int candidates;
        bool close;
    };
    // There are two ways to a close. Little downloaded is enough by itself: 100000 bytes closes
    // and 200000 does not. With 35 active peers and 300 candidates 200000 bytes closes as well,
    // but one fewer of either keeps the peer, and so do 0x500000 bytes (5242880).
    for (row const r : {row{100000, 1, 0, true}, row{200000, 1, 0, false}, row{200000, 35, 300, true},
                        row{200000, 34, 300, false}, row{200000, 35, 299, false}, row{0x500000, 35, 300, false}}) {
        pool.peers.clear();
        pool.add(&p);
        std::vector<std::unique_ptr<fake_peer>> filler;
        // Starts at 1 because p itself is the first active peer.
        for (int i = 1; i < r.active; ++i) {
            filler.push_back(std::make_unique<fake_peer>(pieces));
            pool.add(filler.back().get());
        }
        pool.candidates = r.candidates;
        p.kernel.download_bytes = r.bytes;
        EXPECT_EQ(zel.if_close_peer(&p, &ctx), r.close) << r.bytes << " bytes, " << r.active << " active";
    }
    // The filler peers are destroyed at the end of each round while the pool still holds their
    // pointers. It is therefore emptied before each row and once more after the last.
    pool.peers.clear();
}

TEST_F(downloader_choose, HopeDownloadCountsUnchokeWaitedPeersWithoutMessages) {
    // Must exist before the call, because the count shows only in the log line; the peers
    // themselves record nothing.
    logger::testing::line_recorder lines;
    std::vector<fake_peer*> waited;
    for (int i = 0; i < 3; ++i) {
        fake_peer& p = add_peer(i);
        p.kernel.unchoke_waited = true;
        waited.push_back(&p);
    }
    fake_peer& fresh = add_peer(3);  // would be asked if the walk went on
    // Peers already waiting count towards the two wanted without being sent anything. The second
    // one fills the number, so neither the third nor fresh is reached.
    zel.hope_download_peers(&ctx, &pool, &task, 2);
    for (fake_peer* p : waited) EXPECT_TRUE(p->ctl_cmds.empty());
    EXPECT_TRUE(fresh.ctl_cmds.empty());
    bool counted = false;
    // The match is on the exact wording of the log line, so a change to those fields there has to
    // be made here too.
    for (auto const& [module, text] : lines.lines())
        if (text.find("unchoke_waited_count=2|tuwc=2|bitfield_count=0|") != std::string::npos) counted = true;
    EXPECT_TRUE(counted);
}

TEST_F(downloader_choose, HopeDownloadAsksPeersByThePredicates) {
    fake_peer& said_not_interested_long_ago = add_peer(0);
    said_not_interested_long_ago.kernel.am_not_interested = true;
    // The wait is strict: after 100001 ms the peer is asked again, after exactly 100000 ms it is
    // not.
    said_not_interested_long_ago.kernel.interest_sent_time = ago(100001);
    fake_peer& said_not_interested_recently = add_peer(1);
    said_not_interested_recently.kernel.am_not_interested = true;
    said_not_interested_recently.kernel.interest_sent_time = ago(100000);
    fake_peer& asked_already = add_peer(2);
    asked_already.kernel.am_interested = true;
    fake_peer& media_server = add_peer(3);
    media_server.set_media_server(true);
    fake_peer& nothing_needed = add_peer(4, false);
    fake_peer& bitfield_only = add_peer(5);
    // Ten are wanted and only six peers exist, so the number never ends the walk and each peer is
    // judged on its own state.
    zel.hope_download_peers(&ctx, &pool, &task, 10);
    EXPECT_EQ(said_not_interested_long_ago.ctl_cmds, std::vector<cmd>{cmd(3, 4)});
    EXPECT_TRUE(said_not_interested_recently.ctl_cmds.empty());
    EXPECT_TRUE(asked_already.ctl_cmds.empty());
    EXPECT_TRUE(media_server.ctl_cmds.empty());
    EXPECT_TRUE(nothing_needed.ctl_cmds.empty());
    EXPECT_EQ(bitfield_only.ctl_cmds, std::vector<cmd>{cmd(3, 4)});

    // The peer was asked just above, but the fake only recorded the command, so its state still
    // meets the predicate.
    EXPECT_TRUE(zel.if_hope_download_uninterest_peer(&said_not_interested_long_ago));
    EXPECT_FALSE(zel.if_hope_download_uninterest_peer(&said_not_interested_recently));
    EXPECT_TRUE(zel.if_hope_download_bitfield_peer(&bitfield_only, &ctx));
    EXPECT_FALSE(zel.if_hope_download_bitfield_peer(&asked_already, &ctx));
    // Waiting moves the peer from one predicate to the other, so the walk cannot both count it and
    // ask it.
    bitfield_only.kernel.unchoke_waited = true;
    EXPECT_FALSE(zel.if_hope_download_bitfield_peer(&bitfield_only, &ctx));
    EXPECT_TRUE(zel.if_hope_download_unchoke_waited_peer(&bitfield_only));
}

TEST_F(downloader_choose, UnchokeWaitedPeersDroppedAfterTwentySecondsWithoutRoom) {
    // Comes before the peers are made, because its 5 s step would turn the 20000 ms below into
    // 25000 and drop the peer that must be kept.
    want_download_peers(18);
    // As many downloading peers as the maximum allows, which leaves no room for the waiting ones.
    task.download_peer_count = 18;
    fake_peer& kept = add_peer(0);
    kept.kernel.unchoke_waited = true;
    kept.kernel.interest_sent_time = ago(20000);
    fake_peer& dropped = add_peer(1);
    dropped.kernel.unchoke_waited = true;
    dropped.kernel.interest_sent_time = ago(20001);
    // Interested for 90 s but not waiting for room, so the 20 s rule does not apply to it.
    fake_peer& other = add_peer(2);
    other.kernel.am_interested = true;
    other.kernel.interest_sent_time = ago(90000);
    zel.build_good_download_peer(&ctx, &pool, &task);
    EXPECT_TRUE(kept.ctl_cmds.empty());
    EXPECT_EQ(dropped.ctl_cmds, std::vector<cmd>{cmd(2, 11)});
    EXPECT_TRUE(other.ctl_cmds.empty());
}

// 100 scripted peers, passes every 10 s in the ordinary pass's order; between passes
// the "pool" drops closed peers and each peer takes its commands as a real one would.
class downloader_choose_run : public downloader_choose {
protected:
    void pass() {
        // The strategy reads these counts from the task, so they are rebuilt from the peers' state
        // first. Otherwise the commands applied after the last pass would not show in the
        // decisions of this one.
        task.download_peer_count = 0;
        task.upload_peer_count = 0;
        for (auto* p : pool.peers) {
            peer::peer_kernel_info k;
            p->get_kernel_info(k);
            task.download_peer_count += k.downloading;
            task.upload_peer_count += k.am_unchoking;
        }
        zel.refresh_supernode_count(&pool);
        zel.close_not_interest_peers(&ctx, &pool, &task);
        // The sort must precede the steps after it, which walk the pool in its order: idle closing
        // and cancelling start from the back, upload slots and new requests from the front.
        zel.sort_by_build_peers_priority(&ctx, &pool, &task);
        zel.close_no_action_peers_connect(&ctx, &pool, &task);
        zel.build_upload_peer(&ctx, &pool, &task);
        if (task.if_add_act_peer() && pool.get_act_peer_count(false) > 0)
            zel.build_good_download_peer(&ctx, &pool, &task);
        // The pool's next pass and the peers' own reaction.
        for (auto& p : peers) {
            // The loop runs over peers and not over the pool's list, so removing an entry does not
            // disturb it. closes is not emptied, so a peer closed in an earlier pass is removed
            // again here.
            if (!p->closes.empty()) pool.remove(p.get());
            // applied holds how many commands of this peer have already taken effect, starting at
            // 0 for a new peer. Without it the second pass would replay the commands of the first
            // and undo later changes.
            for (std::size_t i = applied[p.get()]; i < p->ctl_cmds.size(); ++i) {
                auto const [c, arg] = p->ctl_cmds[i];
                if (c == 0) {
                    p->kernel.am_unchoking = false;
                    p->kernel.choke_sent_time = ago(0);
                } else if (c == 2) {
                    // Stops downloading, says not interested and stops waiting for room.
                    p->kernel.downloading = false;
                    p->kernel.unchoke_waited = false;
                    p->kernel.am_not_interested = true;
                    p->kernel.am_interested = false;
                    p->kernel.interest_sent_time = ago(0);
                } else if (c == 3) {
                    // Being interested does not start a download here, so the peers asked in a
                    // pass are not counted as downloading in the next.
                    p->kernel.am_interested = true;
                    p->kernel.am_not_interested = false;
                    p->kernel.interest_sent_time = ago(0);
                }
            }
            applied[p.get()] = p->ctl_cmds.size();
        }
        // The clock moves last, so that times stamped with ago(0) above are at least 10 s old when
        // the next pass looks at them.
        advance_ms(10000);
    }
    std::vector<fake_peer*> group(int first, int count) {
        std::vector<fake_peer*> g;
        // at() throws for marks that were never registered, so a wrong range fails the test
        // instead of checking nothing.
        for (int i = first; i < first + count; ++i) g.push_back(by_marks.at(i));
        return g;
    }

    std::map<fake_peer*, std::size_t> applied;
    // The marks serve as the peers' names in the checks, because the sort changes the pool's order
    // but not the marks.
    std::map<int, fake_peer*> by_marks;
};

TEST_F(downloader_choose_run, HundredPeersOverTwoPasses) {
    // With the switch off, the idle closing takes exactly ten peers.
    set_setting(12, 0, 1);
    pool.links = 100;
    pool.candidates = 50;
    task.spare_upload_peer_count = 3;
    // The key must equal the marks given to the peer, or group() would pick out different peers
    // from those the sort places there.
    auto add = [&](int marks, fake_peer& p) { by_marks[marks] = &p; };
    // The list starts in no particular order (mixed groups).
    for (int i = 0; i < 10; ++i) {  // B: serve nothing, our connection
        fake_peer& p = add_peer(600 + i, false);
        add(600 + i, p);
    }
    for (int i = 0; i < 20; ++i) add(i, add_downloading(i, 50000, 500, 8));  // D: fast
    for (int i = 0; i < 30; ++i) add(700 + i, add_peer(700 + i));            // A: idle, have pieces
    int const classes[8] = {2, 2, 3, 3, 4, 4, 7, 7};
    for (int i = 0; i < 8; ++i) add(100 + i, add_downloading(100 + i, 1000, 9000, classes[i]));  // E: slow
    for (int i = 0; i < 8; ++i) {  // C: serve nothing, they connected to us
        fake_peer& p = add_peer(500 + i, false);
        p.properties[peer::property_peer_mode] = peer::peer_mode_passive;
        add(500 + i, p);
    }
    for (int i = 0; i < 10; ++i) {  // F: we upload; 200-204 slow and unchoked 30 s ago, 205-209 fast
        fake_peer& p = add_peer(200 + i);
        p.kernel.am_unchoking = true;
        p.kernel.choke_sent_time = ago(30000);
        p.properties[peer::property_upload_rate] = i < 5 ? 500 : 5000;
        add(200 + i, p);
    }
    for (int i = 0; i < 4; ++i) {  // G: unchoked us while there was no room, 25 s ago
        fake_peer& p = add_peer(300 + i);
        p.kernel.unchoke_waited = true;
        p.kernel.interest_sent_time = ago(25000);
        add(300 + i, p);
    }
    for (int i = 0; i < 10; ++i) {  // H: told not interested 150 s ago
        fake_peer& p = add_peer(400 + i);
        p.kernel.am_not_interested = true;
        p.kernel.interest_sent_time = ago(150000);
        add(400 + i, p);
    }
    // 10 + 20 + 30 + 8 + 8 + 10 + 4 + 10 peers. The total matters: it reaches the limit of 100
    // links, which lets the idle closing act.
    ASSERT_EQ(pool.peers.size(), 100u);

    // Pass 1: 28 downloading against a maximum of 18, so no room.
    want_download_peers(18);
    pass();
    for (fake_peer* p : group(600, 10)) EXPECT_EQ(p->closes, std::vector<int>{close_not_interest});
    for (fake_peer* p : group(500, 8)) EXPECT_TRUE(p->closes.empty()) << "connected to us";
    // The idle peers have the highest marks and so stand at the back, where the closing starts:
    // 729 down to 720 make up the ten.
    for (fake_peer* p : group(720, 10)) EXPECT_EQ(p->closes, std::vector<int>{close_idle});
    for (fake_peer* p : group(700, 20)) EXPECT_TRUE(p->closes.empty());
    for (fake_peer* p : group(200, 5)) EXPECT_EQ(p->ctl_cmds, std::vector<cmd>{cmd(0, 4)});
    for (fake_peer* p : group(200, 10)) EXPECT_EQ(p->rate_limits.size(), p->ctl_cmds.empty() ? 1u : 0u);
    EXPECT_EQ(by_marks[100]->closes, std::vector<int>{close_timeout});
    EXPECT_EQ(by_marks[101]->closes, std::vector<int>{close_timeout});
    for (int m : {102, 103}) EXPECT_EQ(by_marks[m]->ctl_cmds, std::vector<cmd>{cmd(2, 12)});
    // Classes 4 and 7 get the same command, but class 7 only because at least 10 peers are
    // downloading (28 here).
    for (int m : {104, 105, 106, 107}) EXPECT_EQ(by_marks[m]->ctl_cmds, std::vector<cmd>{cmd(2, 7)});
    // Cancelling starts with 107 and ends at 19, the first peer with a good rate, so the fast
    // group is never touched.
    for (fake_peer* p : group(0, 20)) EXPECT_TRUE(p->ctl_cmds.empty() && p->closes.empty());
    for (fake_peer* p : group(300, 4)) EXPECT_EQ(p->ctl_cmds, std::vector<cmd>{cmd(2, 11)});
    for (fake_peer* p : group(400, 10)) EXPECT_TRUE(p->ctl_cmds.empty()) << "no room: nobody asked";
    // 100 less the 10 that serve nothing, the 10 idle ones and the 2 closed for timeout.
    EXPECT_EQ(pool.peers.size(), 78u);

    // Pass 2, 10 s later: 20 downloading against 43, room 23. Asked from the front:
    // 200-209 (bitfield only), 400-409 (told not interested long ago), then 700-702;
    // the peers told not interested 10 s ago (102-107, 300-303) are passed over.
    want_download_peers(43);
    // Only the limits are cleared. The commands must stay, because applied counts positions in
    // that list; the checks below look at the last entry or the size instead.
    for (auto& p : peers) p->rate_limits.clear();
    pass();
    // 200 to 204 still carry the choke from the first pass in front, so only the last command is
    // compared.
    for (fake_peer* p : group(200, 10)) EXPECT_EQ(p->ctl_cmds.back(), cmd(3, 4));
    for (fake_peer* p : group(400, 10)) EXPECT_EQ(p->ctl_cmds, std::vector<cmd>{cmd(3, 4)});
    // The 10 and 10 peers before them leave 3 of the 23 places, so the walk ends at 702.
    for (fake_peer* p : group(700, 3)) EXPECT_EQ(p->ctl_cmds, std::vector<cmd>{cmd(3, 4)});
    for (fake_peer* p : group(703, 17)) EXPECT_TRUE(p->ctl_cmds.empty());
    for (int m : {102, 103, 104, 105, 106, 107}) EXPECT_EQ(by_marks[m]->ctl_cmds.size(), 1u);
    for (fake_peer* p : group(300, 4)) EXPECT_EQ(p->ctl_cmds.size(), 1u);
    std::vector<std::size_t> limits;
    for (fake_peer* p : group(205, 5)) limits.push_back(p->rate_limits.size());
    // In the first pass all five got a limit, after five slow peers in front of them had been
    // choked. Now there is nobody to choke, and only the three spare slots are handed out.
    EXPECT_EQ(limits, (std::vector<std::size_t>{1, 1, 1, 0, 0})) << "three spare slots";
    for (fake_peer* p : group(0, 20)) EXPECT_TRUE(p->ctl_cmds.empty() && p->closes.empty());
    EXPECT_EQ(pool.peers.size(), 78u) << "nothing closed with 78 active under a limit of 100";
}

}  // namespace
}  // namespace libvelmora::downloader::testing
