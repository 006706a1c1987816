// The description scan (find_control_url over xml_parse) and the control URL that a
// fetched description gives a device.
#include "upnp_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/upnp/xml_parse.hpp"
#include "libvelmora/utility/const_interval.hpp"
#include "libvelmora/utility/http_connection.hpp"
#include "libvelmora/utility/http_parser.hpp"

#include "support/NetNamespaceChild.hpp"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace upnp = libvelmora::upnp;
namespace utility = libvelmora::utility;

namespace {

// The type goes in ahead of the control URL, and the scan relies on that order: the case further
// down that swaps them ends with no control URL. Both strings are pasted in unescaped, so a caller
// must not pass markup characters.
std::string service(std::string const& type, std::string const& control) {
    return "<service><serviceType>" + type + "</serviceType><serviceId>id</serviceId><controlURL>" + control +
           "</controlURL></service>";
}

// An empty url_base leaves the URLBase element out altogether instead of writing an empty one, so
// those cases test a description that names no base.
std::string description(std::string const& url_base, std::string const& services) {
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
           (url_base.empty() ? std::string() : "<URLBase>" + url_base + "</URLBase>") +
           "<device><serviceList>" + services + "</serviceList></device></root>";
}

// The parse state lives here and builds up over the callbacks, since one token alone cannot tell
// which service a text belongs to. The callback holds it by reference, and it is read only after
// xml_parse has returned.
upnp::parse_state scan(std::string const& doc) {
    upnp::parse_state s;
    upnp::xml_parse(doc.data(), doc.data() + doc.size(), [&s](int kind, char const* t, int n, char const*, int) {
        upnp::find_control_url(kind, t, n, s);
    });
    return s;
}

char const* const ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
char const* const ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
char const* const ppp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

}  // namespace

TEST(FindControlUrl, ScansDescriptions) {
    // Rows are filled by position, so the three expected strings must stay in the order control
    // URL, service type, URL base.
    struct scan_case {
        char const* what;
        std::string doc;
        std::string control_url, service_type, url_base;
    };
    std::vector<scan_case> const cases = {
        {"one WANIPConnection:2", description("", service(ip2, "/ctl/IPConn")), "/ctl/IPConn", ip2, ""},
        // Control URL and service type come from the same (first) service.
        {"IP then PPP", description("", service(ip1, "/ip") + service(ppp1, "/ppp")), "/ip", ip1, ""},
        {"other service first", description("", service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3") +
                                                    service(ppp1, "/ppp")),
         "/ppp", ppp1, ""},
        {"service type in capitals kept as written",
         description("", service("URN:SCHEMAS-UPNP-ORG:SERVICE:WANIPCONNECTION:1", "/c")), "/c",
         "URN:SCHEMAS-UPNP-ORG:SERVICE:WANIPCONNECTION:1", ""},
        {"element names in any case",
         "<ROOT><SERVICE><SERVICETYPE>" + std::string(ip1) + "</SERVICETYPE><CONTROLURL>/c</CONTROLURL></SERVICE></ROOT>",
         "/c", ip1, ""},
        {"URL base, the later one kept", "<root><URLBase>http://a/</URLBase><URLBase>http://192.168.77.1:5431/</URLBase>" +
                                             service(ip1, "/uuid/ctl") + "</root>",
         "/uuid/ctl", ip1, "http://192.168.77.1:5431/"},
        {"control URL before the service type is not taken",
         "<root><service><controlURL>/early</controlURL><serviceType>" + std::string(ip1) +
             "</serviceType></service></root>",
         "", ip1, ""},
        {"no WAN service", description("", service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "/x")),
         "", "", ""},
        {"empty control URL element", description("", "<service><serviceType>" + std::string(ip1) +
                                                          "</serviceType><controlURL/></service>"),
         "", ip1, ""},
        {"text outside every element", "stray<root/>", "", "", ""},
    };
    // The rows share these three assertions, so the label is what tells a failing row apart.
    // EXPECT lets the remaining rows run after a failure.
    for (auto const& c : cases) {
        auto const s = scan(c.doc);
        EXPECT_EQ(s.control_url, c.control_url) << c.what;
        EXPECT_EQ(s.service_type, c.service_type) << c.what;
        EXPECT_EQ(s.url_base, c.url_base) << c.what;
    }
}

TEST(FindControlUrl, TopTagsComparesTheTwoInnermostNames) {
    // A fresh state has an empty stack, and asking it for two names must answer false rather than
    // read before its start.
    upnp::parse_state s;
    EXPECT_FALSE(s.top_tags("service", "controlurl"));
    // The innermost element is at the back. The first argument names its direct parent, so "root"
    // does not match here although it encloses the element.
    s.tag_stack = {"root", "service", "controlurl"};
    EXPECT_TRUE(s.top_tags("service", "controlurl"));
    EXPECT_TRUE(s.top_tags("SERVICE", "ControlURL"));
    EXPECT_FALSE(s.top_tags("root", "controlurl"));
    // The innermost name fits but there is no parent to compare, which must also give false.
    s.tag_stack = {"controlurl"};
    EXPECT_FALSE(s.top_tags("service", "controlurl"));
}

namespace {

// A description fetch's completion, handed to on_upnp_xml for a device at `location`.
struct fetched {
    bool disabled = false;
    std::string control_url, service_urn, host, path;
    int port = 0;
    // Pairs of a number and the logged text. They are copied out because the recorder ends with
    // complete_fetch.
    std::vector<std::pair<int, std::string>> lines;
};

// Calls the completion handler directly with a ready parser, so no description is really fetched.
// The default end of file stands for a peer that closed after its reply. Results are returned as
// copies because the device belongs to a client that is destroyed on return.
fetched complete_fetch(std::string const& location, std::string const& reply,
                       boost::system::error_code const& ec = boost::asio::error::eof) {
    libvelmora::logger::testing::line_recorder recorder;
    boost::asio::io_context io;
    auto u = std::make_shared<upnp::upnp>(io, nullptr, true);
    upnp::rootdevice key;
    key.description_url = location;
    key.host = "192.168.77.1";
    // A const reference into the client's own set, not to the local key, so what the handler
    // writes to the device can be read back through it.
    auto const& d = *u->devices.insert(key).first;

    utility::http_parser parser;
    bool error = false;
    // The reply goes in as one half-open range. A header cut short, or no bytes at all, must not
    // count as a parse error here: judging an unfinished message is left to on_upnp_xml.
    parser.incoming(utility::buffer::const_interval(reply.data(), reply.data() + reply.size()), error);
    EXPECT_FALSE(error);
    auto conn = std::make_shared<utility::http_connection>(io, u->resolver, nullptr, true, 1 << 20, nullptr, nullptr);
    // The device has to hold the connection before the handler runs, otherwise the release check
    // below would pass without proving anything. That check compares with conn instead of null
    // because a successful scan may already have put a new connection in its place.
    d.connection = conn;
    u->on_upnp_xml(ec, parser, d, *conn);
    EXPECT_NE(d.connection, conn);   // the fetch's connection is released

    fetched out{d.disabled, d.control_url, d.service_urn, d.host, d.path, d.port, recorder.lines()};
    // A connection opened by the handler is closed and dropped first. The poll then runs handlers
    // that are ready, without waiting, while the client and the io_context still exist.
    if (d.connection) d.connection->close();
    d.connection.reset();
    io.poll();
    return out;
}

// The length is computed from the body, so the parser sees a complete message whatever description
// is passed.
std::string ok(std::string const& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The text must equal the whole logged line, not just part of it, and lines with another number
// are ignored.
bool has(fetched const& f, std::string const& line) {
    for (auto const& l : f.lines) {
        if (l.first == 33 && l.second == line) return true;
    }
    return false;
}

}  // namespace

// Runs in a private network namespace: the device connection opened after the scan
// must reach nothing outside the test.
TEST(OnUpnpXml, ComposesTheControlUrl) {
    // Outside the namespace the test only starts itself again inside one and returns. This guard
    // must stay ahead of anything that touches the network.
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);

    struct compose_case {
        char const* what;
        std::string location, url_base, control;
        std::string control_url;   // empty: the device is disabled
        std::string line;          // a line that must be logged
    };
    std::vector<compose_case> const cases = {
        {"URL base with a slash, control URL with one", "http://192.168.77.1:5431/desc.xml",
         "http://192.168.77.1:5431/", "/uuid/ctl", "http://192.168.77.1:5431/uuid/ctl",
         "|found control URL|control_url=http://192.168.77.1:5431/uuid/ctl|namesapce=" + std::string(ip1) +
             "|url_base=http://192.168.77.1:5431/|response_from=http://192.168.77.1:5431/desc.xml|"},
        {"absolute control URL taken as it is", "http://192.168.77.1:5431/desc.xml", "http://192.168.77.1:5431/",
         "http://192.168.77.1:6000/ctl", "http://192.168.77.1:6000/ctl", ""},
        {"no URL base: scheme, host and port of the location", "http://192.168.77.1:1900/rootDesc.xml", "", "/ctl",
         "http://192.168.77.1:1900/ctl", ""},
        {"no URL base, location without a port", "http://192.168.77.1/rootDesc.xml", "", "/ctl",
         "http://192.168.77.1:80/ctl", ""},
        {"relative control URL without a slash", "http://192.168.77.1:1900/rootDesc.xml", "", "ctl", "",
         "|failed to parse URL ctl|"},
        {"control URL on another host", "http://192.168.77.1:1900/rootDesc.xml", "", "http://10.1.2.3:80/ctl", "",
         "|control URL on another host|url=http://10.1.2.3:80/ctl|"},
        {"URL base on another host", "http://192.168.77.1:1900/rootDesc.xml", "http://10.1.2.3/", "/ctl", "",
         "|control URL on another host|url=http://10.1.2.3/ctl|"},
    };
    for (auto const& c : cases) {
        auto const f = complete_fetch(c.location, ok(description(c.url_base, service(ip1, c.control))));
        if (c.control_url.empty()) {
            EXPECT_TRUE(f.disabled) << c.what;
        } else {
            EXPECT_FALSE(f.disabled) << c.what;
            EXPECT_EQ(f.control_url, c.control_url) << c.what;
            EXPECT_EQ(f.service_urn, ip1) << c.what;
            EXPECT_EQ(f.host, "192.168.77.1") << c.what;
        }
        // An empty line means the row makes no claim about the log.
        if (!c.line.empty()) {
            EXPECT_TRUE(has(f, c.line)) << c.what;
        }
    }

    // The table has no columns for port and path, so one more run checks that the composed URL is
    // also split into 5431 and "/uuid/ctl" on the device.
    auto const f = complete_fetch("http://192.168.77.1:5431/d.xml",
                                  ok(description("http://192.168.77.1:5431/", service(ip1, "/uuid/ctl"))));
    EXPECT_EQ(f.port, 5431);
    EXPECT_EQ(f.path, "/uuid/ctl");
}

TEST(OnUpnpXml, GivesTheDeviceUpOnABadFetch) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);

    std::string const url = "http://192.168.77.1:1900/rootDesc.xml";
    struct fail_case {
        char const* what;
        std::string reply;
        boost::system::error_code ec;
        std::string line;
    };
    // The rows follow the stages of the handler: transport error, unfinished header, status, then
    // the scan. The first has no reply either, yet expects the plain error line, so the error code
    // must be looked at before the parser. The second lacks the blank line that ends a header. The
    // last passes a success code, which is treated like end of file.
    std::vector<fail_case> const cases = {
        {"connection error", "", boost::asio::error::connection_refused,
         "|error while fetching control url from: " + url + "|"},
        {"incomplete header", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", boost::asio::error::eof,
         "|error while fetching control url from: " + url + " : incomplete HTTP message|"},
        {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", boost::asio::error::eof,
         "|error while fetching control url from: " + url + "|status_code=404|"},
        {"no WAN service", ok(description("", service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3"))),
         boost::asio::error::eof, "|could not find a port mapping interface in response from: " + url + "|"},
        {"not XML at all", ok("garbage < without > structure"), boost::system::error_code(),
         "|could not find a port mapping interface in response from: " + url + "|"},
    };
    for (auto const& c : cases) {
        auto const f = complete_fetch(url, c.reply, c.ec);
        // Whatever the stage of failure, the device ends up disabled and without a control URL.
        EXPECT_TRUE(f.disabled) << c.what;
        EXPECT_TRUE(f.control_url.empty()) << c.what;
        EXPECT_TRUE(has(f, c.line)) << c.what;
    }
}
