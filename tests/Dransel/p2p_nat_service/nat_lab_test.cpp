// dransel-host behind the routers of the NAT lab (tests/support/nat_lab/nat_lab.py): told
// the network is up, it reports its NAT type and public address (/vnoV/nat_info, to a
// request recorder as its statistics server) as the lab's router maps it, and keeps a
// port-preserving mapping open with keep-alives to the lab's sink. Runs in a network
// namespace of its own; skipped, with the reason, where namespaces or nftables are
// refused.
#include "../engine/host_process.hpp"

#include "libvelmora/utility/url.hpp"

#include "nat_fixture.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/RequestRecorder.hpp"
#include "support/TempDir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using engine_test::host_process;
using namespace std::chrono_literals;
using nat_test::count_lines;

// One row of the table: how the lab's router is set up, and what the host must then report. Ports
// are in host order here; stored_port turns them into the report's form.
struct lab_case {
    char const* name;
    char const* rules;
    bool dnat;
    std::vector<std::string> standin;  // the stand-ins' options
    int type;
    char const* public_ip;
    int public_port;
    bool keep_alive;
};

// gtest finds this by argument-dependent lookup; without it a failing row would print as raw
// bytes, pointers included.
void PrintTo(lab_case const& c, std::ostream* os) { *os << c.name; }

// A stored address or port as the reports print it: its network-order bytes read as a
// little-endian number.
std::string stored(std::uint32_t network_order) {
    unsigned char b[4];
    std::memcpy(b, &network_order, 4);
    return std::to_string(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                          std::uint32_t{b[3]} << 24);
}
// The same for two bytes: 9699 is 0x25E3, so its bytes 25 E3 read back as 0xE325, which is 58149;
// 40000 becomes 16540.
std::string stored_port(int port) {
    std::uint16_t const n = htons(static_cast<std::uint16_t>(port));
    unsigned char b[2];
    std::memcpy(b, &n, 2);
    return std::to_string(unsigned{b[0]} | unsigned{b[1]} << 8);
}

// Empty fields in the middle are kept, but one after a final separator is not: "a||" gives two
// fields.
std::vector<std::string> split(std::string const& text, char sep) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, sep);) out.push_back(field);
    return out;
}

// The value fields of the first NAT result report (kind 1, type not 0) recorded.
std::vector<std::string> nat_result(support::RequestRecorder const& recorder) {
    for (std::string const& request : recorder.requests()) {
        std::string const target = support::requestTarget(request);
        if (target.rfind("/vnoV/nat_info?", 0) != 0) continue;
        auto const at = target.find("&value=");
        if (at == std::string::npos) continue;
        // The 7 skips "&value=" itself. All that follows is taken, so the value has to be the last
        // parameter. Decoding comes before the split because the separators may arrive
        // percent-encoded.
        auto const fields = split(libvelmora::utility::url_decode(target.substr(at + 7)), '|');
        // The size check comes first so that the indexes below 10 are valid. Error reports carry a
        // nonzero second field and are passed over, as is a cycle that ended with type 0, so the
        // caller's poll goes on to a later report.
        if (fields.size() == 10 && fields[1] == "0" && fields[2] != "0") return fields;
    }
    return {};
}

class NatLab : public testing::TestWithParam<lab_case> {};

}  // namespace

TEST_P(NatLab, HostReportsWhatTheRouterMaps) {
    // The parent process returns here with the child's result; the rest runs in the child. A new
    // namespace has its loopback down, and the recorder is reached through it.
    if (!support::inNetNamespaceChild()) return support::runCurrentTestInNetNamespace("ip link set lo up");
    lab_case const& c = GetParam();
    support::PythonStandIn lab("../nat_lab/nat_lab.py");
    std::vector<std::string> args{"--rules", c.rules};
    if (c.dnat) args.push_back("--dnat");
    args.push_back("--");
    args.insert(args.end(), c.standin.begin(), c.standin.end());
    try {
        lab.start(args, 60s);
    } catch (std::exception const& e) {
        // Only a lab that says it cannot be set up skips the test; any other failure to start is a
        // real one.
        if (lab.log().find("nat_lab: cannot") != std::string::npos) GTEST_SKIP() << lab.log();
        FAIL() << e.what();
    }

    support::RequestRecorder recorder;
    support::TempDir dir;
    std::string const home = dir.path() + "/lab";
    std::filesystem::create_directories(home + "/Documents");
    // The settings must be on disk before the host starts, and the recorder must exist before
    // them, since its port goes into them.
    std::ofstream(home + "/Documents/kxkernel.ini")
        << "[deployment]\nnat_server_1=203.0.113.2\nnat_server_2=203.0.113.3\nnat_keepalive_host=203.0.113.4\n"
        << "statistics_host=127.0.0.1\nstatistics_port=" << recorder.port() << "\n";
    host_process host(home);
    int const port = host.port();
    ASSERT_GT(port, 0) << host.output();
    int code = -1;
    // The token comes from a second run of the program under the same HOME; only the first line of
    // its output is used below.
    std::string const token =
        support::runCommand("HOME='" + home + "' '" DRANSEL_HOST_PROGRAM "' token", &code).substr(0, 200);
    ASSERT_EQ(code, 0);
    auto const told = std::chrono::steady_clock::now();
    ASSERT_FALSE(engine_test::host_post(port, R"({"cmd": 4, "param": {"global_params": [{"key_id": 3, "value": 1}]}})",
                                        token.substr(0, token.find('\n')))
                     .empty());

    std::vector<std::string> fields;
    // The predicate also keeps the fields it found, so the checks below read the very report that
    // ended the wait.
    ASSERT_TRUE(engine_test::wait_until([&] { return !(fields = nat_result(recorder)).empty(); }, 120s))
        << lab.log() << host.output();
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - told);
    std::cout << "nat_info after " << took.count() << " ms: " << fields[2] << " " << fields[4] << ":" << fields[5]
              << "\n";
    EXPECT_EQ(fields[2], std::to_string(c.type)) << lab.log();
    EXPECT_EQ(fields[3], "1");
    EXPECT_EQ(fields[4], stored(inet_addr(c.public_ip)));
    EXPECT_EQ(fields[5], stored_port(c.public_port));
    // The host's own address behind the router, the same in every row; in the no_nat row it is the
    // public address too.
    EXPECT_EQ(fields[6], stored(inet_addr("192.0.2.2")));
    EXPECT_EQ(fields[8], stored(inet_addr("203.0.113.2")));
    EXPECT_EQ(fields[9], stored(inet_addr("203.0.113.3")));
    if (c.keep_alive) {
        // Three of them show that the sending repeats, not just that one packet left.
        EXPECT_TRUE(engine_test::wait_until(
            [&] { return count_lines(lab.log(), "len=18 cmd=1024 tail=ge") >= 3; }, 120s))
            << lab.log();
    } else {
        EXPECT_EQ(count_lines(lab.log(), "keepalive "), 0u);
    }
    EXPECT_EQ(host.stop(SIGTERM), 0);
}

// Rows whose router keeps port 9699 expect keep-alives; those mapped to 40000, and the one without
// NAT, expect none. With dnat and an open reply from another port, type 1 becomes 9 and type 2
// becomes 11. The row names end up in the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Routers, NatLab,
    testing::Values(lab_case{"masquerade", "masquerade", false, {}, 1, "203.0.113.1", 9699, true},
                    lab_case{"masquerade_dnat", "masquerade", true, {"--open", "other-port"}, 9, "203.0.113.1", 9699,
                             true},
                    lab_case{"snat_up", "snat-up", false, {}, 2, "203.0.113.1", 40000, false},
                    lab_case{"snat_down_dnat", "snat-down", true, {"--open", "other-port"}, 11, "203.0.113.1", 40000,
                             false},
                    lab_case{"no_nat", "none", false, {}, 3, "192.0.2.2", 9699, false}),
    [](auto const& info) { return std::string(info.param.name); });
