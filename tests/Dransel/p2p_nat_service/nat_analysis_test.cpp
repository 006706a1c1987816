// The NAT type analysis on a virtual clock: per-server classification, the choice of
// the best-answered server, the comparison across servers, when the result is due,
// and the count of failed analyses.
#include "libvelmora/p2p_nat_service/c2s_task.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include "base/Clock.hpp"
#include "nat_fixture.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;
using namespace std::chrono_literals;
using nat_test::ep;

namespace {

constexpr char local_ip[] = "10.0.0.5";
constexpr std::uint16_t local_port_number = 4000;

p2p::nat_resp seen(char const* ip, std::uint16_t port) {
    p2p::nat_resp r;
    r.address = inet_addr(ip);
    r.port = htons(port);
    r.received = true;
    return r;
}

std::string text(sockaddr_in const& a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

class NatAnalysis : public testing::Test {
protected:
    void SetUp() override {
        p2p::nat_analysis::finalize();
        p2p::g_nat_detector_info.insert_content(1, ep(local_ip, local_port_number));
        a = p2p::nat_analysis::instance();
        a->reset_nat_analysis();
    }
    void TearDown() override { p2p::nat_analysis::finalize(); }

    // Registers the server on both detector ports, 8000 first.
    void server(char const* ip) {
        a->initialize_nat_analysis(ep(ip, 8000));
        a->initialize_nat_analysis(ep(ip, 8080));
    }
    void answer(char const* server_ip, std::uint16_t port, p2p::nat_resp r) { a->save_response(ep(server_ip, port), r); }
    // Runs the analysis after the 6-second window.
    int after_window() {
        clock.advance(6001ms);
        return a->analysis();
    }

    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    p2p::nat_analysis* a = nullptr;
};

struct one_server_case {
    char const* name;
    p2p::nat_resp towards_8000;
    p2p::nat_resp towards_8080;
    bool open;  // a 1154 reply was seen
    int type;
    char const* public_addr;
};

}  // namespace

// One server answering on both ports: the type and the public address it gives; with a
// 1154 reply the result is made at once, without it only after the 6-second window.
TEST_F(NatAnalysis, OneServerClassifies) {
    std::vector<one_server_case> const cases{
        {"public", seen(local_ip, local_port_number), seen(local_ip, local_port_number), false, utility::nt_public, "10.0.0.5:4000"},
        {"cone", seen("203.0.113.1", 5000), seen("203.0.113.1", 5000), false, utility::nt_restricted_cone,
         "203.0.113.1:5000"},
        {"full cone", seen("203.0.113.1", 5000), seen("203.0.113.1", 5000), true, utility::nt_full_cone,
         "203.0.113.1:5000"},
        {"positive", seen("203.0.113.1", 5000), seen("203.0.113.1", 5003), false, utility::nt_symmetric_positive,
         "203.0.113.1:5000"},
        {"positive open", seen("203.0.113.1", 5000), seen("203.0.113.1", 5003), true,
         utility::nt_symmetric_positive_open, "203.0.113.1:5000"},
        {"negative", seen("203.0.113.1", 5003), seen("203.0.113.1", 5000), false, utility::nt_symmetric_negative,
         "203.0.113.1:5000"},
        {"negative open", seen("203.0.113.1", 5003), seen("203.0.113.1", 5000), true,
         utility::nt_symmetric_negative_open, "203.0.113.1:5000"},
        // Ports compared in host order: 256 (bytes 01 00) is below 511 (01 FF).
        {"host order", seen("203.0.113.1", 511), seen("203.0.113.1", 256), false, utility::nt_symmetric_negative,
         "203.0.113.1:256"},
        {"addresses differ", seen("203.0.113.1", 5000), seen("203.0.113.2", 5000), true, utility::nt_undetected,
         "10.0.0.5:4000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        a->reset_nat_analysis();
        server("198.51.100.1");
        answer("198.51.100.1", 8000, c.towards_8000);
        answer("198.51.100.1", 8080, c.towards_8080);
        if (c.open) a->set_restrict(false);
        const bool consistent = c.towards_8000.address == c.towards_8080.address;
        if (c.open && consistent) {
            EXPECT_EQ(a->analysis(), 0);
        } else {
            clock.advance(6000ms);
            EXPECT_EQ(a->analysis(), -1) << "due before the window ended";
            EXPECT_EQ(after_window(), 0);
        }
        EXPECT_TRUE(a->is_nat_finished());
        EXPECT_EQ(a->analysis(), -1) << "a second result in one cycle";
        EXPECT_EQ(a->get_nat_addr().type(), c.type);
        EXPECT_EQ(text(a->get_nat_addr().public_addr()), c.public_addr);
        EXPECT_EQ(text(a->get_nat_addr().local()), "10.0.0.5:4000");
    }
}

// Two servers: the best-answered one gives the result (score 8 beats 2; between two
// 8s the first wins); a server per port compares across servers.
TEST_F(NatAnalysis, ServersAreChosenByTheirAnswers) {
    struct answer_row {
        char const* server;
        std::uint16_t port;
        p2p::nat_resp r;
    };
    struct two_server_case {
        char const* name;
        std::vector<answer_row> answers;
        bool open;
        int type;
        char const* public_addr;
    };
    std::vector<two_server_case> const cases{
        {"8 beats 2",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)},
          {"198.51.100.2", 8000, seen("203.0.113.1", 6000)},
          {"198.51.100.2", 8080, seen("203.0.113.1", 6000)}},
         false, utility::nt_restricted_cone, "203.0.113.1:6000"},
        {"both 8, the first wins",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)},
          {"198.51.100.1", 8080, seen("203.0.113.1", 5000)},
          {"198.51.100.2", 8000, seen("203.0.113.1", 6000)},
          {"198.51.100.2", 8080, seen("203.0.113.1", 6000)}},
         false, utility::nt_restricted_cone, "203.0.113.1:5000"},
        {"across servers",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)}, {"198.51.100.2", 8000, seen("203.0.113.1", 5001)}},
         false, utility::nt_symmetric_positive, "203.0.113.1:5000"},
        {"across servers, open",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)}, {"198.51.100.2", 8000, seen("203.0.113.1", 5001)}},
         true, utility::nt_symmetric_positive_open, "203.0.113.1:5000"},
        {"a second answer is ignored",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)},
          {"198.51.100.1", 8000, seen("203.0.113.1", 5009)},
          {"198.51.100.1", 8080, seen("203.0.113.1", 5000)}},
         false, utility::nt_restricted_cone, "203.0.113.1:5000"},
        {"an endpoint not asked is ignored",
         {{"198.51.100.1", 8000, seen("203.0.113.1", 5000)},
          {"198.51.100.1", 8081, seen("203.0.113.1", 5007)},
          {"198.51.100.9", 8080, seen("203.0.113.1", 5007)},
          {"198.51.100.1", 8080, seen("203.0.113.1", 5000)}},
         false, utility::nt_restricted_cone, "203.0.113.1:5000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        a->reset_nat_analysis();
        server("198.51.100.1");
        server("198.51.100.2");
        for (auto const& row : c.answers) answer(row.server, row.port, row.r);
        if (c.open) a->set_restrict(false);
        ASSERT_EQ(after_window(), 0);
        EXPECT_EQ(a->get_nat_addr().type(), c.type);
        EXPECT_EQ(text(a->get_nat_addr().public_addr()), c.public_addr);
    }
}

// Servers whose first octets are one apart (whose byte sums of address and port would
// differ by only one) keep their answers apart.
TEST_F(NatAnalysis, AnswersKeyOnTheExactEndpoint) {
    a->initialize_nat_analysis(ep("1.0.0.2", 8000));
    a->initialize_nat_analysis(ep("1.0.0.2", 8080));
    a->initialize_nat_analysis(ep("2.0.0.2", 8000));
    a->initialize_nat_analysis(ep("2.0.0.2", 8080));
    answer("1.0.0.2", 8000, seen("203.0.113.1", 5000));
    answer("2.0.0.2", 8000, seen("203.0.113.1", 7000));
    answer("1.0.0.2", 8080, seen("203.0.113.1", 5000));
    a->set_restrict(false);
    ASSERT_EQ(a->analysis(), 0);
    EXPECT_EQ(a->get_nat_addr().type(), utility::nt_full_cone);
    EXPECT_EQ(text(a->get_nat_addr().public_addr()), "203.0.113.1:5000");
}

// Silence: type 0 with the local address as public address after the window; the
// count of failed analyses survives new cycles and goes back to 0 on success (or
// through the echo path).
TEST_F(NatAnalysis, SilenceFailsAndIsCounted) {
    for (int i = 1; i <= 10; ++i) {
        a->reset_nat_analysis();
        server("198.51.100.1");
        server("198.51.100.2");
        clock.advance(6000ms);
        EXPECT_EQ(a->analysis(), -1);
        ASSERT_EQ(after_window(), 0);
        EXPECT_EQ(a->get_nat_addr().type(), utility::nt_undetected);
        EXPECT_EQ(text(a->get_nat_addr().public_addr()), "10.0.0.5:4000");
        EXPECT_EQ(a->count(), i);
    }
    EXPECT_EQ(a->peer_detect(), -1) << "no echo address stored";
    a->save_echo_nat_info(inet_addr("203.0.113.1"), htons(5000));
    a->save_echo_nat_info(inet_addr("203.0.113.1"), htons(5000));
    EXPECT_EQ(a->peer_detect(), 0);
    EXPECT_EQ(a->get_nat_addr().type(), utility::nt_restricted_cone);
    EXPECT_EQ(a->count(), 0);
    EXPECT_EQ(a->peer_detect(), -1) << "the type is no longer 0";

    a->reset_nat_analysis();
    EXPECT_FALSE(a->is_nat_finished());
    EXPECT_EQ(a->analysis(), -1) << "no server registered";
}

// A 1154 reply makes a fully answered server's result due at once; without it the
// analysis waits for the window although every answer is in.
TEST_F(NatAnalysis, OpenReplyMakesTheResultDue) {
    server("198.51.100.1");
    answer("198.51.100.1", 8000, seen("203.0.113.1", 5000));
    EXPECT_EQ(a->analysis(), -1);
    a->set_restrict(false);
    EXPECT_EQ(a->analysis(), -1) << "one port still unanswered";
    answer("198.51.100.1", 8080, seen("203.0.113.1", 5000));
    EXPECT_EQ(a->analysis(), 0);
    EXPECT_EQ(a->get_nat_addr().type(), utility::nt_full_cone);
}
