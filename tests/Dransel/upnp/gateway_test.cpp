// Discovery against real gateways in a network of namespaces (upnp_namespaces.hpp):
// Debian's miniupnpd or the Python stand-in tests/support/python/igd_standin.py.
#include "upnp_fixture.hpp"
#include "upnp_namespaces.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/upnp/upnp_client.hpp"

#include "base/Clock.hpp"
#include "support/IoRun.hpp"
#include "support/LoopbackServer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace upnp = libvelmora::upnp;
using namespace std::chrono_literals;
using upnp_test::client;
using upnp_test::gateway_namespace;
using upnp_test::has_program;
using upnp_test::read_file;

namespace {

// Runs the client's search on the virtual clock until its first device has a control
// URL or is given up: the device is fetched as soon as it answered (else searches at 0,
// 2, 6 and 12 s, the description fetch at 20 s).
upnp::rootdevice const* discover(client& c, platform::VirtualClock& clock) {
    // The clock passed in must be the one installed when the client was built; otherwise the
    // advances below do not reach the client's timers. The first search goes out here, without a
    // clock step.
    c.u->discover_device();
    // nullptr means that no device turned up or that a wait ran out. Callers test for it before
    // they use the result and print the gateway's log with the failure.
    if (!support::runUntil(c.io, [&] { return !c.u->devices.empty(); }, 30s)) return nullptr;
    // A device that answered is fetched at once; the clock stays until that fetch ended,
    // so its time-outs cannot pass meanwhile.
    auto const& first = *c.u->devices.begin();
    // A fetch ends in one of two ways, with a control URL or with the device disabled, so callers
    // still have to check which one they got. The pointer refers to an entry of c.u->devices and
    // must not outlive the client.
    if (support::runUntil(c.io, [&] { return !first.control_url.empty() || first.disabled; }, 30s)) return &first;
    // These are absolute seconds, while advance() takes a difference: the steps are 2 - 0 = 2, 6 -
    // 2 = 4 and 12 - 6 = 6 s.
    int const at[] = {2, 6, 12};
    int now = 0;
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(at[i] - now));
        now = at[i];
        // The first search has already counted as 1, so the passes wait for 2, 3 and 4. Moving the
        // clock again before the search that is due has gone out would run two steps into one.
        if (!support::runUntil(c.io, [&] { return c.u->retry_count == i + 2; }, 30s)) return nullptr;
    }
    // 12 + 8 = 20 s, the time of the description fetch.
    clock.advance(8s);
    // begin() is read again because a device found during the retries may now come first.
    auto const& d = *c.u->devices.begin();
    if (!support::runUntil(c.io, [&] { return !d.control_url.empty() || d.disabled; }, 30s)) return nullptr;
    return &d;
}

bool logged_prefix(libvelmora::logger::testing::line_recorder const& r, std::string const& prefix) {
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    // Lines whose number is not 33 do not count, even if their text fits.
    for (auto const& l : r.lines())
        if (l.first == 33 && l.second.rfind(prefix, 0) == 0) return true;
    return false;
}

char const* const wan_ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
char const* const wan_ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
char const* const wan_ppp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

}  // namespace

TEST(UpnpGateway, FindsMiniupnpd) {
    // Outside the child this starts the same test again in a new network namespace and returns, so
    // everything below runs in the child alone. A new namespace has its loopback interface down,
    // hence the command.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    // A machine that cannot set up the namespaces or the daemon skips the test; that says nothing
    // about the client.
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;

    // Declared after gw and therefore destroyed before it, so the daemon does not outlive the
    // namespace it was given.
    upnp_test::miniupnpd_gateway daemon(gw);
    if (!daemon.skip.empty()) GTEST_SKIP() << daemon.skip;
    std::string const log = daemon.log_path;

    platform::VirtualClock clock;
    // Installed before the client is built, and removed after the client is gone, since locals are
    // destroyed in reverse order.
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    auto const* d = discover(c, clock);
    ASSERT_NE(d, nullptr) << read_file(log);
    EXPECT_EQ(d->description_url, "http://192.168.77.1:5000/rootDesc.xml");
    EXPECT_FALSE(d->disabled);
    EXPECT_EQ(d->control_url, "http://192.168.77.1:5000/ctl/IPConn");
    EXPECT_EQ(d->service_urn, wan_ip2);
    // The closing bar pins the whole URL; without it a longer path that starts the same way would
    // pass too.
    EXPECT_TRUE(logged_prefix(recorder, "|found control URL|control_url=http://192.168.77.1:5000/ctl/IPConn|"));
}

namespace {

struct standin_case {
    char const* what;
    std::vector<std::string> args;
    std::string control_path;   // empty: the device is given up
    // Compared only when control_path is set; for a device given up the test expects an empty URN.
    std::string service_urn;
    std::string line;           // a line that begins so is logged
};

}  // namespace

TEST(UpnpGateway, FindsTheStandIn) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;

    std::vector<standin_case> const cases = {
        {"plain gateway", {}, "/ctl/0", wan_ip1, "|found control URL|control_url=http://192.168.77.1:"},
        {"answer after a delay", {"--delay", "0.5"}, "/ctl/0", wan_ip1, ""},
        {"NOTIFY only", {"--no-answer", "--notify"}, "/ctl/0", wan_ip1, ""},
        {"IP then PPP service",
         {"--service", std::string(wan_ip1) + "=/ip", "--service", std::string(wan_ppp1) + "=/ppp"}, "/ip", wan_ip1, ""},
        {"URL base", {"--url-base", "{http}/", "--service", std::string(wan_ip2) + "=/uuid/ctl"}, "/uuid/ctl", wan_ip2, ""},
        {"no WAN service", {"--service", "urn:schemas-upnp-org:service:Layer3Forwarding:1"}, "", "",
         "|could not find a port mapping interface in response from: http://192.168.77.1:"},
        {"status 500", {"--status", "500"}, "", "", "|error while fetching control url from: http://192.168.77.1:"},
        {"control URL on another host", {"--service", std::string(wan_ip1) + "=http://10.0.0.1:80/ctl"}, "", "",
         "|control URL on another host|url=http://10.0.0.1:80/ctl|"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        support::PythonStandIn standin("igd_standin.py");
        std::vector<std::string> args = {"--address", "192.168.77.1", "--netns", gw.netns(), "--search-log",
                                         standin.file("searches")};
        for (auto const& a : k.args) args.push_back(a);
        standin.start(args);
        std::string const http = "http://192.168.77.1:" + std::to_string(standin.port());

        platform::VirtualClock clock;
        platform::ScopedClock installed{clock};
        libvelmora::logger::testing::line_recorder recorder;
        client c;
        auto const* d = discover(c, clock);
        ASSERT_NE(d, nullptr) << standin.log();
        EXPECT_EQ(d->description_url, http + "/rootDesc.xml");
        if (k.control_path.empty()) {
            EXPECT_TRUE(d->disabled);
            EXPECT_TRUE(d->control_url.empty() || k.line.find("another host") != std::string::npos);
            // A device given up is no gateway: a mapping asked for now is sent to it never.
            EXPECT_TRUE(d->service_urn.empty());
            // The mapping still gets an index. With a usable device the connection is set by the
            // time add_mapping returns, as mapping_test.cpp checks, so the next line can look at
            // it without running the io_context.
            EXPECT_GE(c.u->add_mapping(upnp::udp, 7100, 7100), 0);
            EXPECT_FALSE(d->connection);
        } else {
            EXPECT_FALSE(d->disabled);
            EXPECT_EQ(d->control_url, http + k.control_path);
            EXPECT_EQ(d->service_urn, k.service_urn);
        }
        if (!k.line.empty()) EXPECT_TRUE(logged_prefix(recorder, k.line)) << k.line;

        // Every search the stand-in received is exactly the client's 100 bytes.
        if (k.args.empty()) {
            std::string const searches = read_file(standin.file("searches"));
            // Pointer and count copy exactly 100 bytes, with no search for a terminating zero.
            std::string const expected = std::string(upnp::upnp::search_request, 100);
            std::string hex;
            // unsigned char matters: a negative plain char would be widened to int and print as
            // ffffff80 instead of 80.
            for (unsigned char ch : expected) {
                // Two hex digits and the terminating zero: a carriage return, 13, becomes "0d".
                char b[3];
                std::snprintf(b, sizeof b, "%02x", ch);
                hex += b;
            }
            std::istringstream lines(searches);
            std::string line;
            int n = 0;
            while (std::getline(lines, line)) {
                EXPECT_EQ(line, hex);
                ++n;
            }
            // With an empty log the loop above compares nothing and would pass, so at least one
            // search is required.
            EXPECT_GE(n, 1);
        }
    }
}

// miniupnpd refuses a port that another LAN address holds with 718: the client asks
// again for a port of 40000 to 49999, which the gateway grants, and reports that one.
TEST(UpnpGateway, MiniupnpdConflictMovesToAPortAbove40000) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;
    upnp_test::miniupnpd_gateway daemon(gw);
    if (!daemon.skip.empty()) GTEST_SKIP() << daemon.skip;
    if (!has_program("curl")) GTEST_SKIP() << "curl is not installed";
    // Another host of the LAN, 192.168.77.3, takes external port 7100 first.
    ASSERT_TRUE(gateway_namespace::run("ip addr add 192.168.77.3/24 dev u0"));
    // The internal client is the address curl sends from, so the port ends up held by another host
    // and not by the client under test.
    std::string const body =
        "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:AddPortMapping "
        "xmlns:u=\"" + std::string(wan_ip2) +
        "\"><NewRemoteHost></NewRemoteHost><NewExternalPort>7100</NewExternalPort><NewProtocol>UDP</NewProtocol>"
        "<NewInternalPort>7100</NewInternalPort><NewInternalClient>192.168.77.3</NewInternalClient>"
        "<NewEnabled>1</NewEnabled><NewPortMappingDescription>other</NewPortMappingDescription>"
        "<NewLeaseDuration>0</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>";
    support::TempDir dir;
    {
        // The temporary stream is closed at the end of this statement, so the body is complete on
        // disk before curl reads it.
        std::ofstream(dir.file("body.xml")) << body;
    }
    // -f turns an HTTP error status into a failed command, so a refused mapping stops the test
    // here. --data-binary sends the file unchanged, where -d would drop its line break.
    ASSERT_TRUE(gateway_namespace::run("curl -sf --interface 192.168.77.3 -H 'Content-Type: text/xml' -H "
                                       "'SOAPAction: \"" + std::string(wan_ip2) + "#AddPortMapping\"' --data-binary @" +
                                       dir.file("body.xml") + " http://192.168.77.1:5000/ctl/IPConn"))
        << read_file(daemon.log_path);

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    // Asked for before any gateway is known: the mapping waits in slot 0 and goes out once
    // discovery has a control URL.
    ASSERT_EQ(c.u->add_mapping(upnp::udp, 7100, 7100), 0);
    auto const* d = discover(c, clock);
    ASSERT_NE(d, nullptr) << read_file(daemon.log_path);
    // discover() returns as soon as the control URL is known; the SOAP exchange, with its refusal
    // and retry, still has to run.
    ASSERT_TRUE(support::runUntil(c.io, [&] { return !c.results.empty(); }, 30s)) << read_file(daemon.log_path);
    // One result in all: the refusal that led to the retry is not reported by itself.
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_FALSE(c.results[0].ec) << c.results[0].ec.message();
    EXPECT_GE(c.results[0].port, 40000);
    EXPECT_LT(c.results[0].port, 50000);
    EXPECT_EQ(c.results[0].address, "11.0.0.4");
    // Shows that the new port came from a real conflict and that the client did not simply pick a
    // high port at once.
    EXPECT_TRUE(logged_prefix(recorder, "|error while adding port map, code: 718|"));
}

// The gateway's redirects are never followed: a description answered 302 gives the
// device up, SOAP answers of 307 are failures; the redirects' target, a server on this
// machine's loopback, is never contacted.
TEST(UpnpGateway, RedirectsAreNotFollowed) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;

    struct redirect_case {
        char const* what;
        bool description;   // else the SOAP answers redirect
    };
    for (auto const& k : {redirect_case{"description 302", true}, redirect_case{"SOAP 307", false}}) {
        SCOPED_TRACE(k.what);
        support::ScriptedHttpServer::Options trap_options;
        // A good answer on purpose: a client that followed the redirect would get through, and the
        // request would show up in trap.requests().
        trap_options.response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        support::ScriptedHttpServer trap(trap_options);

        support::PythonStandIn standin("igd_standin.py");
        std::vector<std::string> args = {"--address", "192.168.77.1", "--netns", gw.netns(), "--http-log",
                                         standin.file("http")};
        if (k.description) {
            for (char const* a : {"--status", "302", "--location"}) args.push_back(a);
            args.push_back(trap.url("/rootDesc.xml"));
        } else {
            // Gives a list with one reply, such as [{"status": 307, "location": "<trap>/ctl"}].
            // Both actions get the same list, so neither the address query nor the add receives a
            // normal answer.
            std::string const redirect = R"([{"status": 307, "location": ")" + trap.url("/ctl") + R"("}])";
            std::ofstream(standin.file("script.json"))
                << R"({"GetExternalIPAddress": )" << redirect << R"(, "AddPortMapping": )" << redirect << "}";
            args.push_back("--script");
            args.push_back(standin.file("script.json"));
        }
        standin.start(args);

        platform::VirtualClock clock;
        platform::ScopedClock installed{clock};
        libvelmora::logger::testing::line_recorder recorder;
        client c;
        // Queued in both cases. With the 302 it stays unsent, as the device is given up; with the
        // 307 it provides the AddPortMapping request to be redirected.
        ASSERT_EQ(c.u->add_mapping(upnp::udp, 7100, 7100), 0);
        auto const* d = discover(c, clock);
        ASSERT_NE(d, nullptr) << standin.log();
        if (k.description) {
            EXPECT_TRUE(d->disabled);
            EXPECT_TRUE(d->control_url.empty());
            EXPECT_TRUE(logged_prefix(recorder, "|error while fetching control url from: "));
        } else {
            // The add's answer is a refusal with the HTTP status; nothing else follows it.
            ASSERT_TRUE(support::runUntil(c.io, [&] { return !c.results.empty(); }, 30s)) << standin.log();
            EXPECT_EQ(c.results[0].ec.value(), 307);
            EXPECT_EQ(c.results[0].port, 0);
            // The address query is sent ahead of the add and meets the same 307; its failure is
            // logged and does not hold the add back.
            EXPECT_TRUE(logged_prefix(recorder, "|error while getting external IP address|status_code=307|"));
        }
        // Checked last, when the redirected exchanges have ended and a followed redirect would
        // have had its chance to arrive.
        EXPECT_TRUE(trap.requests().empty());
    }
}

// Only the gateway of this host's routes is a gateway: another host of the LAN that
// answers the search gets no request at all, whether the gateway answers too or not.
TEST(UpnpGateway, AHostThatIsNoGatewayGetsNoRequest) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;
    // The second address goes on the gateway's side of the link, u1, so the neighbour is a
    // separate host to the client. The conflict test puts the same address on u0, the client's own
    // side.
    ASSERT_TRUE(gw.run_in_gateway("ip addr add 192.168.77.3/24 dev u1"));

    for (bool const with_gateway : {false, true}) {
        SCOPED_TRACE(with_gateway ? "gateway and neighbour" : "neighbour only");
        support::PythonStandIn neighbour("igd_standin.py");
        neighbour.start({"--address", "192.168.77.3", "--netns", gw.netns(), "--http-log", neighbour.file("http")});
        std::unique_ptr<support::PythonStandIn> gateway;
        if (with_gateway) {
            gateway = std::make_unique<support::PythonStandIn>("igd_standin.py");
            gateway->start({"--address", "192.168.77.1", "--netns", gw.netns()});
        }

        platform::VirtualClock clock;
        platform::ScopedClock installed{clock};
        libvelmora::logger::testing::line_recorder recorder;
        client c;
        // discover() does not fit here: with the neighbour alone no device is ever listed, and it
        // would wait out its limit and return nullptr.
        c.u->discover_device();
        // The log line proves that the neighbour's answer arrived and was turned down. Without
        // this wait, an empty request log could just mean that no answer had come yet.
        ASSERT_TRUE(support::runUntil(c.io, [&] {
            return logged_prefix(recorder, "|receiving response|SSDP response not router|");
        }, 30s)) << neighbour.log();
        if (with_gateway) {
            // The gateway's fetch has to end before the clock moves, or its time-outs could pass
            // during the steps below.
            ASSERT_TRUE(support::runUntil(c.io, [&] {
                return !c.u->devices.empty() && !c.u->devices.begin()->control_url.empty();
            }, 30s)) << gateway->log();
        }
        // Past the wait after the last answer and past the end of the searches.
        for (int s : {1, 1, 4, 6, 8}) {
            // The steps add up to 1, 2, 6, 12 and 20 s, which takes in the later searches and the
            // description fetch.
            clock.advance(std::chrono::seconds(s));
            // Advancing the clock alone runs no handlers; this gives the ones that came due time
            // to act, and a wrong request time to reach the neighbour.
            support::runFor(c.io, 20ms);
        }
        for (auto const& d : c.u->devices) EXPECT_EQ(d.host, "192.168.77.1");
        // The loop above checks nothing when the list is empty, so the count is what shows that
        // the neighbour was not listed.
        EXPECT_EQ(c.u->devices.size(), with_gateway ? 1u : 0u);
        EXPECT_EQ(read_file(neighbour.file("http")), "");
    }
}

// A LOCATION without a path is fetched as the root: "GET / HTTP/1.1".
TEST(UpnpGateway, ALocationWithoutAPathAsksForTheRoot) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;

    support::PythonStandIn standin("igd_standin.py");
    standin.start({"--address", "192.168.77.1", "--netns", gw.netns(), "--location-path", "", "--http-log",
                   standin.file("http")});
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    client c;
    auto const* d = discover(c, clock);
    ASSERT_NE(d, nullptr) << standin.log();
    // The URL is kept as announced; the slash is supplied only in the request line, checked below.
    EXPECT_EQ(d->description_url, "http://192.168.77.1:" + std::to_string(standin.port()));
    EXPECT_FALSE(d->disabled);
    std::string const requests = read_file(standin.file("http"));
    // Takes the first logged line, the request line of the description fetch. If the log is empty,
    // find gives npos and substr an empty string, so the comparison fails without an exception.
    EXPECT_EQ(requests.substr(0, requests.find('\n')), "GET / HTTP/1.1");
}
