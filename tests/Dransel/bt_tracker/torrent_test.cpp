// The announce-only torrent on the virtual clock, against the scripted Python tracker
// on 127.0.0.1 and the host double: tier walk, fail-over, intervals, request fields,
// list operations and the aborted state.
#include "libvelmora/bt_tracker/torrent.hpp"

#include "bt_host_double.hpp"
#include "tracker_standin.hpp"

#include "libvelmora/bt_tracker/listen_port.hpp"
#include "libvelmora/bt_tracker/tracker_manager.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/config.hpp"
#include "support/LineRecorder.hpp"
#include "libvelmora/utility/error_code.hpp"

#include "base/Clock.hpp"
#include "support/HostsFileChild.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace bt = libvelmora::bt;
namespace errors = libvelmora::utility::errors;
using bt_test::bt_host_double;
using bt_test::tracker_standin;
using libvelmora::utility::announce_entry;
using libvelmora::utility::sha1_hash;
using namespace std::chrono_literals;

namespace {

// Drives announce-only torrents through a tier walk, failures, stops and list edits, and checks
// both what the tracker received and what the torrent recorded. The host double owns the torrents
// and runs them on its io thread; the cases reach them through host.call. Timers follow the
// virtual clock, which a case advances to make an announce due, while sockets and threads need
// real time and are awaited by polling. An answer has to be handled before the clock moves on,
// since the next interval counts from it. Cases that need no network build a torrent directly.
announce_entry entry(std::string const& url, int tier = 0) {
    announce_entry e(url);
    e.tier = std::uint8_t(tier);
    return e;
}

// Small values of n give separate byte ranges: n = 1 fills 31 to 50, n = 2 fills 62 to 81.
sha1_hash hash_of(int n) {
    sha1_hash h;
    for (int i = 0; i < 20; ++i) h[i] = static_cast<unsigned char>(n * 31 + i);
    return h;
}

// extra is raw bencode, whole key and value pairs, placed behind the interval inside the same
// dictionary.
std::string ok_body(int interval, std::string const& extra = {}) {
    return "d8:intervali" + std::to_string(interval) + "e" + extra + "e";
}

// Polls (real time, bounded) until pred holds.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = 20s) {
    // The deadline uses steady_clock because the waits are for sockets and the io thread, which
    // the virtual clock does not drive. The predicate is tested before the deadline, so it runs at
    // least once.
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class BtTorrent : public ::testing::Test {
protected:
    // The list is copied inside host.call, so the test thread works on a snapshot. A torrent the
    // manager no longer has gives an empty list.
    std::vector<announce_entry> trackers_of(sha1_hash const& ih) {
        return host.call([&] {
            auto t = host.manager().find_torrent(ih);
            return t ? t->trackers() : std::vector<announce_entry>();
        });
    }
    announce_entry tracker_at(sha1_hash const& ih, std::string const& url) {
        for (auto const& e : trackers_of(ih))
            if (e.url == url) return e;
        // This fails the case even when a later poll would find the entry, so tracker_at may be
        // polled only once the torrent and its tracker are in place.
        ADD_FAILURE() << "no tracker " << url;
        return announce_entry();
    }
    // Whole seconds from now (virtual) to t.
    std::int64_t in_seconds(libvelmora::utility::time_point t) {
        // The cast drops fractions, so 17.9 s would count as 17.
        return std::chrono::duration_cast<std::chrono::seconds>(t - clock.now()).count();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto const& r : tracker.requests()) out.push_back(r.path);
        return out;
    }
    // Lets the io thread run the timers due at the current virtual time and finish what
    // they start: a timer due now fires in the same pass as every other timer due now, a
    // call posted behind it runs after their handlers, and an announce they started is
    // over once none of the torrent's trackers is updating.
    void settle() {
        // The handler refers to locals of this function; waiting on the future before returning
        // keeps them alive long enough.
        std::promise<void> fired;
        libvelmora::utility::engine_timer marker(host.io());
        marker.expires_at(libvelmora::utility::engine_clock::now());
        marker.async_wait([&](boost::system::error_code const&) { fired.set_value(); });
        fired.get_future().wait();
        // The marker may fire before other timers of the same pass. This empty call queues behind
        // their handlers, so returning from it means they have run.
        host.call([] {});
        EXPECT_TRUE(eventually([&] {
            // Only the fixture's own hash is watched; torrents a case announces under other hashes
            // are not waited for. With no torrent left the list is empty and the wait ends at
            // once.
            for (auto const& e : trackers_of(ih))
                if (e.updating) return false;
            return true;
        }));
    }

    support::TempHome home;
    platform::VirtualClock clock;
    // Declared before the host, so the virtual clock is in place when the host is built and, as
    // members are destroyed in reverse, still there when the host goes.
    platform::ScopedClock installed{clock};
    tracker_standin tracker;
    bt_host_double host;
    sha1_hash ih = hash_of(1);
};

}  // namespace

TEST_F(BtTorrent, OneTrackerPerAnnounceAndFailOverInsideTheTier) {
    tracker.set_reply("/a/announce", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    tracker.set_body("/b/announce", ok_body(1800));
    tracker.set_body("/c/announce", ok_body(1800));
    std::string const a = tracker.url("/a/announce"), b = tracker.url("/b/announce"), c = tracker.url("/c/announce");
    host.announce(ih, {entry(a), entry(b), entry(c)});

    // started_sent on B shows that its answer was handled, not merely that the request went out.
    ASSERT_TRUE(eventually([&] { return tracker_at(ih, b).started_sent; }));
    // The order goes from A B C to B C A: A's failure sends it to the end of its tier, and B's
    // answer keeps B in front.
    auto const list = trackers_of(ih);
    ASSERT_EQ(3u, list.size());
    // A failed: behind C; B answered: in front.
    EXPECT_EQ(b, list[0].url);
    EXPECT_EQ(c, list[1].url);
    EXPECT_EQ(a, list[2].url);
    EXPECT_EQ(1, list[2].fail_counter);
    // After one failure the retry is due in 17 s, far sooner than B's regular 1800 s.
    EXPECT_EQ(17, in_seconds(list[2].next_announce));
    EXPECT_EQ(boost::system::error_code(404, libvelmora::utility::get_http_category()), list[2].last_error);
    EXPECT_EQ(1800, in_seconds(list[0].next_announce));
    auto got = tracker.requests();
    // C is never contacted, because the walk ends at the first tracker that answers.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("/a/announce", got[0].path);
    EXPECT_EQ("/b/announce", got[1].path);
    EXPECT_EQ("started", got[1].field("event"));

    // The next regular announce goes to B, without an event.
    clock.advance(1800s);
    // A's retry time has passed as well by now, but B stands first and answers, so the total grows
    // by one only.
    got = tracker.wait_for_requests(3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/b/announce", got[2].path);
    EXPECT_FALSE(got[2].has("event"));
    // Counting again after the io thread has come to rest would expose a late extra request.
    settle();
    EXPECT_EQ(3u, tracker.requests().size());
}

TEST_F(BtTorrent, IntervalFloorAndMinimumInterval) {
    struct row {
        char const* path;
        int interval, min_interval, next_in, min_in;
    };
    // An interval of 60 is raised to 300 while 1800 is kept. The minimum interval has no such
    // floor: 0 and 45 come through unchanged.
    row const rows[] = {{"/i60/announce", 60, 0, 300, 0}, {"/i1800/announce", 1800, 45, 1800, 45}};
    // Starting at 2 keeps these torrents apart from the fixture's hash_of(1). The second loop
    // starts at 2 again to meet the same hashes in the same order.
    int n = 2;
    for (auto const& r : rows) {
        tracker.set_body(r.path, ok_body(r.interval, "12:min intervali" + std::to_string(r.min_interval) + "e"));
        host.announce(hash_of(n++), {entry(tracker.url(r.path))});
    }
    n = 2;
    for (auto const& r : rows) {
        sha1_hash const h = hash_of(n++);
        ASSERT_TRUE(eventually([&] { return tracker_at(h, tracker.url(r.path)).started_sent; })) << r.path;
        auto const e = tracker_at(h, tracker.url(r.path));
        EXPECT_EQ(r.next_in, in_seconds(e.next_announce)) << r.path;
        EXPECT_EQ(r.min_in, in_seconds(e.min_announce)) << r.path;
    }
}

TEST_F(BtTorrent, Gone410SilencesOnlyThatTracker) {
    tracker.set_reply("/a/announce", "HTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n");
    tracker.set_body("/b/announce", ok_body(1800));
    std::string const a = tracker.url("/a/announce"), b = tracker.url("/b/announce");
    host.announce(ih, {entry(a), entry(b)});
    ASSERT_TRUE(eventually([&] { return tracker_at(ih, b).started_sent; }));
    // A has already failed once, so a limit of 1 is used up immediately, without the usual
    // retries.
    EXPECT_EQ(1, tracker_at(ih, a).fail_limit);
    for (int i = 0; i < 4; ++i) {
        clock.advance(1800s);
        // A and B have one request each before the loop, so round i expects 3 + i in total: 3, 4,
        // 5, 6. That makes five for B at the end.
        ASSERT_EQ(std::size_t(3 + i), tracker.wait_for_requests(std::size_t(3 + i)).size());
        // The next interval counts from the handled answer: let it land before moving on.
        ASSERT_TRUE(eventually([&] { return !tracker_at(ih, b).updating; }));
    }
    settle();
    auto const p = paths();
    EXPECT_EQ(1, std::count(p.begin(), p.end(), "/a/announce"));
    EXPECT_EQ(5, std::count(p.begin(), p.end(), "/b/announce"));
}

TEST_F(BtTorrent, RequestFieldsFromTheHostAndTheTracker) {
    // Other kinds get port 1, so asking for the wrong kind would show up as port=1 in the request.
    bt::net_io::set_listen_port_source([](int kind) { return std::uint16_t(kind == 2 ? 7777 : 1); });
    // 300 is the shortest interval the torrent accepts, so advancing by 300 s is enough for the
    // second announce.
    tracker.set_body("/announce", ok_body(300, "10:tracker id3:T-1"));
    std::string const url = tracker.url("/announce");
    host.announce(ih, {entry(url)});
    ASSERT_TRUE(eventually([&] { return tracker_at(ih, url).started_sent; }));

    // Second announce: counts from the scheduler, the tracker's id sent back.
    host.set_counts(ih.to_string(), {-5, 123, -2});
    clock.advance(300s);
    auto got = tracker.wait_for_requests(2);
    ASSERT_EQ(2u, got.size());
    // A stop skips a tracker whose announce is still in flight, so the stopped announce
    // is sent only once the second answer has been handled.
    ASSERT_TRUE(eventually([&] { return !tracker_at(ih, url).updating; }));
    host.stop(ih);
    got = tracker.wait_for_requests(3);
    ASSERT_EQ(3u, got.size());
    // The port source is not part of the fixture and would outlive this case, so it is removed by
    // hand.
    bt::net_io::set_listen_port_source({});

    auto const& first = got[0];
    EXPECT_EQ("-1", first.field("uploaded"));  // no statistics
    EXPECT_EQ("0", first.field("downloaded"));
    EXPECT_EQ("16384", first.field("left"));
    EXPECT_EQ("7777", first.field("port"));
    EXPECT_EQ("started", first.field("event"));
    EXPECT_EQ("200", first.field("numwant"));
    EXPECT_EQ("0", first.field("redundant"));
    EXPECT_EQ("0", first.field("corrupt"));
    EXPECT_FALSE(first.has("trackerid"));
    EXPECT_EQ(std::string(libvelmora::global_info::get_instance()->local_peer_id()), first.field("peer_id"));
    EXPECT_EQ(8u, first.field("key").size());

    auto const& second = got[1];
    EXPECT_FALSE(second.has("event"));
    EXPECT_EQ("123", second.field("uploaded"));
    // The host's counts were -5, 123, -2. The -5 is sent as 0, while the negative amount left goes
    // out unchanged.
    EXPECT_EQ("0", second.field("downloaded"));
    EXPECT_EQ("-2", second.field("left"));
    EXPECT_EQ("T-1", second.field("trackerid"));
    // The key stays the same across announces of one torrent.
    EXPECT_EQ(first.field("key"), second.field("key"));

    auto const& third = got[2];
    EXPECT_EQ("stopped", third.field("event"));
    // A leaving client wants no peers, so the stopped announce asks for 0 instead of 200.
    EXPECT_EQ("0", third.field("numwant"));
    EXPECT_FALSE(host.call([&] { return bool(host.manager().find_torrent(ih)); }));
}

TEST_F(BtTorrent, KeysDifferBetweenTorrents) {
    // Both torrents share one hash, so a key derived from the hash alone would fail here.
    auto const keys = host.call([&] {
        auto t1 = std::make_shared<bt::torrent>(hash_of(1), host.io(), host.manager(), std::vector<announce_entry>());
        auto t2 = std::make_shared<bt::torrent>(hash_of(1), host.io(), host.manager(), std::vector<announce_entry>());
        return std::pair(t1->tracker_key(), t2->tracker_key());
    });
    EXPECT_NE(keys.first, keys.second);
}

TEST_F(BtTorrent, EmptyListLogsAndArmsNothing) {
    libvelmora::logger::testing::line_recorder log;
    host.announce(ih, {});
    host.call([&] {
        auto t = host.manager().find_torrent(ih);
        ASSERT_TRUE(t);
        // min_time stands for no announce scheduled.
        EXPECT_EQ(libvelmora::utility::min_time(), t->next_announce());
        t->announce_with_tracker();
    });
    int lines = 0;
    for (auto const& [module, text] : log.lines())
        if (module == 34 && text == "*** announce: no trackers|") ++lines;
    // One line comes from host.announce and one from the direct call above. The recorder has to
    // exist before the announce to catch the first.
    EXPECT_EQ(2, lines);
}

TEST_F(BtTorrent, ListOperations) {
    host.call([&] {
        // Repeated URLs are dropped and tiers sorted at construction.
        auto t = std::make_shared<bt::torrent>(
            ih, host.io(), host.manager(),
            std::vector<announce_entry>{entry("x://d", 2), entry("x://a", 0), entry("x://c", 1), entry("x://a", 1)});
        auto urls = [&] {
            std::string s;
            for (auto const& e : t->trackers()) s += e.url + "/" + std::to_string(e.tier) + " ";
            return s;
        };
        EXPECT_EQ("x://a/0 x://c/1 x://d/2 ", urls());
        // A known URL is refused even with another tier, and the entry in the list keeps its own
        // tier 1.
        EXPECT_FALSE(t->add_tracker(entry("x://c", 0)));
        EXPECT_TRUE(t->add_tracker(entry("x://new", 1)));
        // A new entry goes behind the last one of its tier, here after c and before d.
        EXPECT_EQ("x://a/0 x://c/1 x://new/1 x://d/2 ", urls());

        // Four entries have the indexes 0 to 3, so 4 is the first one out of range; the answer is
        // -1 and the list stays as it is.
        EXPECT_EQ(-1, t->prioritize_tracker(4));
        EXPECT_EQ(-1, t->deprioritize_tracker(9));
        // The return value is the entry's new index: "new" moves from 2 to 1, and the next call
        // takes it back from 1 to 2.
        EXPECT_EQ(1, t->prioritize_tracker(2));
        EXPECT_EQ("x://a/0 x://new/1 x://c/1 x://d/2 ", urls());
        EXPECT_EQ(2, t->deprioritize_tracker(1));
        EXPECT_EQ("x://a/0 x://c/1 x://new/1 x://d/2 ", urls());

        // The entry with an empty URL is left out, and nothing of the old list remains.
        t->replace_trackers({entry(""), entry("x://z", 3)});
        EXPECT_EQ("x://z/3 ", urls());
    });
}

TEST_F(BtTorrent, UdpFirstOrdering) {
    struct row {
        std::vector<announce_entry> in;
        std::string want;
    };
    row const rows[] = {
        {{entry("http://h/announce", 0), entry("udp://h:80/announce", 1)},
         "udp://h:80/announce/0 http://h/announce/1 "},
        {{entry("udp://h:80/announce", 0), entry("http://h/announce", 0)},
         "udp://h:80/announce/0 http://h/announce/0 "},
        {{entry("http://h/announce", 0), entry("UDP://h:80/announce", 1)},
         "http://h/announce/0 UDP://h:80/announce/1 "},
        {{entry("http://g/announce", 0), entry("http://h/announce", 0), entry("udp://h:80/announce", 0)},
         "http://g/announce/0 udp://h:80/announce/0 http://h/announce/0 "},
    };
    for (auto const& r : rows) {
        std::string const got = host.call([&] {
            auto t = std::make_shared<bt::torrent>(ih, host.io(), host.manager(), r.in);
            t->prioritize_udp_trackers();
            std::string s;
            for (auto const& e : t->trackers()) s += e.url + "/" + std::to_string(e.tier) + " ";
            return s;
        });
        EXPECT_EQ(r.want, got);
    }
}

TEST_F(BtTorrent, ManyFailuresStayAtTheLongestDelay) {
    // No reply file: the request stays open, the failures come from the test.
    std::string const url = tracker.url("/silent/announce");
    host.announce(ih, {entry(url)});
    // The announce must be in flight first, so that the failures reported below belong to a
    // tracker that was really asked.
    tracker.wait_for_requests(1);
    for (int total : {128, 200}) {
        auto const e = host.call([&] {
            auto t = host.manager().find_torrent(ih);
            bt::tracker_request req;
            req.tracker_url = url;
            int const already = t->trackers()[0].fail_counter;
            // The counter stops at 127, so it cannot tell how many failures were reported. The
            // first round reports 128 of them from 0; the second finds 127, takes it as 128 and
            // adds 72 to reach 200.
            for (int i = already == 127 ? 128 : already; i < total; ++i)
                t->tracker_request_error(req, -1, errors::timed_out, "", 0);
            return t->trackers()[0];
        });
        EXPECT_EQ(127, e.fail_counter) << total;
        EXPECT_FALSE(e.is_working()) << total;
        // The clock has not moved, so the delay counts from now; it is the same 3600 s after 128
        // and after 200 failures.
        EXPECT_EQ(3600, in_seconds(e.next_announce)) << total;
    }
}

TEST_F(BtTorrent, LateReplyAfterAbortChangesNothing) {
    std::string const url = tracker.url("/silent/announce");
    host.announce(ih, {entry(url)});
    tracker.wait_for_requests(1);
    host.call([&] {
        auto t = host.manager().find_torrent(ih);
        t->abort();
        // Taken after abort, so that changes made by abort itself do not count as effects of the
        // late reply.
        auto const before = t->trackers()[0];
        bt::tracker_request req;
        req.tracker_url = url;
        // For a live torrent, an answered "started" would set started_sent, which makes a wrongly
        // accepted reply visible below.
        req.event = bt::tracker_request::started;
        bt::tracker_response resp;
        resp.compact_peers.resize(1);
        resp.compact_peers[0].ip[0] = 127;
        resp.compact_peers[0].ip[3] = 9;
        resp.compact_peers[0].port = 1234;
        resp.interval = 60;
        t->tracker_response(req, {}, {}, resp);
        // A 410 would lower fail_limit on a live torrent, as in the Gone410 case, so the
        // comparison of the limits covers this path.
        t->tracker_request_error(req, 410, errors::timed_out, "x", 0);
        auto const after = t->trackers()[0];
        EXPECT_EQ(before.next_announce, after.next_announce);
        EXPECT_EQ(before.fail_counter, after.fail_counter);
        EXPECT_EQ(before.fail_limit, after.fail_limit);
        EXPECT_EQ(before.started_sent, after.started_sent);
        EXPECT_TRUE(t->is_aborted());
    });
    EXPECT_TRUE(host.returns().empty());
}

TEST_F(BtTorrent, CompactPeersGoToTheHostAsTrackerPeers) {
    // The length 39 is 26 bytes up to "12:", 12 bytes of peers and the closing "e"; without it the
    // string would end at the first zero byte.
    tracker.set_body("/announce", std::string("d8:intervali900e5:peers12:\x7f\x00\x00\x02\x1a\xe1\x7f\x00\x00\x03\x1a\xe2" "e", 39));
    host.announce(ih, {entry(tracker.url("/announce"))});
    ASSERT_TRUE(host.wait_for_returns([](auto const& r) { return !r.empty(); }));
    auto const r = host.returns();
    // Both compact peers arrive in a single return, unlike the dictionary peers of the next case,
    // which come one by one.
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(ih.to_string(), r[0].info_hash);
    EXPECT_EQ(4, r[0].source);
    ASSERT_EQ(2u, r[0].peers.size());
    EXPECT_EQ("127.0.0.2:6881", r[0].peers[0].address().to_string() + ":" + std::to_string(r[0].peers[0].port()));
    EXPECT_EQ("127.0.0.3:6882", r[0].peers[1].address().to_string() + ":" + std::to_string(r[0].peers[1].port()));
}

TEST_F(BtTorrent, DictionaryPeersByNameOneByOne) {
    std::string const name = support::longHostName("peer");
    std::string const v6only = support::longHostName("six");
    // The first run only writes a hosts file and runs this same case again in a child that uses
    // it. The child takes the path below, and its exit code decides the parent's result.
    if (!support::inHostsFileChild()) {
        support::TempDir dir;
        support::writeFile(dir.file("hosts"), "::5 " + name + "\n127.0.0.5 " + name + "\n127.0.0.6 " + name +
                                                  "\n::6 " + v6only + "\n");
        EXPECT_EQ(0, support::runCurrentTestWithHostsFile(dir.file("hosts")));
        return;
    }
    auto const peer = [](std::string const& ip, int port) {
        return "d2:ip" + std::to_string(ip.size()) + ":" + ip + "4:porti" + std::to_string(port) + "ee";
    };
    tracker.set_body("/announce", "d8:intervali900e5:peersl" + peer(name, 6881) + peer(v6only, 2) +
                                      peer("127.0.0.9", 6889) + "ee");
    host.announce(ih, {entry(tracker.url("/announce"))});
    ASSERT_TRUE(host.wait_for_returns([](auto const& r) { return r.size() >= 2; }));
    settle();
    auto r = host.returns();
    ASSERT_EQ(2u, r.size());
    std::sort(r.begin(), r.end(), [](auto const& x, auto const& y) { return x.peers[0] < y.peers[0]; });
    for (auto const& rec : r) {
        EXPECT_EQ(1u, rec.peers.size());
        EXPECT_EQ(4, rec.source);
    }
    EXPECT_EQ("127.0.0.5", r[0].peers[0].address().to_string());
    EXPECT_EQ(6881, r[0].peers[0].port());
    EXPECT_EQ("127.0.0.9", r[1].peers[0].address().to_string());
}

// The two announce settings are read once per process, at the first announce. A suite
// of its own, so that the test run gives this case a process of its own (one per
// suite) where no earlier case of the suite has read them yet.
using BtTorrentFreshSettings = BtTorrent;

TEST_F(BtTorrentFreshSettings, SettingsWidenTheAnnounce) {
    namespace config = libvelmora::logger::config;
    // Both values have to be stored before the check below, because that check is itself a first
    // read and fixes them for the process.
    config::lvalue(config::announce_to_all_tiers, 1);
    config::lvalue(config::announce_to_all_trackers, 1);
    // Only a process that has not read the settings yet can see them (the program run
    // whole, without a filter, reads them in the cases before).
    if (!bt::announce_to_all_tiers() || !bt::announce_to_all_trackers())
        GTEST_SKIP() << "settings were read earlier in this process";
    for (char const* p : {"/a/announce", "/b/announce", "/c/announce"}) tracker.set_body(p, ok_body(1800));
    // The second tracker shares tier 0 with the first, and the third is alone in tier 1, so
    // reaching them takes both settings. The clock does not move: the three requests belong to one
    // announce.
    host.announce(ih, {entry(tracker.url("/a/announce")), entry(tracker.url("/b/announce")),
                       entry(tracker.url("/c/announce"), 1)});
    auto const got = tracker.wait_for_requests(3);
    ASSERT_EQ(3u, got.size());
    settle();
    EXPECT_EQ(3u, tracker.requests().size());
}
