// Sub-pieces: the grab rule and its age, a full peer set, refused requests, deliveries
// from one of several holders, cancels, and the request of a short last sub-piece.
#include "libvelmora/downloader_scheduler/downloader_sub_bit.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "libvelmora/downloader_scheduler/downloader_bit.hpp"
#include "libvelmora/downloader_scheduler/downloader_helpers.hpp"
#include "support/LineRecorder.hpp"
#include "scheduler_test_support.hpp"

#include <gtest/gtest.h>

namespace libvelmora::downloader {
namespace {

using testing::block_request;
using testing::fake_peer;

class downloader_pieces_sub_bit : public testing::scheduler_test {
protected:
    // Piece 7 and sub-piece 2 fix the numbers the tests below expect: the block starts at 2 *
    // 16384 = 32768 inside piece 7, which is what the log line and the cancels must name.
    static downloader_req_parameter grab_param(int max_peers, int age_ms) {
        downloader_req_parameter p;
        p.piece_idx = 7;
        p.sub_bit_idx = 2;
        p.grab = true;
        p.max_peer_count = max_peers;
        p.grab_time_out = age_ms;
        return p;
    }
};

TEST_F(downloader_pieces_sub_bit, FreeSubPieceGoesToTheFirstPeerWhateverTheGrabValues) {
    downloader_sub_bit s;
    fake_peer a;
    downloader_req_parameter p;  // zero-filled: no grab, no peers allowed
    p.piece_idx = 3;
    p.sub_bit_idx = 1;
    // Sub-piece 1 begins one full 16384-byte block into its piece, hence the offset and length of
    // 16384 in the recorded request.
    EXPECT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    EXPECT_EQ(s.get_status(), 1);
    ASSERT_EQ(a.add_reqs.size(), 1u);
    EXPECT_EQ(a.add_reqs[0], (block_request{3, 16384, 16384}));
    // The clock has not moved since the insert, so the stored request time must equal the current
    // run time exactly.
    EXPECT_EQ(s.get_first_req_time(), utility::run_time());
}

// The age limit is 3000 ms. Peer a asks at 0, b is turned away at 2999 and at 3000 and accepted at
// 3001; c is then turned away 2000 ms after b's grab and accepted 3001 ms after it.
TEST_F(downloader_pieces_sub_bit, GrabNeedsMoreThanTheAgeAndCountsFromTheGrab) {
    downloader_sub_bit s;
    fake_peer a, b, c;
    auto const p = grab_param(3, 3000);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    advance_ms(2999);
    EXPECT_EQ(s.insert_sub_bit_to_peer(&b, p), -1);
    advance_ms(1);  // exactly 3000: still not more than the age
    EXPECT_FALSE(s.if_insert_sub_bit_to_peer(&b, p));
    advance_ms(1);
    logger::testing::line_recorder lines;
    EXPECT_EQ(s.insert_sub_bit_to_peer(&b, p), 1);
    EXPECT_EQ(s.get_peer_count(), 2u);
    bool grab_line = false;
    // The 7 compared with module is the log module's number; the piece index shows up separately
    // as idx=7. The expected peer_size=1 is the count before b joins, while the set holds two once
    // the call returns.
    for (auto const& [module, text] : lines.lines())
        grab_line |= module == 7 && text.find("grab_subpiece_for_playing|idx=7|ofs=32768|status_=1|peer_size=1|") !=
                                        std::string::npos;
    EXPECT_TRUE(grab_line);
    // The age now counts from the grab.
    advance_ms(2000);
    // By now 5001 ms have passed since a's request, well over the limit, so this refusal shows
    // that b's grab restarted the age.
    EXPECT_EQ(s.insert_sub_bit_to_peer(&c, p), -1);
    advance_ms(1001);
    EXPECT_EQ(s.insert_sub_bit_to_peer(&c, p), 1);
    EXPECT_EQ(s.get_peer_count(), 3u);
}

TEST_F(downloader_pieces_sub_bit, FullPeerSetOrNoGrabFlagIsNeverGrabbed) {
    downloader_sub_bit s;
    fake_peer a, b, c;
    auto p = grab_param(2, 100);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    advance_ms(101);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&b, p), 1);
    advance_ms(100000);
    // The age is far beyond 100 ms and grabbing is on, which leaves the full set of two peers as
    // the reason for the refusal.
    EXPECT_EQ(s.insert_sub_bit_to_peer(&c, p), -1);
    p.max_peer_count = 100;
    // With room for 100 peers and the age long past, the cleared flag alone must now stop the
    // grab.
    p.grab = false;
    EXPECT_EQ(s.insert_sub_bit_to_peer(&c, p), -1);
    EXPECT_TRUE(c.add_reqs.empty());
}

TEST_F(downloader_pieces_sub_bit, RefusedRequestKeepsStatePeersAndTime) {
    downloader_sub_bit s;
    fake_peer a, b;
    auto const p = grab_param(3, 10);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    std::int64_t const t = s.get_first_req_time();
    advance_ms(50);
    // After 50 ms the 10 ms age is exceeded, so the grab gets as far as asking b. The value -7
    // differs from the -1 of a grab turned down by the rule, which proves the peer's own code is
    // handed back.
    b.refuse_next_add_req(-7);
    EXPECT_EQ(s.insert_sub_bit_to_peer(&b, p), -7);
    EXPECT_EQ(s.get_status(), 1);
    EXPECT_EQ(s.get_peer_count(), 1u);
    EXPECT_FALSE(s.has_peer(&b));
    // A refused grab must not restart the age, or a peer that keeps refusing would hold off the
    // others.
    EXPECT_EQ(s.get_first_req_time(), t);
    // A free sub-piece refused by its peer stays free.
    downloader_sub_bit free;
    a.refuse_next_add_req(-1);
    EXPECT_EQ(free.insert_sub_bit_to_peer(&a, p), -1);
    EXPECT_EQ(free.get_status(), 0);
    EXPECT_EQ(free.get_first_req_time(), 0);
}

TEST_F(downloader_pieces_sub_bit, FailedDeliveryFreesItAndTheOtherHolderStillMarksIt) {
    downloader_sub_bit s;
    fake_peer a, b, c;
    auto const p = grab_param(3, 10);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    advance_ms(11);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&b, p), 1);
    // A negative result means the delivery failed. The status returns to free although b still
    // holds a request, so a free sub-piece can have a non-empty peer set.
    s.sub_bit_downloaded(&a, -1);
    EXPECT_EQ(s.get_status(), 0);
    EXPECT_TRUE(s.has_peer(&b));  // b keeps its request
    EXPECT_TRUE(b.cancels.empty());
    // Zero counts as success here; the failure above was -1.
    s.sub_bit_downloaded(&b, 0);
    EXPECT_EQ(s.get_status(), 2);
    EXPECT_EQ(s.get_peer_count(), 0u);
    EXPECT_EQ(s.insert_sub_bit_to_peer(&c, p), -1);  // downloaded: never again
}

TEST_F(downloader_pieces_sub_bit, DeliveryCancelsTheOthersWithEightAndResetWithNine) {
    downloader_sub_bit s;
    fake_peer a, b, c;
    auto const p = grab_param(3, 10);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&a, p), 1);
    advance_ms(11);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&b, p), 1);
    advance_ms(11);
    ASSERT_EQ(s.insert_sub_bit_to_peer(&c, p), 1);
    // The middle holder delivers, so the cancels must reach both the peer that came before it and
    // the one that came after.
    s.sub_bit_downloaded(&b, 16384);
    b.drop({7, 32768, 16384});  // delivered: b no longer holds it
    EXPECT_TRUE(b.cancels.empty());
    for (fake_peer* other : {&a, &c}) {
        ASSERT_EQ(other->cancels.size(), 1u);
        EXPECT_EQ(other->cancels[0].reason, 8);
        EXPECT_EQ(other->cancels[0].block, (block_request{7, 32768, 16384}));
    }
    downloader_sub_bit r;
    ASSERT_EQ(r.insert_sub_bit_to_peer(&a, p), 1);
    r.reset();
    EXPECT_EQ(r.get_status(), 0);
    // Peer a already carries the cancel with reason 8 from the delivery above, so the newest entry
    // is the one to check.
    EXPECT_EQ(a.cancels.back().reason, 9);
    // Returns: the status follows the peers left, a downloaded one stays downloaded.
    downloader_sub_bit q;
    ASSERT_EQ(q.insert_sub_bit_to_peer(&a, p), 1);
    advance_ms(11);
    ASSERT_EQ(q.insert_sub_bit_to_peer(&b, p), 1);
    q.peer_return_sub_bit(&a);
    // Peer b still has its request, so the sub-piece stays requested until the last holder returns
    // it.
    EXPECT_EQ(q.get_status(), 1);
    q.peer_return_sub_bit(&b);
    EXPECT_EQ(q.get_status(), 0);
    // The delivery of s has already settled it, so a late return from a must not make it free
    // again.
    s.peer_return_sub_bit(&a);
    EXPECT_EQ(s.get_status(), 2);
}

TEST_F(downloader_pieces_sub_bit, PeerSetHelpers) {
    downloader_sub_bit s;
    fake_peer a, b;
    s.add_download_peer(nullptr);
    EXPECT_EQ(s.get_peer_count(), 0u);
    s.add_download_peer(&a);
    s.add_download_peer(&b);
    EXPECT_EQ(s.delete_download_peer(&a), 1);
    EXPECT_EQ(s.delete_download_peer(&a), 0);
    EXPECT_EQ(s.delete_download_peer(nullptr), 0);
    EXPECT_EQ(s.get_peer_count(), 0u);
}

TEST_F(downloader_pieces_sub_bit, ShortLastSubPieceIsAskedAtItsOffsetWithItsLength) {
    // A task of 3 * 16384 + 5000 bytes in one piece: the last sub-piece is 5000 bytes.
    downloader_bit bit;
    bit.init_bit(0, 3 * 16384 + 5000);
    fake_peer a(1, 16);
    downloader_req_parameter p;
    p.piece_idx = 0;
    p.sub_bit_idx = 3;
    EXPECT_EQ(bit.insert_sub_bit_to_peer(&a, 4, p), 1);
    ASSERT_EQ(a.add_reqs.size(), 1u);
    // The piece is 54152 bytes long. Sub-piece 3 starts at 49152, which leaves 5000 bytes; asking
    // for a full block would run past the end.
    EXPECT_EQ(a.add_reqs[0], (block_request{0, 3 * 16384, 5000}));
}

}  // namespace
}  // namespace libvelmora::downloader

namespace libvelmora::downloader {
namespace {

// The log-line helpers the sub-pieces and the allocation write with.
TEST(downloader_pieces_helpers, AddressShortHashAndPieceIndex) {
    testing::fake_peer p;
    p.link.public_ip_ = 0x0A000005u;  // 10.0.0.5, host order
    p.link.tcpport = 8000;
    p.media_server = true;
    EXPECT_EQ(get_peer_address_str(&p), "10.0.0.5:8000,ms:1");
    EXPECT_EQ(short_ih("", 4), "");
    // The limit counts hex digits, not bytes: 4 digits cover the first two bytes. A shorter hash,
    // as in the next check, gives just the digits it has.
    EXPECT_EQ(short_ih(std::string("\x0a\xbc\x01\x02", 4), 4), "0ABC");
    EXPECT_EQ(short_ih(std::string("\x0a", 1), 4), "0A");
    // Offsets 0 to 16383 belong to piece 0, and 16384 is the first byte of piece 1.
    EXPECT_EQ(offset_to_piece_idx(16383, 16384), 0u);
    EXPECT_EQ(offset_to_piece_idx(16384, 16384), 1u);
}

}  // namespace
}  // namespace libvelmora::downloader
