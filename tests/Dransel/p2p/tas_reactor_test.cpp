// The tas reactor: requests queued before any tracker exists, endpoint lists and the
// default hosts (one tracker per endpoint), the flags of a list entry, the query
// records, name resolution paced by the engine clock (5 s while no host resolves,
// then 120 s) through a hosts file of the test's own, the sleep of a thread whose
// requests have no tracker to go to, and stop.
#include "tas_fixture.hpp"

#include "libvelmora/p2p/tas_reactor.hpp"
#include "support/HostsFileChild.hpp"

using namespace tas_test;

namespace {

// A handed-in list: entries of (address, port) slots, host order.
std::vector<unsigned char> tracker_list(std::vector<std::vector<std::pair<char const*, std::uint16_t>>> const& entries) {
    std::vector<unsigned char> bytes(sizeof(p2p::tracker_list_info_t) + entries.size() * sizeof(p2p::tracker_list_entry));
    auto* list = reinterpret_cast<p2p::tracker_list_info_t*>(bytes.data());
    list->count = static_cast<std::uint32_t>(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
        list->entries[e].count = static_cast<std::uint8_t>(entries[e].size());
        for (std::size_t i = 0; i < entries[e].size(); ++i)
            list->entries[e].slots[i] = {ip_of(entries[e][i].first), entries[e][i].second};
    }
    return bytes;
}

p2p::tracker_list_info_t const& as_list(std::vector<unsigned char> const& bytes) {
    return *reinterpret_cast<p2p::tracker_list_info_t const*>(bytes.data());
}

struct tracker_row {
    std::uint32_t ip;
    std::uint16_t port;
    int flag;
    short remaining;
    std::vector<std::string> announced, scraped;
    bool operator==(tracker_row const&) const = default;
};

std::vector<tracker_row> trackers(p2p::reactor& r) {
    std::vector<tracker_row> rows;
    r.for_each_tracker([&](p2p::tas_maps& m) {
        tracker_row row{m.ip(), m.port(), m.tracker_flag(), m.tracker_remaining(), {}, {}};
        for (auto const& [h, c] : m.announce_contexts()) row.announced.push_back(h);
        for (auto const& [h, c] : m.scrape_contexts()) row.scraped.push_back(h);
        rows.push_back(row);
    });
    return rows;
}

class ReactorTest : public ::testing::Test {
protected:
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    recording_receiver receiver;
    scripted_queryer queryer;
};

}  // namespace

// Requests made while no tracker exists wait and go, in arrival order, to every
// tracker of the first tick that has one; a listed endpoint equal to a default one,
// or listed twice, makes one tracker; a 3-address entry gives (1,2), (1,1), (0,0).
TEST_F(ReactorTest, QueuedRequestsAndEndpoints) {
    tracker_keys keys("127.0.0.2", 1);
    p2p::reactor::set_url_parse_interval(120);
    p2p::reactor r;
    const std::string a(20, 'a'), b(20, 'b'), c(20, 'c');
    r.add_temp_task(a, 0);
    r.add_temp_task(a, 2);
    r.add_temp_task(c, 0);
    r.add_temp_task(b, 1);
    // No endpoint resolved yet before the first tick's end: nothing is handed over,
    // the default host becomes a tracker after the exchanges.
    r.execute(p2p::tas_now_s());
    ASSERT_EQ(trackers(r).size(), 1u);
    EXPECT_TRUE(trackers(r)[0].announced.empty());
    const auto list = tracker_list({{{"127.0.0.3", 1}, {"127.0.0.4", 1}, {"127.0.0.5", 1}},
                                    {{"127.0.0.2", 1}},
                                    {{"127.0.0.3", 1}}});
    EXPECT_EQ(r.set_tracker_addrs(as_list(list)), 0);
    r.execute(p2p::tas_now_s());
    const std::vector<std::string> announced{c}, scraped{b};
    EXPECT_EQ(trackers(r), (std::vector<tracker_row>{{ip_of("127.0.0.2"), 1, 0, 0, announced, scraped},
                                                     {ip_of("127.0.0.3"), 1, 1, 2, announced, scraped},
                                                     {ip_of("127.0.0.4"), 1, 1, 1, announced, scraped},
                                                     {ip_of("127.0.0.5"), 1, 0, 0, announced, scraped}}));
    // Records are packed in (address, port) order; max bounds them.
    p2p::tracker_info_t out[4]{};
    EXPECT_EQ(r.tas_query_tracker(c, out, 0), 0);
    EXPECT_EQ(r.tas_query_tracker(c, out, 1), 1);
    EXPECT_EQ(+out[0].ip, htonl(ip_of("127.0.0.2")));
    EXPECT_EQ(r.tas_query_tracker(c, out, 4), 4);
    EXPECT_EQ(+out[3].ip, htonl(ip_of("127.0.0.5")));
    EXPECT_EQ(r.tas_query_tracker(a, out, 4), 0);
    EXPECT_EQ(r.stop(), 0);
    EXPECT_TRUE(trackers(r).empty());
    EXPECT_EQ(r.tas_query_tracker(c, out, 4), 0);
}

// Resolution is paced by the engine clock, so an idle process re-resolves on time:
// every 5 s while no host resolves, then every 120 s, and a later miss keeps 120; a
// host whose address changes gets a tracker for the new address beside the old one.
TEST_F(ReactorTest, ResolutionIntervals) {
    const std::string name = support::longHostName("tas-one");
    if (!support::inHostsFileChild()) {
        support::TempDir dir;
        std::ofstream(dir.file("hosts")) << "127.0.0.9 unrelated.test\n";
        EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
        return;
    }
    tracker_keys keys(name, 7001, support::longHostName("tas-two"), 7002);
    p2p::reactor::set_url_parse_interval(120);
    p2p::reactor r;
    auto tick_after = [&](int seconds) {
        clock.advance(std::chrono::seconds(seconds));
        r.execute(p2p::tas_now_s());
    };
    tick_after(0);
    EXPECT_EQ(p2p::reactor::url_parse_interval(), 5);
    support::replaceHostsFile("127.0.0.2 " + name + "\n");
    tick_after(5);  // not more than 5 s yet
    EXPECT_TRUE(trackers(r).empty());
    tick_after(1);
    EXPECT_EQ(p2p::reactor::url_parse_interval(), 120);
    ASSERT_EQ(trackers(r).size(), 1u);
    EXPECT_EQ(std::make_pair(trackers(r)[0].ip, trackers(r)[0].port), std::make_pair(ip_of("127.0.0.2"), std::uint16_t(7001)));
    support::replaceHostsFile("127.0.0.3 " + name + "\n");
    tick_after(120);
    EXPECT_EQ(trackers(r).size(), 1u);
    tick_after(1);
    EXPECT_EQ(trackers(r).size(), 2u);
    support::replaceHostsFile("127.0.0.9 unrelated.test\n");
    tick_after(121);
    EXPECT_EQ(p2p::reactor::url_parse_interval(), 120);
    EXPECT_EQ(trackers(r).size(), 2u);
    r.stop();
}

// The thread ticks on the engine clock; after stop no tick runs: endpoints handed in
// later never become trackers and a query finds nothing.
TEST_F(ReactorTest, StopEndsTheTicks) {
    tracker_keys keys("", 0);
    p2p::reactor r;
    r.initialize(&receiver, &queryer);
    clock.waitForSleepers(1);
    const auto list = tracker_list({{{"127.0.0.2", 1}}});
    r.set_tracker_addrs(as_list(list));
    r.add_temp_task(test_hash(), 0);
    for (int i = 0; i < 200 && trackers(r).empty(); ++i) {
        clock.waitForSleepers(1);
        clock.advance(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(trackers(r).size(), 1u);
    p2p::tracker_info_t out{};
    for (int i = 0; i < 200 && r.tas_query_tracker(test_hash(), &out, 1) == 0; ++i) {
        clock.waitForSleepers(1);
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(r.tas_query_tracker(test_hash(), &out, 1), 1);
    EXPECT_EQ(r.stop(), 0);
    EXPECT_EQ(clock.sleepers(), 0u);
    r.set_tracker_addrs(as_list(list));
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(trackers(r).empty());
    EXPECT_EQ(r.tas_query_tracker(test_hash(), &out, 1), 0);
}

// With no task tracker configured, a request queued while no tracker exists leaves the
// thread asleep (no tick every 100 ms: there is nothing to send it to) until the name
// resolution's next try; an endpoint list wakes it, and the request goes to that tracker.
TEST_F(ReactorTest, RequestsWithoutAnyTrackerLeaveTheThreadAsleep) {
    tracker_keys keys("", 0);
    p2p::reactor::set_url_parse_interval(120);
    p2p::reactor r;
    r.initialize(&receiver, &queryer);
    clock.waitForSleepers(1);  // after the first tick
    r.add_temp_task(test_hash(), 0);
    auto step = [&](std::chrono::milliseconds d) {
        clock.advance(d);
        clock.waitForSleepers(1);
    };
    for (int i = 0; i < 3; ++i) step(std::chrono::milliseconds(100));   // the request's tick
    const std::uint64_t asleep = r.sleeps();
    for (int i = 0; i < 40; ++i) step(std::chrono::milliseconds(100));  // 4.3 s in all: before the retry
    EXPECT_EQ(r.sleeps(), asleep);
    EXPECT_TRUE(trackers(r).empty());

    const auto list = tracker_list({{{"127.0.0.2", 1}}});
    r.set_tracker_addrs(as_list(list));
    p2p::tracker_info_t out{};
    for (int i = 0; i < 200 && r.tas_query_tracker(test_hash(), &out, 1) == 0; ++i) step(std::chrono::milliseconds(20));
    EXPECT_EQ(r.tas_query_tracker(test_hash(), &out, 1), 1);
    EXPECT_EQ(r.stop(), 0);
}
