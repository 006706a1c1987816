// The tracker manager: scheme rules, shut-down, datagram routing, the asynchronous
// failure report and the connection deadlines on the virtual clock.
#include "libvelmora/bt_tracker/tracker_manager.hpp"

#include "bt_host_double.hpp"
#include "recording_requester.hpp"
#include "tracker_standin.hpp"

#include "libvelmora/bt_tracker/torrent.hpp"
#include "libvelmora/bt_tracker/tracker_connection.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/error_code.hpp"

#include "base/Clock.hpp"
#include "support/IoRun.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bt = libvelmora::bt;
namespace errors = libvelmora::utility::errors;
using bt_test::bt_host_double;
using bt_test::recording_requester;
using bt_test::tracker_standin;
using libvelmora::logger::testing::line_recorder;
using namespace std::chrono_literals;

namespace {

constexpr int log_module = 34;

// A UDP connection as the manager sees one: filed under an id, recording datagrams.
class fake_udp_connection : public bt::udp_connection_base {
public:
    fake_udp_connection(bt::tracker_manager& man, std::uint32_t tid, bool consume)
        : udp_connection_base(man, bt::tracker_request(), man.get_io_service(), {}), m_tid(tid), m_consume(consume) {}
    std::uint32_t transaction_id() const override { return m_tid; }
    // Copies by length, so embedded zero bytes survive, and returns the answer fixed at
    // construction. That answer comes back out of incoming_packet, which is how the routing test
    // tells which connection was asked.
    bool on_receive(boost::asio::ip::udp::endpoint const&, bt::array_view<char const> buf) override {
        received.emplace_back(buf.data(), std::size_t(buf.size()));
        return m_consume;
    }
    void on_timeout(boost::system::error_code const&) override {}
    void start() override {}
    // Changes the object's own answer and nothing in the manager's table. It has to be paired with
    // update_transaction_id, or the two would disagree about the id.
    void set_id(std::uint32_t tid) { m_tid = tid; }

    std::vector<std::string> received;

private:
    std::uint32_t m_tid;
    bool m_consume;
};

// A connection that only reports failures.
class failing_connection : public bt::tracker_connection {
public:
    using tracker_connection::tracker_connection;
    void on_timeout(boost::system::error_code const&) override {}
    void start() override {}
};

// Writes action and transaction id as two big-endian 32-bit words and leaves the rest zero. Each
// write is checked against size, so short datagrams can be built: with size 7 the id loses its
// last byte. For tid 77, bytes 4 to 6 are zero and byte 7 is 77.
std::string datagram(std::uint32_t action, std::uint32_t tid, std::size_t size = 16) {
    std::string d(size, '\0');
    for (int i = 0; i < 4; ++i) {
        if (std::size_t(i) < size) d[std::size_t(i)] = char(action >> (24 - 8 * i));
        if (std::size_t(4 + i) < size) d[std::size_t(4 + i)] = char(tid >> (24 - 8 * i));
    }
    return d;
}

}  // namespace

TEST(BtTrackerManager, UnsupportedSchemesAreReportedAfterTheHandler) {
    bt_host_double host;
    auto requester = std::make_shared<recording_requester>();
    // The upper-case entry pins that the scheme is matched with regard to case: HTTP is refused
    // with the same error as https and as a string with no colon.
    std::vector<std::string> const urls = {"https://127.0.0.1:1/announce", "HTTP://127.0.0.1:1/announce",
                                           "no-colon-at-all"};
    // The count is taken in the same call that queues the requests, so zero shows that
    // queue_request does not call the requester back from within itself.
    std::size_t const reported_inside = host.call([&] {
        for (auto const& u : urls) {
            bt::tracker_request r;
            r.tracker_url = u;
            host.manager().queue_request(r, requester);
        }
        return requester->reports().size();
    });
    EXPECT_EQ(0u, reported_inside);
    auto const reports = requester->wait_for(urls.size());
    ASSERT_EQ(urls.size(), reports.size());
    // Reports are compared by index, so this also requires them to arrive in the order the
    // requests were queued.
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(urls[i], reports[i].req.tracker_url);
        EXPECT_EQ("error", reports[i].kind);
        EXPECT_EQ(errors::unsupported_url_protocol, reports[i].ec);
        EXPECT_EQ(-1, reports[i].code);
        EXPECT_EQ("", reports[i].msg);
        EXPECT_EQ(0, reports[i].retry);
    }
    EXPECT_TRUE(host.call([&] { return host.manager().empty(); }));
}

TEST(BtTrackerManager, AfterAbortOnlyStoppedGoesOut) {
    tracker_standin tracker;
    // A bencoded dictionary holding just interval = 900, enough for the reply to be reported as a
    // response.
    tracker.set_body("/announce", "d8:intervali900ee");
    bt_host_double host;
    auto requester = std::make_shared<recording_requester>();
    // Aborting before anything is queued means both requests below meet a manager that is already
    // shut down.
    host.abort_all_requests();
    host.call([&] {
        bt::tracker_request r;
        r.tracker_url = tracker.url("/announce");
        // Deliberately non-zero: the recorded numwant of 0 further down then shows that the value
        // is overridden for a stopped event.
        r.num_want = 200;
        r.event = bt::tracker_request::started;
        host.manager().queue_request(r, requester);
        // The started request leaves no connection behind, so the count of 1 after the next call
        // belongs to the stopped request alone.
        EXPECT_TRUE(host.manager().empty());
        r.event = bt::tracker_request::stopped;
        host.manager().queue_request(r, requester);
        EXPECT_EQ(1, host.manager().num_requests());
    });
    auto const got = tracker.wait_for_requests(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("stopped", got[0].field("event"));
    EXPECT_EQ("0", got[0].field("numwant"));
    auto const reports = requester->wait_for(1);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("response", reports[0].kind);
    EXPECT_EQ(bt::tracker_request::stopped, reports[0].req.event);
}

TEST(BtTrackerManager, DatagramRouting) {
    line_recorder log;
    bt_host_double host;
    boost::asio::ip::udp::endpoint const from(boost::asio::ip::make_address("127.0.0.7"), 4000);

    // The pointer is kept outside the call so that received can still be read after a newer
    // connection has taken over the id.
    auto first = host.call([&] {
        auto c = std::make_shared<fake_udp_connection>(host.manager(), 77, true);
        host.manager().add_udp_connection(c);
        return c;
    });

    // Too short: logged with its size, not consumed.
    EXPECT_FALSE(host.incoming_packet(from, datagram(1, 77, 7)));
    EXPECT_TRUE(log.has_line(log_module, "incoming packet from 127.0.0.7:4000, not a UDP tracker message (7 Bytes)|"));
    // Action 4: neither consumed nor logged.
    log.clear();
    // Eight bytes is one more than the size refused above, and id 77 has a holder, so the action
    // is what gets this datagram refused.
    EXPECT_FALSE(host.incoming_packet(from, datagram(4, 77, 8)));
    EXPECT_TRUE(log.lines().empty());
    // An id nobody holds: logged with the id.
    EXPECT_FALSE(host.incoming_packet(from, datagram(1, 4000000000u)));
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so the expected text also pins
    // that the id is printed unsigned.
    EXPECT_TRUE(log.has_line(log_module, "incoming UDP tracker packet from 127.0.0.7:4000 has invalid transaction ID "
                                         "(4000000000)|"));
    // The holder gets every byte from byte 0.
    std::string const d = datagram(3, 77, 20);
    EXPECT_TRUE(host.incoming_packet(from, d));
    host.call([&] {
        ASSERT_EQ(1u, first->received.size());
        EXPECT_EQ(d, first->received[0]);
    });

    // A newer connection under the same id replaces the older one.
    auto second = host.call([&] {
        // Built with consume = false, so the false result below does not mean the datagram was
        // dropped. The received counts show who got it.
        auto c = std::make_shared<fake_udp_connection>(host.manager(), 77, false);
        host.manager().add_udp_connection(c);
        return c;
    });
    EXPECT_FALSE(host.incoming_packet(from, d));
    host.call([&] {
        EXPECT_EQ(1u, first->received.size());
        EXPECT_EQ(1u, second->received.size());
        EXPECT_EQ(1, host.manager().num_requests());
        // Re-keyed: the old id is gone, the low 32 bits of the new one route.
        host.manager().update_transaction_id(second, 0x1'0000'0005ull);
        // 0x100000005 cut to 32 bits is 5, and the fake has to report the same id the manager now
        // files it under.
        second->set_id(5);
    });
    EXPECT_FALSE(host.incoming_packet(from, datagram(1, 77)));
    // This connection answers false even when reached, so the return values cannot tell the two
    // datagrams apart. The count can: one from before plus the one for id 5 makes 2, and a
    // datagram routed under 77 would make it 3.
    host.incoming_packet(from, datagram(1, 5));
    host.call([&] {
        EXPECT_EQ(2u, second->received.size());
        second->close();
        EXPECT_TRUE(host.manager().empty());
    });
}

TEST(BtTrackerManager, SendCarriesIpv4Only) {
    bt_host_double host;
    boost::asio::ip::udp::socket peer(host.io());
    // The socket runs on the host's io_context, so opening, binding and closing it all go through
    // host.call. Port 0 lets the system choose, which is why the endpoint is read back after the
    // bind.
    host.call([&] {
        peer.open(boost::asio::ip::udp::v4());
        peer.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    });
    auto const to = host.call([&] { return peer.local_endpoint(); });
    std::string const bytes = "0123456789abcdef";
    boost::system::error_code ec;
    int const sent = host.call([&] { return host.manager().send(to, {bytes.data(), int(bytes.size())}, ec, 0); });
    EXPECT_EQ(int(bytes.size()), sent);
    // Same port as the working send, so the address family is what makes the difference.
    boost::asio::ip::udp::endpoint const v6(boost::asio::ip::make_address("::1"), to.port());
    EXPECT_EQ(-1, host.call([&] { return host.manager().send(v6, {bytes.data(), int(bytes.size())}, ec, 0); }));
    auto const record = host.sent();
    // Two sends were tried and one is recorded: the IPv6 one was refused before it reached the
    // host double.
    ASSERT_EQ(1u, record.size());
    EXPECT_EQ(to, record[0].to);
    EXPECT_EQ(bytes, record[0].bytes);
    host.call([&] { peer.close(); });
}

TEST(BtTrackerManager, FailReportsIntervalOrMinimum) {
    bt_host_double host;
    auto requester = std::make_shared<recording_requester>();
    host.call([&] {
        // With interval 0 the reported retry is the minimum, 120; with interval 1800 it is 1800.
        for (auto [interval, min_interval] : {std::pair{0, 120}, std::pair{1800, 120}}) {
            // This pointer goes away at the end of each pass, while the report arrives after the
            // handler. The pending report therefore cannot count on the test to keep the
            // connection alive.
            auto c = std::make_shared<failing_connection>(host.manager(), bt::tracker_request(), host.io(),
                                                          std::weak_ptr<bt::request_callback>(requester));
            c->fail(errors::timed_out, -1, "why", interval, min_interval);
        }
        EXPECT_TRUE(requester->reports().empty());
    });
    auto const reports = requester->wait_for(2);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(120, reports[0].retry);
    EXPECT_EQ(1800, reports[1].retry);
    EXPECT_EQ("why", reports[0].msg);
    EXPECT_EQ(errors::timed_out, reports[0].ec);
}

namespace {

// Records when its deadline fired (virtual clock).
class watched_handler : public bt::timeout_handler {
public:
    using timeout_handler::timeout_handler;
    void on_timeout(boost::system::error_code const& ec) override {
        fired = true;
        error = ec;
    }
    bool fired = false;
    boost::system::error_code error;
};

}  // namespace

TEST(BtTrackerManager, DeadlinesOnTheVirtualClock) {
    platform::VirtualClock clock;
    // Declared after the clock, so it is destroyed first and does not outlive the clock it
    // installed.
    platform::ScopedClock installed(clock);
    boost::asio::io_context io;

    struct row {
        // A completion of 0 means no overall limit, as the third row shows. A fires_after of -1
        // means the handler must stay quiet for the full 60 steps.
        int completion, read;
        bool reads_every_5s;
        int fires_after;
    };
    for (auto const r : {row{30, 10, true, 30}, row{30, 10, false, 10}, row{0, 10, true, -1}, row{0, 10, false, 10}}) {
        auto h = std::make_shared<watched_handler>(io);
        h->set_timeout(r.completion, r.read);
        int second = 0;
        // The increment runs before fired is tested again, so second ends as the number of seconds
        // elapsed. A deadline at 30 s fires in the pass that starts with second = 29, and the loop
        // leaves with 30.
        for (; second < 60 && !h->fired; ++second) {
            clock.advance(1s);
            // second + 1 is the time just reached. The restart comes before the handlers run, so a
            // read at 5 s moves the 10 s read deadline to 15 s before it can fire.
            if (r.reads_every_5s && (second + 1) % 5 == 0) h->restart_read_timeout();
            support::runFor(io, 10ms);
        }
        if (r.fires_after < 0) {
            EXPECT_FALSE(h->fired) << r.completion << "/" << r.read;
            // This handler is still armed, so it is cancelled here and the short run below lets
            // the pending wait finish before the next row.
            h->cancel();
        } else {
            EXPECT_TRUE(h->fired);
            EXPECT_EQ(r.fires_after, second) << r.completion << "/" << r.read << " reads " << r.reads_every_5s;
            EXPECT_FALSE(h->error);
        }
        support::runFor(io, 5ms);
    }
}

TEST(BtTrackerManager, SecondAnnounceOnlyAddsAndUnknownStopDoesNothing) {
    bt_host_double host;
    libvelmora::utility::sha1_hash ih;
    ih[0] = 1;
    // Trackers the manager cannot serve: each fails after the handler, nothing is sent.
    host.call([&] {
        host.manager().announce(ih, {libvelmora::utility::announce_entry("x-scheme://a/announce")});
        // The first URL is repeated on purpose: two trackers afterwards, not three, shows that a
        // known URL is not added again and that the new one goes to the end.
        host.manager().announce(ih, {libvelmora::utility::announce_entry("x-scheme://a/announce"),
                                     libvelmora::utility::announce_entry("x-scheme://b/announce")});
        libvelmora::utility::sha1_hash other;
        other[0] = 2;
        host.manager().stop(other);
        auto t = host.manager().find_torrent(ih);
        // A failed ASSERT returns from the lambda only, so the stop below still runs.
        ASSERT_TRUE(t);
        ASSERT_EQ(2u, t->trackers().size());
        EXPECT_EQ("x-scheme://b/announce", t->trackers()[1].url);
    });
    host.stop(ih);
    EXPECT_FALSE(host.call([&] { return bool(host.manager().find_torrent(ih)); }));
}
