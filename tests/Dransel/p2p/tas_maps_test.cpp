// The per-tracker task maps against the task tracker stand-in on the virtual clock:
// the UDP/TCP race of announces and scrapes (who stays, who goes, the info-hash never
// lost), re-announce, a second scrape, stop, the busy flag, and the query record.
#include "tas_fixture.hpp"

#include "libvelmora/p2p/tas_reactor.hpp"

using namespace tas_test;

namespace {

// Steps the maps tick by tick, waiting on the contexts' sockets between ticks (a
// bounded real-time poll as a safety net; the virtual clock moves only by `advance`).
class maps_driver {
public:
    maps_driver(platform::VirtualClock& clock, p2p::tas_maps& maps) : clock_(clock), maps_(maps) {}

    // One tick; checks that busy means "a TCP announce contender remains".
    bool step() {
        const bool busy = maps_.execute(p2p::tas_now_s());
        EXPECT_EQ(busy, !maps_.announce_tcp_contexts().empty());
        return busy;
    }
    // Ticks until done holds; between ticks waits for a socket event, and with
    // `seconds` moves the clock one second per tick.
    bool until(std::function<bool()> const& done, bool seconds = false) {
        for (int i = 0; i < 300 && !done(); ++i) {
            step();
            if (seconds) clock_.advance(std::chrono::seconds(1));
            else wait_sockets();
        }
        return done();
    }

private:
    void wait_sockets() {
        std::vector<pollfd> fds;
        for (auto const* map : {&maps_.announce_contexts(), &maps_.scrape_contexts(), &maps_.announce_tcp_contexts(),
                                &maps_.scrape_tcp_contexts()})
            for (auto const& [hash, ctx] : *map)
                if (auto* c = ctx->get_connector(); c && c->socket() >= 0) fds.push_back({c->socket(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 20);
    }

    platform::VirtualClock& clock_;
    p2p::tas_maps& maps_;
};

// One tracker's maps against a stand-in answering by script, on the virtual clock.
struct race_setup {
    race_setup(std::string const& udp, std::string const& tcp) : t(script({udp}, {tcp})) {}
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    tracker_standin t;
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_maps maps{t.ip(), t.port(), &r, &q, 0, 0};
    maps_driver d{clock, maps};
};

std::string const scrape_reply =
    R"({"kind":"scrape","items":[{"hash":"3031323334353637383961626364656667686970","seeds":7,"leechers":3}]})";

}  // namespace

// Announce races: who answers or fails first decides which context holds the
// info-hash afterwards; the announce map never loses it.
TEST(TasMaps, AnnounceRace) {
    struct race_case {
        char const* name;
        std::string udp, tcp;
        int survivor_netio;    // transport of the context left in the announce map
        std::size_t peer_lists;  // lists the receiver got
    };
    const race_case cases[] = {
        {"TCP answers first", R"("silent")", answer({peers_reply(2)}), 0, 1},
        {"UDP fails first while TCP runs", answer({R"({"kind":"failure","cut":1})"}), R"("silent")", 0, 0},
        {"TCP fails first", R"("silent")", answer({R"({"kind":"failure","declared":8})"}), 1, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        race_setup s(c.udp, c.tcp);
        auto& maps = s.maps;
        auto& d = s.d;
        auto& r = s.r;
        auto& t = s.t;
        maps.add_task(test_hash(), 0);
        ASSERT_EQ(maps.announce_contexts().size(), 1u);
        ASSERT_EQ(maps.announce_tcp_contexts().size(), 1u);
        ASSERT_TRUE(d.until([&] { return maps.announce_tcp_contexts().empty(); })) << t.log();
        ASSERT_EQ(maps.announce_contexts().count(test_hash()), 1u);
        EXPECT_EQ(maps.announce_contexts().at(test_hash())->get_netio_type(), c.survivor_netio);
        EXPECT_EQ(r.peer_lists.size(), c.peer_lists);
        EXPECT_FALSE(d.step());
    }
}

// A scrape answered over either transport ends both contenders.
TEST(TasMaps, ScrapeAnsweredEitherWay) {
    struct scrape_case {
        char const* name;
        std::string udp, tcp;
        bool run_out_window;  // UDP answers only at the end of its 10 s window
    };
    const scrape_case cases[] = {
        {"over TCP", R"("silent")", answer({scrape_reply}), false},
        {"over UDP", answer({scrape_reply}), R"("silent")", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        race_setup s(c.udp, c.tcp);
        auto& maps = s.maps;
        auto& d = s.d;
        auto& r = s.r;
        auto& t = s.t;
        maps.add_task(test_hash(), 1);
        ASSERT_EQ(maps.scrape_tcp_contexts().size(), 1u);
        ASSERT_TRUE(d.until([&] { return r.scrape_items.size() == 1; })) << t.log();
        ASSERT_TRUE(d.until([&] { return maps.scrape_contexts().empty(); }, c.run_out_window));
        EXPECT_TRUE(maps.scrape_tcp_contexts().empty());
        EXPECT_EQ(r.scrape_items[0].seed_count, 7u);
        EXPECT_EQ(r.scrape_items[0].leecher_count, 3u);
    }
}

// Announce twice re-announces the same contexts; scrape twice changes nothing; stop
// removes the announce exchanges and leaves the scrape; other kinds do nothing; the
// query reports only announce exchanges.
TEST(TasMaps, RequestsOnExistingExchanges) {
    platform::VirtualClock clock;
    platform::ScopedClock scoped(clock);
    recording_receiver r;
    scripted_queryer q;
    p2p::tas_maps maps(ip_of("127.0.0.2"), 8080, &r, &q, 1, 2);
    const std::string other(20, 'x');
    maps.add_task(test_hash(), 0);
    maps.add_task(test_hash(), 1);
    maps.add_task(other, 1);
    auto* udp = maps.announce_contexts().at(test_hash());
    auto* tcp = maps.announce_tcp_contexts().at(test_hash());
    auto* scrape = maps.scrape_contexts().at(test_hash());
    udp->set_wait_time(300);
    tcp->set_wait_time(300);
    EXPECT_EQ(maps.add_task(test_hash(), 0), 0);
    EXPECT_EQ(maps.announce_contexts().at(test_hash()), udp);
    EXPECT_EQ(maps.announce_tcp_contexts().at(test_hash()), tcp);
    EXPECT_EQ(udp->get_state()->state(p2p::fsm_wait)->timeout_seconds(), 0);
    EXPECT_EQ(tcp->get_state()->state(p2p::fsm_wait)->timeout_seconds(), 0);
    maps.add_task(test_hash(), 1);
    EXPECT_EQ(maps.scrape_contexts().at(test_hash()), scrape);
    EXPECT_EQ(maps.scrape_contexts().size(), 2u);
    maps.add_task(test_hash(), 7);
    EXPECT_EQ(maps.announce_contexts().size(), 1u);

    p2p::tracker_info_t info{};
    EXPECT_EQ(maps.tas_query_tracker(test_hash(), &info, 1), 0);
    EXPECT_EQ(+info.ip, htonl(ip_of("127.0.0.2")));
    EXPECT_EQ(+info.port, htons(8080));
    EXPECT_EQ(+info.state, p2p::fsm_connect);
    EXPECT_EQ(maps.tas_query_tracker(other, &info, 1), -1);  // only scraped

    maps.add_task(other, 2);  // no announce here: nothing changes
    EXPECT_EQ(maps.scrape_contexts().size(), 2u);
    maps.add_task(test_hash(), 2);
    EXPECT_TRUE(maps.announce_contexts().empty());
    EXPECT_TRUE(maps.announce_tcp_contexts().empty());
    EXPECT_EQ(maps.scrape_contexts().size(), 2u);
    EXPECT_EQ(maps.scrape_tcp_contexts().size(), 2u);
}
