// The network of namespaces the UPnP tests run gateways in: inside the test's private
// namespace, a gateway namespace (held by a process the fixture starts and stops by
// pid) joined by a veth pair, the client 192.168.77.2/24 with its default route and
// 239.0.0.0/8 via the gateway 192.168.77.1/24, whose outside interface 11.0.0.4 routes
// nowhere; and Debian's miniupnpd as the gateway, its rules in the nftables chains
// "inet filter miniupnpd" and "prerouting_miniupnpd".
#pragma once

#include "upnp_fixture.hpp"

#include "support/LoopbackServer.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace upnp_test {

using namespace std::chrono_literals;

inline std::string ns_link(std::string const& path) {
    char buf[256] = {};
    ssize_t const n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

inline bool has_program(char const* name) {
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

// miniupnpd in the gateway namespace, serving UPnP on 192.168.77.1:5000 for the
// clients of 192.168.77.0/24 (each only for its own address). `skip` says why it could
// not run (nftables refused, the daemon did not start).
class miniupnpd_gateway {
public:
    explicit miniupnpd_gateway(gateway_namespace const& gw) {
        if (!has_program("miniupnpd") || !has_program("nft")) {
            skip = "miniupnpd or nft is not installed (packages miniupnpd-nftables, nftables)";
            return;
        }
        {
            std::ofstream nft(dir.file("table.nft"));
            nft << "table inet filter {\n chain miniupnpd { }\n chain prerouting_miniupnpd { }\n"
                   " chain postrouting_miniupnpd { }\n}\n";
        }
        if (!gw.run_in_gateway("nft -f " + dir.file("table.nft"))) {
            skip = "nftables refused the gateway's table in the namespace";
            return;
        }
        {
            std::ofstream conf(dir.file("miniupnpd.conf"));
            conf << "ext_ifname=w0\nlistening_ip=u1\nport=5000\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\n"
                    "system_uptime=yes\nuuid=3e1a2b4c-0000-4000-8000-000000000001\nupnp_table_name=filter\n"
                    "upnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
                    "upnp_nat_postrouting_chain=postrouting_miniupnpd\nlease_file=" +
                        dir.file("leases") +
                        "\nallow 1024-65535 192.168.77.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        }
        log_path = dir.file("miniupnpd.log");
        daemon = std::make_unique<support::ChildProcess>(
            std::vector<std::string>{"nsenter", "-t", std::to_string(gw.pid()), "-n", "miniupnpd", "-d", "-f",
                                     dir.file("miniupnpd.conf"), "-P", dir.file("miniupnpd.pid")},
            log_path);
        auto const until = std::chrono::steady_clock::now() + 20s;
        while (read_file(log_path).find("HTTP listening on port") == std::string::npos) {
            if (!daemon->running() || std::chrono::steady_clock::now() > until) {
                skip = "miniupnpd did not start: " + read_file(log_path);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    ~miniupnpd_gateway() {
        if (daemon) daemon->stop();
    }

    std::string skip;
    std::string log_path;

private:
    support::TempDir dir;
    std::unique_ptr<support::ChildProcess> daemon;
};

}  // namespace upnp_test
