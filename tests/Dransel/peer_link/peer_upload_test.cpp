// The upload side of both peer kinds over a link pair on the virtual clock: the
// response queue bound, requests while choking, bad requests (piece not held, too old,
// out of bounds), one piece per tick in order, the start exemption without tokens, the
// remote's cancel, failed reads and the token given back. Then the upkeep of a link:
// keep-alives, the handshake time-out, the score, control commands and the snapshot.
#include "download_test_support.hpp"

#include "libvelmora/global_info/global_info.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

namespace libvelmora::peer::testing {
namespace {

// One piece message as the remote got it, with its bytes copied out so that it outlives the packet
// it came in.
struct served_piece {
    std::uint32_t index, begin;
    std::string bytes;
};

// Pseudo-random bytes, the same for the same length.
std::string pattern(std::size_t n) {
    // A 32-bit xorshift generator. The state must start from a non-zero value, since shifting and
    // xoring zero gives zero again and the content would be all null bytes. Each step keeps the
    // low byte of the state, so blocks at different offsets differ and a piece read from the wrong
    // place shows up in a comparison.
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Builds a message with the index, begin and length fields of a request. Type 8, the cancel,
// carries the same three fields, so the cancel test passes that type here instead of building its
// own.
peer_node request(std::uint32_t index, std::uint32_t begin, std::uint32_t length = 16384, int type = 6) {
    peer_node n(type);
    n.set_index(index);
    n.set_begin(begin);
    n.set_length(length);
    return n;
}

// Sets the engine's network type for a scope.
struct scoped_net_type {
    // The old type is read in the initialiser, before the body replaces it. The setting lives in
    // the process-wide global_info, so without the destructor it would leak into later table rows
    // and tests; a failed ASSERT that returns early restores it too.
    explicit scoped_net_type(int t) : old(global_info::get_instance()->net_type()) {
        global_info::get_instance()->update_net_type(t);
    }
    ~scoped_net_type() { global_info::get_instance()->update_net_type(old); }
    int old;
};

// Fixture for the upload side: a task that holds every piece, and the content it serves for
// comparison. Peers keep a pointer to the task member, so make_task is called before a peer is
// built, and in the loops each peer is gone before the next row replaces the task.
class peer_upload : public download_test {
protected:
    peer_upload() { make_task(10, 32768); }

    // Assigns a new scripted_task over the old one, so counters such as reads, bytes_out and the
    // limiter's grants start afresh for each table row. The content is exactly pieces * piece_len
    // bytes, for example 10 * 32768 = 327680, with the product taken in size_t.
    void make_task(int pieces, std::uint32_t piece_len) {
        task = scripted_task(pieces, std::string(20, '\x11'), piece_len);
        content = pattern(static_cast<std::size_t>(pieces) * piece_len);
        task.serve(content);
        task.have_all();
        task.fill_all_buckets();
    }

    // A peer on end a of `l` past both handshakes that unchokes the remote (which said
    // it is interested); every upload bucket filled.
    template <class P>
    peer_ptr<P> uploading(link_pair& l, remote_end& r) {
        // The peer kind decides two things that must agree: the node type (2 for BitTorrent, 0 for
        // the own protocol) and the form of the handshake the remote answers with. The caller's
        // link pair must have the matching protocol.
        bool const bt = std::is_same_v<P, bt_peer>;
        peer_ptr<P> p(new P(peer_mode_active, l.a, &task, node_of(bt ? 2 : 0)));
        // Each step needs its own tick: the first starts the active side's handshake, the second
        // takes the remote's answer, the third takes the interest (type 2) and unchokes in reply.
        tick(*p, *l.a);
        r.send(with_payload(10, bt ? bt_handshake_bytes(task.info_hash) : zel_handshake_bytes(task.info_hash)));
        tick(*p, *l.a);
        r.send(message(2));
        tick(*p, *l.a);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return the peer.
        EXPECT_TRUE(peer_link_peer::has_status(*p, st_am_unchoking));
        // Drains the handshake and the first unchoke, so the tests see only what the peer sends
        // from here on.
        r.take();
        fill_tokens(peer_link_peer::get_upload_bucket(*p));
        task.fill_all_buckets();
        return p;
    }

    // Every piece the peer sent since the last call.
    static std::vector<served_piece> pieces_from(link_end& remote) {
        // The received packets belong to the caller, so each is deleted after its payload is
        // copied. Packets of other types are taken and dropped as well: a choke that arrives here
        // cannot be seen by a later read of the same end.
        std::list<net_io::net_io_packet*> got;
        remote.recv_pkt(got);
        std::vector<served_piece> out;
        for (auto* p : got) {
            if (p->msg.type == 7)
                out.push_back({p->msg.index(), p->msg.begin(),
                               std::string(p->msg.payload, static_cast<std::size_t>(p->msg.payload_len))});
            delete p;
        }
        return out;
    }

    // The expected bytes of a block, with the offset worked out from a piece length of 32768
    // whatever the task uses, so it fits only tasks made with that length. For example block(5,
    // 16384) starts at 5 * 32768 + 16384 = 180224.
    std::string block(std::uint32_t index, std::uint32_t begin, std::uint32_t len = 16384) const {
        return content.substr(static_cast<std::size_t>(index) * 32768 + begin, len);
    }

    // Sends requests, then ticks `ticks` times; the pieces that reached the remote.
    template <class P>
    std::vector<served_piece> serve(P& p, link_pair& l, remote_end& r, std::vector<returned_request> const& reqs,
                                    int ticks) {
        // All requests are on the link before the first tick. One tick serves one piece into the
        // send queue and the next tick sends it, so n served requests need n + 1 ticks: two for
        // one piece, three for two.
        for (auto const& q : reqs) r.send(request(q.index, q.begin, q.length));
        std::vector<served_piece> all;
        for (int i = 0; i < ticks; ++i) {
            tick(p, *l.a);
            for (auto& s : pieces_from(*l.b)) all.push_back(std::move(s));
        }
        return all;
    }

    std::string content;
};

// ---- the response queue --------------------------------------------------------------

TEST_F(peer_upload, QueueTakesSeventeenAndDropsTheEighteenth) {
    remote_end r(*bt_link.b);
    auto p = uploading<bt_peer>(bt_link, r);
    // The handler is called directly and no tick runs, so nothing is served meanwhile and the size
    // shows the bound alone. From i = 10 on the blocks repeat those of pieces 0 to 7, which shows
    // that repeated requests take up places too.
    for (std::uint32_t i = 0; i < 18; ++i) p->handle_msg_request(request(i % 10, 0));
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 17u);
    // The upper bits of the status word hold a second copy of the queue length, which has to
    // follow the queue itself.
    EXPECT_EQ(peer_link_peer::get_status(*p) >> st_queued_resp_shift, 17u);
}

TEST_F(peer_upload, RequestWhileChokingIsNeverQueued) {
    // This peer is connected but has not been told to unchoke, so the request must be refused at
    // the handler and not merely left unserved.
    auto p = make<zel_peer>(peer_mode_active, task, zel_link);
    connect(*p);
    ASSERT_FALSE(peer_link_peer::has_status(*p, st_am_unchoking));
    p->handle_msg_request(request(1, 0));
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    // Choking after requests were queued drops them.
    p->set_ctl_cmd(1, 0);
    // The same request is accepted once command 1 has unchoked the remote, so the refusal above
    // came from the choke and not from the request.
    p->handle_msg_request(request(1, 0));
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 1u);
    p->set_ctl_cmd(0, 0);
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    // The copy of the queue length in the status word must drop to zero along with the queue.
    EXPECT_EQ(peer_link_peer::get_status(*p) >> st_queued_resp_shift, 0u);
}

// A leecher as BitTorrent clients behave, on end b of a link: keeps up to `pipeline`
// requests in flight, forgets them all when choked and asks again once unchoked; one
// round every 20 ms of the virtual clock, each followed by one tick of the peer.
struct pipelining_leecher {
    // What the leecher saw. Blocks are keyed by piece index and offset, so a block sent twice
    // fills one entry but counts twice in pieces; comparing the two numbers reveals duplicates.
    struct outcome {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> blocks;
        int pieces = 0;          // piece messages received, duplicates included
        int chokes = 0, unchokes = 0;
        int longest_gap_ms = 0;  // the longest wait for the next piece while one was due
        int elapsed_ms = 0;
    };

    // Plays the leecher until it holds every block or limit_ms of virtual time has passed. The
    // caller supplies the tick and the clock step, so it decides how tokens are refilled. r sends
    // and remote receives; both must stand for the same end of the link.
    template <class Tick, class Advance>
    static outcome run(remote_end& r, link_end& remote, std::uint32_t pieces, std::uint32_t piece_len,
                       std::size_t pipeline, int limit_ms, Tick tick_peer, Advance advance) {
        // Blocks still to be asked for, in piece order: 40 pieces of 32768 bytes give 80 entries.
        std::deque<std::pair<std::uint32_t, std::uint32_t>> wanted;
        for (std::uint32_t i = 0; i < pieces; ++i)
            for (std::uint32_t b = 0; b < piece_len; b += 16384) wanted.emplace_back(i, b);
        std::size_t const total = wanted.size();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> in_flight;
        outcome o;
        bool choked = false;
        int since_piece = 0;
        while (o.blocks.size() < total && o.elapsed_ms < limit_ms) {
            // Tops up the requests in flight before each tick. With a pipeline of 100 and only 80
            // blocks wanted, the first round sends all 80 requests at once, far more than the 17
            // the peer queues.
            while (!choked && in_flight.size() < pipeline && !wanted.empty()) {
                in_flight.push_back(wanted.front());
                wanted.pop_front();
                peer_node q(6);
                q.set_index(in_flight.back().first);
                q.set_begin(in_flight.back().second);
                q.set_length(16384);
                r.send(std::move(q));
            }
            tick_peer();
            advance(20);
            o.elapsed_ms += 20;
            // The wait grows before the packets are read, so a piece in every round gives a gap of
            // 20 ms. It keeps growing through a choke, which puts the peer's hold time into the
            // longest gap.
            since_piece += 20;
            std::list<net_io::net_io_packet*> got;
            remote.recv_pkt(got);
            for (auto* m : got) {
                // Takes ownership of the packet so that every branch below frees it.
                std::unique_ptr<net_io::net_io_packet> owned(m);
                if (m->msg.type == 7) {
                    ++o.pieces;
                    o.longest_gap_ms = std::max(o.longest_gap_ms, since_piece);
                    since_piece = 0;
                    auto const key = std::make_pair(m->msg.index(), m->msg.begin());
                    o.blocks[key] = std::string(m->msg.payload, static_cast<std::size_t>(m->msg.payload_len));
                    // A piece that comes in after a choke is no longer in flight; its bytes are
                    // kept all the same, and only the removal is skipped.
                    auto const it = std::find(in_flight.begin(), in_flight.end(), key);
                    if (it != in_flight.end()) in_flight.erase(it);
                } else if (m->msg.type == 0) {
                    ++o.chokes;
                    choked = true;
                    // Going backwards while pushing to the front keeps the order: A, B, C in
                    // flight go back as C, then B, then A, and A is asked for first again. Blocks
                    // already received are left out so that they are not requested twice.
                    for (auto it = in_flight.rbegin(); it != in_flight.rend(); ++it)
                        if (!o.blocks.count(*it)) wanted.push_front(*it);
                    in_flight.clear();
                } else if (m->msg.type == 1) {
                    ++o.unchokes;
                    choked = false;
                }
            }
        }
        // When the run stops at its time limit, no further piece came to close the last wait, so
        // it is added here; otherwise a stall at the end would go unnoticed.
        o.longest_gap_ms = std::max(o.longest_gap_ms, o.blocks.size() < total ? since_piece : 0);
        return o;
    }
};

TEST_F(peer_upload, LeecherThatPipelinesPastTheQueueGetsEveryBlockWithoutAStall) {
    // The response queue takes 17 requests. A leecher that keeps 100 in flight gets
    // those 17 served, then a choke that voids the rest and an unchoke after which it
    // asks again; one that keeps the queue's size in flight is never choked. Each gets
    // every block once, byte for byte, with no long wait.
    struct row {
        std::size_t pipeline;
        bool choked;
    };
    // 100 overruns the queue and must meet chokes; 17 fills it exactly and must meet none, which
    // pins the bound from both sides.
    for (row const c : {row{100, true}, row{17, false}}) {
        SCOPED_TRACE("pipeline " + std::to_string(c.pipeline));
        make_task(40, 32768);
        link_pair l(protocol_bt);
        remote_end r(*l.b);
        auto p = uploading<bt_peer>(l, r);
        p->set_piece_len(32768);
        // The limit is 120000 ms of virtual time, or 6000 rounds. Both the task's buckets and the
        // peer's own are refilled before each tick, so tokens do not slow the upload and only the
        // queue and the one piece per tick shape the result.
        auto const o = pipelining_leecher::run(
            r, *l.b, 40, 32768, c.pipeline, 120000,
            [&] {
                task.fill_all_buckets();
                fill_tokens(peer_link_peer::get_upload_bucket(*p));
                tick(*p, *l.a);
            },
            [&](int ms) { advance_ms(ms); });
        ASSERT_EQ(o.blocks.size(), 80u) << "blocks received in " << o.elapsed_ms << " ms";
        EXPECT_EQ(o.pieces, 80) << "a block was sent twice";
        for (auto const& [key, bytes] : o.blocks) EXPECT_EQ(bytes, block(key.first, key.second));
        // 1000 ms is 50 rounds. It has to cover the hold between an overrun's choke and its
        // unchoke, so lengthening that hold can break this limit.
        EXPECT_LE(o.longest_gap_ms, 1000);
        EXPECT_EQ(o.chokes > 0, c.choked);
        // The unchoke that answered the interest was already drained in uploading, so each unchoke
        // counted here ends one overrun.
        EXPECT_EQ(o.unchokes, o.chokes);
        EXPECT_TRUE(peer_link_peer::has_status(*p, st_am_unchoking)) << "still an upload slot of the task";
    }
}

TEST_F(peer_upload, OverrunChokeHoldsRequestsBackThenUnchokesAndAPeerChokeSupersedesIt) {
    remote_end r(*bt_link.b);
    auto p = uploading<bt_peer>(bt_link, r);
    // Eighteen different blocks: both halves of pieces 0 to 8. The last one, piece 8 at 16384, is
    // the one that finds the queue full.
    for (std::uint32_t i = 0; i < 18; ++i) r.send(request(i / 2, (i % 2) * 16384));
    std::vector<int> seen;
    auto run_ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            task.fill_all_buckets();
            fill_tokens(peer_link_peer::get_upload_bucket(*p));
            tick(*p, *bt_link.a);
            for (int t : r.take()) seen.push_back(t);
        }
    };
    // The first tick takes the requests and serves one piece into the send queue, and each piece
    // leaves on the tick after. The seventeenth therefore leaves on tick 18, with the choke behind
    // it.
    run_ticks(18);
    // 17 pieces, then the choke.
    ASSERT_EQ(std::count(seen.begin(), seen.end(), 7), 17);
    ASSERT_EQ(seen.back(), 0);
    // A request sent before the remote saw the choke is ignored while it stands.
    r.send(request(9, 0));
    // A leecher may send a request before it reads the choke. It must not be queued, as the
    // leecher treats requests made before a choke as void and will ask again.
    run_ticks(1);
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    seen.clear();
    run_ticks(1);
    EXPECT_TRUE(seen.empty()) << "the unchoke waits for the hold";
    // The clock moves by the peer's own constant, so the test keeps to the hold if its length is
    // changed.
    advance_ms(static_cast<int>(peer_common::overrun_unchoke_hold_ms));
    run_ticks(2);
    // Only the unchoke is seen: the request for piece 9 sent during the choke was dropped and not
    // put off, so no piece comes with it.
    EXPECT_EQ(seen, std::vector<int>{1});
    r.send(request(9, 0));
    run_ticks(2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 7), 1);

    // The peer choice chokes during an overrun: no unchoke of the overrun's follows.
    for (std::uint32_t i = 0; i < 18; ++i) r.send(request(i / 2, (i % 2) * 16384));
    // One tick is enough to take all 18 requests and overrun the queue again, so the command below
    // arrives while the overrun is being handled.
    run_ticks(1);
    p->set_ctl_cmd(0, 0);
    seen.clear();
    advance_ms(1000);
    run_ticks(3);
    // An unchoke here would give the remote back a slot that the peer choice has just taken away.
    // The remote also sees a single choke, not one for each reason.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 1);
}

// ---- serving, both kinds ----------------------------------------------------------------

TEST_F(peer_upload, HeldPieceServedAndMissingOneDroppedBothKinds) {
    for (bool bt : {true, false}) {
        SCOPED_TRACE(bt ? "bt_peer" : "zel_peer");
        make_task(10, 32768);
        // The task lacks piece 4, whose request comes first, so the test also shows that a dropped
        // request does not block the one behind it.
        task.bits.clear_bit(4);
        link_pair l(bt ? protocol_bt : protocol_p2p);
        remote_end r(*l.b);
        std::vector<served_piece> got;
        std::size_t left = 0;
        // The lambda owns the peer, which is gone when it returns, so the queue size is copied out
        // before that. Being generic, it takes either kind of peer.
        auto run = [&](auto p) {
            got = serve(*p, l, r, {{4, 0, 16384}, {5, 16384, 16384}}, 3);
            left = peer_link_peer::get_resp_queue_size(*p);
        };
        if (bt)
            run(uploading<bt_peer>(l, r));
        else
            run(uploading<zel_peer>(l, r));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].index, 5u);
        EXPECT_EQ(got[0].begin, 16384u);
        EXPECT_EQ(got[0].bytes, block(5, 16384));
        EXPECT_EQ(left, 0u);
        // Only the served block is counted as sent: 16384 bytes, nothing for the dropped one.
        EXPECT_EQ(task.bytes_out, 16384u);
    }
}

TEST_F(peer_upload, OnePiecePerTickInQueueOrder) {
    remote_end r(*zel_link.b);
    auto p = uploading<zel_peer>(zel_link, r);
    // Piece 2 is asked for before piece 1, so serving by arrival can be told from serving by
    // index.
    r.send(request(2, 16384));
    r.send(request(1, 0));
    tick(*p, *zel_link.a);  // takes both, serves the first into the send queue
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 1u);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 7), 1);
    EXPECT_TRUE(pieces_from(*zel_link.b).empty());
    tick(*p, *zel_link.a);  // the first leaves, the second is served
    auto first = pieces_from(*zel_link.b);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(std::make_pair(first[0].index, first[0].begin), std::make_pair(2u, 16384u));
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    tick(*p, *zel_link.a);
    auto second = pieces_from(*zel_link.b);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(std::make_pair(second[0].index, second[0].begin), std::make_pair(1u, 0u));
    EXPECT_EQ(second[0].bytes, block(1, 0));
    EXPECT_EQ(p->get_upload_bytes(), 32768u);
}

TEST_F(peer_upload, WithoutTokensOnlyTheFirstThirteenPiecesGoOutExceptOnNetworkTypeTwo) {
    // Pieces 3 and 20 stand for the two sides of the start exemption. Network types 1 and 3 let
    // the early piece go without tokens, type 2 does not.
    struct row {
        int net_type;
        bool piece3_served, piece20_served;
    };
    for (row const c : {row{1, true, false}, row{3, true, false}, row{2, false, false}}) {
        SCOPED_TRACE("network type " + std::to_string(c.net_type));
        scoped_net_type nt(c.net_type);
        make_task(32, 32768);
        link_pair l(protocol_bt);
        remote_end r(*l.b);
        auto p = uploading<bt_peer>(l, r);
        // Must come after uploading, which fills every bucket. One token is far less than a 16384
        // byte block needs, so the limiter cannot grant a piece.
        set_tokens(task.limiter.global_upload, 1);
        // Piece 20 is queued first on purpose: it has to wait for tokens, yet it must not hold up
        // the exempt piece 3 behind it.
        p->handle_msg_request(request(20, 0));
        p->handle_msg_request(request(3, 0));
        std::vector<served_piece> got;
        for (int i = 0; i < 3; ++i) {
            tick(*p, *l.a);
            for (auto& s : pieces_from(*l.b)) got.push_back(s);
        }
        bool const got3 = std::any_of(got.begin(), got.end(), [](auto& s) { return s.index == 3; });
        bool const got20 = std::any_of(got.begin(), got.end(), [](auto& s) { return s.index == 20; });
        EXPECT_EQ(got3, c.piece3_served);
        EXPECT_EQ(got20, c.piece20_served);
        // Piece 20 stays in each row. Piece 3 stays as well on network type 2, so the size is 2
        // there and 1 on the other types.
        EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), (c.piece3_served ? 0u : 1u) + 1u);
        // The exempt piece goes out past the limiter, not by a grant from it.
        EXPECT_EQ(task.limiter.upload_grants, 0);
    }
}

TEST_F(peer_upload, CancelRemovesRequestsInsideItsRangeOnly) {
    // Pieces of 65536 bytes leave room for a request that starts inside the cancelled range and
    // ends beyond it.
    make_task(4, 65536);
    remote_end r(*bt_link.b);
    auto p = uploading<bt_peer>(bt_link, r);
    for (std::uint32_t b : {0u, 16384u, 32768u}) p->handle_msg_request(request(1, b));
    p->handle_msg_request(request(2, 0));
    // Another piece's request at the same offsets and a range only partly covered stay.
    p->handle_msg_request(request(1, 24576, 16384));
    // The cancel covers bytes 0 to 32768 of piece 1, so the requests at 0 and 16384 go. The one at
    // 32768 starts where the range ends, and the one at 24576 runs on to 40960, so both stay.
    peer_node cancel = request(1, 0, 32768, 8);
    r.send(std::move(cancel));
    set_tokens(task.limiter.global_upload, 1);  // nothing served in this tick
    // Pieces 1 and 2 could leave without tokens under the start exemption; network type 2 turns
    // that off, so the next tick only handles the cancel.
    scoped_net_type nt(2);
    tick(*p, *bt_link.a);
    ASSERT_EQ(peer_link_peer::get_resp_queue_size(*p), 3u);
    // What stays is served in order once tokens come back.
    task.fill_all_buckets();
    fill_tokens(peer_link_peer::get_upload_bucket(*p));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    // Three pieces remain and each leaves one tick after it is served, hence four ticks.
    for (int i = 0; i < 4; ++i) {
        task.fill_all_buckets();
        tick(*p, *bt_link.a);
        for (auto& s : pieces_from(*bt_link.b)) order.emplace_back(s.index, s.begin);
    }
    EXPECT_EQ(order, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 32768}, {2, 0}, {1, 24576}}));
    EXPECT_EQ(peer_link_peer::get_status(*p) >> st_queued_resp_shift, 0u);
}

TEST_F(peer_upload, RequestOlderThanTheTimeOutIsDropped) {
    remote_end r(*bt_link.b);
    auto p = uploading<bt_peer>(bt_link, r);
    // Without this, piece 1 would be served under the start exemption, and the queue would empty
    // for a reason other than age.
    scoped_net_type nt(2);
    p->handle_msg_request(request(1, 0));
    advance_ms(25281);
    set_tokens(task.limiter.global_upload, 1);  // nothing can be served: the age decides
    tick(*p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 1u) << "not yet older than its time-out";
    advance_ms(2);
    // With tokens back, a request that was still valid would be served in this tick. At 25283 ms
    // it is too old, so it goes without a read and no piece reaches the remote.
    task.fill_all_buckets();
    fill_tokens(peer_link_peer::get_upload_bucket(*p));
    tick(*p, *bt_link.a);
    tick(*p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    EXPECT_TRUE(pieces_from(*bt_link.b).empty());
    EXPECT_EQ(task.reads, 0);
}

TEST_F(peer_upload, FailedReadStaysAndIsRetriedAndItsTokenGoesBack) {
    for (bool bt : {true, false}) {
        SCOPED_TRACE(bt ? "bt_peer" : "zel_peer");
        make_task(10, 32768);
        // The first read of this block fails and the next one succeeds, which gives one failure
        // and one retry.
        task.fail_read_once.insert({3, 16384});
        link_pair l(bt ? protocol_bt : protocol_p2p);
        remote_end r(*l.b);
        std::vector<served_piece> got;
        auto run = [&](auto p) {
            p->handle_msg_request(request(3, 16384));
            tick(*p, *l.a);
            EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 1u);
            // The amount given back is the whole charge for the message, not just the block: 16384
            // + 17 for a BitTorrent peer and 16384 + 13 for an own-protocol one. Returning less
            // would slowly drain the bucket on failed reads.
            EXPECT_EQ(task.limiter.upload_give_backs, std::vector<std::uint32_t>{bt ? 16401u : 16397u});
            // The first of these ticks reads again and queues the piece, the second sends it.
            for (int i = 0; i < 2; ++i) {
                tick(*p, *l.a);
                for (auto& s : pieces_from(*l.b)) got.push_back(s);
            }
            EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
        };
        if (bt)
            run(uploading<bt_peer>(l, r));
        else
            run(uploading<zel_peer>(l, r));
        EXPECT_EQ(task.reads, 2);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, block(3, 16384));
        EXPECT_EQ(task.limiter.upload_give_backs.size(), 1u) << "the served piece keeps its token";
    }
}

TEST_F(peer_upload, RequestLengthAndRangeAreBounded) {
    struct row {
        std::uint32_t begin, length;
        bool served;
    };
    // With pieces of 32768 bytes, 16384 + 16384 ends exactly at the border and is served, while
    // 24576 + 16384 = 40960 passes it. 0xFFFFF000 + 8192 wraps to 4096 in 32 bits, so a sum taken
    // in that width would look in range. Length 0 and 16385 fall just outside the permitted
    // lengths.
    for (row const c : {row{0, 16384, true}, row{16384, 16384, true}, row{0, 16385, false}, row{0, 0, false},
                        row{24576, 16384, false}, row{0xFFFFF000u, 8192, false}, row{16384, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.begin) + "+" + std::to_string(c.length));
        make_task(10, 32768);
        link_pair l(protocol_bt);
        remote_end r(*l.b);
        auto p = uploading<bt_peer>(l, r);
        p->set_piece_len(32768);
        auto got = serve(*p, l, r, {{2, c.begin, c.length}}, 2);
        EXPECT_EQ(got.size(), c.served ? 1u : 0u);
        EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
        EXPECT_EQ(task.reads, c.served ? 1 : 0) << "a bad request is never read";
        if (c.served && got.size() == 1) {
            EXPECT_EQ(got[0].bytes, block(2, c.begin, c.length));
        }
        // A refused request may or may not have drawn a token first; either way, each grant must
        // have been given back. A served one returns nothing.
        int const granted = task.limiter.upload_grants;
        EXPECT_EQ(task.limiter.upload_give_backs.size(), static_cast<std::size_t>(c.served ? 0 : granted));
    }
}

// ---- upkeep -------------------------------------------------------------------------------

class peer_upload_upkeep : public download_test {
protected:
    // Empties the remote's end and counts the keep-alives, type 136. It suits the own protocol
    // only: a BitTorrent link does not deliver them, so that test counts on the sending side.
    static int keep_alives(link_end& remote) {
        std::list<net_io::net_io_packet*> got;
        remote.recv_pkt(got);
        int n = 0;
        for (auto* p : got) {
            n += p->msg.type == 136;
            delete p;
        }
        return n;
    }
};

TEST_F(peer_upload_upkeep, QuietZelPeerSendsAKeepAliveEveryFiveSeconds) {
    auto p = make<zel_peer>(peer_mode_active, task, zel_link);
    std::vector<int> at;  // ms since creation of every tick that sent one
    // Ticks come every 500 ms and the interval must be exceeded, not just reached: at 5000 ms
    // nothing goes out, at 5500 it does. At 10500 exactly 5000 ms have passed again, so the next
    // is at 11000, then 16500.
    for (int ms = 500; ms <= 17000; ms += 500) {
        advance_ms(500);
        tick(*p, *zel_link.a);
        if (keep_alives(*zel_link.b) > 0) at.push_back(ms);
        if (ms == 1000) {
            // The remote answers the handshake, so no time-out ends the link.
            remote_end r(*zel_link.b);
            r.send(with_payload(10, zel_handshake_bytes(task.info_hash)));
        }
    }
    // The first tick past 5 s, then the first past 5 s after each one.
    EXPECT_EQ(at, (std::vector<int>{5500, 11000, 16500}));
    EXPECT_NE(peer_link_peer::get_download_state(*p), dl_closed);
}

TEST_F(peer_upload_upkeep, ZelPeerWithTrafficBothWaysSendsNoneUntilItGoesQuiet) {
    open_peer<zel_peer> p(peer_mode_active, zel_link.a, &task, node_of(0));
    remote_end r(*zel_link.b);
    tick(p, *zel_link.a);
    r.send(with_payload(10, zel_handshake_bytes(task.info_hash)));
    int sent = 0;
    for (int i = 0; i < 60; ++i) {
        advance_ms(500);
        // Marks traffic in both directions before every tick. The loop covers 60 * 500 ms = 30 s,
        // six times the keep-alive interval.
        p.download_flux.add(20000, 2);
        p.upload_flux.add(20000, 2);
        tick(p, *zel_link.a);
        sent += keep_alives(*zel_link.b);
    }
    EXPECT_EQ(sent, 0);
    // The first quiet tick after the interval sends one at once.
    for (int i = 0; i < 4 && sent == 0; ++i) {
        advance_ms(1000);
        tick(p, *zel_link.a);
        sent += keep_alives(*zel_link.b);
    }
    EXPECT_EQ(sent, 1);
    // The peer is a local object, so release(), which deletes the peer, cannot be used; its
    // outstanding requests are given up here instead.
    p.release_req_queue(-1);
}

TEST_F(peer_upload_upkeep, BtPeerSendsAKeepAliveAfterTwoMinutesEvenWhilePiecesFlow) {
    open_peer<bt_peer> p(peer_mode_active, bt_link.a, &task, node_of(2));
    remote_end r(*bt_link.b);
    tick(p, *bt_link.a);
    r.send(with_payload(10, bt_handshake_bytes(task.info_hash)));
    std::vector<int> at;
    // Ticks come once a second and 120 s must be exceeded, so the first keep-alive is at 121. At
    // 241 exactly 120 s have passed since then, and the next is at 242.
    for (int s = 1; s <= 250; ++s) {
        advance_ms(1000);
        p.download_flux.add(50000, 2);
        p.upload_flux.add(50000, 2);
        // The remote speaks too (a silent one is closed after two periods).
        if (s % 100 == 0) r.send(message(4, static_cast<std::uint32_t>(s / 100)));
        auto const before = std::count(bt_link.a->sent_types.begin(), bt_link.a->sent_types.end(), 136);
        tick(p, *bt_link.a);
        // The BitTorrent decoder consumes a keep-alive without delivering it: count what left.
        if (std::count(bt_link.a->sent_types.begin(), bt_link.a->sent_types.end(), 136) > before) at.push_back(s);
    }
    EXPECT_EQ(at, (std::vector<int>{121, 242}));
    // Four zero bytes on the wire.
    EXPECT_NE(bt_link.a->sent_bytes.find(std::string(4, '\0')), std::string::npos);
}

// A connected BitTorrent remote that sends nothing, not even a keep-alive, for two
// keep-alive periods (240 s) holds a dead or hoarded link: it is closed. Any message
// from it starts the count again.
TEST_F(peer_upload_upkeep, hostile_SilentBtRemoteIsClosedAfterTwoKeepAlivePeriods) {
    open_peer<bt_peer> p(peer_mode_active, bt_link.a, &task, node_of(2));
    remote_end r(*bt_link.b);
    tick(p, *bt_link.a);
    r.send(with_payload(10, bt_handshake_bytes(task.info_hash)));
    tick(p, *bt_link.a);
    ASSERT_EQ(peer_link_peer::get_download_state(p), dl_connected);
    // 200 s of silence is still within the limit. The message that follows restarts the count;
    // without that, the next step would reach 439999 ms and close the link.
    advance_ms(200000);
    r.send(message(4, 1));
    tick(p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::get_download_state(p), dl_connected);
    advance_ms(239999);
    tick(p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::get_download_state(p), dl_connected);
    // The limit is inclusive: 239999 ms after the last message the link stands, and at 240000 it
    // is closed.
    advance_ms(1);
    tick(p, *bt_link.a);
    EXPECT_EQ(peer_link_peer::get_download_state(p), dl_closed);
    EXPECT_EQ(p.get_last_error(), err_silent_link);
}

TEST_F(peer_upload_upkeep, UnansweredActiveHandshakeClosesAtFifteenSeconds) {
    for (bool bt : {true, false}) {
        SCOPED_TRACE(bt ? "bt_peer" : "zel_peer");
        link_pair l(bt ? protocol_bt : protocol_p2p);
        // The lambda owns the peer and checks both sides of the limit: at 14999 ms it still waits,
        // at 15000 it is closed. The two kinds report different error codes, 3 for BitTorrent and
        // 21 for the own protocol.
        auto run = [&](auto p) {
            tick(*p, *l.a);
            ASSERT_EQ(peer_link_peer::get_download_state(*p), dl_handshaking);
            advance_ms(14999);
            tick(*p, *l.a);
            EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_handshaking);
            advance_ms(1);
            tick(*p, *l.a);
            EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_closed);
            EXPECT_EQ(p->get_last_error(), bt ? 3 : 21);
        };
        if (bt)
            run(make<bt_peer>(peer_mode_active, task, l));
        else
            run(make<zel_peer>(peer_mode_active, task, l));
    }
}

TEST_F(peer_upload_upkeep, PassivePeerHasNoHandshakeTimeOut) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    // 100 s in all, well past the 15 s at which an active peer gives up. A passive peer waits for
    // the remote to speak first, so it stays in its initial state with no error.
    for (int i = 0; i < 10; ++i) {
        advance_ms(10000);
        tick(*p, *bt_link.a);
    }
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_init);
    EXPECT_EQ(p->get_last_error(), 0);
}

// ---- score, commands, snapshot -------------------------------------------------------------

// A peer kind whose rates the test sets.
template <class P>
class scored : public open_peer<P> {
public:
    using open_peer<P>::open_peer;
    using P::remote_bitfield;
    int down = 0, up = 0;
    // calculate_marks gets its rates through this virtual call, so the table can set them without
    // moving data. Other properties still come from the real peer, property_marks among them.
    int get_peer_properties(properties_type what) override {
        if (what == property_download_rate) return down;
        if (what == property_upload_rate) return up;
        return P::get_peer_properties(what);
    }
};

TEST_F(peer_upload_upkeep, MarksTable) {
    struct row {
        char const* name;
        bool media_server;
        std::uint32_t bits;  // st_* bits set
        int task_pieces, remote_pieces;
        int down, up;
        std::uint32_t marks;
    };
    // Where 2000 is taken off, it equals (1500000 + 500000) / 1000. The media server row takes off
    // 102400 / 1024 = 100 instead. In the fourth value pair, ten pieces apart add 1000 / 64 = 15
    // in whole numbers, which gives 49152 - 500 + 15 = 48667.
    row const rows[] = {
        {"media server at 102400 B/s", true, 0, 0, 0, 102400, 0, 73728 - 100},
        {"no bitfield", false, 0, 0, 0, 1500000, 500000, 55344},
        // An unmeasured supplier with no request ever sent scores its base + 300.
        {"downloading", false, st_bitfield_received | st_downloading, 0, 10, 1500000, 500000, 24576 + 300 - 2000},
        {"uploading to it", false, st_bitfield_received | st_am_unchoking, 0, 10, 1500000, 500000, 32768 - 2000},
        // Interest not withdrawn: base - 500, plus 10 pieces apart * 100 / 64.
        {"ten pieces apart", false, st_bitfield_received, 0, 10, 1500000, 500000, 49152 - 500 + 1000 / 64},
        {"five pieces apart", false, st_bitfield_received, 5, 10, 1500000, 500000, 57344 - 2000},
    };
    for (row const& c : rows) {
        SCOPED_TRACE(c.name);
        // A task of its own for each row, so that the bits set for one row do not count in the
        // next.
        scripted_task t(10);
        for (int i = 0; i < c.task_pieces; ++i) t.bits.set_bit(i);
        link_pair l(protocol_p2p);
        scored<zel_peer> p(peer_mode_active, l.a, &t, node_of(c.media_server ? 1 : 0, c.media_server));
        p.set_status(c.bits);
        for (int i = 0; i < c.remote_pieces; ++i) p.remote_bitfield.set_bit(i);
        p.down = c.down;
        p.up = c.up;
        EXPECT_EQ(p.calculate_marks(), c.marks);
        EXPECT_EQ(p.get_peer_properties(property_marks), static_cast<int>(c.marks));
    }
    // A BitTorrent peer has no media-server case.
    scored<bt_peer> b(peer_mode_active, bt_link.a, &task, node_of(2, true));
    b.down = 102400;
    // The node is flagged as a media server, yet the ordinary base applies: 57344 - 102400 / 1000
    // = 57242. The cut is 102 here, against 100 in the media server row.
    EXPECT_EQ(b.calculate_marks(), 57344u - 102u);
}

TEST_F(peer_upload_upkeep, ControlCommands) {
    auto p = make<bt_peer>(peer_mode_active, task, bt_link);
    connect(*p);
    EXPECT_EQ(p->set_ctl_cmd(1, 0), 0);
    // A repeated unchoke is accepted but must not count the peer twice, or the task would lose an
    // upload slot for good after a single choke.
    EXPECT_EQ(p->set_ctl_cmd(1, 0), 0);
    EXPECT_EQ(task.uploading_peers, 1);
    EXPECT_TRUE(peer_link_peer::has_status(*p, st_am_unchoking));
    auto const status = peer_link_peer::get_status(*p);
    auto const queued = peer_link_peer::get_send_queue(*p).size();
    // A command the peer does not know returns 0 like the others, but changes no status bit and
    // queues no message.
    EXPECT_EQ(p->set_ctl_cmd(7, 0), 0);
    EXPECT_EQ(peer_link_peer::get_status(*p), status);
    EXPECT_EQ(peer_link_peer::get_send_queue(*p).size(), queued);
    EXPECT_EQ(p->set_ctl_cmd(0, 0), 0);
    EXPECT_EQ(task.uploading_peers, 0);
    EXPECT_EQ(p->set_ctl_cmd(3, 0), 0);
    EXPECT_TRUE(peer_link_peer::has_status(*p, st_am_interested));
}

TEST_F(peer_upload_upkeep, KernelInfoAfterAShortExchange) {
    remote_end r(*zel_link.b);
    auto p = downloading_peer<zel_peer>(zel_link, r);
    std::uint32_t const connected_at = peer_link_peer::get_handshake_time(*p);
    r.send(message(2));  // interested: we unchoke it
    tick(*p, *zel_link.a);
    // The content is set only now, after the peer has begun to download, so that one peer is
    // uploading and downloading when the snapshot is taken.
    task.serve(std::string(10 * 32768, 'u'));
    task.have_all();
    task.fill_all_buckets();
    fill_tokens(peer_link_peer::get_upload_bucket(*p));
    r.send(request(0, 0));
    // A single tick takes the request and reads the block, but leaves the piece in the send queue.
    tick(*p, *zel_link.a);
    EXPECT_EQ(peer_link_peer::get_resp_queue_size(*p), 0u);
    EXPECT_EQ(task.reads, 1);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 7), 1);
    advance_ms(100);
    peer_kernel_info info;
    // A value the peer would not produce by itself, so that a field which was written can be told
    // from one left alone.
    info.remote_upload_rate = -7;
    p->get_kernel_info(info);
    EXPECT_TRUE(info.am_unchoking);
    EXPECT_TRUE(info.handshake_received);
    EXPECT_TRUE(info.bitfield_received);
    EXPECT_TRUE(info.peer_interested);
    EXPECT_TRUE(info.handshake_sent);
    EXPECT_TRUE(info.downloading);
    EXPECT_EQ(info.download_state, static_cast<std::uint32_t>(dl_downloading));
    EXPECT_EQ(info.have_percent, 1000u);
    EXPECT_EQ(info.handshake_time, connected_at);
    // The block already counts as uploaded although it still sits in the send queue: bytes are
    // added when a piece is served, not when it leaves.
    EXPECT_EQ(info.upload_bytes, 16384u);
    EXPECT_EQ(info.download_bytes, 0u);
    EXPECT_EQ(info.remote_upload_rate, 0) << "an own-protocol peer writes the remote's rates";
    EXPECT_EQ(info.last_sub_piece_time, p->get_last_sub_piece_time());
    EXPECT_EQ(info.slide_win, static_cast<std::uint32_t>(p->get_req_window().get_slide_win()));

    // A BitTorrent peer leaves the remote-rate fields as they were.
    auto b = make<bt_peer>(peer_mode_active, task, bt_link);
    peer_kernel_info bi;
    bi.remote_upload_rate = -7;
    bi.remote_download_rate = -8;
    b->get_kernel_info(bi);
    EXPECT_EQ(bi.remote_upload_rate, -7);
    EXPECT_EQ(bi.remote_download_rate, -8);
}

TEST_F(peer_upload_upkeep, ReleaseWithoutATaskStillFreesThePeerAndItsConnection) {
    for (bool bt : {true, false}) {
        SCOPED_TRACE(bt ? "bt_peer" : "zel_peer");
        link_pair l(bt ? protocol_bt : protocol_p2p);
        // The cast gives both branches of the conditional one type, as the two peer kinds are
        // unrelated pointers otherwise. A raw pointer is used because release() itself deletes the
        // peer.
        peer_common* p = bt ? static_cast<peer_common*>(new bt_peer(peer_mode_active, l.a, nullptr, node_of(2)))
                            : new zel_peer(peer_mode_active, l.a, nullptr, node_of(0));
        // Both calls run with a null task, so the tick and the request must do without one;
        // release then has a request left that it cannot give back to any task.
        p->do_run(nullptr, 0);
        p->add_req(1, 0, 16384);
        EXPECT_EQ(p->release(), 0);  // deleted: LeakSanitizer reports it otherwise
        EXPECT_EQ(l.a->releases, 1);
    }
}

}  // namespace
}  // namespace libvelmora::peer::testing
