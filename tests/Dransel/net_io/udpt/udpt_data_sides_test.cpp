// The upload and download sides of a udpt connection on the simulated wire and the
// virtual clock: mini requests fed in as from the peer, block requests to the upper
// layer, serving under the buckets, loss repeats, held blocks and their eviction; and
// requests cut into mini requests, minipieces checked, reassembled and delivered,
// window sizing, the round-trip probe and cancellation.
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"

#include "udpt_wire.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace data_sides {

std::uint64_t key_of(peer_addr a) { return get_ip_port_idx(a.ip, a.port); }

std::string minireq_bytes(std::uint32_t idx, std::uint32_t offset, std::uint32_t len, std::uint32_t midx) {
    unsigned char out[minireq_info_size];
    minireq_info{idx, offset, len, midx, 0}.encode(out);
    return std::string(reinterpret_cast<char*>(out), minireq_info_size);
}

std::string minipiece_bytes(std::uint32_t idx, std::uint32_t offset, std::uint32_t midx, std::string const& data) {
    unsigned char head[minipiece_head_size];
    minipiece_head{idx, offset, midx}.encode(head);
    return std::string(reinterpret_cast<char*>(head), minipiece_head_size) + data;
}

// Deterministic block contents.
std::string block(std::uint32_t idx, std::uint32_t offset, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((idx * 131 + offset / 7 + i * 17 + i / 251) & 0xff);
    return s;
}

net_io_packet* request(std::uint32_t idx, std::uint32_t offset, std::uint32_t len) {
    auto* p = message(6);
    p->msg.set_index(idx);
    p->msg.set_begin(offset);
    p->msg.set_length(len);
    return p;
}

net_io_packet* piece(std::uint32_t idx, std::uint32_t offset, std::string const& data, int mark = 0) {
    auto* p = message(7, data);
    p->msg.set_index(idx);
    p->msg.set_begin(offset);
    p->msg.mark = mark;
    return p;
}

// An established pair whose data packets never cross the wire: the connection of A is
// driven by datagrams injected as from A, and what it sends is only recorded.
struct side_bench {
    udpt_bench b;
    udpt_rcv* u = nullptr;
    side_bench() {
        if (!b.open_pair(A, B)) return;
        b.wire->drop_if = [](sent_datagram const& d) { return (d.cmd & 31) == 5 || (d.cmd & 31) == 6; };
        b.wire->log.clear();
        u = b.conn(A);
    }
    std::vector<sent_datagram> minipieces() const { return b.sent(A, udpt_cmd_minipiece); }
    std::vector<sent_datagram> minireqs() const { return b.sent(A, udpt_cmd_mini_req); }
    void inject_req(int seq, std::uint32_t idx, std::uint32_t offset, std::uint32_t len, std::uint32_t midx) {
        b.wire->inject(A, udpt_cmd_mini_req, seq, minireq_bytes(idx, offset, len, midx));
    }
    void inject_piece(int seq, std::uint32_t idx, std::uint32_t offset, std::uint32_t midx, std::string const& data) {
        b.wire->inject(A, udpt_cmd_minipiece, seq, minipiece_bytes(idx, offset, midx, data));
    }
    std::vector<completion> receives(int type) const {
        std::vector<completion> out;
        for (auto const& c : b.of_kind(udpt_irp_receive))
            if (c.key == key_of(A) && c.type == type) out.push_back(c);
        return out;
    }
};

TEST(udpt_upload, BlockRequestUpThenThirteenMinipiecesInOrder) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, message(-1), udpt_irp_receive);
    t.inject_req(1000 + 3, 7, 16384, 16384, 3);
    t.b.pass();
    EXPECT_TRUE(t.minipieces().empty());
    ASSERT_EQ(udpt_peer::waiting(*t.u).size(), 1u);
    EXPECT_EQ(udpt_peer::waiting(*t.u).front().base_seq, 1000);
    t.b.pass();  // the completion reaches the sink
    auto up = t.receives(6);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].packet->msg.index(), 7u);
    EXPECT_EQ(up[0].packet->msg.begin(), 16384u);
    EXPECT_EQ(up[0].packet->msg.length(), 16384u);
    // A second mini request for the same block waits with it: nothing more goes up.
    t.inject_req(1004, 7, 16384, 16384, 4);
    t.b.pass();
    EXPECT_EQ(udpt_peer::waiting(*t.u).size(), 1u);
    const std::string data = block(7, 16384, 16384);
    t.b.post(A, piece(7, 16384, data), udpt_irp_send);
    ASSERT_TRUE(t.b.run_until([&] { return t.minipieces().size() >= 13; }, 3000));
    auto sent = t.minipieces();
    ASSERT_EQ(sent.size(), 13u);
    std::string joined;
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(sent[k].seq, 1000 + k);
        EXPECT_EQ(sent[k].content.size(), k < 12 ? 1362u : 196u);
        EXPECT_EQ(sent[k].content.substr(0, 12), minipiece_bytes(7, 16384, static_cast<std::uint32_t>(k), ""));
        joined += sent[k].content.substr(12);
    }
    EXPECT_EQ(joined, data);
    EXPECT_TRUE(udpt_peer::waiting(*t.u).empty());
    EXPECT_EQ(t.u->get_statics().send_packet, 13u);
    EXPECT_EQ(t.b.set->get_global_meter().send_packet, 13u);
}

TEST(udpt_upload, RepeatsWithinTheIntervalAreDroppedLaterOnesCountALoss) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, piece(1, 0, block(1, 0, 2700)), udpt_irp_send);  // held, nobody waiting
    t.b.pass();
    EXPECT_EQ(udpt_peer::held(*t.u).size(), 1u);
    EXPECT_TRUE(udpt_peer::minireq_queue(*t.u).empty());
    t.inject_req(50, 1, 0, 2700, 0);
    t.b.pass();
    ASSERT_EQ(t.minipieces().size(), 1u);
    t.b.run_for(150);
    t.inject_req(50, 1, 0, 2700, 0);
    t.b.pass();
    EXPECT_EQ(t.minipieces().size(), 1u);  // 150 ms after service: dropped
    t.b.run_for(100);
    // Queued ahead of a waiting request: the repeat goes first.
    t.inject_req(51, 1, 0, 2700, 1);
    t.inject_req(50, 1, 0, 2700, 0);
    t.b.pass();
    auto sent = t.minipieces();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].seq, 50);
    EXPECT_EQ(sent[2].seq, 51);
    EXPECT_EQ(t.u->get_statics().loss_packet, 1u);
    EXPECT_EQ(t.b.set->get_global_meter().loss_packet, 1u);
}

TEST(udpt_upload, BadMiniRequestsAreDropped) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, piece(2, 0, block(2, 0, 16384)), udpt_irp_send);
    t.b.pass();
    std::string bad_sum = minireq_bytes(2, 0, 16384, 0);
    bad_sum[17] ^= 1;
    t.b.wire->inject(A, udpt_cmd_mini_req, 1, bad_sum);
    t.inject_req(2, 2, 0, 16384, 13);   // past the sub-piece
    t.inject_req(3, 2, 0, 0, 0);        // empty sub-piece
    t.inject_req(4, 2, 0, 16385, 0);    // above the largest block
    t.inject_req(5, 9, 0, 16384, 13);   // not held, past its sub-piece
    t.b.run_for(500);
    EXPECT_TRUE(t.minipieces().empty());
    EXPECT_TRUE(udpt_peer::waiting(*t.u).empty());
    // A request that claims a longer sub-piece than the block held: nothing past it.
    t.b.post(A, piece(3, 0, block(3, 0, 1350)), udpt_irp_send);
    t.b.pass();
    t.inject_req(6, 3, 0, 16384, 5);
    t.inject_req(7, 3, 0, 16384, 0);
    t.b.run_for(500);
    auto sent = t.minipieces();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, 7);
    EXPECT_EQ(sent[0].content.size(), 1362u);
}

TEST(udpt_upload, DrainsAboutTwentyEightMinipiecesASecondAtTheFloor) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    // 64 held minipieces (the most the connection holds), both buckets full (28672).
    for (std::uint32_t i = 0; i < 64; ++i) t.b.post(A, piece(i, 0, block(i, 0, 1350)), udpt_irp_send);
    t.b.run_for(1000);
    ASSERT_EQ(udpt_peer::held(*t.u).size(), 64u);
    for (std::uint32_t i = 0; i < 64; ++i) t.inject_req(static_cast<int>(i), i, 0, 1350, 0);
    t.b.pass();
    EXPECT_EQ(t.minipieces().size(), 20u);  // the burst a full bucket allows
    t.b.run_for(1000);
    const auto per_second = static_cast<double>(t.minipieces().size() - 20);
    EXPECT_NEAR(per_second, 40000.0 / 1400.0, 1.5);
}

TEST(udpt_upload, LimitAndQueueSizeRules) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.u->set_upload_rate_limit(10000);
    EXPECT_EQ(t.u->get_upload_rate_limit(), 40000u);
    t.u->set_upload_rate_limit(90000);
    EXPECT_EQ(t.u->get_upload_rate_limit(), 90000u);
    t.u->get_statics().valid_upload_rate = 100000;
    udpt_peer::set_sended_piece_queue_size(*t.u);
    EXPECT_EQ(udpt_peer::get_sended_piece_queue_size(*t.u), 285);
    t.u->get_statics().valid_upload_rate = 10000;
    udpt_peer::set_sended_piece_queue_size(*t.u);
    EXPECT_EQ(udpt_peer::get_sended_piece_queue_size(*t.u), 64);
}

TEST(udpt_upload, HeldBytesAboveTheBoundEvictTheOldest) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    // 5 x 16384 + 4480 = 64 x 1350: at the bound, nothing goes.
    for (std::uint32_t i = 0; i < 5; ++i) {
        t.b.post(A, piece(i, 0, block(i, 0, 16384)), udpt_irp_send);
        t.b.pass();
    }
    t.b.post(A, piece(5, 0, block(5, 0, 4480)), udpt_irp_send);
    t.b.pass();
    t.b.post(A, piece(6, 0, block(6, 0, 1)), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::held(*t.u).size(), 7u);  // 86400 + 1 held now
    t.b.post(A, piece(7, 0, block(7, 0, 100), 1), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::held(*t.u).size(), 7u);
    EXPECT_EQ(udpt_peer::held(*t.u).count(get_subpiece_idx(0, 0)), 0u);  // the oldest went
    EXPECT_EQ(udpt_peer::held(*t.u).count(get_subpiece_idx(7, 0)), 1u);
    // A held block marked 1 weighs in the marks.
    EXPECT_EQ(t.u->marks(), 300);
}

TEST(udpt_upload, CleanKeepsTheNewerHalf) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    auto& m = udpt_peer::transacted(*t.u);
    const int times[10] = {50, 10, 90, 30, 70, 60, 20, 80, 40, 100};
    for (int s = 0; s < 10; ++s) m[s] = times[s];
    udpt_peer::clean_tranacted_seq(*t.u);  // the sixth entry (seq 5) has time 60
    std::vector<int> kept;
    for (auto const& [s, when] : m) kept.push_back(s);
    EXPECT_EQ(kept, (std::vector<int>{2, 4, 5, 7, 9}));
}

TEST(udpt_upload, UnansweredBlockRequestIsForgottenAfterTheRequestTimeOut) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, message(-1), udpt_irp_receive);
    t.inject_req(10, 4, 0, 16384, 0);
    t.b.run_for(100);
    ASSERT_EQ(t.receives(6).size(), 1u);
    t.b.post(A, message(-1), udpt_irp_receive);
    t.inject_req(10, 4, 0, 16384, 0);
    t.b.run_for(1000);
    EXPECT_EQ(t.receives(6).size(), 1u);  // still waiting for the first answer
    t.b.run_for(25281);
    t.inject_req(10, 4, 0, 16384, 0);
    t.b.run_for(100);
    EXPECT_EQ(t.receives(6).size(), 2u);  // asked again
}

// ---------------------------------------------------------------- download side

TEST(udpt_download, RequestCutIntoThirteenFiveSentAtOnce) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, request(7, 16384, 16384), udpt_irp_send);
    t.b.pass();
    t.b.pass();
    auto sends = t.b.of_kind(udpt_irp_send);
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back().result, 0);
    auto reqs = t.minireqs();
    ASSERT_EQ(reqs.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(reqs[k].seq, k);
        EXPECT_EQ(reqs[k].content, minireq_bytes(7, 16384, 16384, static_cast<std::uint32_t>(k)));
    }
    EXPECT_EQ(udpt_peer::window(*t.u).get_cur_size(), 13);
    // A second request for the same sub-piece is absorbed.
    t.b.post(A, request(7, 16384, 16384), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::next_req_seq(*t.u), 13u);
    // After the time-out the last one goes out as the golden bytes.
    t.b.run_for(620);
    reqs = t.minireqs();
    ASSERT_GE(reqs.size(), 18u);
    EXPECT_EQ(reqs[17].seq, 12);
    EXPECT_EQ(reqs[17].content, minireq_bytes(7, 16384, 16384, 12));
}

TEST(udpt_download, MinipiecesCheckedReassembledAndDelivered) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, request(7, 16384, 16384), udpt_irp_send);
    t.b.pass();
    const std::string data = block(7, 16384, 16384);
    // midx 12 with 185 or 183 bytes: dropped, its request stays.
    t.inject_piece(12, 7, 16384, 12, data.substr(12 * 1350) + "x");
    t.inject_piece(12, 7, 16384, 12, data.substr(12 * 1350, 183));
    // A minipiece whose head does not match the request its number names.
    t.inject_piece(11, 7, 16384, 10, data.substr(10 * 1350, 1350));
    t.b.pass();
    EXPECT_NE(udpt_peer::window(*t.u).find(12), nullptr);
    EXPECT_NE(udpt_peer::window(*t.u).find(11), nullptr);
    EXPECT_EQ(t.u->get_statics().rcv_packet, 0u);
    t.inject_piece(12, 7, 16384, 12, data.substr(12 * 1350));
    t.inject_piece(12, 7, 16384, 12, data.substr(12 * 1350));  // duplicate
    t.b.pass();
    EXPECT_EQ(udpt_peer::window(*t.u).find(12), nullptr);
    EXPECT_EQ(t.u->get_statics().rcv_packet, 1u);
    EXPECT_EQ(t.u->get_transfer_bytes(7, 16384), 184);
    EXPECT_EQ(t.u->get_transfer_bytes(8, 0), -1);
    for (std::uint32_t k = 0; k < 12; ++k)
        t.inject_piece(static_cast<int>(k), 7, 16384, k, data.substr(k * 1350, 1350));
    t.b.pass();
    EXPECT_EQ(udpt_peer::finished(*t.u).size(), 1u);  // waits for a posted receive
    t.b.post(A, message(-1), udpt_irp_receive);
    t.b.pass();
    t.b.pass();
    auto got = t.receives(7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, data);
    EXPECT_EQ(got[0].packet->msg.index(), 7u);
    EXPECT_EQ(got[0].packet->msg.begin(), 16384u);
    EXPECT_EQ(got[0].packet->msg.send_window, 1);
    EXPECT_EQ(udpt_peer::cells(*t.u), 0u);
    EXPECT_EQ(t.u->get_statics().rcv_packet, 13u);
}

TEST(udpt_download, SmallSubPiecesAndTheRoundTripProbe) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, request(1, 0, 1350), udpt_irp_send);
    t.b.post(A, request(2, 0, 1351), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::next_req_seq(*t.u), 3u);
    t.b.run_for(100);
    t.inject_piece(0, 1, 0, 0, block(1, 0, 1350));
    t.b.pass();
    const int rtt = udpt_peer::get_rtt(*t.u);
    EXPECT_GE(rtt, 100);
    t.b.run_for(200);
    t.inject_piece(2, 2, 0, 1, "z");
    t.inject_piece(1, 2, 0, 0, block(2, 0, 1350));
    t.b.pass();
    EXPECT_EQ(udpt_peer::get_rtt(*t.u), rtt);  // one probe only for the first sub-piece
    EXPECT_EQ(udpt_peer::finished(*t.u).size(), 2u);
}

TEST(udpt_download, MinipiecesWaitWhileTheWindowIsEmpty) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.inject_piece(0, 5, 0, 0, block(5, 0, 1350));
    t.b.pass();
    EXPECT_EQ(udpt_peer::queued_minipieces(*t.u), 1u);
    t.b.post(A, request(5, 0, 1350), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::queued_minipieces(*t.u), 0u);
    EXPECT_EQ(udpt_peer::finished(*t.u).size(), 1u);
}

TEST(udpt_download, WindowSizedFromTheDownloadRate) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    struct row {
        std::uint32_t rate;
        int size, hint;
    };
    for (row r : {row{28000, 20, 2}, row{14000, 13, 1}, row{0, 13, 1}, row{1400 * 27, 27, 3}}) {
        t.u->get_statics().download_rate = r.rate;
        udpt_peer::set_win_size(*t.u);
        EXPECT_EQ(udpt_peer::window(*t.u).get_win_size(), r.size) << r.rate;
        EXPECT_EQ(t.u->send_window_hint(), r.hint) << r.rate;
    }
}

TEST(udpt_download, CancelFinishedAndMidTransfer) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    t.b.post(A, request(1, 0, 1350), udpt_irp_send);
    t.b.post(A, request(2, 0, 2700), udpt_irp_send);
    t.b.post(A, request(3, 0, 1350), udpt_irp_send);
    t.b.pass();
    t.inject_piece(0, 1, 0, 0, block(1, 0, 1350));  // sub-piece 1 finishes
    t.inject_piece(1, 2, 0, 0, block(2, 0, 1350));  // sub-piece 2 half done
    t.inject_piece(3, 3, 0, 0, block(3, 0, 1350));  // sub-piece 3 finishes
    t.b.pass();
    EXPECT_EQ(udpt_peer::finished(*t.u).size(), 2u);
    t.u->cancel_irp(1, 0, 1350);
    t.u->cancel_irp(2, 0, 2700);
    EXPECT_EQ(udpt_peer::window(*t.u).get_cur_size(), 0);
    EXPECT_EQ(udpt_peer::cell(*t.u, 2, 0), nullptr);
    t.inject_piece(2, 2, 0, 1, block(2, 0, 2700).substr(1350));  // now a retransfer
    t.b.post(A, message(-1), udpt_irp_receive);
    t.b.pass();
    t.b.pass();
    auto got = t.receives(7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].packet->msg.index(), 3u);  // the cancelled one used no receive
    EXPECT_EQ(t.u->get_statics().rcv_packet, 3u);
    // Asked again, the cancelled sub-piece gets new mini requests.
    t.b.post(A, request(2, 0, 2700), udpt_irp_send);
    t.b.pass();
    EXPECT_EQ(udpt_peer::window(*t.u).get_cur_size(), 2);
}

// A sub-piece that finished while no receive was posted, then was cancelled and asked
// for again at once (what a peer does when it withdraws and re-requests a block): the
// new request must be delivered only when whole, never as the old finished entry
// pointing at the new, partly filled buffer.
TEST(udpt_download, CancelledFinishedSubPieceAskedAgainIsDeliveredOnlyWhole) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    const std::string data = block(4, 0, 2700);
    t.b.post(A, request(4, 0, 2700), udpt_irp_send);
    t.b.pass();
    t.inject_piece(0, 4, 0, 0, data.substr(0, 1350));
    t.inject_piece(1, 4, 0, 1, data.substr(1350));
    t.b.pass();
    ASSERT_EQ(udpt_peer::finished(*t.u).size(), 1u);
    t.u->cancel_irp(4, 0, 2700);
    t.b.post(A, request(4, 0, 2700), udpt_irp_send);  // mini requests 2 and 3
    t.b.pass();
    t.inject_piece(2, 4, 0, 0, data.substr(0, 1350));  // half of the new request
    t.b.post(A, message(-1), udpt_irp_receive);
    t.b.pass();
    t.b.pass();
    EXPECT_TRUE(t.receives(7).empty()) << "a half-received sub-piece was handed up";
    t.inject_piece(3, 4, 0, 1, data.substr(1350));
    t.b.pass();
    t.b.pass();
    auto got = t.receives(7);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, data);
}

// A mini request left in the window after its sub-piece's cell went (the way a stale
// delivery used to leave them): its answer retires it, so such requests cannot pile up
// and fill the window; an answer whose head names another minipiece leaves it.
TEST(udpt_download, WindowedRequestWithoutACellIsRetiredByItsAnswer) {
    side_bench t;
    ASSERT_NE(t.u, nullptr);
    auto* orphan = udpt_packet::produce_packet(udpt_cmd_mini_req, A.port, A.ip, 500);
    auto* buf = new unsigned char[minireq_info_size];
    minireq_info{9, 0, 2700, 0, 0}.encode(buf);
    orphan->set_content(buf, minireq_info_size);
    udpt_peer::window(*t.u).push_packet(orphan, false);
    ASSERT_EQ(udpt_peer::cell(*t.u, 9, 0), nullptr);
    t.inject_piece(500, 9, 0, 1, block(9, 0, 2700).substr(1350));  // names midx 1: not its answer
    t.b.pass();
    EXPECT_NE(udpt_peer::window(*t.u).find(500), nullptr);
    t.inject_piece(500, 9, 0, 0, block(9, 0, 1350));
    t.b.pass();
    EXPECT_EQ(udpt_peer::window(*t.u).find(500), nullptr);
    EXPECT_EQ(udpt_peer::cell(*t.u, 9, 0), nullptr);
}

}  // namespace data_sides
}  // namespace udpt_test
