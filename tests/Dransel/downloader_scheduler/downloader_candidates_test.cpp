// The candidate peers of a download task: admission results, lines by priority, the
// connection pace, attempts, the return of failed connections, forced peers, and a
// 15-minute run of 700 announcements on a virtual clock.
#include "libvelmora/downloader_scheduler/downloader_peer_resources.hpp"

#include "../downloader/doubles/recording_services.hpp"
#include "scheduler_test_support.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/profile.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include <arpa/inet.h>

#include <map>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

using utility::peer_info;
using utility::peer_link_node;
using source = peer_link_node::peer_source;

// The tests drive one path: add_tmp_peer admits a candidate into a line chosen by its source,
// post_connect takes eligible nodes from the lines and hands them to a connector, and on_io_error
// brings a failed node back or lets it drop out when its attempts are spent. The recording
// connectors keep each handover as an order, and the node inside that order is what the tests
// return later. Waits run on the test clock, so a step that should become eligible needs
// advance_ms first. The fixture changes process-wide settings and puts them back afterwards.
constexpr std::uint32_t own_ip = 0x0A000001;  // 10.0.0.1, host order
std::string const info_hash("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78", 20);

// Builds the address in host order, so ip(10, 0, 0, 1) equals own_ip. The casts come before the
// shifts because a first byte of 128 or more would not fit a signed int once shifted by 24.
std::uint32_t ip(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// The port is in host order. Transport 0 makes a BitTorrent peer and 1 an own-network peer, which
// decides how the record is compared with this engine and which UDP port it gets.
peer_info peer_at(std::uint32_t address, std::uint16_t port = 6881, std::uint16_t transport = 0) {
    peer_info p;
    p.public_ip_ = address;
    p.tcpport = port;
    p.transport = transport;
    return p;
}

// Gives a record that the tuner source accepts; a plain peer_at record from the same source is
// refused with 2. The id byte lets a test find a server by peer id. Servers sharing the default
// byte remain separate candidates when their addresses differ.
peer_info media_server_at(std::uint32_t address, char id_byte = 'M') {
    peer_info p = peer_at(address, 8000);
    p.set_peer_super_node(true);
    p.nat = 3;
    p.peer_id.data()[0] = id_byte;
    return p;
}

class downloader_candidates : public scheduler_test {
protected:
    // The link limit of 100 fixes the retry pace used throughout: 10 active peers are below an
    // eighth of it, 20 are above. The old values are read before they are overwritten, since
    // global_info is shared by the tests in the process.
    downloader_candidates() {
        global_info* g = global_info::get_instance();
        old_local_ip = g->get_local_ip();
        old_max_link = g->get_max_link();
        g->set_local_ip(own_ip);
        g->set_max_link(100);
        resources.set_hashid(info_hash);
    }
    ~downloader_candidates() override {
        global_info* g = global_info::get_instance();
        g->set_local_ip(old_local_ip);
        g->set_max_link(old_max_link);
        if (loopback_set) logger::profile::profile_instance().setString("deployment.allow_loopback_peers", "0");
    }

    // The key is written before the cached settings are dropped, so the next read sees the new
    // value. The flag makes the destructor switch the key off again, and only in tests that turned
    // it on.
    void allow_loopback() {
        logger::profile::profile_instance().setString("deployment.allow_loopback_peers", "1");
        loopback_set = true;
        downloader_scheduler_peer::reset_cached_settings();
    }
    // Returns every order of the last post_connect as a failed connection.
    void fail_all_orders(bool front = false) {
        // The node in an order already has its attempt deducted, so one handed out with its last
        // attempt comes back with 0 and leaves the line.
        for (auto const& o : connectors.orders) resources.on_io_error(o.what.node, false, false, front);
        connectors.orders.clear();
    }
    // Reads the stored record itself and not the copy in an order. Null means that the candidate
    // was not kept; a spent candidate has left its line but is still known.
    peer_link_node const* stored(peer_info const& p) const {
        return downloader_scheduler_peer::find(resources, get_peer_node_index(p));
    }

    // Declared ahead of the candidate set, so the connectors exist before it is built and are
    // destroyed after it.
    recording_connectors connectors;
    downloader_peer_resources resources;
    std::uint32_t old_local_ip = 0;
    std::uint32_t old_max_link = 0;
    bool loopback_set = false;
};

TEST_F(downloader_candidates, AdmissionResultsBySourceAndAddress) {
    struct row {
        char const* what;
        peer_info info;
        source from;
        int expected;
    };
    peer_info own_network_self = peer_at(own_ip, 7000, 1);
    peer_info tuner_plain = peer_at(ip(9, 9, 9, 9));
    // The rows run in order against one candidate set, and the last two depend on the first having
    // been admitted. Results seen here are 0 for admitted, 2 for refused, 3 for this engine itself
    // and 5 for already known. The bad source in the last row wins over the address being known,
    // so it gives 2 and not 5.
    std::vector<row> const rows{
        {"tracker peer", peer_at(ip(8, 8, 4, 4)), peer_link_node::source_bt_tracker, 0},
        {"0.0.0.0 from the own tracker", peer_at(0), peer_link_node::source_zel_tracker, 2},
        {"255.255.255.255 from a tracker", peer_at(0xFFFFFFFFu), peer_link_node::source_bt_tracker, 2},
        {"own address, BitTorrent", peer_at(own_ip), peer_link_node::source_pex, 3},
        {"own address, own network", own_network_self, peer_link_node::source_zel_tracker, 3},
        {"DHT loopback", peer_at(ip(127, 0, 0, 2)), peer_link_node::source_dht, 2},
        {"DHT port 0", peer_at(ip(8, 8, 8, 8), 0), peer_link_node::source_dht, 2},
        {"PEX 0.1.2.3", peer_at(ip(0, 1, 2, 3)), peer_link_node::source_pex, 2},
        {"tracker multicast", peer_at(ip(224, 0, 0, 1)), peer_link_node::source_bt_tracker, 2},
        {"tracker 240/4", peer_at(ip(240, 1, 1, 1)), peer_link_node::source_bt_tracker, 2},
        {"own tracker loopback keeps the plain filter", peer_at(ip(127, 0, 0, 3), 7000, 1),
         peer_link_node::source_zel_tracker, 0},
        {"own tracker port 0 keeps the plain filter", peer_at(ip(11, 0, 0, 3), 0, 1),
         peer_link_node::source_zel_tracker, 0},
        {"tuner record that is no media server", tuner_plain, peer_link_node::source_tuner, 2},
        {"source above 4", peer_at(ip(12, 0, 0, 1)), static_cast<source>(5), 2},
        {"media server from the tuner", media_server_at(ip(13, 0, 0, 1)), peer_link_node::source_tuner, 0},
        {"tracker peer again", peer_at(ip(8, 8, 4, 4)), peer_link_node::source_bt_tracker, 5},
        {"known peer with a bad source", peer_at(ip(8, 8, 4, 4)), static_cast<source>(7), 2},
    };
    for (row const& r : rows) EXPECT_EQ(resources.add_tmp_peer(r.info, r.from), r.expected) << r.what;
    EXPECT_EQ(stored(peer_at(ip(8, 8, 4, 4)))->connect_count, 5) << "only the real repeat counted";
    // Four rows were admitted: the tracker peer, the two own-tracker records that pass the plain
    // filter, and the media server. Argument 0 counts them together, 1 the ordinary three and 2
    // the media server.
    EXPECT_EQ(resources.get_tmp_peer_count(0), 4);
    EXPECT_EQ(resources.get_tmp_peer_count(1), 3);
    EXPECT_EQ(resources.get_tmp_peer_count(2), 1);
}

TEST_F(downloader_candidates, LoopbackFromStrangersOnlyWithTheDeploymentKey) {
    allow_loopback();
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(127, 0, 0, 2)), peer_link_node::source_dht), 0);
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(127, 0, 0, 3), 0), peer_link_node::source_dht), 2);
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(0, 0, 0, 9)), peer_link_node::source_dht), 2);
}

// A tracker lists every announcer, this engine too: an endpoint that leads back to one
// of the engine's own listening ports (any loopback address, its own addresses) is not
// a candidate; a stranger on the same port number is.
TEST_F(downloader_candidates, hostile_OwnListeningEndpointsAreNotCandidates) {
    // Loopback has to be permitted here, or the accepted loopback row could not show that the port
    // makes the difference.
    allow_loopback();
    global_info* g = global_info::get_instance();
    std::uint16_t const old_web = g->get_web_server_http_port();
    g->set_web_server_http_port(9909);
    auto const bt_port = static_cast<std::uint16_t>(net_io::get_listen_port(2));
    // With port 0 the rows could be turned away by the port filter, and the test would say nothing
    // about own endpoints.
    ASSERT_NE(bt_port, 0);
    // Starts beside the peer port and steps over the web server port and the other two listening
    // ports, so the accepted loopback row does not hit an own port by chance.
    std::uint16_t other = static_cast<std::uint16_t>(bt_port + 1);
    while (other == 9909 || other == net_io::get_listen_port(0) || other == net_io::get_listen_port(1)) ++other;
    struct row {
        char const* what;
        peer_info candidate;
        int result;
    };
    // Address and port must both lead back to the engine for a 3. The last two rows each break one
    // half: an own address with a foreign port, and a foreign address with the peer port.
    for (row const& r : {row{"loopback, peer port", peer_at(ip(127, 0, 0, 1), bt_port), 3},
                         row{"another loopback address, peer port", peer_at(ip(127, 0, 0, 2), bt_port), 3},
                         row{"loopback, web server port", peer_at(ip(127, 0, 0, 1), 9909), 3},
                         row{"own address, peer port", peer_at(own_ip, bt_port), 3},
                         row{"loopback, another port", peer_at(ip(127, 0, 0, 1), other), 0},
                         row{"a stranger on the peer port", peer_at(ip(70, 0, 0, 1), bt_port), 0}})
        EXPECT_EQ(resources.add_tmp_peer(r.candidate, peer_link_node::source_bt_tracker), r.result) << r.what;
    g->set_web_server_http_port(old_web);
}

// An address whose blocks kept failing: no candidate of it is added or handed to a
// connector again, whatever its port.
TEST_F(downloader_candidates, hostile_RefusedAddressIsNeitherAddedNorDialled) {
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(70, 0, 0, 1), 6881), peer_link_node::source_pex), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(70, 0, 0, 2), 6881), peer_link_node::source_pex), 0);
    // The refusal comes after admission, so it has to work on a candidate already in line as well
    // as on a new one. Of the two nodes waiting, post_connect then hands out just 70.0.0.2.
    resources.refuse_address(ip(70, 0, 0, 1));
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(70, 0, 0, 1), 6882), peer_link_node::source_pex), 2);
    EXPECT_EQ(resources.post_connect(5, 0), 1);
    ASSERT_EQ(connectors.orders.size(), 1u);
    EXPECT_EQ(connectors.orders[0].what.node.public_ip_, ip(70, 0, 0, 2));
}

TEST_F(downloader_candidates, MediaServerSettings) {
    set_setting(113, 1, 0);
    EXPECT_EQ(resources.add_tmp_peer(media_server_at(ip(13, 0, 0, 1)), peer_link_node::source_tuner), 6);
    // Setting 113 goes back to 0 before 114 is tried, so that the following results come from 114
    // alone.
    set_setting(113, 0, 0);
    set_setting(114, 1, 0);
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(8, 8, 8, 8)), peer_link_node::source_bt_tracker), 2);
    EXPECT_EQ(resources.add_tmp_peer(media_server_at(ip(13, 0, 0, 1)), peer_link_node::source_tuner), 0);
    set_setting(114, -1, 0);
    EXPECT_EQ(resources.add_tmp_peer(media_server_at(ip(13, 0, 0, 2)), peer_link_node::source_tuner), 2);
    // The same peer was refused under the earlier value of 114. The 0 here, not 5, shows that a
    // refusal leaves no trace in the set.
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(8, 8, 8, 8)), peer_link_node::source_bt_tracker), 0);
}

TEST_F(downloader_candidates, FullLineRefusesWhileOtherLinesAccept) {
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(20, 0, i / 256, i % 256)), peer_link_node::source_bt_tracker), 0);
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(21, 0, 0, 1)), peer_link_node::source_bt_tracker), 7);
    EXPECT_EQ(stored(peer_at(ip(21, 0, 0, 1))), nullptr) << "a refused candidate is not kept";
    // The limit belongs to a line, not to the whole set: the address just refused with 7 fits into
    // the peer exchange line, which brings the total to 501.
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(21, 0, 0, 1)), peer_link_node::source_pex), 0);
    EXPECT_EQ(resources.get_normal_peer_count(), 501);
}

TEST_F(downloader_candidates, RepeatsRaiseAttemptsUpToFiveButNotForTheDht) {
    peer_info const tracker_peer = peer_at(ip(30, 0, 0, 1));
    peer_info const dht_peer = peer_at(ip(30, 0, 0, 2));
    ASSERT_EQ(resources.add_tmp_peer(tracker_peer, peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(dht_peer, peer_link_node::source_dht), 0);
    EXPECT_EQ(stored(tracker_peer)->connect_count, 4);
    EXPECT_EQ(stored(dht_peer)->connect_count, 1);
    // A tracker peer starts with 4 attempts. The first repeat raises it to 5, and the next two
    // show that it stops there while still answering 5 for a known peer.
    for (int expected : {5, 5, 5}) {
        EXPECT_EQ(resources.add_tmp_peer(tracker_peer, peer_link_node::source_bt_tracker), 5);
        EXPECT_EQ(stored(tracker_peer)->connect_count, expected);
    }
    EXPECT_EQ(resources.add_tmp_peer(dht_peer, peer_link_node::source_dht), 5);
    EXPECT_EQ(stored(dht_peer)->connect_count, 1);

    // The own tracker with a known peer id refreshes the record but keeps link fields.
    peer_info own = peer_at(ip(31, 0, 0, 1), 7000, 1);
    ASSERT_EQ(resources.add_tmp_peer(own, peer_link_node::source_zel_tracker), 0);
    // peer_at sets no UDP port, so admission must have filled it: 7000 is 0x1B58, and with its
    // bytes swapped 0x581B, which is 22555.
    EXPECT_EQ(stored(own)->udpport, __builtin_bswap16(std::uint16_t(7000))) << "own-network UDP port from the TCP port";
    // The repeat carries a new id byte and location. The record takes over the location and gains
    // an attempt, 4 to 5, but keeps its priority, and it is still found through the old record.
    peer_info update = own;
    update.peer_id.data()[0] = 'Z';
    update.location = 42;
    EXPECT_EQ(resources.add_tmp_peer(update, peer_link_node::source_zel_tracker), 5);
    EXPECT_EQ(stored(own)->location, 42u);
    EXPECT_EQ(stored(own)->connect_count, 5);
    EXPECT_EQ(stored(own)->priority, 0);
}

TEST_F(downloader_candidates, DhtCandidateHasOneAttemptAndNeverReturns) {
    peer_info const dht_peer = peer_at(ip(40, 0, 0, 1));
    ASSERT_EQ(resources.add_tmp_peer(dht_peer, peer_link_node::source_dht), 0);
    EXPECT_EQ(resources.post_connect(5, 0), 1) << "a new candidate goes at once";
    ASSERT_EQ(connectors.orders.size(), 1u);
    // The single attempt is deducted before the connector sees the node, so the order already
    // shows 0.
    EXPECT_EQ(connectors.orders[0].what.node.connect_count, 0);
    EXPECT_EQ(connectors.orders[0].what.info_hash, info_hash);
    EXPECT_EQ(connectors.orders[0].what.action, 1);
    fail_all_orders();
    EXPECT_EQ(resources.get_normal_peer_count(), 0);
    // The spent peer stays known, so a new announcement counts as a repeat and does not put it
    // back in line.
    EXPECT_EQ(resources.add_tmp_peer(dht_peer, peer_link_node::source_dht), 5);
    // 1000 s is well past the longest wait of 150 s, so the 0 that follows cannot come from the
    // retry pace.
    advance_ms(1000000);
    EXPECT_EQ(resources.post_connect(5, 0), 0);
    EXPECT_EQ(resources.get_normal_peer_count(), 0);
}

TEST_F(downloader_candidates, WaitIsFortySecondsBelowAnEighthOfTheLinkLimit) {
    struct row {
        int active;
        int after_ms;
        int handed;
    };
    // With a limit of 100, 10 active peers give a wait of 40 s and 20 give 150 s. Both limits are
    // inclusive: exactly 40000 ms and 150000 ms are enough, 149999 ms is not.
    for (row const r : {row{10, 30000, 0}, row{10, 45000, 1}, row{10, 40000, 1}, row{20, 45000, 0},
                        row{20, 149999, 0}, row{20, 150000, 1}}) {
        // A fresh set for each row keeps attempts and waits from carrying over. The connectors are
        // shared, though, so their orders are cleared for at(0) to be this row's handover.
        downloader_peer_resources set;
        set.set_hashid(info_hash);
        set.set_act_peer_num(r.active);
        ASSERT_EQ(set.add_tmp_peer(peer_at(ip(50, 0, 0, 1)), peer_link_node::source_bt_tracker), 0);
        connectors.orders.clear();
        ASSERT_EQ(set.post_connect(1, 0), 1);
        // The node has to come back first; while it counts as connecting, a later 0 would not be
        // due to the wait.
        set.on_io_error(connectors.orders.at(0).what.node, false, false, false);
        advance_ms(r.after_ms);
        EXPECT_EQ(set.post_connect(1, 0), r.handed) << r.active << " active, after " << r.after_ms << " ms";
    }
}

TEST_F(downloader_candidates, PostConnectFillsByPriority) {
    // Priorities: own network 0, PEX 1, BitTorrent tracker 2, DHT 3.
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(60, 0, 0, 1)), peer_link_node::source_dht), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(60, 0, 0, 2)), peer_link_node::source_dht), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(61, 0, 0, 1), 7000, 1), peer_link_node::source_zel_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(61, 0, 0, 2), 7000, 1), peer_link_node::source_zel_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(media_server_at(ip(62, 0, 0, 1)), peer_link_node::source_tuner), 0);
    EXPECT_EQ(resources.post_connect(0, 0), 0);
    EXPECT_EQ(resources.post_connect(3, 0), 3);
    ASSERT_EQ(connectors.orders.size(), 3u);
    EXPECT_EQ(connectors.orders[0].what.node.public_ip_, ip(61, 0, 0, 1));
    EXPECT_EQ(connectors.orders[1].what.node.public_ip_, ip(61, 0, 0, 2));
    EXPECT_EQ(connectors.orders[2].what.node.public_ip_, ip(60, 0, 0, 1));
    for (auto const& o : connectors.orders) EXPECT_FALSE(o.media_server_connector);
    EXPECT_EQ(stored(peer_at(ip(60, 0, 0, 1)))->link_status, 2);
    // The second argument selects the media server line. It holds one node, so a request for three
    // gives one.
    EXPECT_EQ(resources.post_connect(3, 1), 1);
    EXPECT_TRUE(connectors.orders.back().media_server_connector);
    EXPECT_EQ(connectors.orders.back().what.node.peer_type, peer_link_node::type_media_server);
    EXPECT_EQ(resources.get_tmp_peer_count(0), 5) << "nodes stay in line while connecting";
}

TEST_F(downloader_candidates, RefusedCandidateIsNeverRetried) {
    // The connector turns the candidate down, yet the order is still recorded. That is why one
    // order is expected at the end, when no second one may have been added.
    connectors.answer = [](utility::link_node_with_ih const&) { return -1; };
    peer_info const p = peer_at(ip(70, 0, 0, 1));
    ASSERT_EQ(resources.add_tmp_peer(p, peer_link_node::source_pex), 0);
    EXPECT_EQ(resources.post_connect(5, 0), 0);
    EXPECT_EQ(stored(p)->link_status, 4);
    // The connector accepts again and the longest wait has passed, so what keeps the node back is
    // its link_status of 4 alone.
    connectors.answer = nullptr;
    advance_ms(1000000);
    EXPECT_EQ(resources.post_connect(5, 0), 0);
    EXPECT_EQ(connectors.orders.size(), 1u);
    EXPECT_EQ(resources.get_normal_peer_count(), 1) << "a refused node keeps its place";
}

TEST_F(downloader_candidates, ReturnedNodesGoToHeadOrTailAndUnknownOnesAreRefused) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(80, 0, 0, i)), peer_link_node::source_pex), 0);
    ASSERT_EQ(resources.post_connect(1, 0), 1);
    peer_link_node const first = connectors.orders.at(0).what.node;
    EXPECT_EQ(resources.on_io_error(first, false, false, false), 0);
    auto const& line = downloader_scheduler_peer::normal_lines(resources).at(1);
    EXPECT_EQ(line.back()->public_ip_, ip(80, 0, 0, 1));
    EXPECT_EQ(line.back()->connect_count, 3) << "a failed attempt costs one";
    EXPECT_EQ(line.back()->link_status, 1);
    EXPECT_EQ(resources.on_io_error(first, false, true, true), 0);
    EXPECT_EQ(line.front()->public_ip_, ip(80, 0, 0, 1));
    EXPECT_EQ(line.front()->last_link_time, utility::run_time());
    // A node that was never admitted has no stored record to go back to, so it is refused and not
    // taken in as new.
    EXPECT_EQ(resources.on_io_error(peer_link_node(peer_at(ip(81, 0, 0, 1))), false, false, false), -1);
}

// The node handed back may carry another priority than the candidate's (a peer's link
// record, a copy made elsewhere): the candidate goes back to its own line all the same.
TEST_F(downloader_candidates, ReturnedNodeGoesBackToTheStoredCandidatesLineWhateverItsPriority) {
    // Priorities: PEX 1, BitTorrent tracker 2, DHT 3.
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(83, 0, 0, 1)), peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(83, 0, 0, 2)), peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(84, 0, 0, 1)), peer_link_node::source_pex), 0);
    ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(82, 0, 0, 1)), peer_link_node::source_dht), 0);
    ASSERT_EQ(resources.post_connect(2, 0), 2);
    peer_link_node const tracker_peer = connectors.orders.at(1).what.node;
    ASSERT_EQ(tracker_peer.public_ip_, ip(83, 0, 0, 1));
    // Another line's priority (PEX, DHT) and one of no line at all.
    for (int other : {1, 3, 9}) {
        SCOPED_TRACE(other);
        // The priority is changed in a copy, so the stored candidate still carries 2, and that
        // value must decide the line.
        peer_link_node returned = tracker_peer;
        returned.priority = other;
        EXPECT_EQ(resources.on_io_error(returned, false, false, false), 0);
        auto const& tracker_line = downloader_scheduler_peer::normal_lines(resources).at(2);
        // The same node is returned three times in this loop. A size of 2 shows that it is moved
        // and not added again, and the sizes of 1 below show that the altered priority put nothing
        // into the other lines.
        ASSERT_EQ(tracker_line.size(), 2u);
        EXPECT_EQ(tracker_line.back()->public_ip_, ip(83, 0, 0, 1));
        EXPECT_EQ(tracker_line.back()->link_status, 1);
        EXPECT_EQ(downloader_scheduler_peer::normal_lines(resources).at(1).size(), 1u);
        EXPECT_EQ(downloader_scheduler_peer::normal_lines(resources).at(3).size(), 1u);
    }
}

TEST_F(downloader_candidates, NetworkChangeLeavesOneAttemptToEachWaitingNode) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(resources.add_tmp_peer(peer_at(ip(90, 0, 0, i)), peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(media_server_at(ip(91, 0, 0, 1)), peer_link_node::source_tuner), 0);
    // Raises one node above the others, so the change has to bring down unequal counts, 5 as well
    // as 4, to the same 1.
    resources.add_tmp_peer(peer_at(ip(90, 0, 0, 1)), peer_link_node::source_bt_tracker);  // 5 attempts
    resources.notify_net_state_change();
    for (auto const& [priority, line] : downloader_scheduler_peer::normal_lines(resources))
        for (auto const* node : line) EXPECT_EQ(node->connect_count, 1);
    EXPECT_EQ(downloader_scheduler_peer::media_server_line(resources).front()->connect_count, 1);
    ASSERT_EQ(resources.post_connect(10, 0), 3);
    fail_all_orders();
    EXPECT_EQ(resources.get_normal_peer_count(), 0) << "one attempt each, then out";
}

TEST_F(downloader_candidates, MediaServerResetMakesItEligibleAtOnce) {
    peer_info const ms = media_server_at(ip(100, 0, 0, 1), 'A');
    ASSERT_EQ(resources.add_tmp_peer(ms, peer_link_node::source_tuner), 0);
    ASSERT_EQ(resources.post_connect(1, 1), 1);
    resources.on_io_error(connectors.orders.at(0).what.node, false, false, false);
    // The clock has not moved since the handover, so the failed server is still waiting. The reset
    // further down makes it eligible without any time passing, which is the point of the test.
    EXPECT_EQ(resources.post_connect(1, 1), 0);
    EXPECT_EQ(resources.reset_linknodes_status(ms.peer_id, peer_link_node::type_bt_peer, 0), 0);
    EXPECT_EQ(resources.post_connect(1, 1), 0) << "other peer types change nothing";
    EXPECT_EQ(resources.reset_linknodes_status(ms.peer_id, peer_link_node::type_media_server, 0), 0);
    EXPECT_EQ(resources.post_connect(1, 1), 1);
}

TEST_F(downloader_candidates, IsMyselfWithAndWithoutNatAddress) {
    // Own-network candidates (transport 1) compare their inside address and UDP port
    // while no NAT address is known, the NAT address and port once one is.
    std::uint16_t const listen = static_cast<std::uint16_t>(net_io::get_listen_port(0));
    // The public address is unrelated to this engine, so a match can come only from the inside
    // address and UDP port. The UDP port is held in network order, unlike tcpport.
    peer_info inside = peer_at(ip(1, 2, 3, 4), 7000, 1);
    inside.localip = own_ip;
    inside.udpport = htons(listen);
    EXPECT_TRUE(is_myself(inside));
    inside.transport = 0;
    EXPECT_FALSE(is_myself(inside)) << "BitTorrent peers are never compared inside";
    inside.transport = 1;
    inside.udpport = htons(static_cast<std::uint16_t>(listen + 1));
    EXPECT_FALSE(is_myself(inside));

    // From here to the end of the test a NAT address is known, and the comparison moves to the
    // public address and TCP port.
    support::ScopedNat nat(3, htonl(ip(5, 6, 7, 8)));
    connectors.nat_public_port = htons(7001);
    peer_info outside = peer_at(ip(5, 6, 7, 8), 7001, 1);
    EXPECT_TRUE(is_myself(outside));
    outside.tcpport = 7002;
    EXPECT_FALSE(is_myself(outside));
    // The inside port is made to match again, so the refusal that follows is due to the NAT
    // address and not to a wrong port.
    inside.udpport = htons(listen);
    EXPECT_FALSE(is_myself(inside)) << "with a NAT address the inside address is not compared";
    EXPECT_EQ(resources.add_tmp_peer(peer_at(ip(5, 6, 7, 8), 7001, 1), peer_link_node::source_zel_tracker), 3);
}

TEST_F(downloader_candidates, ForcedPeersFromLocalSettings) {
    set_setting(118, 1, 0);
    set_setting(119, 4, 0);
    logger::config::svalue(115, L" 1.2.3.4 ,, 5.6.7.8");
    logger::config::svalue(117, L"9699,6882");
    downloader_scheduler_peer::reset_cached_settings();
    EXPECT_EQ(resources.force_to_peer(), 0);
    ASSERT_EQ(resources.get_normal_peer_count(), 2);
    auto const& line = downloader_scheduler_peer::normal_lines(resources).at(2);
    peer_link_node const* first = line.front();
    EXPECT_EQ(first->public_ip_, ip(1, 2, 3, 4));
    // The record's ports as every user reads them: the TCP port in host order (a udpt
    // link is dialled at it converted to network order), the UDP port in network order.
    // Both name 9699, the port the setting gives, not 58149 (its bytes swapped).
    EXPECT_EQ(first->tcpport, 9699);
    EXPECT_EQ(first->udpport, htons(9699));
    EXPECT_EQ(first->nat, 3);
    EXPECT_EQ(static_cast<unsigned char>(first->peer_id.data()[6]), 1);
    EXPECT_EQ(first->peer_id.data()[7], 0);
    EXPECT_EQ(line.back()->public_ip_, ip(5, 6, 7, 8));
    EXPECT_EQ(line.back()->tcpport, 6882);

    // A new set starts empty, so its count shows what this call adds. Two addresses against one
    // port cannot be paired; the call still answers 0, and only the count tells that nothing was
    // added.
    downloader_peer_resources other;
    logger::config::svalue(117, L"6881");
    downloader_scheduler_peer::reset_cached_settings();
    EXPECT_EQ(other.force_to_peer(), 0);
    EXPECT_EQ(other.get_tmp_peer_count(0), 0) << "unequal lists add nothing";

    // The lists are made equal again, so the switch is the one remaining reason for adding
    // nothing.
    set_setting(118, 0, 0);
    logger::config::svalue(117, L"6881,6882");
    downloader_scheduler_peer::reset_cached_settings();
    EXPECT_EQ(other.force_to_peer(), 0);
    EXPECT_EQ(other.get_tmp_peer_count(0), 0) << "switched off by setting 118";
    // These values are process-wide, so they are emptied to keep forced peers out of later tests.
    logger::config::svalue(115, L"");
    logger::config::svalue(117, L"");
}

TEST_F(downloader_candidates, DefaultServicesStartNothing) {
    // Without an installed service the connectors refuse, the NAT port is unknown, the
    // BitTorrent calls are dropped and the manager answers its initial per-peer limit.
    p2p::p2p_service* const saved_p2p = p2p::set_p2p_service(nullptr);
    // The setters return the service they replace. Both are kept and put back at the end, since
    // the services are shared beyond this test.
    p2m::p2m_service* const saved_p2m = p2m::set_p2m_service(nullptr);
    peer_info const tracker_peer = peer_at(ip(120, 0, 0, 1));
    peer_info const ms = media_server_at(ip(121, 0, 0, 1));
    ASSERT_EQ(resources.add_tmp_peer(tracker_peer, peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(resources.add_tmp_peer(ms, peer_link_node::source_tuner), 0);
    // Each candidate is offered once and refused, so nothing counts as handed over and both end
    // with the status of a refused node.
    EXPECT_EQ(resources.post_connect(5, 0), 0);
    EXPECT_EQ(resources.post_connect(5, 1), 0);
    EXPECT_EQ(stored(tracker_peer)->link_status, 4);
    EXPECT_EQ(stored(ms)->link_status, 4);
    EXPECT_EQ(p2p::get_nat_public_port(), 0);
    bt::add_node(ip(1, 2, 3, 4), 6881);
    bt::stop(info_hash);
    p2p::stop(info_hash);
    EXPECT_EQ(manager().get_upload_rate_limit_per_peer(), 1048576u);
    EXPECT_EQ(manager().global_rate_limit(), nullptr);
    p2p::set_p2p_service(saved_p2p);
    p2m::set_p2m_service(saved_p2m);
    // The recorder was not installed during the calls above, so an order here would mean that one
    // had reached it by another way.
    EXPECT_TRUE(connectors.orders.empty());
}

// 15 virtual minutes, one pass a second: 700 announcements from five sources reach the
// connectors by priority; every attempt fails and comes back the next second.
//
// Worked schedule (no candidate is ever connected, 100 links, so the wait is 40 s while
// fewer than 12 peers are active and 150 s from 20 active):
//   wave 1 at t = 0 s, 0 active: own network (4 attempts) 0, 40, 80, 120; tuner media
//   servers the same on the media-server connector; DHT 0 only; PEX and trackers 0, 40,
//   80, 120; trackers announced twice more 0, 40, 80, 120, 160.
//   wave 2 at t = 300 s, 20 active: trackers 300, 450, 600, 750.
TEST_F(downloader_candidates, FifteenMinutesOfAnnouncementsAndFailures) {
    struct announced {
        peer_info info;
        source from;
    };
    std::vector<announced> wave1, wave2;
    for (int i = 0; i < 100; ++i) wave1.push_back({peer_at(ip(110, 0, 0, i + 1), 7000, 1), peer_link_node::source_zel_tracker});
    for (int i = 0; i < 40; ++i) wave1.push_back({media_server_at(ip(111, 0, 0, i + 1)), peer_link_node::source_tuner});
    for (int i = 0; i < 120; ++i) wave1.push_back({peer_at(ip(112, 0, 0, i + 1)), peer_link_node::source_dht});
    for (int i = 0; i < 120; ++i) wave1.push_back({peer_at(ip(113, 0, 0, i + 1)), peer_link_node::source_pex});
    for (int i = 0; i < 120; ++i) wave1.push_back({peer_at(ip(114, 0, 0, i + 1)), peer_link_node::source_bt_tracker});
    // The second repeat comes from peer exchange and finds the tracker peer already at 5, so three
    // announcements give five attempts and not six.
    for (int i = 0; i < 20; ++i) {  // repeats: 20 trackers twice more (5 attempts), 20 DHT once more (no change)
        wave1.push_back({peer_at(ip(114, 0, 0, i + 1)), peer_link_node::source_bt_tracker});
        wave1.push_back({peer_at(ip(114, 0, 0, i + 1)), peer_link_node::source_pex});
        wave1.push_back({peer_at(ip(112, 0, 0, i + 1)), peer_link_node::source_dht});
    }
    for (int i = 0; i < 10; ++i) wave1.push_back({peer_at(0), peer_link_node::source_bt_tracker});
    for (int i = 0; i < 10; ++i) wave1.push_back({peer_at(own_ip, 6881 + i), peer_link_node::source_pex});
    for (int i = 0; i < 120; ++i) wave2.push_back({peer_at(ip(115, 0, 0, i + 1)), peer_link_node::source_bt_tracker});
    // The first wave has 100 + 40 + 120 + 120 + 120 candidates, 60 repeats and 20 refused records,
    // 580 in all; the second adds 120.
    ASSERT_EQ(wave1.size() + wave2.size(), 700u);

    std::map<int, int> results;
    std::map<std::uint32_t, std::vector<std::int64_t>> attempts;  // address -> seconds of its orders
    std::int64_t const start = utility::run_time();
    // Holds the orders of the previous pass, which fail one second after their handover.
    std::vector<recording_connectors::order> in_flight;
    for (int second = 0; second <= 900; ++second) {
        if (second == 0)
            for (auto const& a : wave1) ++results[resources.add_tmp_peer(a.info, a.from)];
        if (second == 300) {
            // Raised before this second's pass, so nodes of the second wave wait 150 s from their
            // first attempt on.
            resources.set_act_peer_num(20);
            for (auto const& a : wave2) ++results[resources.add_tmp_peer(a.info, a.from)];
        }
        // Failures come back before the new pass, so a node due in this second is in line again
        // when post_connect looks for it.
        for (auto const& o : in_flight) ASSERT_EQ(resources.on_io_error(o.what.node, false, false, false), 0);
        connectors.orders.clear();
        // 1000 is more than the 620 candidates ever admitted, so the budget holds nothing back and
        // the times depend on waits and attempts alone.
        resources.post_connect(1000, 0);
        resources.post_connect(1000, 1);
        // Within one pass the ordinary orders come by priority: 0, 1, 2, 3.
        int last_priority = -1;
        for (auto const& o : connectors.orders) {
            // Media servers are handed out by a separate call after the ordinary pass, so they are
            // not part of this priority order.
            if (o.media_server_connector) continue;
            EXPECT_GE(o.what.node.priority, last_priority);
            last_priority = o.what.node.priority;
            EXPECT_EQ(o.what.node.peer_type == peer_link_node::type_zel_peer, o.what.node.priority == 0);
        }
        for (auto const& o : connectors.orders) {
            EXPECT_EQ(o.media_server_connector, o.what.node.peer_type == peer_link_node::type_media_server);
            attempts[o.what.node.public_ip_].push_back((utility::run_time() - start) / 1000);
        }
        // A copy, because connectors.orders is cleared in the next pass while these nodes are
        // still needed.
        in_flight = connectors.orders;
        advance_ms(1000);
    }
    // The 580 records of the first wave split into 500 admitted, 10 with address 0, 10 with this
    // engine's own address and 20 times 3 repeats.
    EXPECT_EQ(results[0], 500 + 120);
    EXPECT_EQ(results[2], 10);
    EXPECT_EQ(results[3], 10);
    EXPECT_EQ(results[5], 60);

    using times = std::vector<std::int64_t>;
    // A node handed out at 0 comes back at 1 and goes again at 40, not 41, so the wait counts from
    // the handover and not from the failure.
    times const four{0, 40, 80, 120};
    EXPECT_EQ(attempts[ip(110, 0, 0, 1)], four) << "own network";
    EXPECT_EQ(attempts[ip(111, 0, 0, 7)], four) << "media server";
    EXPECT_EQ(attempts[ip(112, 0, 0, 1)], times{0}) << "DHT, repeated";
    EXPECT_EQ(attempts[ip(112, 0, 0, 100)], times{0}) << "DHT";
    EXPECT_EQ(attempts[ip(113, 0, 0, 50)], four) << "peer exchange";
    EXPECT_EQ(attempts[ip(114, 0, 0, 3)], (times{0, 40, 80, 120, 160})) << "tracker announced three times";
    EXPECT_EQ(attempts[ip(114, 0, 0, 21)], four) << "tracker";
    // Four attempts end at 750. A fifth would fall due at 900, which is still the last pass of the
    // loop, so its absence is really tested.
    EXPECT_EQ(attempts[ip(115, 0, 0, 9)], (times{300, 450, 600, 750})) << "second wave at 150 s";
    EXPECT_EQ(attempts.count(0), 0u);
    EXPECT_EQ(attempts.count(own_ip), 0u);

    std::size_t total = 0;
    for (auto const& [address, when] : attempts) total += when.size();
    // The terms follow the sources: own network, media servers, DHT, peer exchange, the 20
    // repeated trackers, the other 100 and the second wave, 2140 orders together.
    EXPECT_EQ(total, 100u * 4 + 40 * 4 + 120 * 1 + 120 * 4 + 20 * 5 + 100 * 4 + 120 * 4);
    EXPECT_EQ(resources.get_tmp_peer_count(0), 0) << "every attempt used up";
    // The index holds the 500 + 120 admitted candidates although the lines are empty, which is
    // what makes a late announcement of a spent peer a repeat.
    EXPECT_EQ(downloader_scheduler_peer::index_size(resources), 620u) << "spent candidates stay known";
}

}  // namespace
}  // namespace libvelmora::downloader::testing
