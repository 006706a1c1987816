// The UPnP manager: what becomes of each mapping result (log, report "temporary", the
// NAT detector's address), its run on the UPnP thread against the scripted gateway
// (requests from other threads, the deletes at stop, a fresh run after a stop), and
// the seam while UPnP is off.
#include "libvelmora/upnp/upnp_mgmt.hpp"

#include "../logger/fresh_process.hpp"
#include "upnp_fixture.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/p2p_nat_detector/nat_hooks.hpp"
#include "libvelmora/reporter/report.hpp"
#include "libvelmora/upnp/upnp.hpp"
#include "libvelmora/upnp/upnp_client.hpp"
#include "libvelmora/utility/url.hpp"

#include "base/Clock.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/P2pNatDouble.hpp"
#include "support/PythonStandIn.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace upnp = libvelmora::upnp;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

std::string value_of(std::string const& request) {
    std::string const target = support::requestTarget(request);
    auto const at = target.find("&value=");
    return at == std::string::npos ? std::string() : libvelmora::utility::url_decode(target.substr(at + 7));
}

// Whether the scripted gateway has logged a request of `action` within 30 s of real
// time: the client's requests go out on the UPnP thread whatever the process clock does.
bool gateway_heard(support::PythonStandIn const& standin, std::string const& action) {
    auto const until = std::chrono::steady_clock::now() + 30s;
    while (upnp_test::soap_requests(standin.file("soap"), action).empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The gateway at 127.0.0.1:`port`, handed to the manager's client on the UPnP thread.
void attach_on_upnp_thread(upnp::upnp_mgmt& m, int port) {
    std::promise<void> attached;
    asio::post(*m.io_service, [&] {
        upnp_test::attach_gateway(*m.upnp, port);
        attached.set_value();
    });
    attached.get_future().wait();
}

std::uint32_t network_order(char const* dotted) { return htonl(asio::ip::make_address_v4(dotted).to_uint()); }


}  // namespace

TEST(UpnpMgmt, InternalAddresses) {
    struct row {
        char const* address;
        bool internal;
    } const rows[] = {
        {"10.0.0.0", true},         {"10.255.255.255", true},  {"172.16.0.0", true},   {"172.31.255.255", true},
        {"192.168.0.0", true},      {"192.168.255.255", true}, {"9.255.255.255", false}, {"11.0.0.0", false},
        {"172.15.255.255", false},  {"172.32.0.0", false},     {"192.167.255.255", false}, {"192.169.0.0", false},
        {"198.51.100.4", false},    {"::ffff:10.0.0.1", false}, {"fd00::1", false},     {"::", false},
    };
    for (auto const& r : rows)
        EXPECT_EQ(upnp::upnp_mgmt::is_internal_ip(asio::ip::make_address(r.address)), r.internal) << r.address;
}

// Results on the own UDP port are reported and handed to the NAT detector; others
// are only logged; setting 207 = 0 keeps every result to the log.
TEST(UpnpMgmt, ResultsOnTheOwnUdpPortAreReportedAndHandedOver) {
    RUN_IN_FRESH_PROCESS();
    support::TempHome home;
    support::RequestRecorder recorder;
    std::filesystem::create_directories(home.path() + "/Documents");
    std::ofstream(home.path() + "/Documents/kxkernel.ini")
        << "[deployment]\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder.port()
        << "\n[participation]\nenable_upnp_dump=1\n";
    // A UI version with "&" and "=" stays one value of the report.
    std::string const ui = "1.0&x=1";
    libvelmora::global_info::get_instance()->set_ui_version(ui.data(), ui.size());
    libvelmora::reporter::report_init();
    support::ScopedNat nat(3, 0);
    upnp_test::recording_detector detector;
    libvelmora::logger::testing::line_recorder lines;

    struct row {
        char const* what;
        int mapping;
        int protocol;
        std::string address;
        int port;
        boost::system::error_code ec;
        std::string value;                  // empty: no report
        std::vector<std::uint32_t> heard;   // what the detector gets
    } const rows[] = {
        {"success on the own UDP port", 3, upnp::udp, "198.51.100.4", 4000, {},
         "1|upnp_info|198.51.100.4+4000+198.51.100.4+4000+3+0", {network_order("198.51.100.4")}},
        {"failure on the own UDP port", 3, upnp::udp, "0.0.0.0", 0, upnp::upnp_errors::make_error_code(718),
         "1|upnp_info|0.0.0.0+0+198.51.100.4+4000+3+718", {0}},
        {"an IPv6 address is reported, never handed over", 3, upnp::udp, "2001:db8::4", 4000, {},
         "1|upnp_info|2001:db8::4+4000+198.51.100.4+4000+3+0", {}},
        {"the BitTorrent TCP port: a log line only", 0, upnp::tcp, "198.51.100.4", 9881, {}, "", {}},
        {"an index without a record: a log line only", 7, upnp::udp, "198.51.100.4", 9881, {}, "", {}},
    };
    upnp::upnp_mgmt m;
    m.listen_sockets.push_back({upnp::tcp, 9881, 9881, 0, ""});
    m.listen_sockets.push_back({upnp::udp, 9881, 9881, 1, ""});
    m.listen_sockets.push_back({upnp::udp, 9699, 4000, 3, "198.51.100.4"});
    std::size_t reports = 0;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t const heard_before = detector.taken().size();
        std::size_t const lines_before = lines.lines().size();
        m.on_port_mapping(r.mapping, asio::ip::make_address(r.address), r.port, r.protocol, r.ec, 1);
        EXPECT_EQ(lines.lines().size(), lines_before + 1);
        if (!r.value.empty()) {
            auto const got = recorder.waitForRequests(++reports);
            ASSERT_EQ(got.size(), reports);
            std::string const target = support::requestTarget(got.back());
            EXPECT_EQ(target.rfind("/vnoV/temporary?rprotocol=1&", 0), 0u) << target;
            EXPECT_NE(target.find("&ver=1.0%26x%3D1&"), std::string::npos) << target;
            EXPECT_EQ(value_of(got.back()), r.value);
        }
        auto const heard = detector.taken();
        EXPECT_EQ(std::vector<std::uint32_t>(heard.begin() + static_cast<std::ptrdiff_t>(heard_before), heard.end()),
                  r.heard);
    }
    EXPECT_TRUE(lines.has_line(33, "|on port mapping|mapping=3|external_ip=198.51.100.4|port=4000|protocol=1|"
                                   "error_code=0|nat_transport=1|"));

    // Setting 207 is read at a run's first result: 0 keeps every result to the log.
    std::ofstream(home.path() + "/Documents/kxkernel.ini", std::ios::app) << "enable_report_upnp_info=0\n";
    libvelmora::logger::config::lvalue(libvelmora::logger::config::enable_report_upnp_info, 0);
    upnp::upnp_mgmt off;
    off.listen_sockets = m.listen_sockets;
    std::size_t const heard_before = detector.taken().size();
    off.on_port_mapping(3, asio::ip::make_address("198.51.100.4"), 4000, upnp::udp, {}, 1);
    // Changing it back does not count until the next run.
    libvelmora::logger::config::lvalue(libvelmora::logger::config::enable_report_upnp_info, 1);
    off.on_port_mapping(3, asio::ip::make_address("198.51.100.4"), 4000, upnp::udp, {}, 1);
    // The reporter sends in order: one more report from the first manager shows that
    // none of the second's went before it.
    m.on_port_mapping(3, asio::ip::make_address("198.51.100.5"), 4001, upnp::udp, {}, 1);
    auto const got = recorder.waitForRequests(++reports);
    ASSERT_EQ(got.size(), reports);
    EXPECT_EQ(value_of(got.back()), "1|upnp_info|198.51.100.5+4001+198.51.100.4+4000+3+0");
    EXPECT_EQ(detector.taken().size(), heard_before + 1);

    std::async(std::launch::async, [] { libvelmora::reporter::report_release(); }).wait();
}

// While UPnP is off nothing runs: no thread, no client object, and the NAT detector's
// request is dropped.
TEST(UpnpMgmt, OffDropsTheNatDetectorsRequest) {
    upnp::install_upnp();
    upnp::add_udp_mapping("198.51.100.4", 4000, 9699);
    auto* const m = upnp::upnp_mgmt::instance();
    EXPECT_FALSE(m->io_service);
    EXPECT_FALSE(m->upnp);
    EXPECT_TRUE(m->listen_sockets.empty());
    upnp::stop_upnp();  // nothing to stop
    upnp::set_upnp_service(nullptr);
}

// A run on the UPnP thread against the scripted gateway on 127.0.0.1 (in a network
// namespace of its own, so the client's searches stay there): the listen ports and
// requests from other threads are mapped, the stop deletes every confirmed mapping
// and joins the thread, and a later start makes a fresh run.
TEST(UpnpMgmt, RunMapsRequestsFromOtherThreadsAndStopDeletesThem) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    upnp_test::recording_detector detector;
    // One manager for both runs, as the engine's own lives through a stop and a start:
    // the second run's records are its own (a result is reported once, for its run).
    upnp::upnp_mgmt m;

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        support::PythonStandIn standin("igd_standin.py");
        standin.start({"--address", "127.0.0.1", "--no-ssdp", "--soap-log", standin.file("soap")});
        m.start_upnp();
        attach_on_upnp_thread(m, standin.port());
        m.map_listen_ports();

        constexpr int threads = 4;
        std::vector<std::thread> askers;
        for (int t = 0; t < threads; ++t)
            askers.emplace_back([&m, t] { m.post_udp_mapping("198.51.100.4", 4000 + t, 9699); });
        for (auto& t : askers) t.join();

        int const wanted = threads + 2;
        auto const handed_over = [&] {
            auto const heard = detector.taken();
            return std::count(heard.begin(), heard.end(), network_order("198.51.100.4"));
        };
        auto const until = std::chrono::steady_clock::now() + 30s;
        while (static_cast<int>(upnp_test::soap_requests(standin.file("soap"), "AddPortMapping").size()) < wanted ||
               handed_over() < threads * (run + 1)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << standin.log();
            std::this_thread::sleep_for(5ms);
        }
        m.stop_upnp();
        EXPECT_FALSE(m.io_service);
        EXPECT_FALSE(m.upnp);
        EXPECT_EQ(static_cast<int>(upnp_test::soap_requests(standin.file("soap"), "DeletePortMapping").size()), wanted);

        // The records, in request order: TCP then UDP listen port, then the four.
        ASSERT_EQ(m.listen_sockets.size(), static_cast<std::size_t>(wanted));
        auto it = m.listen_sockets.begin();
        EXPECT_EQ(it->protocol, upnp::tcp);
        EXPECT_EQ(it->mapping_index, 0);
        EXPECT_TRUE(it->public_ip.empty());
        ++it;
        EXPECT_EQ(it->protocol, upnp::udp);
        EXPECT_EQ(it->mapping_index, 1);
        for (++it; it != m.listen_sockets.end(); ++it) {
            EXPECT_EQ(it->protocol, upnp::udp);
            EXPECT_EQ(it->local_port, 9699);
            EXPECT_GE(it->external_port, 4000);
            EXPECT_LT(it->external_port, 4000 + threads);
            EXPECT_EQ(it->public_ip, "198.51.100.4");
        }
        // Each confirmed add gave the detector the gateway's address, each delete 0.
        EXPECT_EQ(handed_over(), threads * (run + 1));
        auto const heard = detector.taken();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 0u), threads * (run + 1));
    }
}

// The stop gives the gateways' deletes 3 s of engine time: a gateway that never
// answers does not hold it longer.
TEST(UpnpMgmt, StopWaitsAtMostThreeSecondsForTheDeletes) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    support::PythonStandIn standin("igd_standin.py");
    {
        std::ofstream(standin.file("script.json")) << R"({"DeletePortMapping": [{"hang": true}]})";
    }
    standin.start({"--address", "127.0.0.1", "--no-ssdp", "--script", standin.file("script.json"), "--soap-log",
                   standin.file("soap")});
    upnp::upnp_mgmt m;
    m.start_upnp();
    attach_on_upnp_thread(m, standin.port());
    m.post_udp_mapping("198.51.100.4", 4000, 9699);
    ASSERT_TRUE(gateway_heard(standin, "AddPortMapping")) << standin.log();

    auto stopped = std::async(std::launch::async, [&] { m.stop_upnp(); });
    clock.waitForSleepers(1);
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "the stop waits for the delete";
    // The delete goes out on the UPnP thread in real time while the stop's wait stands on
    // the virtual clock: the clock moves on once the gateway has the request (a failure
    // here goes on, so the stop still ends).
    EXPECT_TRUE(gateway_heard(standin, "DeletePortMapping")) << standin.log();
    clock.advance(2900ms);
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout) << "still within the 3 s";
    clock.advance(100ms);
    EXPECT_EQ(stopped.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(m.io_service);
    EXPECT_EQ(upnp_test::soap_requests(standin.file("soap"), "DeletePortMapping").size(), 1u);
}
