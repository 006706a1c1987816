// The media-server connectors: a listener on 127.0.0.1 gives a type-1 record, a refused
// port a failure record in the same pass (its transmit shut), a node without a valid
// peer id none; a cleared connect flag drops that info-hash's attempts; 120 s on the
// virtual clock time a connector out.
#include "libvelmora/p2m/connector.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/net_io/poco_socket_reactor.hpp"
#include "libvelmora/net_io/tcp_factory.hpp"
#include "libvelmora/p2m/p2m_service_manager.hpp"
#include "libvelmora/utility/clock.hpp"
#include "base/Clock.hpp"
#include "support/TempDir.hpp"
#include "tuner_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/make_shared.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace libvelmora;
using libvelmora::p2m::connector;
using libvelmora::p2m::connector_manager;

namespace {

using tuner_test::loopback_port;

// Takes the place of the service as the receiver of finished attempts. It keeps each record in
// arrival order, so a test can address the first result as records[0] and a later one as
// records[1].
class recording_sink : public p2m::connection_sink {
public:
    // The raw pointer becomes owned here: the unique_ptr deletes the message when the sink is
    // destroyed.
    void connection_return(net_io::connectio_handle_msg* msg) override { records.emplace_back(msg); }
    // Connections are released explicitly before their records are deleted. The null check is
    // needed because a failure record carries no connection.
    ~recording_sink() override {
        for (auto& r : records)
            if (r->connection) r->connection->release();
    }
    std::vector<std::unique_ptr<net_io::connectio_handle_msg>> records;
};

utility::peer_link_node media_server(std::uint16_t port, bool valid_id = true) {
    utility::peer_link_node n;
    std::string id = valid_id ? "-KXC0001-mmmmmmmmmmm" : std::string(20, '\0');
    n.peer_id = utility::peer_id(id.data(), 20);
    n.public_ip_ = 0x7F000001;
    n.tcpport = port;
    n.peer_type = utility::peer_link_node::type_media_server;
    return n;
}

// Polls in real time for up to 20 seconds. The predicate runs at least once and usually many
// times, so callers put the work that drives progress, such as do_run(), inside it.
bool wait_for(std::function<bool()> const& pred) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class p2m_connector : public ::testing::Test {
protected:
    void SetUp() override { p2m::set_connection_sink(&sink); }
    // The manager goes first, while the sink is still registered and alive; only then is the sink
    // pointer cleared, before the fixture's member is destroyed.
    void TearDown() override {
        connector_manager::destroy();
        p2m::set_connection_sink(nullptr);
    }
    support::TempHome home;
    recording_sink sink;
};

}  // namespace

TEST_F(p2m_connector, ListenerGivesTypeOneAndRefusedPortFailsInTheSamePass) {
    net_io::poco_socket_reactor::startup();
    logger::testing::line_recorder lines;
    // No accept is needed: the kernel completes the connect from the listener's backlog.
    loopback_port listener(true);
    loopback_port refused(false);
    connector_manager* m = connector_manager::instance();
    ASSERT_EQ(m->post_connect(utility::link_node_with_ih(media_server(listener.port), std::string(20, 'L'))), 0);
    // No service thread runs here, so each poll makes one manager pass itself.
    ASSERT_TRUE(wait_for([&] {
        m->do_run();
        return !sink.records.empty();
    }));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0]->type, 1);
    ASSERT_TRUE(sink.records[0]->connection);
    EXPECT_EQ(sink.records[0]->connection->status(), 0);
    EXPECT_EQ(sink.records[0]->info_hash, std::string(20, 'L'));
    EXPECT_EQ(m->pending_count(), 0u);

    // The refused port: the pass that sees the failure also reports it.
    connector direct(media_server(refused.port), std::string(20, 'R'), net_io::interface_create_tcp_transmit());
    EXPECT_EQ(direct.check_connect(), connector::st_connecting);
    int st = connector::st_connecting;
    // The assignment inside the predicate keeps the status that ended the wait, so the next check
    // sees that result and not a later one.
    ASSERT_TRUE(wait_for([&] { return (st = direct.check_connect()) != connector::st_connecting; }));
    EXPECT_EQ(st, connector::st_failed);

    // The same refused port again, this time through the manager, which must turn the failure into
    // a record of type 0.
    ASSERT_EQ(m->post_connect(utility::link_node_with_ih(media_server(refused.port), std::string(20, 'R'))), 0);
    ASSERT_TRUE(wait_for([&] {
        m->do_run();
        return sink.records.size() == 2;
    }));
    EXPECT_EQ(sink.records[1]->type, 0);
    EXPECT_FALSE(sink.records[1]->connection);
    EXPECT_EQ(sink.records[1]->node.tcpport, refused.port);
    // One matching line is enough. The bars around the port force a whole-number match: a search
    // for port 808 would not accept "|port=8080|".
    bool logged = false;
    for (auto const& [module, text] : lines.lines())
        logged |= module == 0 && text.find("post_connect|connect_fail|") == 0 &&
                  text.find("|port=" + std::to_string(refused.port) + "|") != std::string::npos;
    EXPECT_TRUE(logged);
    net_io::poco_socket_reactor::release();
}

TEST_F(p2m_connector, InvalidIdIsRefusedAndStopDropsOnlyThatInfoHash) {
    connector_manager* m = connector_manager::instance();
    EXPECT_EQ(m->post_connect(utility::link_node_with_ih(media_server(1, false), std::string(20, 'x'))), -1);
    EXPECT_EQ(m->pending_count(), 0u);
    // No reactor: the connectors stay unstarted, which is enough to cancel them.
    ASSERT_EQ(m->post_connect(utility::link_node_with_ih(media_server(1), std::string(20, 'a'))), 0);
    ASSERT_EQ(m->post_connect(utility::link_node_with_ih(media_server(2), std::string(20, 'b'))), 0);
    ASSERT_EQ(m->post_connect(utility::link_node_with_ih(media_server(3), std::string(20, 'a'))), 0);
    // Port 0 matches none of the posted nodes, so the cancel can only work by info-hash. Of the
    // three attempts a, b, a, it removes two and leaves one pending, and no record is delivered
    // for those dropped.
    utility::link_node_with_ih cancel(media_server(0), std::string(20, 'a'));
    cancel.action = 0;
    EXPECT_EQ(m->post_connect(cancel), 0);
    EXPECT_EQ(m->pending_count(), 1u);
    EXPECT_TRUE(sink.records.empty());
}

// A connector still connecting after 120 s fails in that pass, its transmit shut.
TEST_F(p2m_connector, TimesOutAfter120Seconds) {
    // A transmit that reports status 2 forever, so neither success nor failure can end the attempt
    // and only the clock can. It deletes the packets handed to it and counts its releases.
    struct stuck_transmit : net_io::net_io_connection_handler {
        int do_run() override { return 2; }
        int send_pkt(net_io::net_io_packet* p) override { delete p; return 0; }
        int recv_pkt(std::list<net_io::net_io_packet*>&) override { return 0; }
        int release() override { ++releases; return 0; }
        int status() const override { return 2; }
        int build_connection(net_io::net_io_packet* p) override { delete p; return 0; }
        int releases = 0;
    };
    platform::VirtualClock clock;
    platform::ScopedClock use(clock);
    // The test keeps its own shared reference so that it can read the release count afterwards.
    auto transmit = boost::make_shared<stuck_transmit>();
    connector c(media_server(1), std::string(20, 't'), transmit);
    EXPECT_EQ(c.check_connect(), connector::st_connecting);
    // The limit is inclusive: at 119999 ms the attempt is still connecting, and one more
    // millisecond makes 120000 and ends it.
    clock.advance(std::chrono::milliseconds(119999));
    EXPECT_EQ(c.check_connect(), connector::st_connecting);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(c.check_connect(), connector::st_timed_out);
    // The timeout is reported once; later checks give the plain failed state and must not release
    // the transmit a second time.
    EXPECT_EQ(c.check_connect(), connector::st_failed);
    EXPECT_EQ(transmit->releases, 1);
}
