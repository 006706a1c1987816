// The tuner client's wire layer against the tuner stand-in on 127.0.0.6
// (tests/support/python/tuner_standin.py, built from the protocol's layouts on the twin
// codec): the request as the stand-in restores it, the session counter, replies whole,
// chunked, rejected or cut short, and the receive time-out and stop on the virtual
// clock.
#include "libvelmora/p2m/tuner_protocol.hpp"

#include "tuner_fixture.hpp"

#include "base/Clock.hpp"
#include "libvelmora/p2p/krovs_tas.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace libvelmora;
using p2m::tuner_ip_port;

namespace {

using namespace tuner_test;

std::string test_hash() { return "0123456789abcdefghij"; }

std::uint32_t be32_at(std::string const& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(s[at + i]);
    return v;
}

}  // namespace

// The request: local address 10.1.2.3 restored as bytes 10,1,2,3, the info-hash clear at 20-39,
// bytes 4-19 scrambled with N 20 (the check word covers them, not the hash); an
// info-hash over 20 bytes builds nothing and leaves the counter; the counter sends 1
// after 0 and 0 after 65535.
TEST(TunerProtocol, RequestLayoutAndSessionCounter) {
    p2m::tuner_protocol::session_id = 0;
    std::string out;
    ASSERT_EQ(p2m::tuner_protocol::encode(test_hash(), ip_of("10.1.2.3"), out), 0);
    ASSERT_EQ(out.size(), 40u);
    EXPECT_EQ(out.substr(20), test_hash());
    std::string clear = out;
    ASSERT_EQ(p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(clear.data()), 40), 20);
    EXPECT_EQ(clear.substr(16, 4), std::string("\x0a\x01\x02\x03", 4));
    EXPECT_EQ(be32_at(clear, 4), 40u);
    EXPECT_EQ(be32_at(clear, 8), 80u << 16 | 1u);   // command 80, version 1
    EXPECT_EQ(be32_at(clear, 12) >> 16, 1u);         // session 1
    // The hash is outside the scrambled part: changing it does not break the check.
    clear = out;
    clear[39] ^= 0x55;
    EXPECT_EQ(p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(clear.data()), 40), 20);

    std::string kept = "kept";
    EXPECT_EQ(p2m::tuner_protocol::encode(test_hash() + "x", 1, kept), -1);
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(p2m::tuner_protocol::session_id.load(), 1);
    p2m::tuner_net_tcp net;
    tuner_standin never_asked(R"(["silent"])");
    EXPECT_EQ(net.run(test_hash() + "x", never_asked.address(), 1), -6);
    EXPECT_EQ(p2m::tuner_protocol::session_id.load(), 1);

    p2m::tuner_protocol::session_id = 65534;
    for (std::uint32_t expected : {65535u, 0u}) {
        ASSERT_EQ(p2m::tuner_protocol::encode(test_hash(), 1, out), 0);
        clear = out;
        p2p::krovs_tas::decrypt(reinterpret_cast<unsigned char*>(clear.data()), 40);
        EXPECT_EQ(be32_at(clear, 12) >> 16, expected);
    }
}

// One exchange per row against the stand-in, which restores and checks each request.
TEST(TunerExchange, RepliesOneRowEach) {
    struct row {
        char const* name;
        std::string answer;
        int run, list;
        std::vector<tuner_ip_port> servers;
    };
    const std::vector<tuner_ip_port> two{{ip_of("198.51.100.7"), 80}, {ip_of("203.0.113.9"), 8080}};
    const char* two_servers = R"("servers":[["198.51.100.7",80],["203.0.113.9",8080]])";
    const std::vector<row> rows{
        {"two entries in order", std::string("{") + two_servers + "}", 0, 0, two},
        {"two chunks, the first of 24 bytes", std::string("{") + two_servers + R"(,"chunks":[24]})", 0, 0, two},
        {"declared 20, extra bytes", R"({"extra":8})", -6, -4, {}},
        {"command 207", std::string("{") + two_servers + R"(,"command":207})", -6, -4, {}},
        {"count 0", R"({})", 0, -4, {}},
        {"entries past the declared length", std::string("{") + two_servers + R"(,"count":3})", -6, -4, {}},
        {"declared past the largest reply", R"({"declared":524301})", -6, -4, {}},
        {"closed before a whole reply", std::string("{") + two_servers + R"(,"close_after":22})", -3, -4, {}},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.name);
        tuner_standin t(std::string("[") + r.answer + "]");
        p2m::tuner_net_tcp net;
        EXPECT_EQ(net.run(test_hash(), t.address(), ip_of("10.1.2.3")), r.run) << t.log();
        std::vector<tuner_ip_port> got;
        EXPECT_EQ(net.get_ms_list(got), r.list);
        EXPECT_EQ(got, r.servers);
        auto reqs = t.requests();
        ASSERT_EQ(reqs.size(), 1u) << t.log();
        EXPECT_EQ(reqs[0].substr(0, 3), "ok\n") << reqs[0].substr(0, reqs[0].find('\n'));
        EXPECT_EQ(reqs[0].substr(3 + 16, 4), std::string("\x0a\x01\x02\x03", 4));
        EXPECT_EQ(reqs[0].substr(3 + 20), test_hash());
    }
}

// Each record's address holds the first octet in its high byte.
TEST(TunerExchange, AddressHighByteIsFirstOctet) {
    tuner_standin t(R"([{"servers":[["198.51.100.7",80],["203.0.113.9",8080]]}])");
    p2m::tuner_net_tcp net;
    ASSERT_EQ(net.run(test_hash(), t.address(), 0), 0) << t.log();
    std::vector<tuner_ip_port> got;
    ASSERT_EQ(net.get_ms_list(got), 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ip_ >> 24, 198u);
    EXPECT_EQ(got[1].ip_ >> 24, 203u);
    EXPECT_EQ(net.get_ms_list(got), -4);  // moved out
}

// A tuner that takes the request and never answers: -2 once 5 s pass on the engine
// clock (not before); a stop during the blocked receive ends it without time moving.
TEST(TunerExchange, SilentTunerTimesOutOrStops) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    tuner_standin t(R"(["silent"])");
    {
        p2m::tuner_net_tcp net;
        auto result = std::async(std::launch::async, [&] { return net.run(test_hash(), t.address(), 0); });
        ASSERT_TRUE(wait_real([&] { return t.requests().size() == 1; }));
        int seconds = 0;
        while (result.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready && seconds < 20) {
            clock.advance(std::chrono::seconds(1));
            ++seconds;
        }
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(result.get(), -2);
        EXPECT_GE(seconds, 5);
        EXPECT_LE(seconds, 6);
    }
    {
        std::atomic<bool> stop{false};
        p2m::tuner_net_tcp net(&stop);
        auto result = std::async(std::launch::async, [&] { return net.run(test_hash(), t.address(), 0); });
        ASSERT_TRUE(wait_real([&] { return t.requests().size() == 2; }));
        stop = true;
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(result.get(), -2);
    }
}
