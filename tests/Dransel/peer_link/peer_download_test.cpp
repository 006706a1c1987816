// The download side of a peer over a link pair with a scripted remote, on the virtual
// clock: request tokens and allocation, queuing, merging for media servers, piece
// receipt, overtaken and late requests, the window time-out with its deferral, task
// cancels, chokes, unrequested data, failed writes, the supplier scores and the upload
// level; and a property test over random remote scripts.
#include "download_test_support.hpp"

#include "libvelmora/logger/config_names.hpp"

#include <random>

namespace libvelmora::peer::testing {
namespace {

using peer_download_tokens = download_test;
using peer_download_merge = download_test;
using peer_download_receipt = download_test;
using peer_download_scores = download_test;
using peer_download_property = download_test;

namespace names = logger::config;

// ---- tokens and allocation -----------------------------------------------------------

TEST_F(peer_download_tokens, ProbeOfTwoTokensAsksForTwoAndGivesTheProbeBack) {
    remote_end r(*bt_link.b);
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->get_req_window().set_slide_win(3);
    // Each token here stands for one 16384-byte sub-piece, and a bucket must hold more than it is
    // asked for. With 32770 bytes, the first two takes leave 16386 and then 2, and the third is
    // refused, so a window of 3 still leads to an ask for only two.
    set_tokens(task.limiter.global_download, 2 * 16384 + 2);
    p->allocate_subpiece_to_peer();
    ASSERT_EQ(task.alloc_asks, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(task.limiter.download_give_backs, (std::vector<std::uint32_t>{32768}));
    EXPECT_EQ(task.limiter.global_download.get_count(), 2u * 16384 + 2);  // all probed tokens back
    // The pair reads as requests still waiting in the send queue, then requests in flight.
    // Allocation alone sends nothing, so both new requests count as waiting until a tick.
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{2, 0}));
    EXPECT_EQ(peer_link_peer::get_queued_req_count(*p), 2u);
}

TEST_F(peer_download_tokens, SlowPeerWaitsFiveSecondsBeforeItGetsWorkAgain) {
    // The same slow peer is tried on both sides of the wait. After 3000 ms it is still passed over
    // and keeps level 40; after 6000 ms it is asked for again, its level rises to 50 and the
    // low-level mark is cleared.
    for (int ago : {3000, 6000}) {
        link_pair l{protocol_bt};
        remote_end r(*l.b);
        auto p = downloading_peer<open_peer<bt_peer>>(l, r);
        task.alloc_asks.clear();
        p->upload_level = 40;
        // The clock is cut to its low 32 bits because the mark is kept as an int. A value of -1
        // means that no wait is running, as the check after the long wait shows.
        p->low_level_time = static_cast<int>(static_cast<std::uint32_t>(utility::run_time()));
        advance_ms(ago);
        // With every bucket full, the empty ask list after 3000 ms can come only from the wait and
        // not from a shortage of tokens.
        task.fill_all_buckets();
        fill_tokens(peer_link_peer::get_download_bucket(*p));
        p->allocate_subpiece_to_peer();
        if (ago == 3000) {
            EXPECT_TRUE(task.alloc_asks.empty());
            EXPECT_EQ(peer_link_peer::get_upload_level(*p), 40);
        } else {
            EXPECT_EQ(task.alloc_asks.size(), 1u);
            EXPECT_EQ(peer_link_peer::get_upload_level(*p), 50);
            EXPECT_EQ(peer_link_peer::get_low_level_time(*p), -1);
        }
        // The task is shared by both rounds and outlives this peer, so the peer's requests go back
        // to it here. Otherwise their sub-pieces would stay allocated to a peer that is gone when
        // the next round starts.
        p->release_req_queue(-1);
    }
}

// When the task allocates in whole pieces, the token count comes from the piece length and not
// from the window: 65536 / 16384 = 4. The window is then widened to 4 so that the piece fits in
// one go.
TEST_F(peer_download_tokens, WholePieceMediaServerGetsOnePieceAtATime) {
    remote_end r(*zel_link.b);
    auto p = downloading_peer<zel_peer>(zel_link, r, true);
    task.piece_alloc_unit = true;
    p->set_piece_len(65536);
    p->allocate_subpiece_to_peer();
    // A whole piece's tokens (4), its window 4, its four sub-pieces.
    EXPECT_EQ(task.alloc_asks, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(p->get_req_window().get_slide_win(), 4);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{4, 0}));
    // With requests of that piece outstanding nothing more is asked.
    p->allocate_subpiece_to_peer();
    EXPECT_EQ(task.alloc_asks.size(), 1u);
    // The answer -1 means that the peer must not ask now because its piece is still outstanding.
    // It differs from 0, which the next test gets when the tokens have run out.
    EXPECT_EQ(p->get_token_for_pieces(), -1);
}

// A whole-piece probe must be matched by two buckets, download and media. What the media bucket
// cannot match has to return to the download bucket, or each short probe would drain bandwidth
// that no request uses.
TEST_F(peer_download_tokens, WholePieceProbeGivesBackDownloadTokensTheMediaBucketDidNotMatch) {
    remote_end r(*zel_link.b);
    auto p = downloading_peer<zel_peer>(zel_link, r, true);
    task.piece_alloc_unit = true;
    p->set_piece_len(65536);
    // Two sub-pieces' worth in the media bucket (a bucket holding exactly n refuses n).
    set_tokens(task.get_token_bucket(downloader::token_media_download), 2 * 16384 + 1);
    std::uint32_t const global = task.limiter.global_download.get_count();
    // The media bucket goes from 32769 to 16385 to 1 and then refuses, so two of the four
    // sub-pieces are granted.
    EXPECT_EQ(p->get_token_for_pieces(), 2);
    // Four download tokens taken, two matched by the media bucket: the other two are back.
    EXPECT_EQ(task.limiter.global_download.get_count(), global - 2 * 16384);
    EXPECT_EQ(task.get_token_bucket(downloader::token_media_download).get_count(), 1u);
    // No media token at all: every download token goes back.
    set_tokens(task.get_token_bucket(downloader::token_media_download), 0);
    std::uint32_t const before = task.limiter.global_download.get_count();
    EXPECT_EQ(p->get_token_for_pieces(), 0);
    EXPECT_EQ(task.limiter.global_download.get_count(), before);
}

// A request is identified by piece, offset and length together. The refused add must leave the
// send queue, the queued count and the window untouched, so all three still say 2 after three
// calls.
TEST_F(peer_download_tokens, DuplicateRequestIsRefused) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    EXPECT_EQ(p->add_req(3, 16384, 16384), 1);
    EXPECT_EQ(p->add_req(3, 16384, 16384), -1);
    EXPECT_EQ(p->add_req(3, 16384, 100), 1);  // another length is another request
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 6), 2);
    EXPECT_EQ(peer_link_peer::get_queued_req_count(*p), 2u);
    EXPECT_EQ(p->get_req_window().get_req(), 2);
}

// Adding a request may adjust the window's time-out by piece index. Piece 0 cuts 20000 to 10000
// and piece 1 turns an unset value into 10000. Piece 5 lifts 9000 to 10000 but leaves 12000 alone,
// and piece 25 lifts 12000 to 15000 but leaves 16000 alone. For pieces 2 and 25 an unset value
// stays unset.
TEST_F(peer_download_tokens, RequestTimeOutFollowsThePieceIndex) {
    struct row {
        std::uint32_t index;
        std::uint64_t before, after;
    };
    std::uint64_t const unset = req_mgmt::unset;
    for (row const r : {row{2, 12000, 12000}, row{25, 12000, 15000}, row{25, 16000, 16000}, row{5, 12000, 12000},
                        row{5, 9000, 10000}, row{0, 20000, 10000}, row{1, unset, 10000}, row{25, unset, unset},
                        row{2, unset, unset}}) {
        link_pair l{protocol_bt};
        auto p = make<bt_peer>(peer_mode_passive, task, l);
        // Rows marked unset skip the call, so they test the value a new window starts with.
        if (r.before != unset) p->get_req_window().set_time_out(r.before);
        p->add_req(r.index, 0, 16384);
        EXPECT_EQ(p->get_req_window().get_time_out(), r.after) << r.index << " " << r.before;
    }
}

TEST_F(peer_download_tokens, FastMediaServerWithoutTokensStartsOnlyBelowTheSetting) {
    task = scripted_task(10, task.info_hash, 65536);  // 4 sub-pieces a piece
    // The two settings sit on either side of the limit for this peer: at 16 it asks for nothing
    // without tokens, at 17 it asks for three sub-pieces.
    for (int setting : {16, 17}) {
        set_setting(names::slide_window_notoken_end_pos, setting, 16);
        link_pair l{protocol_p2p};
        remote_end r(*l.b);
        auto p = downloading_peer<zel_peer>(l, r, true);
        task.alloc_asks.clear();
        p->get_req_window().set_last_sub_piece_time(800);
        // One byte is less than a sub-piece, so the global bucket refuses every request and only
        // the path without tokens can start anything.
        set_tokens(task.limiter.global_download, 1);
        tick(*p, *l.a);
        r.take();
        if (setting == 16) {
            EXPECT_TRUE(task.alloc_asks.empty());
            EXPECT_TRUE(r.requests.empty());
        } else {
            ASSERT_EQ(task.alloc_asks, (std::vector<std::uint32_t>{3}));
            // The three went out without tokens, merged into one.
            ASSERT_EQ(r.requests.size(), 1u);
            // Three sub-pieces of 16384 bytes side by side make one request of 49152.
            EXPECT_TRUE(same_request(r.requests[0], {0, 0, 49152}));
        }
        p->release_req_queue(-1);
    }
}

// A request can be in the queue before its bandwidth is available. It is the sending that takes
// the token, so a tick without one must leave the request waiting and not drop it.
TEST_F(peer_download_tokens, BitTorrentRequestWaitsForItsToken) {
    remote_end r(*bt_link.b);
    // With allocation off the task hands out no work of its own, so the queue holds just the
    // requests added by hand and the counts below are exact.
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->add_req(0, 0, 16384);
    set_tokens(task.limiter.global_download, 1);
    tick(*p, *bt_link.a);
    r.take();
    EXPECT_TRUE(r.requests.empty());
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{1, 0}));
    // One byte more than a sub-piece is the least that lets a request through, since a bucket
    // holding exactly 16384 would refuse. One byte is left afterwards.
    set_tokens(task.limiter.global_download, 16385);
    std::uint32_t const task_tokens = task.get_token_bucket(downloader::token_task_download).get_count();
    tick(*p, *bt_link.a);
    r.take();
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
    // One token from each of the three buckets, none returned.
    EXPECT_EQ(task.limiter.global_download.get_count(), 1u);
    EXPECT_EQ(task.get_token_bucket(downloader::token_task_download).get_count(), task_tokens - 16384);
}

// ---- merging ---------------------------------------------------------------------------

TEST_F(peer_download_merge, ContiguousRequestsToAMediaServerLeaveAsOne) {
    // Each row gives the requests put in the queue and the messages the remote must see, in that
    // order.
    struct row {
        std::vector<returned_request> queued;
        std::vector<returned_request> sent;
    };
    // Merging needs the same piece and touching offsets. Three neighbours become 49152 bytes; a
    // hole at 16384 keeps two requests apart; and piece 1 at offset 0 is not joined to the end of
    // piece 0, though it follows in the queue.
    std::vector<row> const rows{
        {{{0, 0, 16384}, {0, 16384, 16384}, {0, 32768, 16384}}, {{0, 0, 49152}}},
        {{{0, 0, 16384}, {0, 32768, 16384}}, {{0, 0, 16384}, {0, 32768, 16384}}},
        {{{0, 0, 16384}, {0, 16384, 16384}, {1, 0, 16384}}, {{0, 0, 32768}, {1, 0, 16384}}},
        {{{2, 16384, 16384}}, {{2, 16384, 16384}}},
    };
    for (row const& rw : rows) {
        link_pair l{protocol_p2p};
        remote_end r(*l.b);
        task.allocating = false;
        auto p = downloading_peer<zel_peer>(l, r, true);
        for (auto const& q : rw.queued) p->add_req(q.index, q.begin, q.length);
        tick(*p, *l.a);
        r.take();
        ASSERT_EQ(r.requests.size(), rw.sent.size());
        for (std::size_t i = 0; i < rw.sent.size(); ++i) EXPECT_TRUE(same_request(r.requests[i], rw.sent[i])) << i;
        // Each merged sub-piece is one request in flight.
        EXPECT_EQ(p->get_req_window().get_send_req(), static_cast<int>(rw.queued.size()));
        p->release_req_queue(-1);
    }
}

// The peer is built without the media server flag, so even three touching requests of one piece
// must leave as three messages.
TEST_F(peer_download_merge, OwnPeerRequestsAreNotMerged) {
    remote_end r(*zel_link.b);
    task.allocating = false;
    auto p = downloading_peer<zel_peer>(zel_link, r);
    // All three must fit in the window at once; with a smaller one a low message count would say
    // nothing about merging.
    p->get_req_window().set_slide_win(3);
    for (std::uint32_t b : {0u, 16384u, 32768u}) p->add_req(0, b, 16384);
    tick(*p, *zel_link.a);
    r.take();
    EXPECT_EQ(r.requests.size(), 3u);
}

// A request without a token must be stepped over, not block the queue. The choke (type 0) goes out
// in the same tick while the request (type 6) keeps its place for a later one.
TEST_F(peer_download_merge, ControlMessageBehindAnUnsendableRequestStillGoesOut) {
    remote_end r(*bt_link.b);
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->add_req(0, 0, 16384);
    set_tokens(task.limiter.global_download, 1);
    p->set_ctl_cmd(0, 0);  // a choke queued behind the request
    tick(*p, *bt_link.a);
    std::vector<int> const types = r.take();
    EXPECT_EQ(types, (std::vector<int>{0}));
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*p)), (std::vector<int>{6}));
}

// ---- receipt and time-outs ----------------------------------------------------------------

TEST_F(peer_download_receipt, AnswerToALaterRequestReleasesTheOvertakenOne) {
    // The gap between the two sends decides whether an answer to the second gives up the first. At
    // 3000 ms the first counts as overtaken and returns to the task; at 1500 ms the order may
    // still be chance, so it stays in flight.
    for (int gap : {3000, 1500}) {
        task = scripted_task{10};
        link_pair l{protocol_bt};
        remote_end r(*l.b);
        auto p = downloading_peer<bt_peer>(l, r);
        tick(*p, *l.a);  // window 1: the first sub-piece goes out at T
        advance_ms(gap);
        // Widening the window to 2 lets a second request out while the first is still unanswered,
        // which is the only way one can overtake the other.
        p->get_req_window().set_slide_win(2);
        task.fill_all_buckets();
        tick(*p, *l.a);  // the second at T + gap
        r.take();
        ASSERT_EQ(r.requests.size(), 2u);
        r.send_piece(r.requests[1].index, r.requests[1].begin, r.requests[1].length);
        // From here the task gives out no more work, so the slot freed by the answer stays empty
        // and the queue counts show only what happened to the first request.
        task.allocating = false;
        tick(*p, *l.a);
        if (gap == 3000) {
            ASSERT_EQ(task.returned.size(), 1u);
            EXPECT_TRUE(same_request(task.returned[0], r.requests[0]));
            EXPECT_EQ(p->get_req_window().get_last_sub_piece_time(), 7000u);
            EXPECT_EQ(peer_link_peer::get_upload_level(*p), 45);
            EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_overtaken), 1u);
            EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 0}));
        } else {
            EXPECT_TRUE(task.returned.empty());
            EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
        }
        EXPECT_EQ(task.count(scripted_task::closed_by::written), 1u);
        p->release_req_queue(-1);
    }
}

// The interval between sub-pieces sets both values. At 1800 ms three requests may be in flight and
// at 2500 ms two, both with a time-out of 15000. At 6000 ms, or with no sample at all, the window
// is one and the time-out 20000.
TEST_F(peer_download_receipt, BitTorrentWindowAndTimeOutFollowTheInterval) {
    struct row {
        std::uint64_t interval;
        int window;
        std::uint64_t time_out;
    };
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    for (row const r : {row{1800, 3, 15000}, row{2500, 2, 15000}, row{6000, 1, 20000}, row{req_mgmt::unset, 1, 20000}}) {
        p->get_req_window().set_last_sub_piece_time(r.interval);
        p->update_slide_win_time_out();
        EXPECT_EQ(p->get_req_window().get_slide_win(), r.window) << r.interval;
        EXPECT_EQ(p->get_req_window().get_time_out(), r.time_out) << r.interval;
    }
}

// The transport's hint arrives with each piece message but is not used as the window directly. A
// hint of 7 at 3000 ms gives 3, and a hint of 0 still gives 2. A hint of -1 gives 2 with the long
// time-out, even at a quick 1500 ms.
TEST_F(peer_download_receipt, OwnPeerWindowFollowsTheTransportHint) {
    struct row {
        int hint;
        std::uint64_t interval;
        int window;
        std::uint64_t time_out;
    };
    auto p = make<zel_peer>(peer_mode_passive, task, zel_link);
    connect(*p);
    for (row const r : {row{3, 1500, 4, 15000}, row{7, 3000, 3, 15000}, row{0, 2500, 2, 15000}, row{2, 6000, 2, 20000},
                        row{-1, 1500, 2, 20000}}) {
        p->get_req_window().set_last_sub_piece_time(r.interval);
        // The hint travels on the message node itself, so a piece that matches no request is
        // enough to move the window.
        peer_node piece = with_payload(7, std::string(16384, 'p'));
        piece.send_window = r.hint;
        p->handle_msg(piece);  // unmatched: only the hint and the window move
        EXPECT_EQ(p->get_udpt_send_window(), r.hint);
        EXPECT_EQ(p->get_req_window().get_slide_win(), r.window) << r.hint;
        EXPECT_EQ(p->get_req_window().get_time_out(), r.time_out) << r.hint;
    }
    EXPECT_EQ(task.writes, 0);
}

TEST_F(peer_download_receipt, WindowTimeOutFarAheadDefersOnceThenGivesUpAndPausesAllocation) {
    task = scripted_task(20);
    remote_end r(*bt_link.b);
    // With pieces 0 to 9 done, the first allocation falls on piece 10, far enough ahead of
    // playback for its time-out to be put off.
    task.mark_done_before(10);
    auto p = downloading_peer<bt_peer>(bt_link, r);
    tick(*p, *bt_link.a);
    r.take();
    ASSERT_EQ(r.requests.size(), 1u);
    ASSERT_EQ(r.requests[0].index, 10u);
    std::uint64_t const old = p->get_req_window().get_time_out();
    // One millisecond past the time-out is enough to trigger the check. The request is kept, the
    // limit grows by 8000 and the flag records that the delay has been used.
    advance_ms(static_cast<int>(old) + 1);
    tick(*p, *bt_link.a);
    EXPECT_TRUE(p->get_req_window().get_delay_timeout_flag());
    EXPECT_EQ(p->get_req_window().get_time_out(), old + 8000);
    EXPECT_EQ(p->get_req_window().get_slide_win(), 1);
    EXPECT_TRUE(task.returned.empty());
    // The request is now old + 8001 ms old, just past the extended limit of old + 8000. The flag
    // is already set, so this time it goes back to the task although the piece is as far ahead as
    // before.
    advance_ms(8000);
    tick(*p, *bt_link.a);
    ASSERT_EQ(task.returned.size(), 1u);
    EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_window_time_out), 1u);
    EXPECT_EQ(p->get_req_window().get_req(), 0);
    EXPECT_EQ(peer_link_peer::get_queued_req_count(*p), 0u);
    EXPECT_EQ(p->get_last_error(), err_request_time_out);
    // No work for 15000 ms.
    EXPECT_EQ(p->get_peer_properties(property_free_req_slots), 0);
    // One millisecond before the pause ends the peer must still get nothing; the next step brings
    // the total to 15001 ms.
    advance_ms(14999);
    tick(*p, *bt_link.a);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 0}));
    advance_ms(2);
    // The buckets are refilled so that the end of the pause, and not a lack of tokens, decides
    // whether work is handed out.
    task.fill_all_buckets();
    fill_tokens(peer_link_peer::get_download_bucket(*p));
    tick(*p, *bt_link.a);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
}

// Near requests are given up; the first far one defers. A request behind the read
// position (playback moved past it) is no more urgent than one far ahead: it defers too.
TEST_F(peer_download_receipt, WindowTimeOutGivesUpNearRequestsAndDefersAtTheFirstFarOne) {
    struct row {
        std::uint32_t read_idx, first, second, given_up;
    };
    task.allocating = false;
    // With playback at 0, piece 0 is given up and piece 12 defers. With playback at 10, piece 12
    // is only two ahead and is given up, while piece 5 lies behind and defers.
    for (row const c : {row{0, 0, 12, 0}, row{10, 12, 5, 12}}) {
        SCOPED_TRACE(c.read_idx);
        task.read_buf_idx = c.read_idx;
        task.returned.clear();
        link_pair l{protocol_bt};
        remote_end r(*l.b);
        auto p = downloading_peer<bt_peer>(l, r);
        p->add_req(c.first, 0, 16384);
        p->add_req(c.second, 0, 16384);
        p->get_req_window().set_slide_win(2);
        tick(*p, *l.a);
        ASSERT_EQ(queue_counts(*p), (std::pair<int, int>{0, 2}));
        // The limit is read back from the window because adding a request can change it with the
        // piece index, so a fixed number would not suit both rows.
        advance_ms(static_cast<int>(p->get_req_window().get_time_out()) + 1);
        tick(*p, *l.a);
        ASSERT_EQ(task.returned.size(), 1u);
        EXPECT_EQ(task.returned[0].index, c.given_up);
        EXPECT_TRUE(p->get_req_window().get_delay_timeout_flag());
        EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
        EXPECT_EQ(p->get_req_window().get_slide_win(), 1);
        EXPECT_EQ(peer_link_peer::get_queued_req_count(*p), 1u);
    }
}

// The late check goes by the time a request was sent. A queued request has no such time, so it
// must survive however long it has waited, and the counts must show that only A was taken out.
TEST_F(peer_download_receipt, LateCheckTakesOnlyRequestsInFlight) {
    remote_end r(*bt_link.b);
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->get_req_window().set_slide_win(2);
    p->add_req(0, 0, 16384);
    tick(*p, *bt_link.a);  // A at T
    advance_ms(1000);
    p->add_req(0, 16384, 16384);
    tick(*p, *bt_link.a);  // B at T + 1000, within the disorder tolerance of A
    p->add_req(0, 32768, 16384);  // C: no room, stays queued
    advance_ms(18000);
    r.take();
    r.send_piece(0, 16384, 16384);  // B answered: window 1, time-out 20000
    tick(*p, *bt_link.a);
    // The answer to B freed a place, but the window also shrank to 1 and A still fills it, so C
    // cannot be sent yet.
    ASSERT_EQ(queue_counts(*p), (std::pair<int, int>{1, 1}));
    EXPECT_EQ(p->get_req_window().get_time_out(), 20000u);
    advance_ms(9001);  // A is 28001 ms old, C was never sent
    tick(*p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_late), 1u);
    ASSERT_EQ(task.returned.size(), 1u);
    EXPECT_EQ(task.returned[0].begin, 0u);
    // Once A is gone, C may move from waiting to in flight within the same tick, so only the sum
    // is fixed.
    EXPECT_EQ(queue_counts(*p).first + queue_counts(*p).second, 1);  // C is still there
    EXPECT_EQ(p->get_last_error(), 0);  // the queue did not run empty: no window time-out
    EXPECT_EQ(p->get_req_window().get_send_req(), queue_counts(*p).second);
}

TEST_F(peer_download_receipt, WithoutATimeOutARequestInFlightIsLateAtEightSeconds) {
    remote_end r(*bt_link.b);
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->get_req_window().reset();  // as after a window time-out: no time-out set
    p->add_req(5, 0, 16384);      // pieces 2 to 20 keep an unset time-out
    ASSERT_EQ(p->get_req_window().get_time_out(), req_mgmt::unset);
    tick(*p, *bt_link.a);
    ASSERT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
    advance_ms(7999);
    tick(*p, *bt_link.a);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
    // The limit is inclusive: at 7999 ms the request is still in flight, and at exactly 8000 ms it
    // is late.
    advance_ms(1);
    tick(*p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_late), 1u);
    EXPECT_EQ(task.returned.size(), 1u);
    // The queue ran empty: the window time-out follows and pauses allocation.
    EXPECT_EQ(p->get_last_error(), err_request_time_out);
}

// Three requests end in two ways. A cancel from the task removes one without returning it, because
// the task already knows; a choke from the remote returns the other two, because the task must
// hand them to someone else.
TEST_F(peer_download_receipt, CancelByTheTaskAndChokeEndRequests) {
    remote_end r(*bt_link.b);
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->get_req_window().set_slide_win(3);
    tick(*p, *bt_link.a);
    ASSERT_EQ(queue_counts(*p), (std::pair<int, int>{0, 3}));
    // Unknown sub-piece: nothing changes.
    p->cancel_request(9, 0, 16384, 8);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 3}));
    EXPECT_EQ(p->get_req_window().get_send_req(), 3);
    task.cancel(*p, 0, 0);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 2}));
    EXPECT_EQ(p->get_req_window().get_send_req(), 2);
    EXPECT_TRUE(task.returned.empty());
    // A choke returns every request, with a local cancel for each to the connection.
    r.send(message(0));
    // Allocation stops before the choke is handled, so the returned sub-pieces are not handed
    // straight back and the empty queue can be checked.
    task.allocating = false;
    p->do_run(nullptr, 0);
    EXPECT_EQ(task.returned.size(), 2u);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 6), 0);
    EXPECT_EQ(p->get_req_window().get_req(), 0);
    EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_released), 2u);
    EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_cancelled), 1u);
    flush(*bt_link.a);
    // The two messages of type 11 match the two requests the choke released; the one the task
    // cancelled adds none.
    EXPECT_EQ(std::count(bt_link.a->sent_types.begin(), bt_link.a->sent_types.end(), 11), 2);
    EXPECT_EQ(task.open_count(), 0u);
    EXPECT_EQ(task.ledger_faults, 0);
}

TEST_F(peer_download_receipt, UnrequestedDataIsCountedButNeverWritten) {
    remote_end r(*bt_link.b);
    auto p = downloading_peer<bt_peer>(bt_link, r);
    tick(*p, *bt_link.a);
    r.take();
    ASSERT_EQ(r.requests.size(), 1u);
    task.allocating = false;
    // A block must match a request in piece, offset and length. Both of these count as received
    // traffic, 16384 + 100 = 16484 bytes, but leave the request open, so the correct block sent
    // afterwards is still accepted.
    r.send_piece(5, 0, 16384);    // never asked
    r.send_piece(0, 0, 100);      // the right place, another length
    tick(*p, *bt_link.a);
    EXPECT_EQ(task.writes, 0);
    EXPECT_EQ(task.bytes_in, 16484u);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
    EXPECT_EQ(p->get_req_window().get_send_req(), 1);
    r.send_piece(0, 0, 16384);
    tick(*p, *bt_link.a);
    EXPECT_EQ(task.writes, 1);
    EXPECT_EQ(peer_link_peer::get_last_piece_index(*p), 0u);
}

// A block that matches a request moves its buffer to the task, and the node is left with a null
// payload and length 0. A block that matches nothing keeps its buffer, so the node remains the
// owner. Code that reads a node after handling it must expect either case.
TEST_F(peer_download_receipt, ARequestedBlockIsHandedToTheTaskWithItsBuffer) {
    remote_end r(*bt_link.b);
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->add_req(0, 0, 16384);
    peer_node unasked = with_payload(7, std::string(16384, 'u'));
    unasked.set_begin(16384);
    p->handle_msg(unasked);
    EXPECT_NE(unasked.payload, nullptr) << "a block nobody asked for stays with its node";
    peer_node piece = with_payload(7, std::string(16384, 'b'));
    // The address is noted before the call because the node's own pointer is cleared when the
    // buffer changes hands.
    char const* const buffer = piece.payload;
    // No tick has run, so the request is still waiting in the queue; it is matched all the same.
    p->handle_msg(piece);
    EXPECT_EQ(piece.payload, nullptr);
    EXPECT_EQ(piece.payload_len, 0);
    EXPECT_EQ(task.handed_blocks, std::vector<char const*>{buffer}) << "the node's own buffer, not a copy";
    EXPECT_EQ(task.writes, 1);
}

TEST_F(peer_download_receipt, AnswerToAQueuedRequestLeavesTheQueuedCount) {
    remote_end r(*bt_link.b);
    task.allocating = false;
    auto p = downloading_peer<bt_peer>(bt_link, r);
    p->add_req(0, 0, 16384);
    p->add_req(0, 16384, 16384);
    tick(*p, *bt_link.a);  // window 1: the second stays queued
    ASSERT_EQ(queue_counts(*p), (std::pair<int, int>{0 + 1, 1}));
    r.send_piece(0, 16384, 16384);
    p->do_run(nullptr, 0);
    EXPECT_EQ(task.writes, 1);
    EXPECT_EQ(queue_counts(*p), (std::pair<int, int>{0, 1}));
    // The answered request had not been sent, so the total drops from 2 to 1 while the in-flight
    // count stays at 1. Lowering the in-flight count here would free a place that the first
    // request still uses.
    EXPECT_EQ(p->get_req_window().get_send_req(), 1);
    EXPECT_EQ(p->get_req_window().get_req(), 1);
    EXPECT_EQ(p->get_req_window().get_last_sub_piece_time(), req_mgmt::unset);  // no interval sample
    EXPECT_EQ(peer_link_peer::get_queued_req_count(*p), 1u);
}

// For the peer a request ends when its answer arrives, even if the task then fails to store the
// block. The peer returns nothing; the task itself frees the sub-piece and offers it again.
TEST_F(peer_download_receipt, FailedWriteIsOfferedAgainByTheTask) {
    remote_end r(*bt_link.b);
    task.fail_write_once.insert({0, 0});
    auto p = downloading_peer<bt_peer>(bt_link, r);
    tick(*p, *bt_link.a);
    r.take();
    ASSERT_EQ(r.requests.size(), 1u);
    r.send_piece(0, 0, 16384);
    tick(*p, *bt_link.a);
    EXPECT_EQ(task.failed_writes, 1);
    // The request was answered; the task frees the sub-piece and hands it out again.
    for (int i = 0; i < 3 && r.requests.size() < 2; ++i) {
        // The new request may take more than one tick to be allocated and sent, so up to three are
        // allowed, with full buckets each time.
        advance_ms(20);
        task.fill_all_buckets();
        tick(*p, *bt_link.a);
        r.take();
    }
    ASSERT_GE(r.requests.size(), 2u);
    EXPECT_TRUE(same_request(r.requests[1], {0, 0, 16384}));
    r.send_piece(0, 0, 16384);
    tick(*p, *bt_link.a);
    // The count includes the failed attempt: one failed write and one that succeeded.
    EXPECT_EQ(task.writes, 2);
    EXPECT_EQ(task.ledger_faults, 0);
    EXPECT_TRUE(task.returned.empty());
}

// ---- scores and grade -----------------------------------------------------------------------

TEST_F(peer_download_scores, VitalSupplierTable) {
    // The score is the base plus a bonus chosen by sample, open requests, requests sent and
    // interest. A peer that was asked before but has no sample and nothing open gets 24576 + 1000
    // = 25576. With a sample of 6000 ms it gets 60, with 1000 ms only 10. The class number tells
    // apart cases with equal scores, such as classes 1 and 3.
    int const base = 24576;
    struct row {
        std::uint64_t interval;
        int outstanding;
        std::uint64_t total_sent;
        bool interest;
        int score, cls;
    };
    std::uint64_t const unset = req_mgmt::unset;
    for (row const r : {row{unset, 0, 0, true, base + 300, 1}, row{unset, 0, 5, true, base + 1000, 2},
                        row{1000, 0, 5, false, base + 300, 3}, row{6000, 0, 5, true, base + 60, 4},
                        row{1000, 0, 5, true, base + 10, 5}, row{unset, 2, 5, true, base + 30, 6},
                        row{6000, 2, 5, true, base + 60, 7}, row{1000, 2, 5, true, base + 10, 8}}) {
        link_pair l{protocol_bt};
        auto p = make<bt_peer>(peer_mode_passive, task, l);
        task.if_interest_ok = r.interest;
        p->get_req_window().set_last_sub_piece_time(r.interval);
        p->get_req_window().add_total_req_count(static_cast<int>(r.total_sent));
        // Requests count as outstanding as soon as they are queued; no tick is needed to send
        // them.
        for (int i = 0; i < r.outstanding; ++i) p->add_req(0, static_cast<std::uint32_t>(i) * 16384, 16384);
        EXPECT_EQ(p->calculate_vital_supplier(base), r.score) << r.cls;
        EXPECT_EQ(peer_link_peer::get_supplier_class(*p), r.cls);
        // The calculated score is also kept on the peer, where others can read it as a property.
        EXPECT_EQ(p->get_peer_properties(property_marks), r.score);
    }
}

// The score is the base minus a penalty, and for some cases also one point for each MiB already
// downloaded: with error 10 alone, 49152 - 1000 - 3 = 48149. A peer waiting for an unchoke loses
// 800 despite the same error, so that status is looked at before the error.
TEST_F(peer_download_scores, RegularSupplierTable) {
    int const base = 49152;
    struct row {
        bool unchoke_waited, not_interested;
        int last_error;
        int score;
    };
    // 3 MiB downloaded from the peer.
    for (row const r : {row{true, true, 10, base - 800}, row{false, false, 10, base - 500},
                        row{false, true, 10, base - 1000 - 3}, row{false, true, 11, base - 800},
                        row{false, true, 2, base - 200 - 3}}) {
        link_pair l{protocol_bt};
        open_peer<bt_peer> p(peer_mode_passive, l.a, &task, node_of(2));
        p.download_flux.add(3u << 20, 2);
        if (r.unchoke_waited) p.set_status(st_unchoke_waited);
        if (r.not_interested) p.set_status(st_am_not_interested);
        p.last_error = r.last_error;
        EXPECT_EQ(p.calculate_regular_supplier(base), r.score) << r.last_error;
    }
}

// Short intervals give 80 or 60 whatever else holds. At 8000 ms the level falls to 40 only if the
// task is fast (12 MiB/s) and the window is down to 1; a window of 2 or a task at 1 MiB/s keeps it
// at 50.
TEST_F(peer_download_scores, UploadLevelFromTheInterval) {
    struct row {
        std::uint64_t interval;
        int task_rate;
        int window;
        int level;
    };
    for (row const r : {row{1500, 0, 1, 80}, row{4000, 0, 1, 60}, row{8000, 12 << 20, 1, 40}, row{8000, 12 << 20, 2, 50},
                        row{8000, 1 << 20, 1, 50}}) {
        link_pair l{protocol_bt};
        auto p = make<bt_peer>(peer_mode_passive, task, l);
        task.download_rate = r.task_rate;
        p->get_req_window().set_last_sub_piece_time(r.interval);
        p->get_req_window().set_slide_win(r.window);
        p->set_upload_level();
        EXPECT_EQ(peer_link_peer::get_upload_level(*p), r.level) << r.interval << " " << r.window;
        // The time mark is set exactly when the level drops to 40. It starts the wait during which
        // the peer gets no new work.
        EXPECT_EQ(peer_link_peer::get_low_level_time(*p) != -1, r.level == 40);
    }
}

// ---- property: random remote scripts ------------------------------------------------------

// After every tick the window's counts match the queue, the queued count matches, and
// the task's ledger holds each allocation open once or closed once.
void check_books(peer_common& p, scripted_task& task, std::string const& where) {
    // The queue is counted afresh, so it serves as the reference for all the counters. Only type 6
    // entries are requests, and state 1 means sent.
    auto const [queued, sent] = [&] {
        int q = 0, s = 0;
        for (auto const& m : peer_link_peer::get_send_queue(p))
            if (m.type == 6) (m.req_state == 1 ? s : q) += 1;
        return std::pair<int, int>{q, s};
    }();
    req_mgmt& w = p.get_req_window();
    ASSERT_EQ(w.get_send_req(), sent) << where;
    // The window's total includes the requests in flight, so the difference is what still waits in
    // the queue.
    ASSERT_EQ(w.get_req() - w.get_send_req(), queued) << where;
    ASSERT_GE(w.get_send_req(), 0) << where;
    ASSERT_GE(w.get_req() - w.get_send_req(), 0) << where;
    // The comparison uses only the low eight bits of the sum, so 256 requests would be compared as
    // 0.
    ASSERT_EQ(peer_link_peer::get_queued_req_count(p), static_cast<std::uint32_t>(queued + sent) & 0xFFu) << where;
    ASSERT_EQ(task.ledger_faults, 0) << where;
    // Each request the peer holds is one open allocation in the task; a difference means one was
    // lost or kept after it ended.
    ASSERT_EQ(task.open_count(), static_cast<std::size_t>(queued + sent)) << where;
}

TEST_F(peer_download_property, RandomRemoteScriptsKeepTheBooks) {
    std::uint64_t seen[peer_common::request_end_kinds] = {};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // The seed fixes the whole script, and this generator gives the same numbers on every
        // platform, so a failing seed and step can be replayed.
        std::mt19937 rng(seed);
        scripted_task t(12);
        task = std::move(t);
        link_pair l{protocol_bt};
        remote_end r(*l.b);
        auto p = downloading_peer<bt_peer>(l, r);
        std::vector<returned_request> answered;
        bool choked = false;
        for (int step = 0; step < 200; ++step) {
            std::string const where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            r.take();
            // Actions 0 to 3 answer a request, and only 0 picks one at random, so about a quarter
            // of the answers may be out of order.
            int const action = static_cast<int>(rng() % 10);
            if (action <= 3 && !r.requests.empty()) {
                // Answer one received request, in order or not.
                std::size_t const at = action == 0 ? rng() % r.requests.size() : 0;
                // The request is copied before it is erased, since a reference into the vector
                // would no longer be valid. The peer may have given it up by now, in which case
                // the answer is one more unrequested block.
                returned_request const q = r.requests[at];
                r.requests.erase(r.requests.begin() + static_cast<std::ptrdiff_t>(at));
                r.send_piece(q.index, q.begin, q.length);
                answered.push_back(q);
            } else if (action == 4 && !answered.empty()) {
                auto const& q = answered[rng() % answered.size()];  // a duplicate
                r.send_piece(q.index, q.begin, q.length);
            } else if (action == 5) {
                // Up to 11999 ms may pass in one step, enough for the 8000 ms late limit and for a
                // time-out of 10000.
                advance_ms(static_cast<int>(rng() % 12000));  // silence
            } else if (action == 6) {
                if (!choked) {
                    r.send(message(0));
                } else {
                    p->set_ctl_cmd(3, 0);
                    r.send(message(1));
                }
                choked = !choked;
            } else if (action == 7) {
                // Each open allocation is cancelled with a chance of one half, and the loop stops
                // after the first, so the ledger is not walked any further once the cancel has
                // changed it.
                for (auto const& e : task.ledger)
                    if (e.how == scripted_task::closed_by::open && rng() % 2) {
                        task.cancel(*p, e.index, e.begin);
                        break;
                    }
            } else if (action == 8) {
                // Either no request can be sent, or the 32769 bytes pay for exactly two.
                set_tokens(task.limiter.global_download, rng() % 2 ? 1 : 16384 * 2 + 1);
            } else {
                // This branch also takes actions 0 to 3 when no request is pending, and 4 when
                // nothing has been answered yet.
                advance_ms(static_cast<int>(rng() % 800));
                task.fill_all_buckets();
                fill_tokens(peer_link_peer::get_download_bucket(*p));
            }
            tick(*p, *l.a);
            check_books(*p, task, where);
            // A fatal check inside the helper only leaves the helper, so the test has to look for
            // it here and stop.
            if (::testing::Test::HasFatalFailure()) return;
        }
        p->release_req_queue(-1);
        EXPECT_EQ(task.open_count(), 0u);
        // Every request ended one way; the peer's tally and the task's agree.
        std::uint64_t ended = 0;
        for (int w = 0; w < peer_common::request_end_kinds; ++w) {
            ended += peer_link_peer::request_end_count(*p, static_cast<peer_common::request_end>(w));
            seen[w] += peer_link_peer::request_end_count(*p, static_cast<peer_common::request_end>(w));
        }
        // Each ledger entry is one allocation. If a request ended twice or not at all, the sum of
        // the peer's tallies would differ from the number of entries.
        EXPECT_EQ(ended, task.ledger.size()) << seed;
        EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_cancelled), task.count(scripted_task::closed_by::cancelled));
        // Duplicate and unrequested blocks must not count as answers, so this tally has to equal
        // the allocations closed by a write.
        EXPECT_EQ(peer_link_peer::request_end_count(*p, peer_common::end_answered), task.count(scripted_task::closed_by::written));
    }
    // The scripts reached every way a request can end.
    for (int w = 0; w < peer_common::request_end_kinds; ++w) EXPECT_GT(seen[w], 0u) << w;
}

}  // namespace
}  // namespace libvelmora::peer::testing
