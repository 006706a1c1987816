// SSDP discovery on the virtual clock, inside a private network namespace: the search
// schedule, the exact search datagram, and the checks every answer goes through.
#include "upnp_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/utility/error_code.hpp"
#include "libvelmora/utility/http_connection.hpp"

#include "base/Clock.hpp"
#include "support/IoRun.hpp"
#include "support/NetNamespaceChild.hpp"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace upnp = libvelmora::upnp;
namespace utility = libvelmora::utility;
using namespace std::chrono_literals;
using upnp_test::client;
using upnp_test::deliver;
using upnp_test::search_answer;
using upnp_test::sender;

namespace {

// The test namespace: loopback and 192.0.2.1/24, where 192.0.2.7 is the gateway of a
// route (a router) and 192.0.2.8 is a plain neighbour.
std::string const setup = std::string(support::kLoopbackAndDummySetup) + " && ip route add 10.0.0.0/8 via 192.0.2.7";

// Listens on the SSDP group and keeps every search that arrives.
struct search_listener {
    explicit search_listener(boost::asio::io_context& io) : socket(io) {
        namespace ip = boost::asio::ip;
        socket.open(ip::udp::v4());
        // Address reuse must be set before the bind to have an effect. It lets other sockets that
        // also set it share port 1900.
        socket.set_option(ip::udp::socket::reuse_address(true));
        socket.bind(ip::udp::endpoint(ip::address_v4::any(), 1900));
        socket.set_option(ip::multicast::join_group(ip::make_address_v4("239.255.255.250"),
                                                    ip::make_address_v4("127.0.0.1")));
        receive();
    }
    void receive() {
        // The callback keeps a pointer to the listener, which must therefore not be moved or
        // destroyed while the io_context can still run it.
        socket.async_receive_from(boost::asio::buffer(buffer), from, [this](boost::system::error_code const& ec, std::size_t n) {
            // Any error ends the chain of receives, including the cancellation when the socket
            // closes.
            if (ec) return;
            // The text and the sender are copied before the next receive is started, because that
            // one writes into the same buffer and endpoint.
            datagrams.emplace_back(buffer.data(), n);
            senders.insert(from);
            receive();
        });
    }
    boost::asio::ip::udp::socket socket;
    std::array<char, 2048> buffer{};
    boost::asio::ip::udp::endpoint from;
    std::vector<std::string> datagrams;
    std::set<boost::asio::ip::udp::endpoint> senders;   // one per socket of the client's set
};

bool has_line(libvelmora::logger::testing::line_recorder const& r, std::string const& text) {
    return r.has_line(33, text);
}

}  // namespace

TEST(UpnpDiscovery, SearchesOnScheduleThenGivesUpWithNoRouter) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    // The clock is installed before the client exists and, by reverse destruction, removed after
    // it, so the client's timers run on virtual time for their whole life.
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    // The listener must have joined the group before discover_device sends the first search, or
    // that datagram would be missed and the final count would fall short.
    search_listener listener(c.io);
    // The middle entry is unused. It sits between two used ones so that the results show whether
    // positions in the table are kept.
    c.u->global_mappings = {{upnp::udp, 6881, 6881}, {upnp::none, 0, 0}, {upnp::tcp, 6881, 6881}};

    c.u->discover_device();
    // The first search goes out within the call itself, before any timer has run.
    EXPECT_EQ(c.u->retry_count, 1);
    // Waiting for a datagram first keeps the loop below from passing on an empty list.
    ASSERT_TRUE(support::runUntil(c.io, [&] { return !listener.datagrams.empty(); }));
    for (auto const& d : listener.datagrams) EXPECT_EQ(d, std::string(upnp::upnp::search_request, 100));
    EXPECT_TRUE(has_line(recorder, "|broadcasting search for rootdevice|"));

    // Searches at 0, 2, 6, 12, 20, 30, 42, 56, 72, 90, 110 and 132 seconds.
    int const at[] = {0, 2, 6, 12, 20, 30, 42, 56, 72, 90, 110, 132};
    int now = 0;
    for (int i = 1; i < 12; ++i) {
        // The clock stops one second short of the next search to show that nothing fires early.
        // For i = 2 it moves 6 - 2 - 1 = 3 seconds, from 2 to 5, and the step below brings it to
        // 6. The short real-time run gives a timer that is wrongly due the chance to show itself.
        clock.advance(std::chrono::seconds(at[i] - now - 1));
        support::runFor(c.io, 10ms);
        EXPECT_EQ(c.u->retry_count, i) << "before " << at[i] << " s";
        clock.advance(1s);
        now = at[i];
        ASSERT_TRUE(support::runUntil(c.io, [&] { return c.u->retry_count == i + 1; })) << "at " << at[i] << " s";
    }
    // 132 + 23 = 155 seconds, one short of the end, so the client must still be enabled.
    clock.advance(23s);
    support::runFor(c.io, 10ms);
    EXPECT_FALSE(c.u->disabled);
    clock.advance(1s);   // 156 s
    ASSERT_TRUE(support::runUntil(c.io, [&] { return c.u->disabled; }));
    // Giving up is not counted as another search.
    EXPECT_EQ(c.u->retry_count, 12);

    // Each table entry in use is reported failed once, with "no router found".
    ASSERT_EQ(c.results.size(), 2u);
    // The index is the position in global_mappings, so the unused entry 1 is skipped without
    // renumbering entry 2.
    EXPECT_EQ(c.results[0].index, 0);
    EXPECT_EQ(c.results[1].index, 2);
    for (auto const& r : c.results) {
        EXPECT_EQ(r.address, "0.0.0.0");
        EXPECT_EQ(r.port, 0);
        EXPECT_EQ(r.ec, utility::errors::make_error_code(utility::errors::no_router));
    }
    EXPECT_EQ(c.results[0].protocol, upnp::udp);
    EXPECT_EQ(c.results[1].protocol, upnp::tcp);
    // Disabling a client that is already disabled must not report the same mappings again.
    c.u->disable(utility::errors::make_error_code(utility::errors::no_router));
    EXPECT_EQ(c.results.size(), 2u);

    // Every search went out of each socket of the set; once they all arrived, the
    // sockets are closed: nothing more is sent, however long the clock runs.
    std::size_t const sent = 12 * listener.senders.size();
    // With three sockets, for example, sent would be 36. The wait accepts more than that so it
    // cannot hang on an extra datagram, and the exact comparison comes after the clock has run on.
    ASSERT_TRUE(support::runUntil(c.io, [&] { return listener.datagrams.size() >= sent; }));
    clock.advance(600s);
    support::runFor(c.io, 30ms);
    EXPECT_EQ(listener.datagrams.size(), sent);
    for (auto const& d : listener.datagrams) EXPECT_EQ(d, std::string(upnp::upnp::search_request, 100));
    EXPECT_EQ(c.u->retry_count, 12);
}

TEST(UpnpDiscovery, AFirstAnswerMakesADeviceAndTheSearchesEndAtTwentySeconds) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;

    c.u->discover_device();
    std::string const location = "http://192.0.2.7:5431/desc.xml";
    deliver(*c.u, sender("192.0.2.7"), search_answer(location));
    ASSERT_EQ(c.u->devices.size(), 1u);
    // This reference is used to the end of the test, so it relies on the device staying in the set
    // while the clock advances.
    auto const& d = *c.u->devices.begin();
    EXPECT_EQ(d.description_url, location);
    EXPECT_EQ(d.host, "192.0.2.7");
    EXPECT_EQ(d.port, 5431);
    EXPECT_EQ(d.path, "/desc.xml");
    // Handed to try_map_upnp at once: its description is being fetched.
    EXPECT_TRUE(d.connection);
    EXPECT_TRUE(has_line(recorder, "|connecting to url=" + location + "|"));
    // Taken back, and the 1-second wait's fetch with it, so the device waits for the
    // fetch at 20 s.
    d.connection->close();
    d.connection.reset();
    c.u->map_wait_timer.cancel();

    // Only the searches before 20 seconds are listed, as the device turns the fifth one into a
    // fetch. The loop ends with the clock at 12.
    int const at[] = {0, 2, 6, 12};
    int now = 0;
    for (int i = 1; i < 4; ++i) {
        clock.advance(std::chrono::seconds(at[i] - now));
        now = at[i];
        ASSERT_TRUE(support::runUntil(c.io, [&] { return c.u->retry_count == i + 1; })) << "at " << at[i] << " s";
    }
    // 12 + 7 = 19 seconds. The connection must still be absent here, which proves that the one
    // seen next comes from the 20-second step.
    clock.advance(7s);
    support::runFor(c.io, 10ms);
    EXPECT_FALSE(d.connection);
    clock.advance(1s);   // 20 s: the description is fetched, no search
    ASSERT_TRUE(support::runUntil(c.io, [&] { return bool(d.connection); }));
    EXPECT_TRUE(has_line(recorder, "|resend_request|connecting=" + location + "|"));
    EXPECT_EQ(c.u->retry_count, 4);
    // This moves to 220 seconds, past the 156 at which a client without a device gives up. Having
    // a device must stop both the searches and the giving up.
    clock.advance(200s);
    support::runFor(c.io, 30ms);
    EXPECT_EQ(c.u->retry_count, 4);
    EXPECT_FALSE(c.u->disabled);
}

TEST(UpnpDiscovery, ChecksEveryAnswer) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    // router_check comes last and has a default, so a row names it only to switch the check off.
    struct answer_case {
        char const* what;
        char const* from;
        std::string datagram;
        std::string line;     // logged; empty: no line of this module at all
        bool device;          // a device is made
        bool router_check = true;   // off: a sender that is no gateway is looked at too
    };
    std::string const loc = "http://192.0.2.7:5431/desc.xml";
    std::vector<answer_case> const cases = {
        {"search answer from a router", "192.0.2.7", search_answer(loc), "|found rootdevice|", true},
        {"sender outside every local network", "203.0.113.9", search_answer("http://203.0.113.9/d.xml"), "", false},
        {"malformed HTTP", "192.0.2.7", "\nHTTP/1.1 200 OK\r\n\r\n", "|received malformed HTTP|", false},
        {"status 404", "192.0.2.7", "HTTP/1.1 404 Not Found\r\nLOCATION: " + loc + "\r\n\r\n",
         "|received HTTP|status=404|", false},
        {"another client's search", "192.0.2.7", std::string(upnp::upnp::search_request), "|received HTTP|method=m-search|",
         false},
        {"header block cut", "192.0.2.7", "HTTP/1.1 200 OK\r\nLOCATION: " + loc + "\r\n", "|incomplete HTTP packet|",
         false},
        {"no LOCATION", "192.0.2.7", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", "|HTTP header missing location|",
         false},
        {"NOTIFY without LOCATION", "192.0.2.7", "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\n\r\n",
         "|HTTP header missing location|", false},
        {"NOTIFY with LOCATION", "192.0.2.7",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nlocation: " + loc +
             "\r\n\r\n",
         "|found rootdevice|", true},
        {"location not a URL", "192.0.2.7", search_answer("192.0.2.7/desc.xml"), "|invalid URL|url=192.0.2.7/desc.xml|",
         false},
        {"https", "192.0.2.7", search_answer("https://192.0.2.7/desc.xml"), "|unsupported protocol|protocol=https|",
         false},
        {"port 0", "192.0.2.7", search_answer("http://192.0.2.7:0/desc.xml"), "|URL with port 0|", false},
        {"location on another host", "192.0.2.7", search_answer("http://192.0.2.9:80/desc.xml"),
         "|location not on the sender|url=http://192.0.2.9:80/desc.xml|sender=192.0.2.7|", false},
        {"location by host name", "192.0.2.7", search_answer("http://gateway.lan:80/desc.xml"),
         "|location not on the sender|url=http://gateway.lan:80/desc.xml|sender=192.0.2.7|", false},
        {"location on loopback", "127.0.0.1", search_answer("http://127.0.0.1:80/desc.xml"),
         "|location not on the sender|url=http://127.0.0.1:80/desc.xml|sender=127.0.0.1|", false, false},
    };
    for (auto const& k : cases) {
        // Recorder and client are new for each row, so a device or a log line left by one row
        // cannot satisfy the next.
        libvelmora::logger::testing::line_recorder recorder;
        client c(k.router_check);
        deliver(*c.u, sender(k.from), k.datagram);
        EXPECT_EQ(c.u->devices.size(), k.device ? 1u : 0u) << k.what;
        if (k.line.empty()) {
            // Lines with another number are tolerated; only this module's number must be absent.
            for (auto const& l : recorder.lines()) EXPECT_NE(l.first, 33) << k.what << ": " << l.second;
        } else {
            EXPECT_TRUE(has_line(recorder, k.line)) << k.what;
        }
    }
}

TEST(UpnpDiscovery, DropsNonRoutersAndKeepsOneDevicePerLocation) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    // The two ports differ so that a swap on the way into the device's mapping would show.
    c.u->global_mappings = {{upnp::tcp, 6881, 6882}};
    // A neighbour that is no gateway of any route is not taken, however long the
    // search runs and however often it answers.
    deliver(*c.u, sender("192.0.2.8"), search_answer("http://192.0.2.8:49000/igd.xml"));
    EXPECT_TRUE(c.u->devices.empty());
    // The line goes on after "size=" with a value the test does not fix, so only its beginning is
    // compared.
    bool route_line = false;
    for (auto const& l : recorder.lines())
        route_line |= l.first == 33 && l.second.rfind("|receiving response|SSDP response not router|size=", 0) == 0;
    EXPECT_TRUE(route_line);
    clock.advance(25s);
    support::runFor(c.io, 30ms);
    deliver(*c.u, sender("192.0.2.8"), search_answer("http://192.0.2.8:49000/igd.xml"));
    EXPECT_TRUE(c.u->devices.empty());

    // The same location arrives twice. The second answer must neither add a device nor give the
    // first one a second mapping.
    deliver(*c.u, sender("192.0.2.7"), search_answer("http://192.0.2.7:49000/igd.xml"));
    deliver(*c.u, sender("192.0.2.7"), search_answer("http://192.0.2.7:49000/igd.xml"));
    ASSERT_EQ(c.u->devices.size(), 1u);
    auto const& d = *c.u->devices.begin();
    ASSERT_EQ(d.mappings.size(), 1u);
    EXPECT_EQ(d.mappings[0].action, 1);
    EXPECT_EQ(d.mappings[0].protocol, upnp::tcp);
    EXPECT_EQ(d.mappings[0].external_port, 6881);
    EXPECT_EQ(d.mappings[0].local_port, 6882);

    // Without the router check every sender counts as a router.
    client open_client(false);
    // This is the very answer refused twice above, so the router check alone makes the difference.
    deliver(*open_client.u, sender("192.0.2.8"), search_answer("http://192.0.2.8:49000/igd.xml"));
    EXPECT_EQ(open_client.u->devices.size(), 1u);
}

// Fifty devices in all, from hosts of the local network (the router check is off, so
// that fifty hosts count).
TEST(UpnpDiscovery, KeepsAtMostFiftyDevices) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    libvelmora::logger::testing::line_recorder recorder;
    client c(false);
    auto const location = [](int i) {
        std::string const host = "192.0.2." + std::to_string(10 + i % 60);
        return std::pair(host, "http://" + host + ":5431/d" + std::to_string(i) + ".xml");
    };
    for (int i = 0; i < 50; ++i) {
        auto const [host, url] = location(i);
        deliver(*c.u, sender(host.c_str()), search_answer(url));
    }
    ASSERT_EQ(c.u->devices.size(), 50u);
    // Earlier lines are dropped so that the exact list below holds only what the fifty-first
    // answer logged.
    recorder.clear();
    auto const [host50, url50] = location(50);
    deliver(*c.u, sender(host50.c_str()), search_answer(url50));
    EXPECT_EQ(c.u->devices.size(), 50u);
    auto const lines = recorder.lines();
    std::vector<std::string> texts;
    for (auto const& l : lines)
        if (l.first == 33) texts.push_back(l.second);
    // The whole list is compared, order included. The answer passes the other checks and is
    // counted as found before the limit refuses it, and nothing about connecting follows.
    EXPECT_EQ(texts, (std::vector<std::string>{"|found rootdevice|", "|too many rootdevices|"}));
    // A known location still passes.
    recorder.clear();
    // Index 7 rebuilds a location that is already stored, so it takes no new place and the limit
    // does not apply, although the set is full.
    auto const [host7, url7] = location(7);
    deliver(*c.u, sender(host7.c_str()), search_answer(url7));
    EXPECT_FALSE(has_line(recorder, "|too many rootdevices|"));
}

// A gateway announcing 3,000 locations gets a handful of description fetches (one
// per device kept), not fifty; a known location still passes, and another gateway
// still finds room.
TEST(UpnpDiscovery, OneHostKeepsAFewDevicesHoweverManyLocationsItNames) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(setup + " && ip route add 172.16.0.0/12 via 192.0.2.9");

    libvelmora::logger::testing::line_recorder recorder;
    client c;
    // The port alone makes the locations differ. It runs from 1024 to 4023, so none is refused for
    // its port number.
    for (int i = 0; i < 3000; ++i)
        deliver(*c.u, sender("192.0.2.7"), search_answer("http://192.0.2.7:" + std::to_string(1024 + i) + "/d.xml"));
    EXPECT_EQ(c.u->devices.size(), std::size_t(upnp::upnp::max_devices_per_host));
    // Bounds the constant itself, since the comparison above would also hold if the limit were
    // raised to fifty.
    EXPECT_LT(upnp::upnp::max_devices_per_host, 10);
    // Counting open connections shows that the refused locations caused no fetch that a device
    // still holds, and that each kept device has its own.
    int fetching = 0;
    for (auto const& d : c.u->devices) fetching += d.connection ? 1 : 0;
    EXPECT_EQ(fetching, upnp::upnp::max_devices_per_host);
    EXPECT_TRUE(has_line(recorder, "|too many rootdevices on one host|host=192.0.2.7|"));

    recorder.clear();
    // Port 1024 is the first location of the loop, taken while there was still room, so it is
    // known and must not meet the limit.
    deliver(*c.u, sender("192.0.2.7"), search_answer("http://192.0.2.7:1024/d.xml"));
    EXPECT_FALSE(has_line(recorder, "|too many rootdevices on one host|host=192.0.2.7|"));
    deliver(*c.u, sender("192.0.2.9"), search_answer("http://192.0.2.9:80/igd.xml"));
    // One more than the host limit: the full host does not use up the room of another gateway.
    EXPECT_EQ(c.u->devices.size(), std::size_t(upnp::upnp::max_devices_per_host) + 1);
}

TEST(UpnpDiscovery, SearchDatagramIsTheExactHundredBytes) {
    // The lines take 21, 28, 20, 21 and 6 bytes with their line breaks, which makes 96. Two
    // further line breaks bring it to 100, so the datagram ends in two empty lines and dropping
    // either one changes the size.
    std::string const expected =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMAN:\"ssdp:discover\"\r\nMX:3\r\n\r\n\r\n";
    // Checks the literal above before it is used to judge the client's constant.
    EXPECT_EQ(expected.size(), 100u);
    EXPECT_EQ(upnp::upnp::search_request_size, 100);
    EXPECT_EQ(std::string(upnp::upnp::search_request, upnp::upnp::search_request_size), expected);
}

TEST(UpnpDiscovery, ReadsTheInterfacesAtMostOnceAMinute) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace(setup);

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    // This answer makes the client read its interfaces at virtual time zero, which starts the
    // minute measured below.
    deliver(*c.u, sender("192.0.2.7"), search_answer("http://192.0.2.7:5431/desc.xml"));
    ASSERT_EQ(c.u->devices.size(), 1u);

    // A network that appears after the read stays unknown until the cache is a minute old.
    ASSERT_EQ(std::system((std::string("ip addr add 198.18.0.1/24 dev ") + support::kDummyInterface +
                           " && ip route add 172.16.0.0/12 via 198.18.0.7")
                              .c_str()),
              0);
    // The sender lies in the new network and is the gateway of the new route, so once the
    // interfaces are read again nothing else stands in its way.
    std::string const answer = search_answer("http://198.18.0.7:80/igd.xml");
    // At 59 seconds the old list is still used and the sender counts as outside the local
    // networks, so the device count stays at one.
    clock.advance(59s);
    deliver(*c.u, sender("198.18.0.7"), answer);
    EXPECT_EQ(c.u->devices.size(), 1u);
    // 59 + 2 = 61 seconds, just over the minute. The same datagram is now accepted, so only the
    // fresh read can have changed the outcome.
    clock.advance(2s);
    deliver(*c.u, sender("198.18.0.7"), answer);
    EXPECT_EQ(c.u->devices.size(), 2u);
}
