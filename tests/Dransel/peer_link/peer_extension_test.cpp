// The BitTorrent peer's extensions: the extended handshake and the DHT port, the
// metadata exchange (requests, rejects, size bounds, serving the task's metadata) and
// peer exchange (rate and size limits, the added list, the process-wide pacing), with
// the task's plug-ins as recording doubles on the virtual clock.
#include "libvelmora/peer_link/bt_metadata.hpp"
#include "libvelmora/peer_link/bt_pex.hpp"

#include "libvelmora/downloader/downloader_plugin.hpp"

#include "peer_test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace libvelmora::peer::testing {
namespace {

// The task's metadata plug-in as the peer sees it: a size, a validity flag, the
// metadata bytes, the next piece to ask for; records what the peer hands it.
struct recording_metadata : downloader::downloader_plugin {
    int size = 0;
    bool valid = false;
    // Stays null unless a test fills it. ServesTheTaskMetadata allocates 40000 bytes here to match
    // size, and the two must agree because the peer learns the length from get_metadata_size()
    // alone.
    std::shared_ptr<char[]> bytes;
    int next_piece = 0;
    // Calls that set the size directly, kept apart from claims so that a test can tell a size put
    // forward by a remote from one imposed on the task.
    std::vector<std::pair<int, bool>> sizes_set;
    std::vector<std::pair<int, std::uint32_t>> claims;  // size, the claiming remote's address
    struct written {
        std::string data;
        int piece;
        int total;
    };
    std::vector<written> writes;

    int get_metadata_size() const override { return size; }
    std::shared_ptr<char[]> get_metadata() override { return bytes; }
    // The bytes are copied into a string because data points into the message being handled, while
    // the tests look at the record after the call has returned.
    bool write_metadata(bt_metadata*, char const* data, int length, int piece, int total) override {
        writes.push_back({std::string(data, length), piece, total});
        return false;
    }
    // Hands out 0, 1, 2 and so on without regard to size, so the piece numbers in the send queue
    // show how often the peer asked for work and in what order.
    int send_metadata_request(bool) override { return next_piece++; }
    void set_metadata_size(int s, bool allocate) override { sizes_set.emplace_back(s, allocate); }
    void claim_metadata_size(bt_metadata*, std::uint32_t address, int s) override { claims.emplace_back(s, address); }
    bool is_torrent_valid() override { return valid; }
};

// The two message bodies are single letters, so a sent payload of "f" or "r" shows whether the
// peer took the first message or a regular one. The active count is what the pacing test varies to
// change the delay between peers.
struct recording_pex : downloader::downloader_plugin {
    int active = 0;
    int entries = 1;
    std::vector<char> regular{'r'};
    std::vector<char> first{'f'};
    int peers_in_msg() const override { return entries; }
    std::vector<char> const& get_pex_msg(bool is_first) override { return is_first ? first : regular; }
    int get_act_peer_count() override { return active; }
};

// scripted_task handing out the two plug-ins and recording peer-exchange peers.
struct extension_task : scripted_task {
    // Both plug-ins live inside the task and are handed out as plain pointers, so they are valid
    // only as long as the task is.
    recording_metadata metadata;
    recording_pex pex;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pex_peers;
    int pex_calls = 0;
    // Whatever type is not the metadata one gets the peer-exchange double.
    downloader::downloader_plugin* get_downloader_plugin(downloader::peer_plugin_type type) override {
        return type == downloader::peer_plugin_metadata ? static_cast<downloader::downloader_plugin*>(&metadata)
                                                        : &pex;
    }
    // Calls are counted apart from the peers, so a message that yields nothing usable can be shown
    // to cause no call at all, not merely one with an empty list.
    void add_bt_pex_peer(std::vector<std::pair<std::uint32_t, std::uint16_t>> const& peers) override {
        ++pex_calls;
        pex_peers.insert(pex_peers.end(), peers.begin(), peers.end());
    }
};

// Builds a type 20 message. The id travels outside the body: 0 marks the extended handshake, other
// values name an extension by the number its receiver announced for it.
peer_node extended(int id, std::string const& body) {
    peer_node n = with_payload(20, body);
    n.set_ext_id(static_cast<std::uint8_t>(id));
    return n;
}

// Reads the queue without draining it, so results pile up over a test: a later check sees the
// earlier messages too, in sending order. A message without payload gives an empty string.
std::vector<std::string> extended_sent(std::list<peer_node> const& q, int id) {
    std::vector<std::string> out;
    for (auto const& n : q)
        if (n.type == 20 && n.ext_id() == id) out.emplace_back(n.payload ? std::string(n.payload, n.payload_len) : "");
    return out;
}

// Keys are written in sorted order, as bencoding demands. meta_msg(1, 0, 40000) gives
// d8:msg_typei1e5:piecei0e10:total_sizei40000ee. Type 0 is a request, 1 is data and 2 is a reject;
// a negative total leaves total_size out.
std::string meta_msg(int type, int piece, int total = -1) {
    std::string d = "d8:msg_typei" + std::to_string(type) + "e5:piecei" + std::to_string(piece) + "e";
    if (total >= 0) d += "10:total_sizei" + std::to_string(total) + "e";
    return d + "e";
}

class peer_extension : public peer_test {
protected:
    // Every case starts with the shared pacing instant unset, as a fresh process has it.
    peer_extension() { reset_pacing(); }
    // The pacing instant is shared by the whole process, so it is cleared on the way out too;
    // otherwise a test after this fixture would inherit the last send time.
    ~peer_extension() override { reset_pacing(); }
    static void reset_pacing() { bt_pex::global_last() = bt_pex::time_point::min(); }

    // Brings a passive peer to dl_connected by feeding it the remote's handshake as a type 10
    // message, built with the task's own info-hash. ltep sets the flag that says whether the
    // remote speaks the extension protocol. The checks are EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    peer_ptr<bt_peer> make_connected(link_pair& l, bool ltep = true) {
        auto p = make<bt_peer>(peer_mode_passive, ext, l);
        bt_handshake h(ext.info_hash.data(), ext.info_hash.size(), remote_id().data(), remote_id().size());
        h.set_enable_LTEP(ltep);
        EXPECT_EQ(p->handle_msg(with_payload(10, std::string(h.data(), bt_handshake::size))), 0);
        EXPECT_EQ(peer_link_peer::get_download_state(*p), dl_connected);
        return p;
    }
    // Finds the extension by its dynamic type. The pointer belongs to the peer's list, and the
    // result is null once the peer has dropped the extension because the remote did not announce
    // it.
    static bt_metadata* metadata_of(bt_peer& p) {
        for (auto const& e : p.get_extensions())
            if (auto* m = dynamic_cast<bt_metadata*>(e.get())) return m;
        return nullptr;
    }
    static bt_pex* pex_of(bt_peer& p) {
        for (auto const& e : p.get_extensions())
            if (auto* m = dynamic_cast<bt_pex*>(e.get())) return m;
        return nullptr;
    }

    // Shared by all peers a test makes, so recorded calls add up across them, and changes to the
    // doubles affect peers that are already connected.
    extension_task ext;
};

TEST_F(peer_extension, SendsPortOnceAndTheExtendedHandshake) {
    // "reqq" tells the remote how many requests the response queue takes
    // (conmax_resp_count + 1).
    auto p = make_connected(bt_link);
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 9), 1);
    // Our own ids are 2 for ut_metadata and 1 for ut_pex, which is why messages to us carry those
    // numbers further down. There is no metadata_size yet because the task's metadata is not
    // valid; reqq is 16 + 1.
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 0),
              std::vector<std::string>{"d1:md11:ut_metadatai2e6:ut_pexi1ee4:reqqi17ee"});
    p->send_dht_port();
    EXPECT_EQ(count_of(peer_link_peer::get_send_queue(*p), 9), 1);

    // With valid metadata the handshake also carries its size, and the raised setting gives reqq
    // 40 + 1 = 41. Both are set before the second peer connects, since the handshake is queued on
    // connecting.
    ext.metadata.valid = true;
    ext.metadata.size = 40000;
    set_setting(58, 40, 16);  // conmax_resp_count
    link_pair other{protocol_bt};
    auto q = make_connected(other);
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*q), 0),
              std::vector<std::string>{"d1:md11:ut_metadatai2e6:ut_pexi1ee13:metadata_sizei40000e4:reqqi41ee"});

    link_pair plain{protocol_bt};
    auto r = make_connected(plain, false);
    EXPECT_TRUE(extended_sent(peer_link_peer::get_send_queue(*r), 0).empty());

    // The other direction: a port message from the remote reaches the task as a DHT node with that
    // port.
    peer_node port(9);
    port.set_port(6882);
    p->handle_msg(port);
    ASSERT_FALSE(ext.dht_nodes.empty());
    EXPECT_EQ(ext.dht_nodes.back().second, 6882);
}

TEST_F(peer_extension, ExtendedHandshakeKeepsDropsOrCloses) {
    auto p = make_connected(bt_link);
    // An undecodable body and one that is not a dictionary are both refused before anything
    // changes, so the two extensions survive.
    EXPECT_EQ(p->on_extended_handshake(extended(0, "d1:md11:ut_metadatai2e")), -1);  // truncated
    EXPECT_EQ(p->on_extended_handshake(extended(0, "li1ee")), -1);
    EXPECT_EQ(p->get_extensions().size(), 2u);
    EXPECT_EQ(p->handle_msg(extended(1, "")), 0) << "a 1-byte payload is ignored";
    EXPECT_EQ(p->handle_msg_extended(extended(1, "")), -1);

    ext.metadata.valid = true;  // the task has its metadata: the peer stays
    // A well-formed handshake without the "m" dictionary announces no extension, so both of ours
    // are dropped.
    EXPECT_EQ(p->handle_msg_extended(extended(0, "d1:v3:abce")), 0);
    EXPECT_TRUE(p->get_extensions().empty());
    EXPECT_NE(peer_link_peer::get_download_state(*p), dl_closed);

    ext.metadata.valid = false;  // still missing: this peer cannot help
    link_pair other{protocol_bt};
    auto q = make_connected(other);
    // The remote offers peer exchange but not ut_metadata. The metadata extension goes and the
    // peer closes, while the pex extension stays and has taken over the remote's id 3.
    q->handle_msg(extended(0, "d1:md6:ut_pexi3eee"));
    EXPECT_EQ(peer_link_peer::get_download_state(*q), dl_closed);
    EXPECT_EQ(q->get_last_error(), err_no_metadata_ext);
    ASSERT_EQ(q->get_extensions().size(), 1u);
    EXPECT_EQ(peer_link_peer::get_message_index(*pex_of(*q)), 3);
}

TEST_F(peer_extension, AnnouncedSizeRequestsAtOnceTwoAtMost) {
    auto p = make_connected(bt_link);
    p->handle_msg(extended(0, "d1:md11:ut_metadatai3ee13:metadata_sizei40000ee"));
    // The size is this remote's claim, handed on with its address.
    EXPECT_EQ(ext.metadata.claims, (std::vector<std::pair<int, std::uint32_t>>{{40000, 0x7F000002u}}));
    EXPECT_TRUE(ext.metadata.sizes_set.empty());
    // Requests go out under id 3, the remote's number for ut_metadata, and the first one leaves
    // while the handshake is handled, without waiting for a tick.
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 3), (std::vector<std::string>{meta_msg(0, 0)}));
    // Two ticks add just one request, for piece 1: with pieces 0 and 1 outstanding the limit of
    // two is reached.
    p->checked_when_dorun();
    p->checked_when_dorun();
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 3), (std::vector<std::string>{meta_msg(0, 0), meta_msg(0, 1)}));

    // Data for piece 0: handed over with the bytes after the dictionary, then piece 2.
    std::string const data(16384, 'z');
    // The data comes in under our id 2, not the remote's 3. The -1 does not signal a failure here:
    // the piece is handed over, its slot goes to piece 2 at once, and the peer stays open.
    EXPECT_EQ(p->handle_msg_extended(extended(2, meta_msg(1, 0, 40000) + data)), -1);
    ASSERT_EQ(ext.metadata.writes.size(), 1u);
    EXPECT_EQ(ext.metadata.writes[0].data, data);
    EXPECT_EQ(ext.metadata.writes[0].piece, 0);
    EXPECT_EQ(ext.metadata.writes[0].total, 40000);
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 3).back(), meta_msg(0, 2));
    // The same piece again is no longer expected: dropped.
    p->handle_msg(extended(2, meta_msg(1, 0, 40000) + data));
    EXPECT_EQ(ext.metadata.writes.size(), 1u);
    EXPECT_NE(peer_link_peer::get_download_state(*p), dl_closed);
}

TEST_F(peer_extension, ARejectHoldsRequestsForSixtySecondsWithoutAnnouncedSize) {
    auto p = make_connected(bt_link);
    p->handle_msg(extended(0, "d1:md11:ut_metadatai3eee"));
    bt_metadata* m = metadata_of(*p);
    ASSERT_NE(m, nullptr);
    // Piece 0 is asked for even though the remote named no size.
    EXPECT_EQ(peer_link_peer::get_sent_requests(*m), std::vector<int>{0});
    p->handle_msg(extended(2, meta_msg(2, 0)));
    EXPECT_TRUE(peer_link_peer::get_sent_requests(*m).empty());
    EXPECT_FALSE(m->has_metadata());
    // At 59000 ms the hold still stands and the count stays at one; the next step reaches 60001
    // ms, just past the minute, and the second request goes out.
    advance_ms(59000);
    p->checked_when_dorun();
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 3).size(), 1u);
    advance_ms(1001);
    p->checked_when_dorun();
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 3).size(), 2u);
}

TEST_F(peer_extension, BadMetadataMessagesClose) {
    struct bad_case {
        std::string body;
        bool closes;
    };
    std::string const dict = meta_msg(1, 0, 40000);
    // The bound is on the whole body, dictionary included: 16384 + 1024 = 17408 bytes pass and one
    // more closes. The dictionary takes 45 bytes, so the first case carries 17363 filler bytes.
    // The next four are not a dictionary, lack msg_type, hold it as a string, or do not decode. An
    // unknown type such as 7 is ignored and the peer stays.
    std::vector<bad_case> const cases = {
        {dict + std::string(17408 - dict.size(), 'a'), false},
        {dict + std::string(17409 - dict.size(), 'a'), true},
        {"i5e", true},
        {"d5:piecei0ee", true},
        {"d8:msg_type1:15:piecei0ee", true},
        {"xyz", true},
        {meta_msg(7, 0), false},
    };
    for (auto const& c : cases) {
        // A new link and peer for each case, since some cases leave the peer closed.
        link_pair l{protocol_bt};
        auto p = make_connected(l);
        p->handle_msg(extended(0, "d1:md11:ut_metadatai3eee"));
        // The result is -1 whether or not the peer closes, so the state has to be checked to tell
        // the cases apart.
        EXPECT_EQ(p->handle_msg_extended(extended(2, c.body)), -1);
        EXPECT_EQ(peer_link_peer::get_download_state(*p) == dl_closed, c.closes) << c.body.substr(0, 40);
        if (c.closes) {
            EXPECT_EQ(p->get_last_error(), err_bad_metadata_msg);
        }
    }
}

TEST_F(peer_extension, ServesTheTaskMetadata) {
    ext.metadata.valid = true;
    ext.metadata.size = 40000;
    ext.metadata.bytes.reset(new char[40000]);
    // The pattern repeats every 251 bytes, which does not divide 16384, so each piece starts at a
    // different value and a piece served from the wrong offset would not match.
    for (int i = 0; i < 40000; ++i) ext.metadata.bytes[i] = static_cast<char>(i % 251);
    ext.fill_all_buckets();
    auto p = make_connected(bt_link);
    // Serving draws on upload tokens of the task and of the peer. This bucket belongs to the peer,
    // so it can be filled only after the peer exists.
    fill_tokens(peer_link_peer::get_upload_bucket(*p));
    p->handle_msg(extended(0, "d1:md11:ut_metadatai5eee"));
    // Piece 2 is the short last one: it starts at 2 * 16384 = 32768 and holds 40000 - 32768 = 7232
    // bytes. Pieces 3 and -1 lie outside the metadata and are answered with rejects, which also
    // carry the total size.
    p->handle_msg(extended(2, meta_msg(0, 2)));
    p->handle_msg(extended(2, meta_msg(0, 3)));
    p->handle_msg(extended(2, meta_msg(0, -1)));
    auto const sent = extended_sent(peer_link_peer::get_send_queue(*p), 5);
    ASSERT_EQ(sent.size(), 3u);
    std::string const head = meta_msg(1, 2, 40000);
    ASSERT_EQ(sent[0].size(), head.size() + 7232);
    EXPECT_EQ(sent[0].substr(0, head.size()), head);
    EXPECT_EQ(sent[0].substr(head.size()), std::string(ext.metadata.bytes.get() + 32768, 7232));
    EXPECT_EQ(sent[1], meta_msg(2, 3, 40000));
    EXPECT_EQ(sent[2], meta_msg(2, -1, 40000));

    // Without upload tokens the request waits for a tick that has them.
    set_tokens(ext.limiter.global_upload, 0);
    p->handle_msg(extended(2, meta_msg(0, 1)));
    EXPECT_EQ(peer_link_peer::get_incoming_requests(*metadata_of(*p)), std::vector<int>{1});
    // A tick with no tokens sends nothing, so the count stays at three; after both buckets are
    // refilled the next tick answers the waiting request and empties the list.
    p->checked_when_dorun();
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 5).size(), 3u);
    ext.fill_all_buckets();
    fill_tokens(peer_link_peer::get_upload_bucket(*p));
    p->checked_when_dorun();
    EXPECT_TRUE(peer_link_peer::get_incoming_requests(*metadata_of(*p)).empty());
    EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*p), 5).size(), 4u);
}

// Each entry in added is six bytes, a four-byte address and a two-byte port in network order, and
// added.f has one flag byte per entry. Lengths come from the strings themselves, so zero bytes
// inside them are counted.
std::string pex_body(std::string const& added, std::string const& flags) {
    return "d5:added" + std::to_string(added.size()) + ":" + added + "7:added.f" + std::to_string(flags.size()) + ":" +
           flags + "e";
}

TEST_F(peer_extension, PexReceiveLimitsAndAddedPeers) {
    // With its metadata valid the task has no need of ut_metadata, so a remote that announces
    // ut_pex alone is not closed.
    ext.metadata.valid = true;
    auto p = make_connected(bt_link);
    p->handle_msg(extended(0, "d1:md6:ut_pexi4eee"));
    bt_pex* x = pex_of(*p);
    ASSERT_NE(x, nullptr);
    std::string const two("\x0A\x00\x00\x01\x1A\xE1\x0A\x00\x00\x02\x1A\xE2", 12);
    std::string body = pex_body(two, std::string(2, '\0'));
    EXPECT_TRUE(x->on_extended(static_cast<int>(body.size()), 1, body.data()));
    EXPECT_EQ(ext.pex_peers, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{0x0A000001u, 6881},
                                                                                  {0x0A000002u, 6882}}));
    body = pex_body(two, std::string(1, '\0'));
    advance_ms(1);
    EXPECT_TRUE(x->on_extended(static_cast<int>(body.size()), 1, body.data()));
    EXPECT_EQ(ext.pex_calls, 1) << "a mismatching added.f takes no peer";
    // Addresses no one can dial never reach the task.
    std::string const unusable("\x00\x00\x00\x01\x1A\xE1\xE0\x00\x00\x01\x1A\xE1\xFF\xFF\xFF\xFF\x1A\xE1"
                               "\x0A\x00\x00\x03\x00\x00", 24);
    body = pex_body(unusable, std::string(4, '\0'));
    advance_ms(1);
    EXPECT_TRUE(x->on_extended(static_cast<int>(body.size()), 1, body.data()));
    EXPECT_EQ(ext.pex_calls, 1);
    // Messages that brought no peers count towards the limit as well: one good, one mismatched,
    // one unusable and these three make six. The seventh, below, closes the peer.
    for (int i = 0; i < 3; ++i) {  // six in all within the minute
        advance_ms(1);
        std::string e = "de";
        EXPECT_TRUE(x->on_extended(2, 1, e.data()));
    }
    EXPECT_NE(peer_link_peer::get_download_state(*p), dl_closed);
    std::string e = "de";
    EXPECT_TRUE(x->on_extended(2, 1, e.data()));
    EXPECT_EQ(p->get_last_error(), err_pex_flood);
}

TEST_F(peer_extension, PexSizeAndDecodingErrorsClose) {
    struct pex_case {
        int length;
        std::string body;
        int error;
    };
    // 512000 bytes is the largest size taken, one more is too big. An error of 0 means the peer
    // has none recorded. The last two bodies are a cut-off dictionary and a plain integer.
    std::vector<pex_case> const cases = {
        {512000, "de", 0}, {512001, "de", err_pex_too_big}, {3, "d1:", err_pex_undecodable},
        {3, "i1e", err_pex_undecodable}};
    ext.metadata.valid = true;
    for (auto const& c : cases) {
        link_pair l{protocol_bt};
        auto p = make_connected(l);
        p->handle_msg(extended(0, "d1:md6:ut_pexi4eee"));
        std::string buf = c.body;
        // Pads the buffer with spaces so that it really holds the length passed to on_extended.
        // The spaces after "de" do no harm at 512000 bytes.
        buf.resize(std::max<std::size_t>(buf.size(), static_cast<std::size_t>(c.length)), ' ');
        // True comes back for the failing cases too, so the error is read from the peer.
        EXPECT_TRUE(pex_of(*p)->on_extended(c.length, 1, buf.data()));
        EXPECT_EQ(p->get_last_error(), c.error) << c.length;
    }
    // Messages of a remote that did not announce ut_pex are not taken.
    link_pair l{protocol_bt};
    auto p = make_connected(l);
    p->handle_msg(extended(0, "d1:md11:ut_metadatai2eee"));
    std::string e = "de";
    EXPECT_EQ(p->get_extensions().size(), 1u);
    // The pex extension was dropped at the handshake, so nothing answers to id 1 and the result is
    // 0.
    EXPECT_EQ(p->handle_msg_extended(extended(1, e)), 0);
}

TEST_F(peer_extension, PexSendingIsPacedAcrossPeers) {
    struct pace_case {
        int active;
        int delay_ms;  // 0: nothing is sent
    };
    ext.metadata.valid = true;
    // The delay between two peers' messages is 3000 ms at 2 and at 10 active peers and 100 ms at
    // 1000. With a single active peer there is nobody to tell about, and nothing is sent.
    for (auto const c : {pace_case{10, 3000}, pace_case{1000, 100}, pace_case{1, 0}, pace_case{2, 3000}}) {
        // Without this the previous case's last send would still hold back the first peer of the
        // next one.
        reset_pacing();
        ext.pex.active = c.active;
        link_pair la{protocol_bt}, lb{protocol_bt};
        auto a = make_connected(la);
        auto b = make_connected(lb);
        a->handle_msg(extended(0, "d1:md6:ut_pexi7eee"));
        b->handle_msg(extended(0, "d1:md6:ut_pexi7eee"));
        a->checked_when_dorun();
        if (c.delay_ms == 0) {
            b->checked_when_dorun();
            EXPECT_TRUE(extended_sent(peer_link_peer::get_send_queue(*a), 7).empty());
            EXPECT_TRUE(extended_sent(peer_link_peer::get_send_queue(*b), 7).empty());
            continue;
        }
        EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*a), 7), std::vector<std::string>{"f"}) << c.active;
        // The first peer's send at time 0 holds the second one back: it is still silent 1 ms
        // before the delay is over and sends on the exact millisecond.
        advance_ms(c.delay_ms - 1);
        b->checked_when_dorun();
        EXPECT_TRUE(extended_sent(peer_link_peer::get_send_queue(*b), 7).empty()) << c.active;
        advance_ms(1);
        b->checked_when_dorun();
        EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*b), 7), std::vector<std::string>{"f"}) << c.active;
        // One message a minute per peer; the next is the regular one.
        advance_ms(60000 - c.delay_ms - 1);
        a->checked_when_dorun();
        EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*a), 7).size(), 1u);
        advance_ms(1);
        a->checked_when_dorun();
        EXPECT_EQ(extended_sent(peer_link_peer::get_send_queue(*a), 7), (std::vector<std::string>{"f", "r"}));
    }
    // Without ut_pex from the remote nothing is ever sent.
    reset_pacing();
    // Ten active peers and an unset pacing instant would let a message out on the first tick, so
    // the silence is due to the missing announcement.
    ext.pex.active = 10;
    link_pair l{protocol_bt};
    auto p = make_connected(l);
    p->handle_msg(extended(0, "d1:md11:ut_metadatai2eee"));
    p->checked_when_dorun();
    for (int id = 1; id < 8; ++id) EXPECT_TRUE(extended_sent(peer_link_peer::get_send_queue(*p), id).empty());
}

}  // namespace
}  // namespace libvelmora::peer::testing
