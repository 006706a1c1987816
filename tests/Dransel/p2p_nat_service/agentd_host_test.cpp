// dransel-host with its relay keys naming the stand-in BS on 127.0.0.2, which sends it
// on to the stand-in agentd server on 127.0.0.3: it logs in with its peer id and local
// address, keeps the login with heartbeats at the answer's interval and UDP keepalives,
// reports the redirect (result 0) and the login (result 1) as "/vnoV/agentd", and on
// SIGTERM logs out once and exits 0.
#include "../engine/host_process.hpp"

#include "libvelmora/utility/url.hpp"

#include "agentd_fixture.hpp"
#include "support/PythonStandIn.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using engine_test::host_process;
using namespace std::chrono_literals;

std::vector<std::string> split(std::string const& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, sep);) out.push_back(field);
    return out;
}

struct agentd_report {
    std::string qudid;
    std::vector<std::string> value;
};

std::vector<agentd_report> agentd_reports(support::RequestRecorder const& recorder) {
    std::vector<agentd_report> out;
    for (std::string const& request : recorder.requests()) {
        std::string const target = support::requestTarget(request);
        if (target.rfind("/vnoV/agentd?", 0) != 0) continue;
        std::smatch m;
        std::regex const qudid("[?&]qudid=([0-9A-F]+)");
        auto const at = target.find("&value=");
        if (at == std::string::npos || !std::regex_search(target, m, qudid)) continue;
        out.push_back({m[1].str(), split(libvelmora::utility::url_decode(target.substr(at + 7)), '|')});
    }
    return out;
}

// The t= value of a stand-in log line.
long time_of(std::string const& line) {
    auto const at = line.find("t=");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + 2));
}

std::size_t count(support::PythonStandIn const& s, std::string const& needle) {
    return nat_test::count_lines(s.log(), needle);
}

std::vector<std::string> lines(support::PythonStandIn const& s, std::string const& needle) {
    std::vector<std::string> out;
    std::istringstream in(s.log());
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace

TEST(AgentdHost, LogsInKeepsTheLoginAndLogsOutOnStop) {
    support::RequestRecorder recorder;
    support::PythonStandIn relay("relay_standin.py");
    relay.start({"--bs", "127.0.0.2", "--agentd", "127.0.0.3", "--answer", "5,1,1"});
    support::TempDir dir;
    std::string const home = dir.path() + "/relay";
    std::filesystem::create_directories(home + "/Documents");
    std::ofstream(home + "/Documents/kxkernel.ini")
        << "[deployment]\nrelay_bs_host=127.0.0.2\nrelay_bs_port=" << relay.port()
        << "\nstatistics_host=127.0.0.1\nstatistics_port=" << recorder.port() << "\n";
    host_process host(home);
    ASSERT_GT(host.port(), 0) << host.output();

    // Logged in at the agentd server, three heartbeats and two keepalives later.
    ASSERT_TRUE(engine_test::wait_until([&] { return count(relay, "cmd=305") >= 3 && count(relay, "cmd=307") >= 2; },
                                        120s))
        << relay.log() << host.output();
    auto const logins = lines(relay, "login t=");
    ASSERT_EQ(logins.size(), 2u) << relay.log();
    EXPECT_NE(logins[0].find("at=bs via=udp"), std::string::npos) << logins[0];
    EXPECT_NE(logins[1].find("at=agentd via=udp"), std::string::npos) << logins[1];
    EXPECT_EQ(count(relay, "cmd=401"), 1u);

    std::vector<agentd_report> reports;
    ASSERT_TRUE(engine_test::wait_until([&] { return (reports = agentd_reports(recorder)).size() >= 2; }, 60s))
        << host.output();
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_EQ(reports[0].value.size(), 8u);
    ASSERT_EQ(reports[1].value.size(), 8u);
    EXPECT_EQ(reports[0].value[3], "0");  // the redirect
    EXPECT_EQ(reports[1].value[3], "1");  // the login
    EXPECT_EQ(reports[0].value[6], std::to_string(agentd_test::stored_ip("127.0.0.2")));
    EXPECT_EQ(reports[1].value[6], std::to_string(agentd_test::stored_ip("127.0.0.3")));
    EXPECT_EQ(reports[1].value[7], std::to_string(agentd_test::stored_port(relay.port())));
    EXPECT_EQ(reports[1].value[4], "1");  // UDP

    // The login carries the engine's peer id (the report's qudid) and its local address
    // and shared UDP port, which the host holds bound.
    std::smatch m;
    std::regex const login(" peer=([0-9A-F]{40}) local=([0-9.]+):(\\d+) flags=1,1");
    ASSERT_TRUE(std::regex_search(logins[1], m, login)) << logins[1];
    EXPECT_EQ(m[1].str(), reports[1].qudid);
    EXPECT_NE(m[2].str(), "0.0.0.0");
    int const udp_port = std::stoi(m[3].str());
    ASSERT_GT(udp_port, 0);
    {
        c2s_test::fd_guard probe{::socket(AF_INET, SOCK_DGRAM, 0)};
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<std::uint16_t>(udp_port));
        EXPECT_NE(::bind(probe.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0) << "port " << udp_port;
    }

    // Heartbeats at the interval (1 s), not every pass (100 ms). The stand-in stamps them
    // when it reads them, so a stall of its own may shorten one gap: half the interval is
    // allowed for that (the exact schedule is the virtual-clock tests').
    auto const hearts = lines(relay, "cmd=305");
    for (std::size_t i = 1; i < hearts.size(); ++i)
        EXPECT_GE(time_of(hearts[i]) - time_of(hearts[i - 1]), 500) << hearts[i - 1] << "\n" << hearts[i];
    for (std::string const& k : lines(relay, "cmd=307")) EXPECT_NE(k.find("at=agentd via=udp"), std::string::npos);

    EXPECT_EQ(host.stop(SIGTERM), 0);
    ASSERT_TRUE(engine_test::wait_until([&] { return count(relay, "cmd=306") >= 1; }, 30s)) << relay.log();
    EXPECT_EQ(count(relay, "cmd=306"), 1u);
    EXPECT_NE(lines(relay, "cmd=306")[0].find("at=agentd via=udp"), std::string::npos);
}
