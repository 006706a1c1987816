// The client's port mapping against a scripted gateway on 127.0.0.1: the stand-in
// tests/support/python/igd_standin.py without SSDP, handed to the client as a found
// device, answering its description and the SOAP actions as each case scripts. The
// client runs on the test's io_context under a virtual clock that never moves, so no
// time-out ends a request.
#include "upnp_fixture.hpp"

#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/upnp/xml_parse.hpp"
#include "libvelmora/utility/error_code.hpp"

#include "base/Clock.hpp"
#include "support/IoRun.hpp"
#include "support/PythonStandIn.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace upnp = libvelmora::upnp;
using namespace std::chrono_literals;
using upnp_test::read_file;
using upnp_test::client;

namespace {

// The scripted gateway and the client's device for it.
struct gateway {
    explicit gateway(std::string const& script = "{}", std::vector<std::string> const& more = {}) {
        {
            std::ofstream(standin.file("script.json")) << script;
        }
        std::vector<std::string> args = {"--address", "127.0.0.1", "--no-ssdp", "--script", standin.file("script.json"),
                                         "--soap-log", standin.file("soap")};
        args.insert(args.end(), more.begin(), more.end());
        standin.start(args);
    }

    upnp::rootdevice const& attach(client& c) { return upnp_test::attach_gateway(*c.u, standin.port()); }

    // Every SOAP request received so far (of `action` when one is named), whole.
    std::vector<std::string> requests(std::string const& action = {}) const {
        return upnp_test::soap_requests(standin.file("soap"), action);
    }

    support::PythonStandIn standin{"igd_standin.py"};
};

bool idle(upnp::rootdevice const& d) {
    if (d.connection) return false;
    for (auto const& m : d.mappings)
        if (m.action != 0) return false;
    return true;
}

// Runs the client until the device has nothing under way or pending and its external
// address was asked for (or it was given up).
bool settle(client& c, upnp::rootdevice const& d) {
    return support::runUntil(c.io, [&] { return d.disabled || (!d.control_url.empty() && idle(d)); }, 30s);
}

struct expected_result {
    int index;
    std::string address;
    int port;  // -1: a conflict port, 40000 to 49999
    int protocol;
    char const* category;  // nullptr: no error
    int value;
};

struct add_case {
    char const* what;
    std::string script;
    int adds;  // AddPortMapping requests in all
    std::vector<expected_result> results;
};

}  // namespace

// Two mappings asked for before the gateway is known (UDP 9699 and TCP 9881); the
// gateway answers each AddPortMapping as scripted.
TEST(UpnpMapping, AddRepliesAsTheGatewayAnswers) {
    std::vector<add_case> const cases = {
        {"success", "{}", 2, {{0, "198.51.100.4", 9699, upnp::udp, nullptr, 0}, {1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
        {"718 always: five requests, then reported",
         R"({"AddPortMapping": [{"status": 500, "code": 718}]})",
         10,
         {{0, "0.0.0.0", 0, upnp::udp, "UPnP error", 718}, {1, "0.0.0.0", 0, upnp::tcp, "UPnP error", 718}}},
        {"725 always: six requests, then dropped unreported", R"({"AddPortMapping": [{"status": 500, "code": 725}]})", 12, {}},
        {"727: reported, the next mapping goes on",
         R"({"AddPortMapping": [{"status": 500, "code": 727}, {}]})",
         2,
         {{0, "0.0.0.0", 0, upnp::udp, "UPnP error", 727}, {1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
        {"a content type that is not XML: nothing reported",
         R"({"AddPortMapping": [{"content_type": "text/html"}, {}]})",
         2,
         {{1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
        {"no Content-Type is accepted",
         R"({"AddPortMapping": [{"content_type": null}]})",
         2,
         {{0, "198.51.100.4", 9699, upnp::udp, nullptr, 0}, {1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
        {"status 500 with XML and no errorCode fails with its status",
         R"({"AddPortMapping": [{"status": 500}, {}]})",
         2,
         {{0, "0.0.0.0", 0, upnp::udp, "http error", 500}, {1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
        {"success after a conflict reports the new port",
         R"({"AddPortMapping": [{"status": 500, "code": 718}, {}]})",
         3,
         {{0, "198.51.100.4", -1, upnp::udp, nullptr, 0}, {1, "198.51.100.4", 9881, upnp::tcp, nullptr, 0}}},
    };
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        gateway gw(k.script);
        client c;
        ASSERT_EQ(c.u->add_mapping(upnp::udp, 9699, 9699), 0);
        ASSERT_EQ(c.u->add_mapping(upnp::tcp, 9881, 9881), 1);
        support::runFor(c.io, 20ms);
        EXPECT_TRUE(gw.requests().empty()) << "nothing is sent before a gateway is known";

        auto const& d = gw.attach(c);
        ASSERT_TRUE(settle(c, d)) << gw.standin.log();
        EXPECT_FALSE(d.disabled);

        auto const all = gw.requests();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(upnp_test::soap_action(all.front()), "GetExternalIPAddress") << "the address is asked for first";
        auto const adds = gw.requests("AddPortMapping");
        EXPECT_EQ(static_cast<int>(adds.size()), k.adds);
        for (auto const& r : adds) EXPECT_EQ(upnp_test::soap_argument(r, "NewLeaseDuration"), "0");

        ASSERT_EQ(c.results.size(), k.results.size());
        for (std::size_t i = 0; i < k.results.size(); ++i) {
            auto const& got = c.results[i];
            auto const& want = k.results[i];
            EXPECT_EQ(got.index, want.index) << i;
            EXPECT_EQ(got.address, want.address) << i;
            if (want.port < 0) {
                EXPECT_GE(got.port, 40000) << i;
                EXPECT_LT(got.port, 50000) << i;
            } else {
                EXPECT_EQ(got.port, want.port) << i;
            }
            EXPECT_EQ(got.protocol, want.protocol) << i;
            if (want.category == nullptr) {
                EXPECT_FALSE(got.ec) << i << " " << got.ec.message();
            } else {
                EXPECT_STREQ(got.ec.category().name(), want.category) << i;
                EXPECT_EQ(got.ec.value(), want.value) << i;
            }
        }
        // The table keeps the port first asked for, whatever a retry took on the gateway.
        int local = 0, external = 0, protocol = 0;
        ASSERT_TRUE(c.u->get_mapping(0, local, external, protocol));
        EXPECT_EQ(external, 9699);

        std::string const script = k.script;
        if (script.find("718") != std::string::npos) {
            // The first request asks for the port itself, every retry for a new one.
            ASSERT_GE(adds.size(), 2u);
            EXPECT_EQ(upnp_test::soap_argument(adds[0], "NewExternalPort"), "9699");
            int const retries = k.adds == 10 ? 4 : 1;
            for (int i = 1; i <= retries; ++i) {
                int const port = std::atoi(upnp_test::soap_argument(adds[static_cast<std::size_t>(i)], "NewExternalPort").c_str());
                EXPECT_GE(port, 40000);
                EXPECT_LT(port, 50000);
                EXPECT_EQ(upnp_test::soap_argument(adds[static_cast<std::size_t>(i)], "NewInternalPort"), "9699");
            }
        }
        if (script.find("725") != std::string::npos) {
            for (int i = 1; i < 6; ++i) EXPECT_EQ(adds[static_cast<std::size_t>(i)], adds[0]) << "request " << i;
        }
    }
}

// The AddPortMapping request, byte for byte (host and port of the stand-in and the
// client's own address put in place of the marks).
TEST(UpnpMapping, AddRequestMatchesTheGolden) {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    gateway gw;
    client c;
    c.u->add_mapping(upnp::udp, 9699, 9699);
    c.u->add_mapping(upnp::tcp, 9881, 9881);
    auto const& d = gw.attach(c);
    ASSERT_TRUE(settle(c, d));
    auto const adds = gw.requests("AddPortMapping");
    ASSERT_EQ(adds.size(), 2u);
    std::string const host = "127.0.0.1:" + std::to_string(gw.standin.port());
    std::string const urn = "urn:schemas-upnp-org:service:WANIPConnection:1";
    EXPECT_EQ(adds[0], upnp_test::golden_add_request("udp", "/ctl/0", host, urn, 9699, "127.0.0.1"));
    EXPECT_EQ(adds[1], upnp_test::golden_add_request("tcp", "/ctl/0", host, urn, 9881, "127.0.0.1"));
}

// One request at a time per gateway, in index order, and back to a lower index.
TEST(UpnpMapping, GatewayServesOneRequestAtATime) {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    gateway gw;
    client c;
    auto const& d = gw.attach(c);
    ASSERT_TRUE(settle(c, d));
    ASSERT_TRUE(gw.requests("AddPortMapping").empty());

    // A second add while the gateway is busy with the first waits for the first reply.
    EXPECT_EQ(c.u->add_mapping(upnp::udp, 7001, 7001), 0);
    EXPECT_TRUE(d.connection);
    EXPECT_EQ(c.u->add_mapping(upnp::udp, 7002, 7002), 1);
    EXPECT_EQ(d.mappings[1].action, 1) << "pending, not sent";
    EXPECT_EQ(c.u->add_mapping(upnp::udp, 7003, 7003), 2);
    ASSERT_TRUE(settle(c, d));
    auto adds = gw.requests("AddPortMapping");
    ASSERT_EQ(adds.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(upnp_test::soap_argument(adds[static_cast<std::size_t>(i)], "NewExternalPort"), std::to_string(7001 + i));

    // Index 1 marked again while index 2 is under way: 2, then back to 1.
    c.u->delete_mapping(2);
    EXPECT_TRUE(d.connection);
    c.u->delete_mapping(1);
    ASSERT_TRUE(settle(c, d));
    auto const deletes = gw.requests("DeletePortMapping");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(upnp_test::soap_argument(deletes[0], "NewExternalPort"), "7003");
    EXPECT_EQ(upnp_test::soap_argument(deletes[1], "NewExternalPort"), "7002");
    // A delete keeps the table entry: get_mapping still has it, a later add takes a new slot.
    int local = 0, external = 0, protocol = 0;
    EXPECT_TRUE(c.u->get_mapping(1, local, external, protocol));
    EXPECT_EQ(c.u->add_mapping(upnp::tcp, 7004, 7004), 3);

    // External port 0 is refused; only close frees slots.
    EXPECT_EQ(c.u->add_mapping(upnp::udp, 0, 5000), -1);
    EXPECT_EQ(c.u->num_mappings(), 4);
    c.u->close();
    EXPECT_EQ(c.u->add_mapping(upnp::udp, 7005, 7005), 0);
}

// Delete replies and what close deletes.
TEST(UpnpMapping, DeletesAreReported) {
    struct row {
        char const* what;
        std::string script;
        char const* category;
        int value;
    } const rows[] = {
        {"200 without errorCode", "{}", "UPnP error", -1},
        {"404", R"({"DeletePortMapping": [{"status": 404}]})", "http error", 404},
        {"500 with errorCode 714", R"({"DeletePortMapping": [{"status": 500, "code": 714}]})", "http error", 500},
    };
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        gateway gw(r.script);
        client c;
        auto const& d = gw.attach(c);
        ASSERT_TRUE(settle(c, d));
        c.u->add_mapping(upnp::udp, 7001, 7001);
        ASSERT_TRUE(settle(c, d));
        c.results.clear();
        c.u->delete_mapping(0);
        ASSERT_TRUE(settle(c, d));
        ASSERT_EQ(c.results.size(), 1u);
        EXPECT_EQ(c.results[0].index, 0);
        EXPECT_EQ(c.results[0].address, "0.0.0.0");
        EXPECT_EQ(c.results[0].protocol, upnp::udp);
        EXPECT_STREQ(c.results[0].ec.category().name(), r.category);
        EXPECT_EQ(c.results[0].ec.value(), r.value);
    }

    // close deletes what was sent (confirmed or not), nothing for adds never sent, and
    // reports each delete with protocol 0 (the table was freed first).
    gateway gw(R"({"AddPortMapping": [{}, {"status": 500, "code": 727}]})");
    client c;
    auto const& d = gw.attach(c);
    ASSERT_TRUE(settle(c, d));
    c.u->add_mapping(upnp::udp, 7001, 7001);  // confirmed
    c.u->add_mapping(upnp::tcp, 7002, 7002);  // refused with 727
    ASSERT_TRUE(settle(c, d));
    c.u->add_mapping(upnp::udp, 7003, 7003);  // under way at close: deleted after its reply
    c.u->add_mapping(upnp::udp, 7004, 7004);  // never sent
    c.results.clear();
    c.u->close();
    ASSERT_TRUE(support::runUntil(c.io, [&] { return idle(d) && gw.requests("DeletePortMapping").size() >= 3; }, 30s));
    support::runFor(c.io, 20ms);
    auto const deletes = gw.requests("DeletePortMapping");
    ASSERT_EQ(deletes.size(), 3u);
    EXPECT_EQ(upnp_test::soap_argument(deletes[0], "NewExternalPort"), "7001");
    EXPECT_EQ(upnp_test::soap_argument(deletes[1], "NewExternalPort"), "7002");
    EXPECT_EQ(upnp_test::soap_argument(deletes[2], "NewExternalPort"), "7003");
    EXPECT_EQ(gw.requests("AddPortMapping").size(), 3u);
    ASSERT_EQ(c.results.size(), 3u);
    for (auto const& r : c.results) EXPECT_EQ(r.protocol, upnp::none);
}

// The reply scanners: the first errorCode or NewExternalIPAddress text, exact names.
TEST(UpnpMapping, ReplyScanners) {
    struct row {
        char const* body;
        int code;
        char const* address;
    } const rows[] = {
        {"<errorCode>718</errorCode>", 718, ""},
        {"<e><errorCode> -5x</errorCode><errorCode>7</errorCode></e>", -5, ""},
        {"<u:errorCode>718</u:errorCode>", -1, ""},
        {"<ErrorCode>718</ErrorCode>", -1, ""},
        {"<errorCode>abc</errorCode>", 0, ""},
        {"<errorCode></errorCode><x>12</x>", 12, ""},
        {"<NewExternalIPAddress>198.51.100.4</NewExternalIPAddress>", -1, "198.51.100.4"},
        {"<errorCode>501</errorCode><NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>", 501, ""},
        {"<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress><errorCode>501</errorCode>", -1, "1.2.3.4"},
        {"", -1, ""},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.body);
        std::string const text = r.body;
        upnp::ip_address_parse_state s;
        libvelmora::upnp::xml_parse(text.data(), text.data() + text.size(),
                                    [&](int kind, char const* name, int len, char const*, int) {
                                        upnp::find_ip_address(kind, name, len, s);
                                    });
        EXPECT_EQ(s.error_code, r.code);
        EXPECT_EQ(s.ip_address, r.address);
    }
}

TEST(UpnpMapping, ErrorCategory) {
    auto const& cat = upnp::get_upnp_category();
    EXPECT_STREQ(cat.name(), "UPnP error");
    EXPECT_EQ(cat.message(0), "no error");
    EXPECT_EQ(cat.message(718),
              "The port mapping entry specified conflicts with a mapping assigned previously to another client");
    EXPECT_EQ(cat.message(727), "ExternalPort must be a wildcard and cannot be a specific port ");
    EXPECT_EQ(cat.message(402), "Invalid Arguments");
    EXPECT_EQ(cat.message(719), "unknown UPnP error (719)");
    EXPECT_EQ(cat.message(-1), "unknown UPnP error (-1)");
    EXPECT_EQ(upnp::upnp_errors::make_error_code(725).default_error_condition().value(), 725);
}

// A request longer than 2047 bytes (a long control path) is sent whole, its
// Content-Length that of its body.
TEST(UpnpMapping, LongRequestsAreSentWhole) {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    std::string const path = "/" + std::string(2100, 'c');
    gateway gw("{}", {"--service", "urn:schemas-upnp-org:service:WANIPConnection:1=" + path});
    client c;
    c.u->add_mapping(upnp::udp, 9699, 9699);
    auto const& d = gw.attach(c);
    ASSERT_TRUE(settle(c, d));
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_FALSE(c.results[0].ec);
    auto const adds = gw.requests("AddPortMapping");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_GT(adds[0].size(), 2047u);
    EXPECT_EQ(adds[0].rfind("POST " + path + " HTTP/1.1\r\n", 0), 0u);
    std::size_t const body = adds[0].find("\r\n\r\n") + 4;
    EXPECT_NE(adds[0].find("Content-Length: " + std::to_string(adds[0].size() - body) + "\r\n"), std::string::npos);
    EXPECT_EQ(adds[0].substr(adds[0].size() - 13), "</s:Envelope>");
}

// A control path with a space or line break from the description cannot split the
// request line: those bytes go percent-encoded.
TEST(UpnpMapping, ControlPathBytesAreEncodedInTheRequestLine) {
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    gateway gw("{}", {"--service", "urn:schemas-upnp-org:service:WANIPConnection:1=/ctl a\r\nX-Injected: 1"});
    client c;
    c.u->add_mapping(upnp::udp, 9699, 9699);
    auto const& d = gw.attach(c);
    ASSERT_TRUE(settle(c, d)) << gw.standin.log();
    auto const adds = gw.requests("AddPortMapping");
    ASSERT_EQ(adds.size(), 1u) << d.control_url;
    EXPECT_EQ(adds[0].rfind("POST /ctl%20a%0D%0AX-Injected:%201 HTTP/1.1\r\n", 0), 0u) << adds[0];
    EXPECT_EQ(adds[0].find("\r\nX-Injected"), std::string::npos);
}
