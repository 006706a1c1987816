// The tick, its counters and failures, rate limits, properties, the peer maker,
// release, and two peers talking over a link pair until one downloads from the other.
#include "peer_test_support.hpp"

namespace libvelmora::peer::testing {
namespace {

using peer_tick_test = peer_test;

// Exposes the queued-request count, which only the request path moves.
class counted_bt_peer : public bt_peer {
public:
    using bt_peer::bt_peer;
    using bt_peer::set_queued_req_count;
};

// A closed peer returns -1 before it does any work: the connection is not run, run_started stays
// false and the counters are not written. Counter 0 starts at 5 so that both clearing and adding
// would show.
TEST_F(peer_tick_test, ClosedPeerTickTouchesNothing) {
    auto p = make<bt_peer>(peer_mode_active, task, bt_link);
    p->close(14);
    int counters[32] = {};
    counters[0] = 5;
    EXPECT_EQ(p->do_run(counters, 32), -1);
    EXPECT_EQ(counters[0], 5);
    EXPECT_EQ(std::count(counters + 1, counters + 32, 0), 31);
    EXPECT_FALSE(peer_link_peer::has_run(*p));
    EXPECT_EQ(bt_link.a->runs, 0);
}

TEST_F(peer_tick_test, CountersAddStatusBitByBitAndWrongSizeGivesMinus3AfterTheTick) {
    // Built without make, which gives type 2 only to exactly bt_peer: for this derived class
    // is_same_v is false and the node would get type 0.
    counted_bt_peer* raw = new counted_bt_peer(peer_mode_active, bt_link.a, &task, node_of(2));
    peer_ptr<counted_bt_peer> p(raw);
    p->set_queued_req_count(3);
    int counters[32] = {};
    // A wrong size does not stop the tick, which still does its work and moves the state; only the
    // counting is left out, so no counter is written.
    EXPECT_EQ(p->do_run(counters, 31), -3);
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_handshaking);  // the tick ran
    EXPECT_EQ(counters[14], 0);
    EXPECT_EQ(p->do_run(counters, 32), 0);
    EXPECT_EQ(counters[14], 1);  // handshake_sent
    // The queued count of 3 is binary 011 and shows up bit by bit: one in counter 16, one in 17
    // and none in 18.
    EXPECT_EQ(counters[16], 1);
    EXPECT_EQ(counters[17], 1);
    EXPECT_EQ(counters[18], 0);
    EXPECT_EQ(p->do_run(counters, 32), 0);
    // A call adds to what the array holds and does not clear it, so a caller who wants a fresh sum
    // zeroes it first. Two counted ticks give 2; the one with the wrong size gave nothing.
    EXPECT_EQ(counters[16], 2);
}

TEST_F(peer_tick_test, TransportFailureClosesWith13) {
    auto p = make<zel_peer>(peer_mode_active, task, zel_link);
    EXPECT_EQ(p->do_run(nullptr, 0), 0);
    zel_link.a->fail();
    // -2 reports the tick on which the link broke and closes the peer; later ticks find it closed
    // and return -1, so a caller sees the break itself once.
    EXPECT_EQ(p->do_run(nullptr, 0), -2);
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_closed);
    EXPECT_EQ(p->get_last_error(), err_net_error);
    EXPECT_EQ(p->do_run(nullptr, 0), -1);
}

// The 80 bytes are more than the 68 of a BitTorrent handshake, so the link does not fail for want
// of data. The failure surfaces through the tick as a transport error, err_net_error, and not as
// err_handshake_refused.
TEST_F(peer_tick_test, NonHandshakeFirstBytesFailTheLink) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    bt_link.a->inject(std::string(80, '\x07'));
    EXPECT_EQ(p->do_run(nullptr, 0), -2);
    EXPECT_EQ(p->get_last_error(), err_net_error);
}

// With 1000 pieces each piece is one thousandth, so `have` is also the expected have_percent. The
// line lies between 39 and 40: at 39 a rate of 1000 becomes 2000, at 40 it stays 1000.
TEST_F(peer_tick_test, UploadRateIsDoubledForARemoteBelowTheStartupShare) {
    scripted_task big(1000);
    struct row {
        int have;
        int rate;
        std::uint32_t expected;
    };
    for (row r : {row{39, 1000, 2000}, row{40, 1000, 1000}, row{0, 5000, 10000}, row{1000, 5000, 5000}}) {
        link_pair l{protocol_bt};
        auto p = make<bt_peer>(peer_mode_passive, big, l);
        ASSERT_EQ(p->handle_msg(with_payload(10, bt_handshake_bytes(big.info_hash))), 0);
        std::string bits(125, '\0');
        // Bits fill from the high end of each byte: piece 9, for example, is bit 0x40 of byte 1.
        for (int i = 0; i < r.have; ++i) bits[static_cast<std::size_t>(i / 8)] |= static_cast<char>(0x80 >> (i % 8));
        p->handle_msg(with_payload(5, bits));
        ASSERT_EQ(p->have_percent(), static_cast<std::uint32_t>(r.have));
        EXPECT_EQ(p->set_rate_limit(true, r.rate), 0);
        EXPECT_EQ(peer_link_peer::get_upload_bucket(*p).get_token_generate_rate(), r.expected) << r.have;
    }
}

TEST_F(peer_tick_test, RateLimitsAndMediaServerDepth) {
    auto ms = make<zel_peer>(peer_mode_passive, task, zel_link, true);
    link_pair l{protocol_p2p};
    auto plain = make<zel_peer>(peer_mode_passive, task, l);
    for (auto* p : {static_cast<peer_common*>(ms.get()), static_cast<peer_common*>(plain.get())}) {
        std::uint32_t const rate_before = peer_link_peer::get_upload_bucket(*p).get_token_generate_rate();
        EXPECT_EQ(p->set_rate_limit(true, 0), -1);
        EXPECT_EQ(p->set_rate_limit(false, 0), -1);
        EXPECT_EQ(peer_link_peer::get_upload_bucket(*p).get_token_generate_rate(), rate_before);
        EXPECT_EQ(peer_link_peer::get_download_rate_limit(*p), 104857600u);
        EXPECT_EQ(p->set_rate_limit(false, 100000), 0);
        EXPECT_EQ(peer_link_peer::get_download_rate_limit(*p), 100000u);
        EXPECT_EQ(p->get_peer_properties(property_download_rate_limit), 100000);
    }
    // The media server's download bucket has a floor of 307200: a limit of 100000 still gives that
    // depth, while 400000 lies above it and is taken as it is. The plain peer's depth equals its
    // limit.
    EXPECT_EQ(peer_link_peer::get_download_bucket(*ms).get_bucket_depth(), 307200u);
    EXPECT_EQ(peer_link_peer::get_download_bucket(*plain).get_bucket_depth(), 100000u);
    EXPECT_EQ(ms->set_rate_limit(false, 400000), 0);
    EXPECT_EQ(peer_link_peer::get_download_bucket(*ms).get_bucket_depth(), 400000u);
}

TEST_F(peer_tick_test, PropertiesAndTexts) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    EXPECT_EQ(p->get_peer_properties(property_peer_mode), peer_mode_passive);
    EXPECT_EQ(p->get_peer_properties(property_supplier_class), 9);
    EXPECT_EQ(p->get_peer_properties(property_upload_level), 5);
    EXPECT_EQ(p->get_peer_properties(property_peer_kind), 2);
    EXPECT_EQ(p->get_peer_properties(property_free_req_slots), 1);
    EXPECT_EQ(p->get_peer_properties(static_cast<properties_type>(11)), 0);
    p->set_realloc_interval(5000);
    EXPECT_EQ(p->get_peer_properties(property_free_req_slots), 0);  // gated until the interval passed
    advance_ms(5001);
    EXPECT_EQ(p->get_peer_properties(property_free_req_slots), 1);
    EXPECT_EQ(p->get_address(), "ip:127.0.0.2,tcp port:6881,udp port:6682,ms:0,hm:0");
    EXPECT_EQ(p->log_addr_info(), "2130706434,0");

    scripted_task three(3);
    link_pair l{protocol_bt};
    auto q = make<bt_peer>(peer_mode_passive, three, l);
    EXPECT_EQ(q->have_percent(), 0u);
    ASSERT_EQ(q->handle_msg(with_payload(10, bt_handshake_bytes(three.info_hash))), 0);
    // 0x40 is piece 1 of three, and 1000 / 3 is cut to 333.
    q->handle_msg(with_payload(5, std::string(1, '\x40')));
    EXPECT_EQ(q->have_percent(), 333u);
    q->reset_peer_link_status();
    ASSERT_EQ(three.link_resets.size(), 1u);
    EXPECT_EQ(std::get<0>(three.link_resets[0]), remote_id());
    EXPECT_EQ(std::get<1>(three.link_resets[0]), 2);
    EXPECT_EQ(std::get<2>(three.link_resets[0]), 7);
}

TEST_F(peer_tick_test, CreatePeerByPeerType) {
    struct row {
        int type;
        bool made;
        int kind;
        bool velmora;
    };
    for (row r : {row{0, true, 0, true}, row{1, true, 1, true}, row{2, true, 2, false}, row{3, false, 0, false},
                  row{-1, false, 0, false}}) {
        // All rows run on a BitTorrent link pair, so the kind made follows from the node's
        // peer_type and not from the connection. Types 3 and -1 give null, hence the check in the
        // deleter.
        link_pair l{protocol_bt};
        auto node = node_of(r.type, r.type == 1);
        std::unique_ptr<peer_interface, void (*)(peer_interface*)> p(
            create_peer(peer_mode_active, l.a, &task, node), [](peer_interface* x) {
                if (x) x->release();
            });
        EXPECT_EQ(p != nullptr, r.made) << r.type;
        if (!p) continue;
        EXPECT_EQ(p->get_peer_properties(property_peer_kind), r.kind) << r.type;
        EXPECT_EQ(p->is_media_server(), r.type == 1) << r.type;
        EXPECT_EQ(p->is_velmora_peer(), r.velmora) << r.type;
        EXPECT_EQ(p->get_bitfield().size(), 10);
    }
}

TEST_F(peer_tick_test, ReleaseGivesBackCountsAndReleasesTheConnection) {
    // Held by a raw pointer because release deletes the peer; after that call only the task and
    // the link end may be read.
    auto* p = new bt_peer(peer_mode_passive, bt_link.a, &task, node_of(2));
    ASSERT_EQ(p->handle_msg(with_payload(10, bt_handshake_bytes(task.info_hash))), 0);
    // The explicit length keeps the zero byte; without it the string would end there and give a
    // one-byte bitfield, which a ten-piece task refuses.
    p->handle_msg(with_payload(5, std::string("\xA0\x00", 2)));
    p->handle_msg(message(1));
    p->handle_msg(message(2));
    ASSERT_EQ(task.downloading_peers, 1);
    ASSERT_EQ(task.uploading_peers, 1);
    EXPECT_EQ(p->release(), 0);  // deletes the peer
    EXPECT_EQ(task.downloading_peers, 0);
    EXPECT_EQ(task.uploading_peers, 0);
    EXPECT_EQ(bt_link.a->releases, 1);

    // A BitTorrent peer without a task is still released and deleted (LeakSanitizer
    // reports it otherwise), its connection with it.
    auto* orphan = new bt_peer(peer_mode_passive, bt_link.b, nullptr, node_of(2));
    EXPECT_EQ(orphan->release(), 0);
    EXPECT_EQ(bt_link.b->releases, 1);
}

// Ticks both peers in turn until `done` holds (at most `ticks` rounds).
template <class Done>
bool tick_until(peer_common& x, peer_common& y, Done done, int ticks = 100) {
    // The condition is tested before each round and once more at the end, so a state reached in
    // the last round still counts. A failed tick of either peer gives up at once.
    for (int i = 0; i < ticks && !done(); ++i) {
        if (x.do_run(nullptr, 0) < 0 || y.do_run(nullptr, 0) < 0) return false;
    }
    return done();
}

// Drives the whole start of a link through the ticks of two peers, with no message handed in by
// the test. `kind` has to match P, since the link pair is built from one and the peers from the
// other.
template <class P>
void leecher_reaches_downloading(peer_test& t, protocol_type kind, scripted_task& leecher_task,
                                 scripted_task& seed_task) {
    link_pair l{kind};
    auto const type = std::is_same_v<P, bt_peer> ? 2 : 0;
    utility::peer_link_node node;
    node.peer_type = static_cast<utility::peer_link_node::peer_type_t>(type);
    // Both ends run as this engine (same peer id), which a link refuses as one to
    // itself: each end sees the other's handshake under another client's id.
    node.public_ip_ = 0x7F000005u;
    l.a->present_remote_id("-TR3000-seedseedseed");
    l.b->present_remote_id("-TR3000-leechleechle");
    peer_ptr<P> leecher(new P(peer_mode_active, l.a, &leecher_task, node));
    peer_ptr<P> seed(new P(peer_mode_passive, l.b, &seed_task, node));
    ASSERT_TRUE(tick_until(*leecher, *seed, [&] { return peer_link_peer::get_download_state(*leecher) == dl_downloading; }))
        << "leecher state " << peer_link_peer::get_download_state(*leecher) << ", seed state " << peer_link_peer::get_download_state(*seed);
    EXPECT_EQ(peer_link_peer::get_download_state(*seed), dl_connected);
    EXPECT_EQ(leecher_task.downloading_peers, 1);
    EXPECT_EQ(leecher_task.uploading_peers, 0);
    EXPECT_EQ(seed_task.downloading_peers, 0);
    EXPECT_EQ(seed_task.uploading_peers, 1);
    EXPECT_EQ(leecher->get_bitfield().count(), 10);
    EXPECT_EQ(seed->get_bitfield().count(), 0);
    EXPECT_TRUE(peer_link_peer::has_status(*seed, st_peer_interested | st_am_unchoking));
    // Both peers are released by hand while the tasks still exist, so that the counts can be seen
    // to fall back to zero.
    seed.reset();
    leecher.reset();
    EXPECT_EQ(leecher_task.downloading_peers, 0);
    EXPECT_EQ(seed_task.uploading_peers, 0);
}

TEST_F(peer_tick_test, ActiveAndPassiveBtPeersReachDownloading) {
    scripted_task leecher(10), seed(10);
    // The seed holds every piece, and its if_download answer of -2 keeps it from becoming a
    // downloader itself, so the helper finds it still in dl_connected.
    seed.have_all();
    seed.if_download_rc = -2;
    leecher_reaches_downloading<bt_peer>(*this, protocol_bt, leecher, seed);
}

TEST_F(peer_tick_test, ActiveAndPassiveZelPeersReachDownloading) {
    scripted_task leecher(10), seed(10);
    seed.have_all();
    seed.if_download_rc = -2;
    leecher_reaches_downloading<zel_peer>(*this, protocol_p2p, leecher, seed);
}

}  // namespace
}  // namespace libvelmora::peer::testing
