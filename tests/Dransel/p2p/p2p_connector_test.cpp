// The p2p connectors: which link each node gets, traversal refused or completed,
// cancelling an info-hash, time-outs on the virtual clock, and live links: an aria2c
// seeder on 127.0.0.2 accepting, a refused port, and a udpt link to udpt_probe.
#include "libvelmora/p2p/connector.hpp"

#include "p2p_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/tcp_factory.hpp"
#include "libvelmora/utility/clock.hpp"
#include "base/Clock.hpp"
#include "support/BtSeeders.hpp"
#include "support/LoopbackServer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace p2p_test;
using libvelmora::p2p::connector;
using libvelmora::p2p::connector_imp;
using libvelmora::p2p::connector_manager;
using libvelmora::p2p::connector_session;
using libvelmora::p2p::p2p_service_manager;

namespace {

// One service pass of the parts under test: the connectors, then the delivery.
void pass() {
    connector_manager::instance()->do_run();
    p2p_service_manager::instance()->dispatch_msg();
}

// A loopback port nothing listens on (bound, never listening, then closed).
std::uint16_t refused_port() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct reactor_run {
    reactor_run() { net_io::poco_socket_reactor::startup(); }
    ~reactor_run() { net_io::poco_socket_reactor::release(); }
};

}  // namespace

using p2p_connector = service_test;

// Which connector a node gets: the remote NAT type decides only for own-protocol
// nodes, a BitTorrent node always links directly, an invalid peer id gets none.
TEST_F(p2p_connector, NodeKindAndRemoteNatChooseTheLink) {
    struct row {
        int peer_type;
        int nat;
        bool valid_id;
        char const* want;  // "direct", "traversal" or "none"
    };
    row const rows[] = {
        {2, 2, true, "direct"},  {2, 7, false, "direct"},  // BitTorrent: no id check, no traversal
        {0, 0, true, "direct"},  {0, 3, true, "direct"},    {0, 11, true, "direct"},
        {0, 2, true, "traversal"}, {0, 4, true, "traversal"}, {0, 7, true, "traversal"},
        {0, 1, true, "traversal"}, {0, 12, true, "traversal"},
        {0, 0, false, "none"},   {1, 0, false, "none"},
    };
    connector_manager* m = connector_manager::instance();
    for (row const& r : rows) {
        utility::peer_link_node node = node_at(0x7F000001, 6881, r.peer_type, r.nat);
        if (!r.valid_id) node.peer_id = utility::peer_id(std::string(20, '\0').data(), 20);
        utility::link_node_with_ih order(node, ih('h'));
        std::unique_ptr<connector> c(r.peer_type == 2 ? m->create_tcp(order) : m->create_udp(order));
        std::string got = !c ? "none" : dynamic_cast<connector_session*>(c.get()) ? "traversal" : "direct";
        EXPECT_EQ(got, r.want) << "type " << r.peer_type << " nat " << r.nat;
        if (auto* s = dynamic_cast<connector_session*>(c.get())) {
            EXPECT_NE(dynamic_cast<connector_imp*>(s->updater()), nullptr);
            EXPECT_EQ(s->port(), node.udpport);
        } else if (c) {
            EXPECT_EQ(c->port(), htons(6881));
        }
    }
    EXPECT_EQ(p2p::post_connect(utility::link_node_with_ih(
                  [] { auto n = node_at(0x7F000001, 1, 0, 0); n.peer_id = utility::peer_id(std::string(20, '\0').data(), 20); return n; }(),
                  ih('h'))),
              -1);
    EXPECT_EQ(m->pending_count(), 0u);
}

// With the default NAT sessions a traversal is refused: exactly one failure record,
// carrying the node as posted and no connection.
TEST_F(p2p_connector, RefusedTraversalEndsInOneFailureRecord) {
    p2p::register_callback(&handler);
    utility::peer_link_node node = node_at(0x7F000005, 7000, 0, 2);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(node, ih('t'))), 0);
    for (int i = 0; i < 5; ++i) pass();
    ASSERT_EQ(handler.record_count(), 1u);
    auto const& r = *handler.records[0];
    EXPECT_EQ(r.type, 0);
    EXPECT_FALSE(r.connection);
    EXPECT_EQ(r.info_hash, ih('t'));
    EXPECT_EQ(r.node.public_ip_, node.public_ip_);
    EXPECT_EQ(r.node.tcpport, node.tcpport);
    EXPECT_EQ(r.node.peer_id, node.peer_id);
    EXPECT_EQ(connector_manager::instance()->pending_count(), 0u);
}

// A traversal that succeeds starts the direct link on the port the traversal found,
// not the node's own; deleting the stage closes its NAT session.
TEST_F(p2p_connector, CompletedTraversalConnectsToTheFoundPort) {
    p2p::set_nat_sessions(&sessions);
    utility::peer_link_node node = node_at(0x7F000001, 7000, 0, 4, 'q');
    auto transmit = boost::make_shared<fake_transmit>(2);
    auto* session = new connector_session(node, ih('s'), node.udpport);
    auto* direct = new connector_imp(node, ih('s'), htons(node.tcpport), transmit);
    session->set_updater(direct);
    direct->set_register(session);
    std::unique_ptr<connector_session> owner(session);

    EXPECT_EQ(session->check_connect(), connector::st_connecting);
    ASSERT_EQ(sessions.sinks.size(), 1u);
    EXPECT_EQ(sessions.sinks[0]->remote_addr().public_addr().sin_port, node.udpport);
    EXPECT_EQ(sessions.sinks[0]->remote_addr().type(), 4);
    sockaddr_in found{};
    found.sin_family = AF_INET;
    found.sin_port = htons(40123);
    sessions.sinks[0]->on_avail(found, 0);
    EXPECT_EQ(session->check_connect(), connector::st_updating);
    EXPECT_EQ(transmit->last_port.load(), 40123);
    EXPECT_EQ(direct->status(), connector::st_connecting);
    transmit->state = 0;
    EXPECT_EQ(session->check_connect(), connector::st_completed);
    owner.reset();
    EXPECT_EQ(sessions.closes, "q");
    connector_manager::destroy();  // the success record the direct link queued
}

// A cleared connect flag drops every pending attempt of that info-hash, both stages of
// a traversal included, without a record; another info-hash's attempt stays.
TEST_F(p2p_connector, StopRequestDropsOnlyThatInfoHash) {
    p2p::set_nat_sessions(&sessions);
    p2p::register_callback(&handler);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(node_at(0x7F000001, 7000, 0, 2, 'a'), ih('A'))), 0);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(node_at(0x7F000001, 7001, 0, 7, 'b'), ih('B'))), 0);
    pass();
    ASSERT_EQ(sessions.sinks.size(), 2u);
    sockaddr_in found{};
    found.sin_port = htons(1);
    sessions.sinks[0]->on_avail(found, 0);  // A's traversal done: its direct stage starts
    pass();
    utility::link_node_with_ih cancel(node_at(0, 0, 0, 0), ih('A'));
    cancel.action = 0;
    EXPECT_EQ(p2p::post_connect(cancel), 0);
    EXPECT_EQ(connector_manager::instance()->pending_count(), 1u);
    EXPECT_EQ(sessions.closes, "a");
    for (int i = 0; i < 3; ++i) pass();
    EXPECT_EQ(handler.record_count(), 0u);
    EXPECT_EQ(connector_manager::instance()->pending_count(), 1u);
}

// Time-outs on the virtual clock: a traversal stage in status 1 and a direct link
// still connecting each end after 120 s (the link's transmit released), then one
// failure record a pass later.
TEST_F(p2p_connector, StagesTimeOutAfter120Seconds) {
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    p2p::set_nat_sessions(&sessions);
    p2p::register_callback(&handler);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(node_at(0x7F000001, 7000, 0, 2), ih('T'))), 0);
    pass();
    clock.advance(std::chrono::milliseconds(119999));
    pass();
    pass();
    EXPECT_EQ(handler.record_count(), 0u);
    clock.advance(std::chrono::milliseconds(1));
    pass();  // 1 -> 3
    EXPECT_EQ(handler.record_count(), 0u);
    pass();  // 3 -> 9, reported
    ASSERT_EQ(handler.record_count(), 1u);
    EXPECT_EQ(handler.records[0]->type, 0);
    EXPECT_EQ(sessions.closes.size(), 2u);  // on_fail, then the destructor

    auto transmit = boost::make_shared<fake_transmit>(2);
    connector_imp direct(node_at(0x7F000001, 7000, 2, 0), ih('D'), htons(7000), transmit);
    EXPECT_EQ(direct.check_connect(), connector::st_connecting);
    clock.advance(std::chrono::milliseconds(60000));
    EXPECT_EQ(direct.check_connect(), connector::st_connecting);
    clock.advance(std::chrono::milliseconds(60000));
    EXPECT_EQ(direct.check_connect(), connector::st_timed_out);
    EXPECT_EQ(direct.check_connect(), connector::st_failed_for_good);
    EXPECT_EQ(transmit->releases.load(), 1);
}

// A cancelled or torn-down direct link shuts its transmit; a failed one is shut once.
TEST_F(p2p_connector, UnfinishedLinksAreShutWhenDropped) {
    auto cancelled = boost::make_shared<fake_transmit>(2);
    auto failed = boost::make_shared<fake_transmit>(-1);
    {
        connector_imp a(node_at(0x7F000001, 1, 2, 0), ih('a'), htons(1), cancelled);
        a.check_connect();
        connector_imp b(node_at(0x7F000001, 1, 2, 0), ih('b'), htons(1), failed);
        b.check_connect();
        EXPECT_EQ(b.check_connect(), connector::st_failed);
        EXPECT_EQ(b.check_connect(), connector::st_failed_for_good);
    }
    EXPECT_EQ(cancelled->releases.load(), 1);
    EXPECT_EQ(failed->releases.load(), 1);
}

// Live BitTorrent links: an aria2c seeder on 127.0.0.2 accepts and the success record
// leaves in the pass the transmit reports 0; a refused port goes 1 -> 4 -> 9 and its
// failure record's log line carries the time since the scheduler's last attempt.
TEST_F(p2p_connector, LiveTcpLinksToASeederAndARefusedPort) {
    support::TestTorrent torrent;
    std::unique_ptr<support::Aria2Seeder> seeder;
    try {
        seeder = std::make_unique<support::Aria2Seeder>(torrent, "127.0.0.2");
    } catch (std::exception const& e) {
        GTEST_SKIP() << "aria2c seeder unavailable: " << e.what();
    }
    reactor_run reactor;
    logger::testing::line_recorder lines;
    p2p::register_callback(&handler);

    utility::peer_link_node seed = node_at(0x7F000002, static_cast<std::uint16_t>(seeder->port()), 2, 2);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(seed, torrent.infoHash())), 0);
    ASSERT_TRUE(wait_for([&] {
        pass();
        return handler.record_count() == 1;
    })) << seeder->log();
    auto const& ok = *handler.records[0];
    EXPECT_EQ(ok.type, 1);
    ASSERT_TRUE(ok.connection);
    EXPECT_EQ(ok.connection->status(), 0);
    EXPECT_EQ(ok.node.public_ip_, 0x7F000002u);
    EXPECT_EQ(connector_manager::instance()->pending_count(), 0u);
    bool logged = false;
    for (auto const& [module, text] : lines.lines())
        logged |= module == 0 && text.find("post_connect|connect_suc|") == 0 && text.find("|ip=127.0.0.2|") != std::string::npos;
    EXPECT_TRUE(logged);

    // The refused port, step by step on one connector.
    std::uint16_t const port = refused_port();
    utility::peer_link_node gone = node_at(0x7F000001, port, 2, 0);
    gone.last_link_time = utility::run_time() - 5000;
    connector_imp direct(gone, ih('r'), htons(port), net_io::interface_create_bt_tcp_transmit());
    EXPECT_EQ(direct.check_connect(), connector::st_connecting);
    int st = connector::st_connecting;
    ASSERT_TRUE(wait_for([&] { return (st = direct.check_connect()) != connector::st_connecting; }));
    EXPECT_EQ(st, connector::st_failed);
    EXPECT_EQ(direct.check_connect(), connector::st_failed_for_good);

    // And through the manager: one failure record with the log line's fields.
    lines.clear();
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(gone, ih('r'))), 0);
    ASSERT_TRUE(wait_for([&] {
        pass();
        return handler.record_count() == 2;
    }));
    EXPECT_EQ(handler.records[1]->type, 0);
    std::string fail;
    for (auto const& [module, text] : lines.lines())
        if (module == 0 && text.find("post_connect|connect_fail|") == 0) fail = text;
    ASSERT_FALSE(fail.empty());
    EXPECT_NE(fail.find("|ip=127.0.0.1|port=" + std::to_string(port) + "|nat=0|nt="), std::string::npos) << fail;
    long const nt = std::stol(fail.substr(fail.find("nt=") + 3));
    EXPECT_GE(nt, 5000);
    EXPECT_LT(nt, 5000 + 60000);
}

// An own-protocol node without NAT links directly over udpt: a udpt_probe listener on
// 127.0.0.1 accepts, and the success record carries the open link. The connector
// reports every attempt, made or failed (at the latest at its own time-out): the test
// waits for that report, not for a time of its own.
TEST_F(p2p_connector, OwnProtocolNodeLinksOverUdptToAProbe) {
    support::TempDir probe_home;
    std::string const log = probe_home.path() + "/probe.log";
    std::unique_ptr<support::ChildProcess> probe;
    {
        support::ScopedEnv tmp("TMPDIR", probe_home.path());
        // The probe waits far longer than the connector may take to report.
        probe = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{UDPT_PROBE_PATH, "listen", "--count", "1", "--wait-ms", "600000"}, log);
    }
    int port = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            std::string const text = support::readFile(log);
            auto const at = text.find("port=");
            if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
            port = std::stoi(text.substr(at + 5));
            return true;
        },
        std::chrono::seconds(120)))
        << support::readFile(log);

    ASSERT_EQ(net_io::start_service(), 0);
    // However the checks below end: the links handed over are released and the
    // connectors go before network I/O stops, and the probe after it.
    struct teardown {
        recording_handler& handler;
        std::unique_ptr<support::ChildProcess>& probe;
        ~teardown() {
            {
                std::lock_guard<std::mutex> lock(handler.mutex);
                for (auto& r : handler.records)
                    if (r->connection) {
                        r->connection->release();
                        r->connection.reset();
                    }
            }
            connector_manager::destroy();
            net_io::stop_service();
            probe->stop();
        }
    } const ends{handler, probe};

    p2p::register_callback(&handler);
    utility::peer_link_node node = node_at(0x7F000001, static_cast<std::uint16_t>(port), 0, 0);
    ASSERT_EQ(p2p::post_connect(utility::link_node_with_ih(node, ih('u'))), 0);
    // A safety net beyond the connector's own time-out only.
    auto const limit = std::chrono::milliseconds(connector::default_time_out_ms) + std::chrono::seconds(60);
    ASSERT_TRUE(wait_for(
        [&] {
            pass();
            return handler.record_count() >= 1;
        },
        limit))
        << support::readFile(log);
    ASSERT_EQ(handler.record_count(), 1u);
    EXPECT_EQ(handler.records[0]->type, 1) << "the attempt failed\n" << support::readFile(log);
    ASSERT_TRUE(handler.records[0]->connection);
    EXPECT_EQ(handler.records[0]->connection->status(), 0);
}
