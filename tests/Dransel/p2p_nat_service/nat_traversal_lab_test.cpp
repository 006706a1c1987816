// NAT traversal in the NAT lab (tests/support/nat_lab/nat_lab.py --homes 2 --relay):
// probe A (tests/programs/nat_probe) in the test's namespace behind router 1, probe B in
// the lab's second home behind router 2, the NAT detector and relay stand-ins public.
// Once both printed their NAT record and the relay holds both logins, A is told to
// connect to B with B's record; what the probes print shows how the traversal ended
// and, for a link, that the scripted messages passed both ways. Runs in a network
// namespace of its own; skipped, with the reason, where namespaces, bridges or
// nftables are refused.
#include "nat_fixture.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string read_all(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string group(std::vector<std::string> const& groups, std::size_t i) { return i < groups.size() ? groups[i] : ""; }

// One nat_probe, its input a pipe, its output a file; run inside the namespace of
// `ns_pid` when given.
class probe {
public:
    probe(support::TempDir const& dir, std::string const& name, std::string const& local_ip, int ns_pid = 0)
        : out_(dir.path() + "/" + name + ".out") {
        std::string const home = dir.path() + "/" + name;
        std::filesystem::create_directories(home + "/Documents");
        std::ofstream(home + "/Documents/kxkernel.ini")
            << "[deployment]\nnat_server_1=203.0.113.2\nnat_server_2=203.0.113.3\nnat_keepalive_host=203.0.113.4\n"
            << "relay_bs_host=203.0.113.6\nrelay_bs_port=8000\ndht_routers=\n"
            << "[participation]\nenable_upnp=0\nenable_travel_dump=1\n";
        std::string const enter = ns_pid > 0 ? "nsenter -t " + std::to_string(ns_pid) + " -n " : "";
        std::string const command = "HOME='" + home + "' " + enter + "'" NAT_PROBE_PROGRAM "' --local-ip " + local_ip +
                                    " > '" + out_ + "' 2>&1";
        pipe_ = ::popen(command.c_str(), "w");
    }
    ~probe() { quit(); }

    bool started() const { return pipe_ != nullptr; }
    void say(std::string const& line) {
        std::fputs((line + "\n").c_str(), pipe_);
        std::fflush(pipe_);
    }
    // Tells it to quit and waits for its end: its exit status.
    int quit() {
        if (pipe_ == nullptr) return -1;
        say("quit");
        int const status = ::pclose(pipe_);
        pipe_ = nullptr;
        return status;
    }
    std::string output() const { return read_all(out_); }
    // The groups of the first match in the output (whole match first), waiting (bounded)
    // for one; empty when none came.
    std::vector<std::string> wait_for(std::string const& pattern, std::chrono::seconds limit = 120s) {
        std::regex const re(pattern);
        std::vector<std::string> groups;
        nat_test::until(
            [&] {
                std::string const text = output();
                std::smatch m;
                if (!std::regex_search(text, m, re)) return false;
                for (auto const& g : m) groups.push_back(g.str());
                return true;
            },
            limit);
        return groups;
    }

private:
    std::string out_;
    FILE* pipe_ = nullptr;
};

struct traversal_case {
    char const* name;
    char const* rules;   // router 1 (probe A)
    char const* rules2;  // router 2 (probe B)
    bool linked;         // a link and its messages, or a failed traversal
};

void PrintTo(traversal_case const& c, std::ostream* os) { *os << c.name; }

class NatTraversalLab : public testing::TestWithParam<traversal_case> {};

}  // namespace

TEST_P(NatTraversalLab, ProbeConnectsThroughBothNats) {
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    traversal_case const& c = GetParam();
    support::PythonStandIn lab("../nat_lab/nat_lab.py");
    try {
        lab.start({"--rules", c.rules, "--rules2", c.rules2, "--homes", "2", "--relay"}, 60s);
    } catch (std::exception const& e) {
        if (lab.log().find("nat_lab: cannot") != std::string::npos) GTEST_SKIP() << lab.log();
        FAIL() << e.what();
    }
    int const home2 = std::stoi(read_all(lab.file("port.home2")));
    support::TempDir dir;
    probe a(dir, "a", "192.0.2.2");
    probe b(dir, "b", "198.51.100.2", home2);
    ASSERT_TRUE(a.started() && b.started());

    std::string const a_id = group(a.wait_for("peer=([0-9A-F]{40})"), 1);
    std::string const b_id = group(b.wait_for("peer=([0-9A-F]{40})"), 1);
    ASSERT_FALSE(a_id.empty()) << a.output();
    ASSERT_FALSE(b_id.empty()) << b.output();
    auto const a_nat = a.wait_for(R"(nat type=(\d+) public=([\d.]+):(\d+))");
    ASSERT_FALSE(a_nat.empty()) << a.output() << lab.log();
    std::string const a_type = a_nat[1];
    auto const b_nat = b.wait_for(R"(nat type=(\d+) public=([\d.]+):(\d+))");
    ASSERT_FALSE(b_nat.empty()) << b.output() << lab.log();
    std::string const b_type = b_nat[1], b_ip = b_nat[2], b_port = b_nat[3];
    EXPECT_EQ(b_ip, "203.0.113.5");
    ASSERT_TRUE(nat_test::until([&] {
        return nat_test::count_lines(lab.log(), "login ") >= 2 &&
               lab.log().find("peer=" + a_id) != std::string::npos &&
               lab.log().find("peer=" + b_id) != std::string::npos;
    })) << lab.log();

    a.say("connect " + b_id + " " + b_ip + " " + b_port + " " + b_type);
    if (c.linked) {
        EXPECT_EQ(a_type, "1");
        auto const got = a.wait_for(R"(record type=1 ip=([\d.]+) udpport=(\d+) peer=([0-9A-F]{40}))");
        ASSERT_FALSE(got.empty()) << a.output() << b.output() << lab.log();
        EXPECT_EQ(got[1], b_ip);
        EXPECT_EQ(got[3], b_id);
        auto const accepted = b.wait_for(R"(record type=2 ip=[\d.]+ udpport=\d+ peer=([0-9A-F]{40}))");
        ASSERT_FALSE(accepted.empty()) << b.output();
        EXPECT_EQ(accepted[1], a_id);
        EXPECT_FALSE(a.wait_for("ok count=10 ").empty()) << a.output();
        EXPECT_FALSE(b.wait_for("ok count=10 ").empty()) << b.output();
        // The relay passed A's request to B.
        EXPECT_NE(lab.log().find("target=" + b_id), std::string::npos);
        // For the benchmark: the request sent to the sink told, on A's log clock.
        auto const sent = a.wait_for(R"(ProxyConnectUser, .*\|time=(\d+)\|)", 1s);
        auto const availed = a.wait_for(R"(Traversal session availed, .*\|time=(\d+)\|)", 1s);
        if (!sent.empty() && !availed.empty())
            std::cout << "traversal after " << std::stoll(availed[1]) - std::stoll(sent[1]) << " ms\n";
    } else {
        EXPECT_EQ(a_type, "2") << "positive symmetric NAT";
        auto const failed = a.wait_for(R"(record type=0 ip=[\d.]+ udpport=\d+ peer=[0-9A-F]{40} ms=(\d+))");
        ASSERT_FALSE(failed.empty()) << a.output() << b.output();
        // A sends no Hello of its own and hears none: it gives up after its three
        // silent resends.
        EXPECT_GE(std::stoi(failed[1]), 8500) << a.output();
        EXPECT_EQ(b.output().find("record type="), std::string::npos) << b.output();
    }
    EXPECT_EQ(a.quit(), 0) << a.output();
    EXPECT_EQ(b.quit(), 0) << b.output();
}

INSTANTIATE_TEST_SUITE_P(Routers, NatTraversalLab,
                         testing::Values(traversal_case{"masquerade_both", "masquerade", "masquerade", true},
                                         traversal_case{"positive_snat_to_restricting", "snat-up", "masquerade", false}),
                         [](auto const& info) { return std::string(info.param.name); });
