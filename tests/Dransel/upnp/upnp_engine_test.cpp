// The whole engine maps its ports on a gateway in the namespace network
// (upnp_namespaces.hpp): the engine runs in the client namespace with a temporary HOME,
// setting 209 = 1 and a request recorder as statistics server; the gateway is the
// scripted stand-in (its SOAP requests compared with the golden files) or Debian's
// miniupnpd (its forwardings read from nftables).
#include "upnp_fixture.hpp"
#include "upnp_namespaces.hpp"

#include "libvelmora/engine/velmora_service.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/upnp/upnp.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/upnp/upnp_mgmt.hpp"
#include "libvelmora/utility/url.hpp"

#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace upnp = libvelmora::upnp;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using upnp_test::gateway_namespace;
using upnp_test::read_file;

namespace {

// Polls (real time, bounded as a safety net) until `done` holds.
bool wait_for(std::function<bool()> const& done, std::chrono::seconds limit = 60s) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

libvelmora::init_st client_init() {
    libvelmora::init_st init;
    init.client_type = 204;
    init.local_ip = 0xC0A84D02;  // 192.168.77.2
    init.mac_address = "02005E1000AB";
    init.ui_version = "1.0.1.1";
    init.sandbox_name = "ann";
    return init;
}

// The engine's HOME: UPnP on, its log and the statistics server named.
void write_settings(int statistics_port) {
    std::string const documents = std::string(std::getenv("HOME")) + "/Documents";
    std::filesystem::create_directories(documents);
    std::ofstream(documents + "/kxkernel.ini") << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port="
                                               << statistics_port
                                               << "\n[participation]\nenable_upnp=1\nenable_upnp_dump=1\n";
}

}  // namespace

// Against the stand-in: one AddPortMapping per BitTorrent listen port, as network I/O
// bound them (the usual port is held elsewhere here), the NAT detector's mapping with
// its report and address, and the deletes at the engine's stop.
TEST(UpnpEngine, MapsTheListenPortsAndTheNatDetectorsPortOnTheStandIn) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;
    support::PythonStandIn standin("igd_standin.py");
    standin.start({"--address", "192.168.77.1", "--netns", gw.netns(), "--soap-log", standin.file("soap")});
    std::string const soap = standin.file("soap");

    support::TempHome home;
    support::RequestRecorder recorder;
    write_settings(recorder.port());

    // The BitTorrent ports' usual 9881 is taken: network I/O moves on, and the
    // mappings must follow it.
    asio::io_context io;
    asio::ip::tcp::acceptor held_tcp(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 9881));
    asio::ip::udp::socket held_udp(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 9881));

    ASSERT_EQ(initialize_velmora_service(client_init()), 0);
    upnp_test::recording_detector detector;
    detector.nat_type = 3;  // the NAT facts follow the detector while the engine runs
    int const tcp_port = libvelmora::net_io::get_listen_port(2);
    int const udp_port = libvelmora::net_io::get_listen_port(1);
    int const own_port = libvelmora::net_io::get_listen_port(0);
    EXPECT_NE(tcp_port, 9881);
    EXPECT_NE(udp_port, 9881);

    EXPECT_TRUE(wait_for([&] { return upnp_test::soap_requests(soap, "AddPortMapping").size() >= 2; }))
        << standin.log();
    auto adds = upnp_test::soap_requests(soap, "AddPortMapping");
    ASSERT_GE(adds.size(), 2u);
    std::string const host = "192.168.77.1:" + std::to_string(standin.port());
    std::string const urn = "urn:schemas-upnp-org:service:WANIPConnection:1";
    EXPECT_EQ(adds[0], upnp_test::golden_add_request("tcp", "/ctl/0", host, urn, tcp_port, "192.168.77.2"));
    EXPECT_EQ(adds[1], upnp_test::golden_add_request("udp", "/ctl/0", host, urn, udp_port, "192.168.77.2"));

    // The NAT detector's request, from a thread of its own.
    std::thread([own_port] { upnp::add_udp_mapping("198.51.100.4", 4000, own_port); }).join();
    EXPECT_TRUE(wait_for([&] { return upnp_test::soap_requests(soap, "AddPortMapping").size() >= 3; }));
    adds = upnp_test::soap_requests(soap, "AddPortMapping");
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_EQ(upnp_test::soap_argument(adds[2], "NewExternalPort"), "4000");
    EXPECT_EQ(upnp_test::soap_argument(adds[2], "NewInternalPort"), std::to_string(own_port));
    EXPECT_EQ(upnp_test::soap_argument(adds[2], "NewProtocol"), "UDP");

    // Its result: the report "temporary" and the gateway's address for the detector.
    std::string report;
    EXPECT_TRUE(wait_for([&] {
        for (auto const& r : recorder.requests()) {
            std::string const target = support::requestTarget(r);
            if (target.rfind("/vnoV/temporary?", 0) == 0) report = target;
        }
        return !report.empty();
    }));
    auto const at = report.find("&value=");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_EQ(libvelmora::utility::url_decode(report.substr(at + 7)),
              "1|upnp_info|198.51.100.4+4000+198.51.100.4+4000+3+0");
    EXPECT_TRUE(wait_for([&] { return !detector.taken().empty(); }));
    ASSERT_FALSE(detector.taken().empty());
    EXPECT_EQ(detector.taken().front(), htonl(asio::ip::make_address_v4("198.51.100.4").to_uint()));

    // The stop deletes every confirmed mapping before it returns.
    EXPECT_EQ(release_velmora_service(), 0);
    auto const deletes = upnp_test::soap_requests(soap, "DeletePortMapping");
    ASSERT_EQ(deletes.size(), 3u);
    std::vector<std::string> ports;
    for (auto const& d : deletes) ports.push_back(upnp_test::soap_argument(d, "NewExternalPort"));
    EXPECT_EQ(ports, (std::vector<std::string>{std::to_string(tcp_port), std::to_string(udp_port), "4000"}));

    // The records, in request order (the thread is joined: read them here).
    auto const& records = upnp::upnp_mgmt::instance()->listen_sockets;
    ASSERT_EQ(records.size(), 3u);
    auto it = records.begin();
    EXPECT_EQ(it->protocol, upnp::tcp);
    EXPECT_EQ(it->local_port, tcp_port);
    ++it;
    EXPECT_EQ(it->protocol, upnp::udp);
    EXPECT_EQ(it->local_port, udp_port);
    ++it;
    EXPECT_EQ(it->protocol, upnp::udp);
    EXPECT_EQ(it->local_port, own_port);
    EXPECT_EQ(it->external_port, 4000);
    EXPECT_EQ(it->mapping_index, 2);
    EXPECT_EQ(it->public_ip, "198.51.100.4");
}

namespace {

// The rules of miniupnpd's forwarding chain that name the port.
std::string forwardings(gateway_namespace const& gw, support::TempDir const& dir) {
    std::string const out = dir.file("chain.txt");
    gw.run_in_gateway("nft list chain inet filter prerouting_miniupnpd > " + out);
    return read_file(out);
}

// miniupnpd writes a rule as "... @nh,72,8 <IP protocol> th dport <port> dnat ip to
// <client>:<port>" (IP protocol 0x6 TCP, 0x11 UDP).
bool forwards(std::string const& chain, char const* protocol, int port) {
    std::string const p = std::to_string(port);
    std::string const number = std::string(protocol) == "tcp" ? "0x6" : "0x11";
    return chain.find(number + " th dport " + p + " dnat ip to 192.168.77.2:" + p) != std::string::npos;
}

}  // namespace

// Against miniupnpd: while the engine runs, the gateway forwards the two listen ports;
// after the stop it forwards nothing.
TEST(UpnpEngine, MiniupnpdForwardsTheListenPortsWhileTheEngineRuns) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;
    upnp_test::miniupnpd_gateway daemon(gw);
    if (!daemon.skip.empty()) GTEST_SKIP() << daemon.skip;

    support::TempHome home;
    support::RequestRecorder recorder;
    write_settings(recorder.port());
    support::TempDir dir;

    ASSERT_EQ(initialize_velmora_service(client_init()), 0);
    int const tcp_port = libvelmora::net_io::get_listen_port(2);
    int const udp_port = libvelmora::net_io::get_listen_port(1);
    std::string chain;
    EXPECT_TRUE(wait_for([&] {
        chain = forwardings(gw, dir);
        return forwards(chain, "tcp", tcp_port) && forwards(chain, "udp", udp_port);
    }))
        << chain << read_file(daemon.log_path);
    EXPECT_EQ(release_velmora_service(), 0);
    chain = forwardings(gw, dir);
    EXPECT_FALSE(forwards(chain, "tcp", tcp_port)) << chain;
    EXPECT_FALSE(forwards(chain, "udp", udp_port)) << chain;
}
