// Discovery against real gateways in a network of namespaces: inside the test's
// private namespace, a gateway namespace (held by a process the fixture starts and
// stops by pid) joined by a veth pair, the client 192.168.77.2/24 with its default
// route and 239.0.0.0/8 via the gateway 192.168.77.1/24. The gateway is Debian's
// miniupnpd (its outside interface 11.0.0.4, which routes nowhere) or the Python
// stand-in tests/support/python/igd_standin.py.
#include "upnp_fixture.hpp"

#include "libvelmora/logger/log_recorder.hpp"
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

namespace {

std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ns_link(std::string const& path) {
    char buf[256] = {};
    ssize_t const n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool has_program(char const* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The gateway namespace and the veth pair to it. `error` says what failed.
class gateway_namespace {
public:
    gateway_namespace() {
        holder_ = std::make_unique<support::ChildProcess>(std::vector<std::string>{"unshare", "-n", "sleep", "3600"});
        std::string const own = ns_link("/proc/self/ns/net");
        // The holder has its namespace once its link differs from ours (bounded safety net).
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (ns_link(netns()) == own || ns_link(netns()).empty()) {
            if (!holder_->running() || std::chrono::steady_clock::now() > until) {
                error = "the gateway namespace could not be made";
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        std::string const pid = std::to_string(holder_->pid());
        if (!run("ip link set lo up && ip link add u0 type veth peer name u1 && ip link set u1 netns " + pid +
                 " && ip addr add 192.168.77.2/24 dev u0 && ip link set u0 up multicast on"
                 " && ip route add default via 192.168.77.1 && ip route add 239.0.0.0/8 via 192.168.77.1")) {
            error = "the client side of the veth pair was refused";
            return;
        }
        if (!run_in_gateway("ip link set lo up && ip addr add 192.168.77.1/24 dev u1 && ip link set u1 up multicast on"
                            " && ip route add 239.0.0.0/8 dev u1"
                            " && ip link add w0 type veth peer name w1 && ip link set w1 up"
                            " && ip addr add 11.0.0.4/24 dev w0 && ip link set w0 up"
                            " && ip route add default via 11.0.0.1 dev w0")) {
            error = "the gateway's interfaces were refused";
        }
    }
    ~gateway_namespace() { holder_->stop(); }

    std::string netns() const { return "/proc/" + std::to_string(holder_->pid()) + "/ns/net"; }
    pid_t pid() const { return holder_->pid(); }

    static bool run(std::string const& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0; }
    bool run_in_gateway(std::string const& command) const {
        return run("nsenter -t " + std::to_string(pid()) + " -n sh -c '" + command + "'");
    }

    std::string error;

private:
    std::unique_ptr<support::ChildProcess> holder_;
};

// Runs the client's search on the virtual clock until its first device has a control
// URL or is given up: searches at 0, 2, 6 and 12 s, the description fetch at 20 s.
upnp::rootdevice const* discover(client& c, platform::VirtualClock& clock) {
    c.u->discover_device();
    if (!support::runUntil(c.io, [&] { return !c.u->devices.empty(); }, 30s)) return nullptr;
    int const at[] = {2, 6, 12};
    int now = 0;
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(at[i] - now));
        now = at[i];
        if (!support::runUntil(c.io, [&] { return c.u->retry_count == i + 2; }, 30s)) return nullptr;
    }
    clock.advance(8s);
    auto const& d = *c.u->devices.begin();
    if (!support::runUntil(c.io, [&] { return !d.control_url.empty() || d.disabled; }, 30s)) return nullptr;
    return &d;
}

bool logged_prefix(libvelmora::logger::testing::line_recorder const& r, std::string const& prefix) {
    for (auto const& l : r.lines())
        if (l.first == 33 && l.second.rfind(prefix, 0) == 0) return true;
    return false;
}

char const* const wan_ip1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
char const* const wan_ip2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
char const* const wan_ppp1 = "urn:schemas-upnp-org:service:WANPPPConnection:1";

}  // namespace

TEST(UpnpGateway, FindsMiniupnpd) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    if (!has_program("miniupnpd") || !has_program("nft"))
        GTEST_SKIP() << "miniupnpd or nft is not installed (packages miniupnpd-nftables, nftables)";
    gateway_namespace gw;
    if (!gw.error.empty()) GTEST_SKIP() << gw.error;

    support::TempDir dir;
    {
        std::ofstream nft(dir.file("table.nft"));
        nft << "table inet filter {\n chain miniupnpd { }\n chain prerouting_miniupnpd { }\n"
               " chain postrouting_miniupnpd { }\n}\n";
    }
    if (!gw.run_in_gateway("nft -f " + dir.file("table.nft")))
        GTEST_SKIP() << "nftables refused the gateway's table in the namespace";
    {
        std::ofstream conf(dir.file("miniupnpd.conf"));
        conf << "ext_ifname=w0\nlistening_ip=u1\nport=5000\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\n"
                "system_uptime=yes\nuuid=3e1a2b4c-0000-4000-8000-000000000001\nupnp_table_name=filter\n"
                "upnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
                "upnp_nat_postrouting_chain=postrouting_miniupnpd\nlease_file=" +
                    dir.file("leases") +
                    "\nallow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    }
    std::string const log = dir.file("miniupnpd.log");
    support::ChildProcess daemon({"nsenter", "-t", std::to_string(gw.pid()), "-n", "miniupnpd", "-d", "-f",
                                  dir.file("miniupnpd.conf"), "-P", dir.file("miniupnpd.pid")},
                                 log);
    auto const until = std::chrono::steady_clock::now() + 20s;
    while (read_file(log).find("HTTP listening on port") == std::string::npos) {
        if (!daemon.running()) GTEST_SKIP() << "miniupnpd did not start: " << read_file(log);
        ASSERT_LT(std::chrono::steady_clock::now(), until) << read_file(log);
        std::this_thread::sleep_for(10ms);
    }

    platform::VirtualClock clock;
    platform::ScopedClock installed{clock};
    libvelmora::logger::testing::line_recorder recorder;
    client c;
    auto const* d = discover(c, clock);
    ASSERT_NE(d, nullptr) << read_file(log);
    EXPECT_EQ(d->description_url, "http://192.168.77.1:5000/rootDesc.xml");
    EXPECT_FALSE(d->disabled);
    EXPECT_FALSE(d->non_router);
    EXPECT_EQ(d->control_url, "http://192.168.77.1:5000/ctl/IPConn");
    EXPECT_EQ(d->service_urn, wan_ip2);
    EXPECT_TRUE(logged_prefix(recorder, "|found control URL|control_url=http://192.168.77.1:5000/ctl/IPConn|"));
    daemon.stop();
}

namespace {

struct standin_case {
    char const* what;
    std::vector<std::string> args;
    std::string control_path;   // empty: the device is given up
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
        } else {
            EXPECT_FALSE(d->disabled);
            EXPECT_EQ(d->control_url, http + k.control_path);
            EXPECT_EQ(d->service_urn, k.service_urn);
        }
        if (!k.line.empty()) EXPECT_TRUE(logged_prefix(recorder, k.line)) << k.line;

        // Every search the stand-in received is exactly the client's 100 bytes.
        if (k.args.empty()) {
            std::string const searches = read_file(standin.file("searches"));
            std::string const expected = std::string(upnp::upnp::search_request, 100);
            std::string hex;
            for (unsigned char ch : expected) {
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
            EXPECT_GE(n, 1);
        }
    }
}
