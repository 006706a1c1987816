// The start of a link: handshakes both ways and their checks, bitfields, have
// messages and the dispatch by link state, for both peer kinds.
#include "peer_test_support.hpp"

#include "support/P2pNatDouble.hpp"

#include <arpa/inet.h>

namespace libvelmora::peer::testing {
namespace {

using peer_start_test = peer_test;

// A passive peer answers from handle_msg: the remote's handshake makes it queue its own handshake
// (10) and then its bitfield (5). An active peer sends its handshake from its first tick, straight
// to the connection, so the remote's handshake leaves it only the bitfield to queue.
TEST_F(peer_start_test, PassiveZelPeerAnswersHandshakeThenBitfieldAndActiveSendsOnlyBitfield) {
    auto passive = make<zel_peer>(peer_mode_passive, task, zel_link);
    passive->handle_msg(with_payload(10, zel_handshake_bytes(task.info_hash)));
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*passive)), (std::vector<int>{10, 5}));
    EXPECT_EQ(peer_link_peer::get_download_state(*passive), dl_connected);
    EXPECT_TRUE(peer_link_peer::has_status(*passive, st_handshake_received | st_handshake_sent));
    // The answer names the remote's address and UDP port as the link record holds them.
    zel_handshake const sent(peer_link_peer::get_send_queue(*passive).front().payload, zel_handshake::size);
    // node_of's address 0x7F000002 has to appear in network order, as 7F 00 00 02. The port 0x1A1A
    // reads the same in either byte order, so the address bytes are the ones that pin the order.
    EXPECT_EQ(std::memcmp(sent.data() + 76, "\x7F\x00\x00\x02", 4), 0);
    EXPECT_EQ(std::memcmp(sent.data() + 80, "\x1A\x1A", 2), 0);
    EXPECT_EQ(std::string(sent.info_hash(), 20), task.info_hash);

    link_pair other{protocol_p2p};
    auto active = make<zel_peer>(peer_mode_active, task, other);
    ASSERT_EQ(active->do_run(nullptr, 0), 0);
    EXPECT_EQ(peer_link_peer::get_download_state(*active), dl_handshaking);
    EXPECT_TRUE(peer_link_peer::get_send_queue(*active).empty());  // the handshake went to the connection
    EXPECT_EQ(other.a->sent_types, (std::vector<int>{10}));
    active->handle_msg(with_payload(10, zel_handshake_bytes(task.info_hash)));
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*active)), (std::vector<int>{5}));
    EXPECT_EQ(peer_link_peer::get_download_state(*active), dl_connected);
}

// Each row hands one record to a fresh passive peer. A refusal has to show in four places at once:
// -1 returned, dl_closed, err_handshake_refused and an empty send queue, so a refused remote gets
// no answer.
TEST_F(peer_start_test, OwnHandshakeRefusals) {
    struct row {
        char const* what;
        std::string record;
        bool check_on;
        bool accepted;
    };
    // One flipped bit in byte 76, the first byte of the address, keeps the length, version and
    // info-hash valid. Only the digest check can tell it from a good record, which is why the same
    // bytes are refused with the check on and accepted with it off.
    std::string altered = zel_handshake_bytes(task.info_hash);
    altered[76] ^= 0x01;
    std::string const other_task = zel_handshake_bytes(std::string(20, '\x22'));
    for (row const& r : {row{"version 0", zel_handshake_bytes(task.info_hash, "-KXC" + std::string(16, 'r'), 0), false,
                             false},
                         row{"altered, check on", altered, true, false}, row{"altered, check off", altered, false, true},
                         row{"other info-hash", other_task, false, false},
                         row{"short record", zel_handshake_bytes(task.info_hash).substr(0, 20), false, false}}) {
        // The setting is cached for the process. set_setting resets that cache, so it has to run
        // before the peer handles the handshake; the third argument, 0, is what the fixture's
        // destructor writes back.
        set_setting(logger::config::enable_zelhandshake_check, r.check_on ? 1 : 0, 0);
        link_pair l{protocol_p2p};
        auto p = make<zel_peer>(peer_mode_passive, task, l);
        int const rc = p->handle_msg(with_payload(10, r.record));
        EXPECT_EQ(rc, r.accepted ? 0 : -1) << r.what;
        EXPECT_EQ(peer_link_peer::get_download_state(*p), r.accepted ? dl_connected : dl_closed) << r.what;
        EXPECT_EQ(p->get_last_error(), r.accepted ? 0 : err_handshake_refused) << r.what;
        if (!r.accepted) {
            EXPECT_TRUE(peer_link_peer::get_send_queue(*p).empty()) << r.what;
        }
    }
}

TEST_F(peer_start_test, OwnHandshakeRatesAndPeerIdReachTheLinkRecord) {
    std::string record = zel_handshake_bytes(task.info_hash, "-KXC" + std::string(16, 'q'));
    record[25] = 3;
    record[26] = 5;
    record[27] = 9;
    record[72] = 11;
    auto p = make<zel_peer>(peer_mode_passive, task, zel_link);
    ASSERT_EQ(p->handle_msg(with_payload(10, record)), 0);
    auto const& link = p->get_link_node();
    EXPECT_EQ(link.value2, 3u);  // current download
    EXPECT_EQ(link.value1, 5u);  // current upload
    EXPECT_EQ(link.value3, 9u);  // maximum upload
    EXPECT_EQ(link.max_download_rate, 11u);
    EXPECT_EQ(link.peer_id.peer_id_string(), "-KXC" + std::string(16, 'q'));
    peer_kernel_info info;
    p->get_kernel_info(info);
    // The link record keeps the rates in units of 8192 and the kernel info gives them multiplied
    // out: 3 becomes 24576 and 5 becomes 40960.
    EXPECT_EQ(info.remote_download_rate, 3 * 8192);
    EXPECT_EQ(info.remote_upload_rate, 5 * 8192);
}

// Two kinds of failure are told apart. Bytes that are no handshake at all return -1 but leave the
// peer in dl_init with no error set; a well-formed handshake with the wrong id or info-hash closes
// the peer and records why.
TEST_F(peer_start_test, BtHandshakeChecks) {
    std::string const own_id(global_info::get_instance()->get_global_peer_id(), 20);
    std::uint32_t const remote_ip = node_of(2).public_ip_;
    struct row {
        char const* what;
        std::string record;
        std::uint32_t public_address;  // host order
        int rc;
        int state;
        int error;
    };
    for (row const& r :
         {row{"67 bytes", bt_handshake_bytes(task.info_hash).substr(0, 67), 0, -1, dl_init, 0},
          row{"no protocol string", std::string(68, 'x'), 0, -1, dl_init, 0},
          row{"own id from own address", bt_handshake_bytes(task.info_hash, own_id), remote_ip, -1, dl_closed,
              err_self_connection},
          // A remote that echoes our own id is this engine (or pretends to be): closed
          // whatever address the NAT facts name.
          row{"own id from another address", bt_handshake_bytes(task.info_hash, own_id), 0x0A000001u, -1,
              dl_closed, err_self_connection},
          row{"other info-hash", bt_handshake_bytes(std::string(20, '\x33')), 0, -1, dl_closed,
              err_handshake_refused}}) {
        support::ScopedNat nat(1, htonl(r.public_address));
        link_pair l{protocol_bt};
        auto p = make<bt_peer>(peer_mode_passive, task, l);
        std::uint32_t const before = peer_link_peer::get_handshake_time(*p);
        // The clock moves so that a rewritten handshake time would differ from the value just
        // taken; with the virtual clock standing still, the comparison below would pass either
        // way.
        advance_ms(50);
        EXPECT_EQ(p->handle_msg(with_payload(10, r.record)), r.rc) << r.what;
        EXPECT_EQ(peer_link_peer::get_download_state(*p), r.state) << r.what;
        EXPECT_EQ(p->get_last_error(), r.error) << r.what;
        if (r.record.size() != 68) {
            EXPECT_EQ(peer_link_peer::get_handshake_time(*p), before) << r.what;
        }
    }
}

TEST_F(peer_start_test, BtHandshakeTakesPeerIdAndExtensionBitsAndThePortGoesOnlyToADhtNode) {
    // The DHT port message goes only to a remote whose handshake set the DHT bit: a
    // client without a DHT node takes it for a protocol error.
    struct row {
        bool dht;
        std::vector<int> sent;  // handshake, bitfield, [DHT port], extended handshake
    };
    for (row const& r : {row{false, {10, 5, 20}}, row{true, {10, 5, 9, 20}}}) {
        SCOPED_TRACE(r.dht ? "DHT bit set" : "DHT bit clear");
        link_pair l(protocol_bt);
        bt_handshake h(task.info_hash.data(), 20, remote_id().data(), 20);
        h.set_enable_dht(r.dht);
        auto p = make<bt_peer>(peer_mode_passive, task, l);
        ASSERT_EQ(p->handle_msg(with_payload(10, std::string(h.data(), 68))), 0);
        EXPECT_EQ(p->get_link_node().peer_id.peer_id_string(), remote_id());
        EXPECT_EQ(p->get_link_node().enable_dht, r.dht);
        EXPECT_TRUE(p->get_link_node().peer_is_enable_LTEP());
        EXPECT_FALSE(p->is_velmora_peer());
        EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*p)), r.sent);
        // Nor does a later call send it to a remote without the bit.
        p->send_dht_port();
        // With the bit set the count stays at 1: the port was already queued in answer to the
        // handshake, and the explicit call adds no second one.
        EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 9), r.dht ? 1 : 0);
    }
}

// A task of zero pieces has no bitfield to size. The BitTorrent peer leaves its own out and drops
// the remote's without ending the link; the other kind still queues a 5, with an empty payload, so
// its remote sees the usual 10 and then 5.
TEST_F(peer_start_test, TaskWithoutPiecesBtIgnoresBitfieldAndSendsNoneZelSendsEmpty) {
    scripted_task no_pieces(0);
    auto bt = make<bt_peer>(peer_mode_passive, no_pieces, bt_link);
    ASSERT_EQ(bt->handle_msg(with_payload(10, bt_handshake_bytes(no_pieces.info_hash))), 0);
    EXPECT_EQ(types_of(peer_link_peer::get_send_queue(*bt)), (std::vector<int>{10, 9, 20}));
    EXPECT_EQ(bt->handle_msg(with_payload(5, std::string(2, '\xff'))), 0);
    EXPECT_FALSE(peer_link_peer::has_status(*bt, st_bitfield_received));
    EXPECT_EQ(peer_link_peer::get_download_state(*bt), dl_connected);

    auto zel = make<zel_peer>(peer_mode_passive, no_pieces, zel_link);
    ASSERT_EQ(zel->handle_msg(with_payload(10, zel_handshake_bytes(no_pieces.info_hash))), 0);
    ASSERT_EQ(types_of(peer_link_peer::get_send_queue(*zel)), (std::vector<int>{10, 5}));
    EXPECT_EQ(peer_link_peer::get_send_queue(*zel).back().payload_len, 0);
}

// Ten pieces need ten bits, so exactly (10 + 7) / 8 = 2 bytes. One byte is too short and three are
// too long, and both peer kinds must refuse either length.
TEST_F(peer_start_test, BitfieldLengthMustMatchTheTask) {
    for (int kind : {0, 2}) {
        for (std::size_t len : {1u, 2u, 3u}) {
            link_pair l{kind == 2 ? protocol_bt : protocol_p2p};
            std::unique_ptr<peer_common, peer_releaser> p(
                kind == 2 ? static_cast<peer_common*>(make<bt_peer>(peer_mode_passive, task, l).release())
                          : make<zel_peer>(peer_mode_passive, task, l).release());
            // connect picks the handshake format from its static template type, so the peer is
            // cast back to its own kind; passed as peer_common&, a BitTorrent peer would be given
            // the zel handshake.
            if (kind == 2)
                connect(static_cast<bt_peer&>(*p));
            else
                connect(static_cast<zel_peer&>(*p));
            std::string bits(len, '\0');
            bits[0] = '\xA0';  // pieces 0 and 2
            // The task is shared by all six rounds and its call count keeps growing, so the check
            // below compares with the value from just before this message.
            int const calls = task.if_download_calls;
            int const rc = p->handle_msg(with_payload(5, bits));
            bool const ok = len == 2;
            EXPECT_EQ(rc, ok ? 0 : -1) << kind << "/" << len;
            EXPECT_EQ(p->get_last_error(), ok ? 0 : err_bad_bitfield) << kind << "/" << len;
            EXPECT_EQ(peer_link_peer::has_status(*p, st_bitfield_received), ok) << kind << "/" << len;
            if (ok) {
                EXPECT_EQ(p->get_bitfield().count(), 2);
                // The value is in thousandths despite its name: 2 of 10 pieces give 2 * 1000 / 10
                // = 200.
                EXPECT_EQ(p->have_percent(), 200u);
                EXPECT_EQ(task.if_download_calls, calls + 1);
            }
        }
    }
}

// Valid indices run from 0 to 9. The first one past the end and the largest 32-bit value are both
// dropped with 0 returned and no bit set; 9 is then accepted, even though no bitfield came before
// it.
TEST_F(peer_start_test, HaveOutsideRemoteBitfieldIsIgnored) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    connect(*p);
    EXPECT_EQ(p->handle_msg(message(4, 10)), 0);
    EXPECT_EQ(p->handle_msg(message(4, 0xFFFFFFFFu)), 0);
    EXPECT_EQ(p->get_bitfield().count(), 0);
    EXPECT_EQ(p->handle_msg(message(4, 9)), 0);
    EXPECT_TRUE(p->get_bitfield().get_bit(9));
    EXPECT_EQ(task.if_download_calls, 0);  // a have does not re-judge interest
}

// One peer is walked from not started through handshaking to connected. Until the link is
// established a have is refused with -1, and after that only for a piece the remote has or one
// that does not exist.
TEST_F(peer_start_test, BroadcastHaveOnlyOnAnEstablishedLinkForAMissingPiece) {
    auto p = make<zel_peer>(peer_mode_active, task, zel_link);
    EXPECT_EQ(p->broadcast_have(1), -1);  // state 1, nothing sent
    p->do_run(nullptr, 0);
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_handshaking);
    EXPECT_EQ(p->broadcast_have(1), -1);
    connect(*p);
    p->handle_msg(message(4, 3));
    std::size_t const queued = peer_link_peer::get_send_queue(*p).size();
    EXPECT_EQ(p->broadcast_have(3), -1);   // the remote has it
    EXPECT_EQ(p->broadcast_have(10), -1);  // no such piece
    EXPECT_EQ(peer_link_peer::get_send_queue(*p).size(), queued);
    EXPECT_EQ(p->broadcast_have(1), 0);
    EXPECT_EQ(peer_link_peer::get_send_queue(*p).back().type, 4);
    EXPECT_EQ(peer_link_peer::get_send_queue(*p).back().index(), 1u);

    auto bt = make<bt_peer>(peer_mode_passive, task, bt_link);
    connect(*bt);
    std::size_t const bt_queued = peer_link_peer::get_send_queue(*bt).size();
    // For this kind 0 does not mean that a message was queued, so a caller cannot count sent haves
    // by the return value.
    EXPECT_EQ(bt->broadcast_have(1), 0);
    EXPECT_EQ(peer_link_peer::get_send_queue(*bt).size(), bt_queued);  // BitTorrent peers send no have
}

TEST_F(peer_start_test, DispatchByState) {
    auto p = make<bt_peer>(peer_mode_passive, task, bt_link);
    // Before the handshake only a handshake is acted on.
    for (int type : {0, 1, 2, 3, 4, 9}) EXPECT_EQ(p->handle_msg(message(type, 1)), 0) << type;
    EXPECT_EQ(p->handle_msg(with_payload(5, std::string(2, '\xff'))), 0);
    EXPECT_EQ(peer_link_peer::get_status(*p), 0u);
    EXPECT_EQ(p->get_bitfield().count(), 0);
    EXPECT_TRUE(task.dht_nodes.empty());
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_init);

    connect(*p);
    std::uint32_t const status = peer_link_peer::get_status(*p);
    peer_node port(9);
    port.set_port(6882);
    EXPECT_EQ(p->handle_msg(port), 0);
    ASSERT_EQ(task.dht_nodes.size(), 1u);
    // The port comes from the message, but the address comes from the peer's own node, 0x7F000002.
    EXPECT_EQ(task.dht_nodes[0], std::make_pair(0x7F000002u, std::uint16_t{6882}));
    for (int type : {6, 7, 8, 20, 136, 10, 11, 99}) EXPECT_EQ(p->handle_msg(message(type, 1)), 0) << type;
    EXPECT_EQ(peer_link_peer::get_status(*p), status);
    EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_connected);
    EXPECT_EQ(p->handle_msg(message(2)), 0);
    EXPECT_TRUE(peer_link_peer::has_status(*p, st_peer_interested | st_am_unchoking));

    // Closing is final: -1 sets a closed link apart from an ignored message, which gives 0, and
    // even a valid handshake cannot reopen it.
    p->close(18);
    EXPECT_EQ(p->handle_msg(message(1)), -1);
    EXPECT_EQ(p->handle_msg(with_payload(10, bt_handshake_bytes(task.info_hash))), -1);

    auto zel = make<zel_peer>(peer_mode_passive, task, zel_link);
    connect(*zel);
    std::uint32_t const zel_status = peer_link_peer::get_status(*zel);
    // Type 9 is among those this kind ignores: the DHT list must still hold just the node added
    // through the BitTorrent peer above.
    for (int type : {8, 136, 9, 20}) EXPECT_EQ(zel->handle_msg(message(type, 1)), 0) << type;
    EXPECT_EQ(peer_link_peer::get_status(*zel), zel_status);
    EXPECT_TRUE(task.dht_nodes.size() == 1u);
}

}  // namespace
}  // namespace libvelmora::peer::testing
