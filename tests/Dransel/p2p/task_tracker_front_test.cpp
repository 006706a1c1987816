// The task tracker front on the virtual clock: announce pacing (three a second,
// smallest info-hash first), repeated requests, the order of a stop and an announce
// of one info-hash, scrape pacing; the receiver's records (UDP port bytes, counts,
// media servers left out), the report sampling and its log lines; the client record's
// device address.
#include "p2p_fixture.hpp"

#include "base/Clock.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"

#include <cstring>
#include <list>
#include <utility>

using namespace p2p_test;

namespace {

// Records what the front hands to the visitor, as "announce:<c>", "scrape:<c>",
// "stop:<c>" with c the info-hash's first byte.
class recording_visitor : public p2p::i_task_visitor {
public:
    std::vector<std::string> calls;
    int initialize(p2p::i_task_receiver const*, p2p::i_task_queryer const*) override { return 0; }
    int destroy() override { return 0; }
    int tas_announce_task(std::string const&, std::uint16_t, std::string const& h) override {
        calls.push_back("announce:" + h.substr(0, 1));
        return 0;
    }
    int tas_scrape_task(std::string const&, std::uint16_t, std::string const& h) override {
        calls.push_back("scrape:" + h.substr(0, 1));
        return 0;
    }
    int tas_stop_task(std::string const& h) override {
        calls.push_back("stop:" + h.substr(0, 1));
        return 0;
    }
    int tas_query_tracker(std::string const&, p2p::tracker_info_t*, std::size_t) override { return 0; }
    int set_tracker_addrs(p2p::tracker_list_info_t const&) override { return 0; }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

// The front with the recording visitor in the stub's place.
class observed_front : public p2p::task_tracker_proxy {
public:
    explicit observed_front(p2p::i_task_visitor* v) { _visitor = v; }
    ~observed_front() override { _visitor = nullptr; }
};

class FrontTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    recording_visitor visitor;
    void SetUp() override { libvelmora::utility::run_time(); }
    void advance_ms(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

using strings = std::vector<std::string>;

}  // namespace

TEST_F(FrontTest, AnnouncesThreeASecondSmallestFirst) {
    observed_front front(&visitor);
    for (char c : {'e', 'b', 'd', 'a', 'c'}) front.tas_announce_task(ih(c));
    front.excute_tracker();
    EXPECT_EQ(visitor.take(), (strings{"announce:a", "announce:b", "announce:c"}));
    advance_ms(1000);  // the window lasts more than a second
    front.excute_tracker();
    EXPECT_TRUE(visitor.take().empty());
    advance_ms(1);
    front.excute_tracker();
    EXPECT_EQ(visitor.take(), (strings{"announce:d", "announce:e"}));
}

// A stop and an announce of one info-hash go in the order of their latest times; an
// info-hash announced twice goes once.
TEST_F(FrontTest, StopAndAnnounceInTheOrderOfTheirTimes) {
    struct order_case {
        char const* name;
        std::string requests;  // 'a' announce, 's' stop, one per 10 ms
        strings handed;
    };
    const order_case cases[] = {
        {"announce then stop", "as", {"announce:x", "stop:x"}},
        {"stop then announce", "sa", {"stop:x", "announce:x"}},
        {"announce, stop, announce again", "asa", {"stop:x", "announce:x"}},
        {"announce twice", "aa", {"announce:x"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        observed_front front(&visitor);
        for (char r : c.requests) {
            if (r == 'a') front.tas_announce_task(ih('x'));
            else front.tas_stop_task(ih('x'));
            advance_ms(10);
        }
        front.excute_tracker();
        EXPECT_EQ(visitor.take(), c.handed);
        front.excute_tracker();
        EXPECT_TRUE(visitor.take().empty());
    }
}

TEST_F(FrontTest, OneScrapeEveryFiveSeconds) {
    observed_front front(&visitor);
    front.tas_scrape_task(ih('b'));
    front.tas_scrape_task(ih('a'));
    front.tas_scrape_task(ih('a'));
    advance_ms(5000);
    front.excute_tracker();
    EXPECT_TRUE(visitor.take().empty());
    advance_ms(1);
    front.excute_tracker();
    EXPECT_EQ(visitor.take(), strings{"scrape:a"});
    advance_ms(5000);
    front.excute_tracker();
    EXPECT_TRUE(visitor.take().empty());
    advance_ms(1);
    front.excute_tracker();
    EXPECT_EQ(visitor.take(), strings{"scrape:b"});
    advance_ms(6000);
    front.excute_tracker();
    EXPECT_TRUE(visitor.take().empty());
}

namespace {

p2p::peer_info_t tracker_peer(std::uint16_t udp_port, std::uint16_t local_port, bool media_server = false) {
    p2p::peer_info_t p;
    utility::peer_id id(false, false);
    if (media_server) id.set_ms_flag(true);
    std::memcpy(p.peer_id, id.data(), 20);
    p.public_ip = 0x0A000001;
    p.local_ip = 0xC0A80001;
    p.public_port = 7000;
    p.udp_port = udp_port;
    p.local_port = local_port;
    p.nat_type = 3;
    p.location = 86;
    return p;
}

// The records the receiver queued, taken as the front takes them.
std::list<announce_return_info> take_announces(p2p::task_tracker_receiver& r) {
    std::list<announce_return_info> announces;
    std::list<p2p::task_state_t*> scrapes;
    std::list<p2p::tracker_announce_err_t*> failures;
    r.take_results(announces, scrapes, failures);
    for (auto* s : scrapes) delete s;
    for (auto* f : failures) delete f;
    return announces;
}

}  // namespace

// The UDP port comes from udp_port, or local_port when that is 0, in network order;
// a media server is left out; the counts add up even without peers.
TEST(TaskTrackerReceiver, PeerListsBecomeAnnounceRecords) {
    p2p::task_tracker_receiver receiver;
    auto with_udp = tracker_peer(6881, 1), with_local = tracker_peer(0, 6881), ms = tracker_peer(1, 1, true);
    p2p::announce_notify_t n;
    n.seed_count = 4;
    n.leecher_count = 6;
    n.peers = {&with_udp, &ms, &with_local};
    receiver.notify_peers(ih('h'), n, 1, 2);
    p2p::announce_notify_t empty;
    empty.seed_count = 5;
    empty.leecher_count = 2;
    receiver.notify_peers(ih('i'), empty, 0, 0);
    auto records = take_announces(receiver);
    ASSERT_EQ(records.size(), 2u);
    auto const& first = records.front();
    EXPECT_EQ(first.ih, ih('h'));
    EXPECT_EQ(std::make_pair(first.peer_num, first.seed_num_), std::make_pair(10, 4));
    ASSERT_EQ(first.peer_list.size(), 2u);
    for (auto const& p : first.peer_list) {
        unsigned char bytes[2];
        std::memcpy(bytes, &p.udpport, 2);
        EXPECT_EQ(bytes[0], 0x1A);
        EXPECT_EQ(bytes[1], 0xE1);
        EXPECT_EQ(p.public_ip_, 0x0A000001u);
        EXPECT_EQ(p.localip, 0xC0A80001u);
        EXPECT_EQ(p.tcpport, 7000);
        EXPECT_EQ(p.nat, 3);
        EXPECT_EQ(p.location, 86u);
        EXPECT_FALSE(p.peer_is_super_node());
    }
    EXPECT_EQ(std::make_pair(records.back().peer_num, records.back().seed_num_), std::make_pair(7, 5));
    EXPECT_TRUE(records.back().peer_list.empty());
    EXPECT_TRUE(take_announces(receiver).empty());
}

// With the default proportion 4 the 1st, 5th and 9th announce and, counted apart, the
// 1st and 5th scrape are reported; every exchange is logged, with the address dotted.
TEST(TaskTrackerReceiver, ReportSampling) {
    logger::testing::line_recorder lines;
    p2p::task_tracker_receiver receiver;
    const std::uint32_t tracker = inet_addr("1.2.3.4");
    std::string decisions;
    for (int i = 0; i < 9; ++i) {
        receiver.notify_report_tracker(ih('h'), tracker, 100, 0, 1);
        if (i < 5) receiver.notify_report_tracker(ih('h'), tracker, 100, 1, 0);
    }
    receiver.notify_report_tracker(ih('h'), tracker, 100, 2, 0);  // another kind: not counted
    for (auto const& [module, text] : lines.lines()) {
        if (text.find("|report_task_tracker|") == std::string::npos) continue;
        EXPECT_EQ(module, 6);
        EXPECT_NE(text.find("|ip=1.2.3.4|"), std::string::npos) << text;
        const auto at = text.find("if_report=");
        decisions += text.substr(at + 10, 1);
    }
    // Announces and scrapes interleaved: a1 s1 a2 s2 ... a5 s5 a6 a7 a8 a9, then the other kind.
    EXPECT_EQ(decisions, "11" "00" "00" "00" "11" "0" "0" "0" "1" "0");
    EXPECT_TRUE(lines.has_line(6, "|report_task_tracker|" + utility::hex2string(ih('h')) +
                                      "|ip=1.2.3.4|du=100|type=2|net_type=0|if_report=0|announce_times=9|scrape_times=5|"));
}

// A sampled exchange goes to the statistics host as "/vnoV/ttv": the tracker address
// as the decimal of its network-order value, the info-hash in hexadecimal.
TEST(TaskTrackerReceiver, ReportGoesToTheStatisticsHost) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    statistics_host host(clock);
    p2p::task_tracker_receiver receiver;
    receiver.notify_report_tracker(ih('h'), inet_addr("1.2.3.4"), 250, 0, 1);
    receiver.notify_report_tracker(ih('h'), inet_addr("1.2.3.4"), 250, 0, 1);  // not sampled
    auto const requests = host.finish(1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string target = support::requestTarget(requests[0]);
    EXPECT_EQ(target.rfind("/vnoV/ttv?rprotocol=1&", 0), 0u) << target;
    const std::string value = "1%7C0.0.0.0%7C" + utility::hex2string(ih('h')) + "%7C0%7C250%7C1%7C67305985";
    EXPECT_NE(target.find("&value=" + value), std::string::npos) << target;
}

// A proportion of 0 or below would divide by zero: it counts as 1.
TEST(TaskTrackerReceiver, SamplingProportionOfTheSetting) {
    for (auto [setting, proportion] : {std::pair{-3, 1}, std::pair{0, 1}, std::pair{1, 1}, std::pair{4, 4}})
        EXPECT_EQ(p2p::task_tracker_receiver::report_proportion_of(setting), proportion) << setting;
}

// The client record: a plain dotted client device string gives its four bytes, an
// engine version text all ones; the peer id and the NAT record's addresses in host
// order.
TEST_F(service_test, ClientRecordDeviceAddress) {
    struct device_case {
        char const* text;
        std::uint32_t addr;
    };
    for (auto const& c : {device_case{"2.0.0.37Beta", 0xFFFFFFFFu}, device_case{"2.0.0.37", 0x02000025u}}) {
        SCOPED_TRACE(c.text);
        p2p::init_info info;
        info.peer_id = std::string("-KXC0000000000000042");
        info.kernel_version = c.text;
        p2p::start_service(info);
        p2p::task_tracker_queryer q;
        p2p::peer_info_t record;
        EXPECT_EQ(q.query_client_info(record), 0);
        EXPECT_EQ(record.device_addr, c.addr);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(record.peer_id), 20), info.peer_id);
        p2p::stop_service();
    }
}
