// The peers pool of a real download task: connections added and refused with their
// statistics, clearing, the pass by dispatch status and task state, failed peers,
// have announcements, the metadata phase's connections, the announce and scrape
// schedule on the virtual clock, tracker answers and the smoothed swarm counts,
// progress reports, and the connection statistics report's records.
#include "libvelmora/downloader_scheduler/downloader_peers_pool.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/idle_connection.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "scheduler_test_support.hpp"
#include "../logger/fresh_process.hpp"

#include "libvelmora/downloader_scheduler/downloader_task.hpp"
#include "libvelmora/global_info/announce_return_info.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/profile.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/utility/url.hpp"
#include "support/RequestRecorder.hpp"
#include "libvelmora/utility_torrent/announce_entry.hpp"
#include "support/downloader_scheduler_peer.hpp"

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
// Named (not anonymous): the test program is built as one unity source.
namespace pool_tests {

using utility::peer_info;
using utility::peer_link_node;
using namespace std::chrono_literals;

// The fixture and the report test install this as the program's local address. It equals ip(10, 0,
// 0, 1), so both ways of writing an address use the same byte order.
constexpr std::uint32_t own_ip = 0x0A000001;  // 10.0.0.1, host order
// The explicit length makes the string exactly 20 bytes, whatever bytes it holds. The tasks are
// built with this value, and tracker answers carry it in their ih field.
std::string const info_hash("\x21\x43\x65\x87\xa9\xcb\xed\x0f\x21\x43\x65\x87\xa9\xcb\xed\x0f\x21\x43\x65\x87", 20);

// Each part is widened to unsigned before its shift, because a first octet of 128 or more moved 24
// places would overflow a signed int. ip(1, 2, 3, 4) gives 16909060 and ip(200, 0, 1, 1) gives
// 3355443457, the decimal forms that appear in the statistics records.
std::uint32_t ip(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// An active peer the pool made: scripted run result, records haves and its release.
class pool_peer : public fake_peer {
public:
    // Counter 3 grows by one only when the caller's array reaches that far and the scripted result
    // is not negative, so a failing peer adds nothing to the pass's figures. The call itself is
    // counted either way, which lets a test tell a failed run from no run.
    int do_run(int* counters, int count) override {
        if (count > 3 && run_result >= 0) counters[3] += 1;
        ++runs;
        return run_result;
    }
    // Nothing is freed here. The fixture's made list owns the object, so a test can still read
    // closes, runs and released after the pool has let the peer go.
    int release() override {
        ++released;
        return 0;
    }
    // Repeats are kept and order is preserved, so a piece announced twice by the pool would show
    // up as two entries.
    int broadcast_have(std::uint32_t piece) override {
        haves.push_back(piece);
        return 0;
    }
    // A test sets this to -1 to make the peer fail in the next pass. The pool then drops it from
    // its active peers.
    int run_result = 0;
    int runs = 0;
    int released = 0;
    std::vector<std::uint32_t> haves;
};

// The service calls of the pool beyond the connectors, in order, as text.
class pool_services {
public:
    // Each setter returns the service it replaces, which is kept for the destructor. The three
    // doubles are members with initializers, so they exist before this body hands out their
    // addresses.
    pool_services() {
        previous_p2p_ = p2p::set_p2p_service(&p2p_);
        previous_p2m_ = p2m::set_p2m_service(&p2m_);
        previous_bt_ = bt::set_bt_service(&bt_);
    }
    // The body runs before the members are destroyed, so the program points back at the earlier
    // services while the doubles are still alive.
    ~pool_services() {
        p2p::set_p2p_service(previous_p2p_);
        p2m::set_p2m_service(previous_p2m_);
        bt::set_bt_service(previous_bt_);
    }
    // The doubles hold a reference to the object that contains them, and the destructor restores
    // global state. A copy's doubles would log into the source object, and the restore would
    // happen twice.
    pool_services(pool_services const&) = delete;
    pool_services& operator=(pool_services const&) = delete;

    // The whole text must match, so "p2p report" does not count "p2p remove" or any longer string.
    int count(std::string const& what) const { return static_cast<int>(std::count(calls.begin(), calls.end(), what)); }
    // These three lists are declared before the doubles that write to them, so they are built
    // first and destroyed last.
    std::vector<std::string> calls;
    std::vector<utility::link_node_with_ih> orders;
    std::vector<std::uint32_t> reports;

private:
    struct own final : p2p::p2p_service {
        explicit own(pool_services& o) : s(o) {}
        // Nothing is dialled. An order whose action is 0 is logged as a stop and any other value
        // as a connect, and the order itself is kept as well. The result 0 tells the caller it was
        // accepted.
        int post_connect(utility::link_node_with_ih const& order) override {
            s.orders.push_back(order);
            s.calls.push_back(order.action == 0 ? "p2p stop connects" : "p2p connect");
            return 0;
        }
        void stop(std::string const&) override { s.calls.push_back("p2p stop"); }
        // The port query and the bt double's add_node leave no entry in calls, so tests that
        // compare the whole list need not allow for them.
        std::uint16_t get_nat_public_port() override { return 0; }
        void announce(std::string const&) override { s.calls.push_back("p2p announce"); }
        void scrape(std::string const&) override { s.calls.push_back("p2p scrape"); }
        // The progress goes into its own list beside the text entry, so a test can check both that
        // a report was made and which figure it carried.
        void report(std::string const&, std::uint32_t progress) override {
            s.calls.push_back("p2p report");
            s.reports.push_back(progress);
        }
        void remove(std::string const&) override { s.calls.push_back("p2p remove"); }
        pool_services& s;
    };
    struct ms final : p2m::p2m_service {
        explicit ms(pool_services& o) : s(o) {}
        int post_connect(utility::link_node_with_ih const& order) override {
            s.orders.push_back(order);
            s.calls.push_back(order.action == 0 ? "p2m stop connects" : "p2m connect");
            return 0;
        }
        void announce(std::string const&, int) override { s.calls.push_back("p2m announce"); }
        pool_services& s;
    };
    struct bts final : bt::bt_service {
        explicit bts(pool_services& o) : s(o) {}
        void add_node(std::uint32_t, std::uint16_t) override {}
        void stop(std::string const&) override { s.calls.push_back("bt stop"); }
        void announce(std::string const&, std::vector<utility::announce_entry> const&) override {
            s.calls.push_back("bt announce");
        }
        pool_services& s;
    };
    own p2p_{*this};
    ms p2m_{*this};
    bts bt_{*this};
    p2p::p2p_service* previous_p2p_ = nullptr;
    p2m::p2m_service* previous_p2m_ = nullptr;
    bt::bt_service* previous_bt_ = nullptr;
};

// Fixture that runs the real pool inside real tasks while the peers, services and connections are
// doubles. The constructor saves the global settings and makers it replaces, and the destructor
// puts them back. Tests build a task with task() or magnet_task(), reach its pool through
// pool_of(), and then inspect made for what the pool did to its peers and services for what it
// asked of the network side.
class downloader_pool : public scheduler_test {
protected:
    downloader_pool() {
        global_info* g = global_info::get_instance();
        old_local_ip_ = g->get_local_ip();
        old_max_link_ = g->get_max_link();
        old_net_type_ = g->net_type();
        g->set_local_ip(own_ip);
        // A fixed limit makes the link figures predictable: max_links() gives 100 for an
        // incomplete task and 50 for a complete one.
        g->set_max_link(100);
        g->update_net_type(1);
        previous_pool_maker_ = set_peers_pool_maker({});  // the default: the real pool
        // The maker captures this fixture, so it has to be replaced before the fixture goes away.
        // The pool receives a plain pointer while made keeps ownership, which works because
        // release() in the double only counts.
        previous_peer_maker_ = set_pool_peer_maker(
            [this](peer::peer_mode_type mode, boost::shared_ptr<net_io::net_io_connection_handler> const&,
                   downloader_interface_for_peer*, peer_link_node const& node) -> peer::peer_interface* {
                // A kind above type_bt_peer yields no peer, and add_act_peer answers that with -1.
                // The test with kind 3 relies on this line.
                if (node.peer_type > peer_link_node::type_bt_peer) return nullptr;
                auto p = std::make_unique<pool_peer>();
                p->link = node;
                p->properties[peer::property_peer_mode] = mode;
                p->media_server = node.peer_type == peer_link_node::type_media_server;
                made.push_back(std::move(p));
                return made.back().get();
            });
    }
    ~downloader_pool() override {
        // Tasks go first, while the makers, the services and the fake peers their pools may still
        // point to are all in place. Restoring the makers or global settings before this would let
        // a dying pool run against a half-restored program.
        tasks.clear();
        set_pool_peer_maker(std::move(previous_peer_maker_));
        set_peers_pool_maker(std::move(previous_pool_maker_));
        global_info* g = global_info::get_instance();
        g->set_local_ip(old_local_ip_);
        g->set_max_link(old_max_link_);
        g->update_net_type(old_net_type_);
    }

    // A task of `pieces` pieces of 64 KiB holding the first `held`, in state 3 (ready),
    // or 4 (downloading, its pool started) with start.
    downloader_task& task(int pieces = 100, int held = 0, bool start = false) {
        auto t = std::make_unique<downloader_task>(info_hash, 5);
        // The size is widened before the multiplication. With the default 100 pieces the task is
        // 6553600 bytes long.
        std::uint64_t const size = std::uint64_t(pieces) * 65536;
        t->init_task_param(size, 65536, 10);
        auto bits = std::make_shared<utility::bitfield>(pieces);
        for (int i = 0; i < held; ++i) bits->set_bit(i);
        // The held pieces are set before the start below, so the report forced by the start
        // already carries them: 500 of 1000 pieces gives a first report of 500.
        t->update_task_item({download_info(0, 1281, 0, size, bits)});
        if (start) t->manage(manage_start);
        tasks.push_back(std::move(t));
        // The reference stays valid when further tasks are added, since the vector moves only the
        // owning pointers. It ends with tasks.clear(), which several tests call between rows.
        return *tasks.back();
    }
    // A task waiting for its metadata (state 1), its pool started; no torrent URL, so
    // the metadata plug-in collects from peers only and fetches nothing.
    downloader_task& magnet_task() {
        // No size, piece length or bitfield is given, unlike in task(), and this is what leaves
        // the task in the metadata state.
        tasks.push_back(std::make_unique<downloader_task>(info_hash, 5));
        tasks.back()->download_torrent(L"");
        return *tasks.back();
    }
    // The cast holds because the fixture installed the default pool maker. With any other maker in
    // place the object behind t.pool() could have a different type.
    static downloader_peers_pool& pool_of(downloader_task& t) { return *static_cast<downloader_peers_pool*>(t.pool()); }

    // Only the first byte of the peer id is set, so tests pass different letters for peers that
    // must count as different. Address, port and id have to agree with info_at() when the node is
    // meant to be an existing candidate.
    static peer_link_node node_at(std::uint32_t address, peer_link_node::peer_type_t type = peer_link_node::type_bt_peer,
                                  char id = 'a') {
        peer_link_node n;
        n.public_ip_ = address;
        n.tcpport = 6881;
        n.peer_type = type;
        n.source = type == peer_link_node::type_bt_peer ? peer_link_node::source_bt_tracker
                                                         : peer_link_node::source_zel_tracker;
        n.priority = type == peer_link_node::type_bt_peer ? 2 : 0;  // the line of its source
        // The NAT value becomes the second field of a statistics entry, so a node from here is
        // reported as "4+2+" followed by its address.
        n.nat = 2;
        n.peer_id.data()[0] = id;
        return n;
    }
    // Counterpart of node_at() for the candidate side: the same port and the same id byte, so a
    // candidate added from this and a connection made from node_at() with equal arguments refer to
    // one peer.
    static peer_info info_at(std::uint32_t address, char id = 'a') {
        peer_info p;
        p.public_ip_ = address;
        p.tcpport = 6881;
        p.peer_id.data()[0] = id;
        return p;
    }
    // Adds `n` BitTorrent candidates and connects them all as our attempts.
    void connect_peers(downloader_peers_pool& pool, int n, int first = 1) {
        for (int i = 0; i < n; ++i) pool.add_tmp_peer(info_at(ip(1, 2, 3, first + i), char('a' + i)), peer_link_node::source_bt_tracker);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, first + i), peer_link_node::type_bt_peer, char('a' + i)), conn, 2), 0);
    }
    // at() throws when the pool made fewer peers than the test expects, instead of reading past
    // the end. The index is the order of creation and does not shift when the pool drops a peer.
    pool_peer& made_peer(std::size_t i) { return *made.at(i); }

    recording_manager manager_hooks_;
    pool_services services;
    // One idle connection serves for all the peers of a test. Passing it means the connection was
    // established, while a null pointer together with mode 0 means there is none.
    boost::shared_ptr<net_io::net_io_connection_handler> conn = boost::make_shared<idle_connection>();
    // Declared before tasks and so destroyed after them, which keeps the fake peers alive for as
    // long as a pool can hold pointers to them.
    std::vector<std::unique_ptr<pool_peer>> made;
    std::vector<std::unique_ptr<downloader_task>> tasks;

private:
    std::uint32_t old_local_ip_ = 0;
    std::uint32_t old_max_link_ = 0;
    int old_net_type_ = 2;
    peers_pool_maker previous_pool_maker_;
    pool_peer_maker previous_peer_maker_;
};

// A program that never starts the engine keeps the maker that makes no peers: every
// connection is refused.
TEST(downloader_pool_maker, WithoutTheEngineNoPeerIsMade) {
    // Setting an empty maker returns the one that was installed. Finding that empty too depends on
    // each test that installs a maker putting the old one back, as the fixture above does.
    pool_peer_maker const initial = set_pool_peer_maker({});
    EXPECT_FALSE(initial);
}

// ---- active and candidate peers ----

TEST_F(downloader_pool, AddActPeerByModeAndStatus) {
    // A result of 0 does not by itself mean that a peer was made: mode 0 also gives 0 when it
    // merely returns a known candidate. For that reason the peer count and the statistics are
    // checked beside the result.
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    ASSERT_EQ(pool.dispatch_status(), dispatch_running);
    peer_link_node const a = node_at(ip(1, 2, 3, 4));

    // Mode 0 with no attempt pending: no statistics, the candidate back (it is one).
    ASSERT_EQ(pool.add_tmp_peer(info_at(ip(1, 2, 3, 4)), peer_link_node::source_bt_tracker), 0);
    EXPECT_EQ(pool.add_act_peer(a, nullptr, 0), 0);
    EXPECT_TRUE(pool.conn_statistic().empty());
    EXPECT_EQ(pool.get_tmp_peer_count(tmp_peer_all), 1);
    // Mode 0 for a node that is no candidate: the candidate set's -1.
    EXPECT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 5)), nullptr, 0), -1);

    // An attempt of ours answered: one outstanding attempt counted, then a peer.
    ASSERT_EQ(pool.post_connect(1, peer_link_node::type_bt_peer), 1);
    EXPECT_EQ(pool.get_post_connect_count(), 1);
    EXPECT_EQ(pool.add_act_peer(a, conn, 1), 0);
    EXPECT_EQ(pool.get_post_connect_count(), 0);
    ASSERT_EQ(pool.conn_statistic().size(), 1u);
    // The pair holds answered attempts first and failed ones second, so one answered attempt reads
    // (1, 0).
    EXPECT_EQ(pool.conn_statistic().begin()->second, std::make_pair(1, 0));
    EXPECT_EQ(pool.get_act_peer_count(false), 1);
    EXPECT_EQ(made_peer(0).properties[peer::property_peer_mode], 1);
    // The peer learns the piece length from the pool, here the 65536 given to the task in task().
    EXPECT_EQ(made_peer(0).piece_len, 65536u);

    // A duplicate (same id and node) is refused; for mode 1 the node goes back.
    EXPECT_EQ(pool.add_act_peer(a, conn, 1), -1);
    EXPECT_EQ(pool.add_act_peer(a, conn, 2), -1);
    EXPECT_EQ(made.size(), 1u);

    // Our own peer id is refused, with a line that says so.
    peer_link_node self = node_at(ip(1, 2, 3, 9));
    // The id is replaced as a whole, not just its first byte, because the pool compares it with
    // the program's own id. The address is an ordinary foreign one, so the id alone causes the
    // refusal.
    self.peer_id = utility::peer_id(global_info::get_instance()->get_global_peer_id(), utility::peer_id::size);
    {
        logger::testing::line_recorder log;
        EXPECT_EQ(pool.add_act_peer(self, conn, 2), -1);
        bool said = false;
        for (auto const& [module, text] : log.lines())
            said = said || text.rfind("[downloader]add_act_peer|own peer id, dropped|pubip=1.2.3.9|", 0) == 0;
        EXPECT_TRUE(said) << ::testing::PrintToString(log.lines());
    }
    // An unknown peer kind makes no peer.
    peer_link_node odd = node_at(ip(1, 2, 3, 10), peer_link_node::type_bt_peer, 'z');
    // Value 3 lies above type_bt_peer, so the fixture's maker returns null. The id 'z' is new,
    // which rules out a refusal as a duplicate.
    odd.peer_type = static_cast<peer_link_node::peer_type_t>(3);
    EXPECT_EQ(pool.add_act_peer(odd, conn, 2), -1);

    // An incoming connection never touches the attempts or the statistics.
    EXPECT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 11), peer_link_node::type_bt_peer, 'y'), conn, 2), 0);
    EXPECT_EQ(pool.conn_statistic().size(), 1u);
    EXPECT_EQ(pool.get_post_connect_count(), 0);
    EXPECT_EQ(pool.get_act_peer_count(false), 2);
    EXPECT_EQ(pool.get_act_peer_count(true), 0);
}

TEST_F(downloader_pool, PeerThatDialledInFromLoopbackFollowsAllowLoopbackPeers) {
    // Candidates on 127.0.0.0/8 are never dialled unless deployment.allow_loopback_peers
    // is 1; a peer that dials in from there is held to the same rule. A connection of
    // ours (mode 1) was already judged when it was dialled.
    struct row {
        char const* allow;
        std::uint32_t address;
        int mode;
        int result;
    };
    for (row const r : {row{"0", ip(127, 0, 0, 2), 2, -1}, row{"0", ip(127, 9, 8, 7), 2, -1},
                        row{"0", ip(10, 0, 0, 1), 2, 0}, row{"0", ip(128, 0, 0, 1), 2, 0},
                        row{"0", ip(127, 0, 0, 2), 1, 0}, row{"1", ip(127, 0, 0, 2), 2, 0}}) {
        SCOPED_TRACE(std::string("allow_loopback_peers=") + r.allow + " mode " + std::to_string(r.mode) +
                     " address " + std::to_string(r.address >> 24));
        logger::profile::profile_instance().setString("deployment.allow_loopback_peers", r.allow);
        // The setting is cached, so a new profile value has to be followed by this reset before
        // the pool can be expected to see it.
        downloader_scheduler_peer::reset_cached_settings();
        // Earlier rows' tasks are still alive at this point. Destroying their fake peers is
        // possible only because each row ends by clearing its pool's active peers, which leaves no
        // pointer behind.
        made.clear();
        downloader_task& t = task(100, 0, true);
        downloader_peers_pool& pool = pool_of(t);
        ASSERT_EQ(pool.dispatch_status(), dispatch_running);
        EXPECT_EQ(pool.add_act_peer(node_at(r.address), conn, r.mode), r.result);
        EXPECT_EQ(pool.get_act_peer_count(false), r.result == 0 ? 1 : 0);
        EXPECT_EQ(made.size(), r.result == 0 ? 1u : 0u);
        pool.clear_act_peers(false, false);
    }
    // The profile is shared by the whole process, so the value and its cached copy are both
    // returned to 0 for the tests that follow.
    logger::profile::profile_instance().setString("deployment.allow_loopback_peers", "0");
    downloader_scheduler_peer::reset_cached_settings();
}

// The task is built but not started, so its pool is stopped. An answered attempt still enters the
// statistics even though no peer comes of it.
TEST_F(downloader_pool, PausedPoolCountsTheConnectionAndHandsTheCandidateBack) {
    downloader_task& t = task(100, 0, false);
    downloader_peers_pool& pool = pool_of(t);
    ASSERT_EQ(pool.dispatch_status(), dispatch_stopped);
    ASSERT_EQ(pool.add_tmp_peer(info_at(ip(1, 2, 3, 4)), peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(pool.post_connect(1, peer_link_node::type_bt_peer), 1);
    // The candidate set's answer (0: found and returned), not a peer.
    EXPECT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 4)), conn, 1), 0);
    EXPECT_TRUE(made.empty());
    ASSERT_EQ(pool.conn_statistic().size(), 1u);
    EXPECT_EQ(pool.conn_statistic().begin()->second, std::make_pair(1, 0));
    // A failed attempt counts in the second column.
    advance_ms(41000);  // the candidate's connection pace
    ASSERT_EQ(pool.post_connect(1, peer_link_node::type_bt_peer), 1);
    EXPECT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 4)), nullptr, 0), 0);
    // Both outcomes share one entry because address, NAT type and source are the same, so the pair
    // moves from (1, 0) to (1, 1).
    EXPECT_EQ(pool.conn_statistic().begin()->second, std::make_pair(1, 1));
}

// The fixture sets the limit to 100. Holding none of 10 pieces keeps the full figure, and holding
// all 10 gives 50.
TEST_F(downloader_pool, MaxLinksHalvesForACompleteTask) {
    EXPECT_EQ(pool_of(task(10, 0)).max_links(), 100);
    EXPECT_EQ(pool_of(task(10, 10)).max_links(), 50);
}

TEST_F(downloader_pool, ClearingPutsNodesAtTheFrontAndForgetsCandidates) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    connect_peers(pool, 3);
    // Two later candidates of the same line.
    pool.add_tmp_peer(info_at(ip(1, 2, 4, 1), 'p'), peer_link_node::source_bt_tracker);
    pool.add_tmp_peer(info_at(ip(1, 2, 4, 2), 'q'), peer_link_node::source_bt_tracker);
    pool.clear_act_peers(true, true);
    EXPECT_EQ(pool.get_act_peer_count(false), 0);
    for (auto const& p : made) {
        // Clearing closes each peer once with reason 14 and then releases it. Peers that fail in a
        // pass are treated differently: they are released without a close.
        EXPECT_EQ(p->closes, std::vector<int>{14});
        EXPECT_EQ(p->released, 1);
    }
    // The three returned nodes lead their line.
    auto const& lines = downloader_scheduler_peer::normal_lines(pool.peer_resources());
    ASSERT_FALSE(lines.empty());
    auto const& line = lines.begin()->second;
    // Connected candidates stay in their line, so the five are the three connected nodes and the
    // two later ones, with no duplicates from the return.
    ASSERT_EQ(line.size(), 5u);
    int front = 0;
    // Dropping the last octet leaves 1.2.3 for the returned nodes and 1.2.4 for the later ones.
    // The order among the returned three is left open.
    for (auto it = line.begin(); front < 3 && it != line.end(); ++it, ++front)
        EXPECT_EQ(((*it)->public_ip_ >> 8), ip(1, 2, 3, 0) >> 8) << front;
    pool.clear_all_peers();
    EXPECT_EQ(pool.get_tmp_peer_count(tmp_peer_all), 0);
    EXPECT_EQ(pool.get_downloader_plugin(static_cast<peer_plugin_type>(2)), nullptr);
}

// ---- the pass ----

TEST_F(downloader_pool, PausedPassClosesPeersAndDoesNothingElse) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    connect_peers(pool, 2);
    // Only the status changes here and the two peers are still attached. The next pass is what
    // closes them, and it does so without running them, hence the run count of 0.
    pool.set_dispatch_status(dispatch_stopped);
    services.calls.clear();
    pool.do_run();
    EXPECT_EQ(pool.get_act_peer_count(false), 0);
    EXPECT_EQ(made_peer(0).runs, 0);
    EXPECT_EQ(made_peer(0).closes, std::vector<int>{14});
    pool.do_run();  // nothing left to do
    EXPECT_TRUE(services.calls.empty());
}

// Two failing peers take different ways out. Each is released without a close, but only the mode 1
// node is moved to the front of its candidate line, while the mode 2 node leaves no trace among
// the candidates.
TEST_F(downloader_pool, FailedPeersLeaveAndOnlyOursGiveTheirNodeBack) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    // One of ours (a media server that sent more than 1 MiB), one passive.
    pool.add_tmp_peer(info_at(ip(1, 2, 3, 2), 'b'), peer_link_node::source_bt_tracker);
    pool.add_tmp_peer(info_at(ip(1, 2, 3, 1), 'a'), peer_link_node::source_bt_tracker);
    ASSERT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 1), peer_link_node::type_bt_peer, 'a'), conn, 1), 0);
    ASSERT_EQ(pool.add_act_peer(node_at(ip(1, 2, 3, 3), peer_link_node::type_bt_peer, 'c'), conn, 2), 0);
    made_peer(0).media_server = true;
    // This is one byte more than 1 MiB, which is 1048576 bytes, so the peer falls just above that
    // boundary.
    made_peer(0).kernel.download_bytes = 1048577;
    made_peer(0).run_result = -1;
    made_peer(1).run_result = -1;
    auto const& line = downloader_scheduler_peer::normal_lines(pool.peer_resources()).begin()->second;
    ASSERT_EQ(line.size(), 2u);
    ASSERT_EQ(line.front()->public_ip_, ip(1, 2, 3, 2));
    pool.do_run();
    EXPECT_EQ(pool.get_act_peer_count(false), 0);
    EXPECT_EQ(made_peer(0).released, 1);
    EXPECT_EQ(made_peer(1).released, 1);
    EXPECT_TRUE(made_peer(0).closes.empty());
    // Ours went to the front; the passive one's address was never a candidate.
    EXPECT_EQ(line.front()->public_ip_, ip(1, 2, 3, 1));
    EXPECT_EQ(pool.get_tmp_peer_count(tmp_peer_all), 2);
}

// The task's tick copies the pass's peer figures into its status block: counter 3 is
// the number of peers that ran well in that pass.
TEST_F(downloader_pool, StrategiesRunOnceASecondUnlessCandidatesWaitWithoutPeers) {
    // Both rows start with a tick that stores 1 in counter 3. Just 100 ms later the only peer
    // fails. With a candidate waiting the tick runs again and stores 0, and without one it is held
    // back, so the old 1 remains.
    for (bool with_candidate : {true, false}) {
        // Tasks have to go before the fake peers, because the last row's pool may still hold
        // pointers to them.
        tasks.clear();
        made.clear();
        downloader_task& t = task(100, 0, true);
        downloader_peers_pool& pool = pool_of(t);
        connect_peers(pool, 1, 20);
        pool.peer_resources().clear_all_node();  // no candidate left
        advance_ms(1100);
        pool.do_run();
        ASSERT_EQ(t.task_status_block()[3], 1);  // the tick ran with the peer's figures
        if (with_candidate) pool.add_tmp_peer(info_at(ip(1, 2, 3, 1), 'k'), peer_link_node::source_bt_tracker);
        made_peer(0).run_result = -1;  // fails in the next pass: no peer is left
        advance_ms(100);
        pool.do_run();
        EXPECT_EQ(pool.get_act_peer_count(false), 0);
        // Candidates and no peer: the tick runs at once, with no peer's figures.
        EXPECT_EQ(t.task_status_block()[3], with_candidate ? 0 : 1) << with_candidate;
    }
}

TEST_F(downloader_pool, HaveIsAnnouncedOncePerPiece) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    connect_peers(pool, 2);
    pool.broadcast_have(7);
    pool.broadcast_have(7);
    // The task has 100 pieces, numbered 0 to 99, so 100 is the first index out of range.
    pool.broadcast_have(100);  // past the task's pieces: dropped
    EXPECT_EQ(made_peer(0).haves, std::vector<std::uint32_t>{7});
    EXPECT_EQ(made_peer(1).haves, std::vector<std::uint32_t>{7});
    // The seed switch clears the marks.
    pool.update_seed();
    pool.broadcast_have(7);
    // Two entries now, both for piece 7: one from before the marks were cleared and one from
    // after.
    EXPECT_EQ(made_peer(0).haves.size(), 2u);
    // Nothing for a paused pool.
    pool.set_dispatch_status(dispatch_stopped);
    pool.broadcast_have(8);
    EXPECT_EQ(made_peer(0).haves.size(), 2u);
}

TEST_F(downloader_pool, MetadataTaskAsksForBitTorrentPeers) {
    struct row {
        int active;
        int outstanding;
        int net_type;
        int asked;
    };
    // With 10 peers connected and 12 attempts open the pass starts 8 more, which brings the sum to
    // 30. With neither it starts 15, although 40 candidates are waiting. Under network type 2 it
    // starts none.
    for (row const r : {row{10, 12, 1, 8}, row{0, 0, 1, 15}, row{0, 0, 2, 0}}) {
        tasks.clear();
        made.clear();
        services.calls.clear();
        downloader_task& t = magnet_task();
        ASSERT_EQ(t.get_state(), state_torrent);
        downloader_peers_pool& pool = pool_of(t);
        pool.notify_net_state_change(r.net_type);
        for (int i = 0; i < 40; ++i)
            pool.add_tmp_peer(info_at(ip(2, 0, 0, 1 + i), char('A' + i)), peer_link_node::source_bt_tracker);
        for (int i = 0; i < r.active; ++i)
            ASSERT_EQ(pool.add_act_peer(node_at(ip(3, 0, 0, 1 + i), peer_link_node::type_bt_peer, char('a' + i)), conn, 2), 0);
        if (r.outstanding) ASSERT_EQ(pool.post_connect(r.outstanding, peer_link_node::type_bt_peer), r.outstanding);
        // The attempts opened by the row itself are subtracted, so only those started by the pass
        // are compared. The connected peers came in through mode 2 and were never part of this
        // count.
        int const before = pool.get_post_connect_count();
        pool.do_run();
        EXPECT_EQ(pool.get_post_connect_count() - before, r.asked) << r.active << " " << r.outstanding << " " << r.net_type;
    }
}

// ---- dispatch, announces and scrapes ----

TEST_F(downloader_pool, AnnounceScheduleOnTheVirtualClock) {
    // The task is built stopped so that the start itself can be observed. Clearing the log just
    // before it removes whatever the construction recorded.
    downloader_task& t = task(100, 0, false);
    downloader_peers_pool& pool = pool_of(t);
    services.calls.clear();
    t.manage(manage_start);  // dispatch_start(true): three sources, then a forced report
    EXPECT_EQ(services.calls, (std::vector<std::string>{"bt announce", "p2p announce", "p2m announce", "p2p report"}));
    services.calls.clear();
    // Short of candidates: every pass asks, the BitTorrent side paces itself 5 s.
    pool.do_run();
    advance_ms(4000);
    pool.do_run();
    EXPECT_EQ(services.count("bt announce"), 0);
    // 5.1 s have now gone by since the start's announce, so the 5 s pace lets this pass ask. At 4
    // s it did not.
    advance_ms(1100);
    pool.do_run();
    EXPECT_EQ(services.count("bt announce"), 1);
    // A DHT candidate came: 300 s from then on.
    pool.add_tmp_peer(info_at(ip(5, 6, 7, 8)), peer_link_node::source_dht);
    EXPECT_EQ(pool.bt_announce_mark(), 2);
    advance_ms(6000);
    pool.bt_announce();
    EXPECT_EQ(services.count("bt announce"), 1);
    // The last announce was made at 5.1 s and the clock now stands at 306.1 s, so 301 s have
    // passed and the longer interval is over. The try 6 s after that announce was still refused.
    advance_ms(295000);
    pool.bt_announce();
    EXPECT_EQ(services.count("bt announce"), 2);

    // Scrapes: 600 s apart, or forced without touching the timer.
    services.calls.clear();
    pool.scrape_task(false);
    EXPECT_EQ(services.count("p2p scrape"), 0);
    advance_ms(294000);  // 600.1 s since the pool was made
    pool.scrape_task(false);
    EXPECT_EQ(services.count("p2p scrape"), 1);
    pool.scrape_task(true);
    EXPECT_EQ(services.count("p2p scrape"), 2);
    advance_ms(599000);
    pool.scrape_task(false);
    EXPECT_EQ(services.count("p2p scrape"), 2);
    // 601 s after the last timed scrape the next one is due, and at 599 s it was not.
    advance_ms(2000);
    pool.scrape_task(false);
    EXPECT_EQ(services.count("p2p scrape"), 3);
}

TEST_F(downloader_pool, DispatchStartWithoutAnnounceOnlyReportsAndPauseStopsEverything) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    connect_peers(pool, 1);
    services.calls.clear();
    // Pausing drops the active peers and also forgets the candidates, and it tells each service to
    // stop in the order compared below. A later start therefore begins with an empty candidate
    // set.
    pool.dispatch_pause();
    EXPECT_EQ(pool.dispatch_status(), dispatch_stopped);
    EXPECT_EQ(pool.get_act_peer_count(false), 0);
    EXPECT_EQ(pool.get_tmp_peer_count(tmp_peer_all), 0);
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"p2m stop connects", "p2p stop connects", "p2p remove", "bt stop"}));
    services.calls.clear();
    // With false the three announces are left out and only the forced progress report remains. The
    // status becomes running all the same.
    pool.dispatch_start(false);
    EXPECT_EQ(services.calls, std::vector<std::string>{"p2p report"});
    EXPECT_EQ(pool.dispatch_status(), dispatch_running);
}

TEST_F(downloader_pool, TunerRetryAfterThirtySecondsOnlyWithoutMediaServers) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    // An answer from the tuner with no peers in it is what arms the retry. Its hash is that of the
    // task.
    announce_return_info empty;
    empty.ih = info_hash;
    empty.origin_ = peer_link_node::source_tuner;
    pool.tracker_return(empty);
    EXPECT_TRUE(pool.tuner_retry_pending());
    services.calls.clear();
    advance_ms(29000);
    pool.update_temp_peers();
    EXPECT_EQ(services.count("p2m announce"), 0);
    // 31 s after the empty answer the retry is due, while at 29 s it was not. Sending it also
    // clears the pending mark, so one empty answer leads to one further announce.
    advance_ms(2000);
    pool.update_temp_peers();
    EXPECT_EQ(services.count("p2m announce"), 1);
    EXPECT_FALSE(pool.tuner_retry_pending());

    // With a media-server candidate no retry is set.
    peer_info ms = info_at(ip(9, 9, 9, 9), 'M');
    ms.set_peer_super_node(true);
    ms.nat = 3;
    announce_return_info one;
    one.ih = info_hash;
    one.origin_ = peer_link_node::source_tuner;
    one.peer_list.push_back(ms);
    pool.tracker_return(one);
    // This has to hold before the next step means anything: the last check shows that an empty
    // answer arms no retry because a media-server candidate is present.
    ASSERT_EQ(pool.get_tmp_peer_count(tmp_peer_media_server), 1);
    pool.tracker_return(empty);
    EXPECT_FALSE(pool.tuner_retry_pending());
}

TEST_F(downloader_pool, SwarmCountsAreSmoothed) {
    downloader_peers_pool& pool = pool_of(task(100, 0, true));
    // Starting from -5 shows that the getter writes its outputs even when it fails. Before any
    // counts are known it returns -1 and sets the peer count to 0.
    int peers = -5;
    int seeds = -5;
    EXPECT_EQ(pool.get_global_peer_seed_num(peers, seeds), -1);
    EXPECT_EQ(peers, 0);
    int const asked = manager_hooks_.dispatch_requests;
    EXPECT_EQ(pool.set_global_peer_seed_num(120, 30), 0);
    EXPECT_EQ(manager_hooks_.dispatch_requests, asked + 1);
    EXPECT_EQ(pool.set_global_peer_seed_num(80, 10), 0);
    EXPECT_EQ(pool.get_global_peer_seed_num(peers, seeds), 0);
    // The second pair is averaged with the stored one: (120 + 80) / 2 = 100 peers and (30 + 10) /
    // 2 = 20 seeds.
    EXPECT_EQ(std::make_pair(peers, seeds), std::make_pair(100, 20));
    // The pair 10 and 20 is refused with -1, and the stored averages stay at 100 and 20.
    EXPECT_EQ(pool.set_global_peer_seed_num(10, 20), -1);
    pool.get_global_peer_seed_num(peers, seeds);
    EXPECT_EQ(std::make_pair(peers, seeds), std::make_pair(100, 20));
    EXPECT_EQ(pool.set_global_peer_seed_num(0, 5), 0);  // one of them is 0
    // Own-tracker answers carry the counts.
    announce_return_info a;
    a.ih = info_hash;
    a.origin_ = peer_link_node::source_zel_tracker;
    a.peer_num = 40;
    a.seed_num_ = 4;
    a.peer_list.push_back(info_at(ip(7, 7, 7, 7)));
    pool.tracker_return(a);
    EXPECT_EQ(pool.get_tmp_peer_count(tmp_peer_all), 1);
}

TEST_F(downloader_pool, ProgressReportBand) {
    // Progress is counted in thousandths, so with 1000 pieces the number of held pieces is also
    // the reported figure.
    downloader_task& t = task(1000, 500, true);
    downloader_peers_pool& pool = pool_of(t);
    ASSERT_EQ(services.reports, std::vector<std::uint32_t>{500});  // the start's forced report
    struct row {
        int held;
        bool sent;
    };
    // The rows build on each other, since each is judged against the last figure sent. From 500,
    // 599 is 99 away and is held back, while 600 is 100 away and goes out. 450 is then 150 below
    // 600, which shows that a drop is reported as well.
    for (row const r : {row{599, false}, row{600, true}, row{450, true}}) {
        auto bits = std::make_shared<utility::bitfield>(1000);
        for (int i = 0; i < r.held; ++i) bits->set_bit(i);
        t.update_task_item({download_info(0, 1281, 0, 1000ull * 65536, bits)});
        ASSERT_EQ(t.get_percent_of_whole_file(), r.held);
        // Cleared after the bitfield update, so only the unforced call on the next line can add an
        // entry.
        services.reports.clear();
        pool.p2p_report(false);
        EXPECT_EQ(services.reports.size(), r.sent ? 1u : 0u) << r.held;
    }
    EXPECT_EQ(pool.reported_progress(), 450u);
    // A paused pool reports nothing, even forced.
    pool.set_dispatch_status(dispatch_stopped);
    services.reports.clear();
    pool.p2p_report(true);
    EXPECT_TRUE(services.reports.empty());
}

TEST_F(downloader_pool, NetworkTypeChangesReachTheServicesAndCandidates) {
    struct row {
        int type;
        std::vector<std::string> calls;
    };
    // Each type gives its own sequence of calls. Type 1 reports and announces to both p2p and p2m,
    // type 2 stops p2p and bt but still announces to p2m, and type 3 only stops.
    for (row const& r : {row{1, {"p2p report", "p2p announce", "p2m announce"}},
                         row{2, {"p2p stop", "bt stop", "p2m announce"}}, row{3, {"p2p stop", "bt stop"}}}) {
        // The previous row's task is destroyed before the log is cleared further down, so nothing
        // its teardown might record can enter this row's comparison.
        tasks.clear();
        downloader_task& t = task(100, 0, true);
        downloader_peers_pool& pool = pool_of(t);
        ASSERT_EQ(pool.add_tmp_peer(info_at(ip(1, 2, 3, 4)), peer_link_node::source_bt_tracker), 0);
        services.calls.clear();
        pool.notify_net_state_change(r.type);
        EXPECT_EQ(services.calls, r.calls) << r.type;
        EXPECT_EQ(pool.net_state(), r.type);
        auto const* stored =
            downloader_scheduler_peer::find(pool.peer_resources(), info_at(ip(1, 2, 3, 4)).node_index());
        // The candidate has to survive the change of network type. Its connect count reads 1 for
        // all three types, although the test opens no attempt itself.
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->connect_count, 1);
    }
}

// The same failure is given to two pools. The one whose task already has its metadata returns 0
// and keeps running, while the one still waiting for metadata stops its dispatch.
TEST_F(downloader_pool, TorrentResultsOnlyWhileWaitingForMetadata) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    EXPECT_EQ(pool.on_torrent_fail(-1, 0, "127.0.0.1", "http://127.0.0.1/a.torrent", 0), 0);
    EXPECT_EQ(pool.dispatch_status(), dispatch_running);  // ignored: the task has its metadata
    downloader_task& m = magnet_task();
    downloader_peers_pool& waiting = pool_of(m);
    ASSERT_EQ(waiting.dispatch_status(), dispatch_running);
    waiting.on_torrent_fail(-1, 0, "127.0.0.1", "http://127.0.0.1/a.torrent", 0);
    EXPECT_EQ(waiting.dispatch_status(), dispatch_stopped);  // the task takes over
}

// ---- connection statistics ----

// The records of the report lines the pool wrote, in order.
std::vector<std::string> statistic_records(logger::testing::line_recorder const& log) {
    std::string const head = "[downloader]report_conn_statistic|infohash=";
    std::vector<std::string> out;
    for (auto const& [module, text] : log.lines()) {
        if (module != 7 || text.rfind(head, 0) != 0) continue;
        std::size_t const from = text.find('|', head.size()) + 1;
        out.push_back(text.substr(from, text.size() - from - 1));
    }
    return out;
}

TEST_F(downloader_pool, ConnectionStatisticsSplitAtEightHundredCharacters) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(pool.add_tmp_peer(info_at(ip(200, 0, 1, 1 + i), char('A' + i)), peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(pool.post_connect(60, peer_link_node::type_bt_peer), 60);
    for (int i = 0; i < 60; ++i) {
        peer_link_node n = node_at(ip(200, 0, 1, 1 + i), peer_link_node::type_bt_peer, char('A' + i));
        // The five-digit NAT value and the ten-digit addresses make every entry 23 characters long
        // with its leading bar, so the point where the record splits can be worked out.
        n.nat = 65535;
        pool.add_act_peer(n, nullptr, 0);
    }
    ASSERT_EQ(pool.conn_statistic().size(), 60u);
    logger::testing::line_recorder log;
    pool.report_conn_statistic();
    EXPECT_TRUE(pool.conn_statistic().empty());
    auto const records = statistic_records(log);
    ASSERT_EQ(records.size(), 2u);
    std::string const first_entry = "|4+65535+" + std::to_string(ip(200, 0, 1, 1)) + "+0+1";
    EXPECT_EQ(records[0].rfind("3|conn_statistic" + first_entry + "|", 0), 0u) << records[0];
    EXPECT_GT(records[0].size(), 800u);
    // The record is closed by the entry that takes it past 800. The head is 16 characters, so 34
    // entries give 16 + 34 * 23 = 798 and the 35th makes 821. That is above 800 and below the
    // bound of 824, and 25 entries are left for the second record.
    EXPECT_LT(records[0].size(), 800u + first_entry.size() + 1);
    EXPECT_EQ(records[1].rfind("3|conn_statistic|", 0), 0u);
    std::size_t entries = 0;
    // A record has one bar after its leading 3 and one before each entry, so the number of bars
    // less one is the number of entries.
    for (auto const& r : records) entries += std::count(r.begin(), r.end(), '|') - 1;
    EXPECT_EQ(entries, 60u);
    // Nothing left: nothing more is sent.
    log.clear();
    pool.report_conn_statistic();
    EXPECT_TRUE(statistic_records(log).empty());
}

// The two candidates differ in port and id but agree in address, NAT type and source, so their
// results meet in one entry. One answers and one fails, which makes the last two fields 1 and 1.
TEST_F(downloader_pool, ConnectionStatisticsShareAnEntryPerAddressNatAndSource) {
    downloader_task& t = task(100, 0, true);
    downloader_peers_pool& pool = pool_of(t);
    // Two ports behind one address, NAT type and source; one more from the DHT.
    peer_info a = info_at(ip(1, 2, 3, 4), 'a');
    peer_info b = info_at(ip(1, 2, 3, 4), 'b');
    b.tcpport = 7000;
    ASSERT_EQ(pool.add_tmp_peer(a, peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(pool.add_tmp_peer(b, peer_link_node::source_bt_tracker), 0);
    ASSERT_EQ(pool.post_connect(2, peer_link_node::type_bt_peer), 2);
    peer_link_node na = node_at(ip(1, 2, 3, 4), peer_link_node::type_bt_peer, 'a');
    peer_link_node nb = node_at(ip(1, 2, 3, 4), peer_link_node::type_bt_peer, 'b');
    nb.tcpport = 7000;
    EXPECT_EQ(pool.add_act_peer(na, conn, 1), 0);
    pool.add_act_peer(nb, nullptr, 0);
    ASSERT_EQ(pool.conn_statistic().size(), 1u);
    logger::testing::line_recorder log;
    pool.report_conn_statistic();
    EXPECT_EQ(statistic_records(log),
              std::vector<std::string>{"3|conn_statistic|4+2+" + std::to_string(ip(1, 2, 3, 4)) + "+1+1"});
}

// The "temporary" report travels to the statistics server right after the task's
// "task_flux" report, through the reporter.
class downloader_pool_report : public ::testing::Test {
protected:
    void TearDown() override {
        if (clock == nullptr) return;
        // The release runs on a second thread because it may have to wait for a thread asleep on
        // the virtual clock. This thread keeps moving the clock by 100 ms at a time until the
        // release is done, since nobody else would advance it.
        auto done = std::async(std::launch::async, [] { reporter::report_release(); });
        while (done.wait_for(1ms) != std::future_status::ready) clock->advance(100ms);
    }
    support::TempHome home;
    std::unique_ptr<support::RequestRecorder> recorder;
    platform::VirtualClock* clock = nullptr;
};

TEST_F(downloader_pool_report, TemporaryReportFollowsTheFluxReport) {
    RUN_IN_FRESH_PROCESS();
    // The recorder comes first because its port is written into the configuration file below, and
    // that file has to be in place before the reporter is initialised.
    recorder = std::make_unique<support::RequestRecorder>(200);
    std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
    std::filesystem::create_directories(documents);
    std::ofstream(documents + "/kxkernel.ini") << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port="
                                               << recorder->port() << "\n";
    clock = new platform::VirtualClock();  // outlives every thread that sleeps on it
    platform::setClock(clock);
    utility::run_time();
    clock->advance(100s);
    reporter::report_init();
    // Waits until a thread is asleep on the virtual clock. An advance made before that could go by
    // unnoticed and leave the sleeper waiting for time that has already passed.
    clock->waitForSleepers(1);
    global_info::get_instance()->update_net_type(1);
    global_info::get_instance()->set_local_ip(own_ip);
    recording_manager hooks;
    pool_services services;
    auto previous = set_peers_pool_maker({});  // the default: the real pool
    {
        // The task lives in an inner block so that it and its pool are gone before the pool maker
        // is restored and before the service doubles leave scope.
        downloader_task t(info_hash, 5);
        t.init_task_param(100 * 65536, 65536, 10);
        t.update_task_item({download_info(0, 1281, 0, 100 * 65536, nullptr)});
        t.manage(manage_start);
        auto& pool = *static_cast<downloader_peers_pool*>(t.pool());
        peer_info p;
        p.public_ip_ = ip(1, 2, 3, 4);
        p.tcpport = 6881;
        ASSERT_EQ(pool.add_tmp_peer(p, peer_link_node::source_bt_tracker), 0);
        ASSERT_EQ(pool.post_connect(1, peer_link_node::type_bt_peer), 1);
        // The node is built from the candidate's own data, so the pool recognises it. No NAT type
        // was set on either, which is why the expected record contains "4+0".
        peer_link_node n(p);
        n.priority = 2;
        n.source = peer_link_node::source_bt_tracker;
        pool.add_act_peer(n, nullptr, 0);  // a failed attempt
        t.download_rate_add(0, 16384, 2);
        clock->advance(2s);
        t.record_task_flux(flux_event_periodic);
        // The clock moves in three small steps, and each waits for a sleeper to return before the
        // next. This gives the reporter's thread time to do its work between steps, where one
        // large jump would wake it only once.
        for (int i = 0; i < 3; ++i) {
            clock->advance(100ms);
            clock->waitForSleepers(1);
        }
        auto const sent = recorder->waitForRequests(2, 10s);
        // Stops here if fewer requests arrived, since both are indexed below. Their order matters
        // as well: the flux report has to be first and the temporary one second.
        ASSERT_EQ(sent.size(), 2u);
        std::string const flux = support::requestTarget(sent[0]);
        std::string const temporary = support::requestTarget(sent[1]);
        EXPECT_EQ(flux.rfind("/vnoV/task_flux?rprotocol=1&", 0), 0u) << flux;
        EXPECT_EQ(temporary.rfind("/vnoV/temporary?rprotocol=1&", 0), 0u) << temporary;
        auto const at = temporary.find("&value=");
        ASSERT_NE(at, std::string::npos);
        // The marker "&value=" is 7 characters long, so the text after it is the value. It is read
        // to the end of the request target, which means the value has to be the last parameter.
        // Decoding restores the record, with 0 answered attempts and 1 failed.
        EXPECT_EQ(utility::url_decode(temporary.substr(at + 7)),
                  "3|conn_statistic|4+0+" + std::to_string(ip(1, 2, 3, 4)) + "+0+1");
    }
    set_peers_pool_maker(std::move(previous));
}

}  // namespace pool_tests
}  // namespace libvelmora::downloader::testing
