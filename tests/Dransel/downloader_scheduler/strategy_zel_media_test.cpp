// The peer choice's tick over scripted peers: the refill of active peers from the
// candidates, the wanted number of downloading peers (the rate ladder and its 5 s
// cache), the pacing of the ordinary and media-server passes, and the opening and
// closing of media servers against the task's rates.
#include "libvelmora/downloader_scheduler/strategy_zel.hpp"

#include "../downloader/doubles/fake_peer.hpp"
#include "../downloader/doubles/fake_pool_view.hpp"
#include "../downloader/doubles/fake_task_view.hpp"
#include "../downloader/doubles/recording_services.hpp"
#include "scheduler_test_support.hpp"

#include "libvelmora/downloader_scheduler/strategy_context.hpp"
#include "libvelmora/global_info/global_info.hpp"
#include "support/LineRecorder.hpp"

#include <memory>
#include <string>
#include <vector>

namespace libvelmora::downloader::testing {
namespace {

constexpr auto ms_type = utility::peer_link_node::type_media_server;
constexpr auto zel_type = utility::peer_link_node::type_zel_peer;
using call = fake_pool_view::post_connect_call;
// Reason 20 is expected both from the cut down to the minimum and from closing spare media
// servers, so the reason alone does not tell the two apart. The tests separate them by their log
// lines.
constexpr int close_spare_ms_reason = 20;
// The task rate at which no more media servers are asked for. What exceeds it is the spare rate: a
// task at 12000000 has 12000000 - 10485760 = 1514240 to spare.
constexpr int sufficient = 10485760;

// The download status and the play position as the test sets them.
class scripted_context : public strategy_context {
public:
    int get_task_download_status() override { return status; }
    bool playpos_approach_downloadpos() override { return approaching; }
    // The defaults lead the media-server pass into the close condition. A test that wants the
    // faraway condition must set status_normal itself.
    int status = status_urgent;
    bool approaching = true;
};

// Drives a real strategy_zel against a fake pool and task. Its pass timers count from the
// constructor, so the first ordinary pass falls due 10 s into a test. Progress 500 lies past the
// start-up burst, which ends at 40, so a test of start-up has to lower it.
class downloader_media : public scheduler_test {
protected:
    downloader_media() : task(100, 16384) {
        task.choose(0, 100);
        task.progress = 500;
        task.download_rate = 1000000;
        ctx.push_peer_interface(&pool);
        ctx.push_task_interface(&task);
        zel = std::make_unique<strategy_zel>();
    }

    // Peers are held by unique_ptr, so the returned reference stays valid while the vector grows.
    // The pool gets a raw pointer: empty pool.peers before peers, or the pool is left with
    // dangling entries. The address is derived from the list size, which keeps peers of one list
    // distinct.
    fake_peer& add_peer(bool media_server, int rate = 0) {
        peers.push_back(std::make_unique<fake_peer>(100));
        fake_peer& p = *peers.back();
        p.set_media_server(media_server);
        p.properties[peer::property_download_rate] = rate;
        p.link.public_ip_ = 0x0A000000u + static_cast<std::uint32_t>(peers.size());
        pool.add(&p);
        return p;
    }
    void fill(int ordinary) {
        for (int i = 0; i < ordinary; ++i) add_peer(false);
    }
    // Counts recorded lines that contain the text, from the start of the test or from the last
    // lines.clear(). Checks that follow each other without a clear therefore see a running total.
    int lines_with(std::string const& what) const {
        int n = 0;
        for (auto const& [module, text] : lines.lines())
            if (text.find(what) != std::string::npos) ++n;
        return n;
    }
    // The media-server pass now, its 11 s having passed.
    void media_pass() {
        advance_ms(11000);
        zel->build_super_node(&ctx, &pool, &task);
    }
    // One entry for each owned peer in creation order, holding its first close reason or 0 when it
    // was not closed. Peers taken out of the pool still count until the peers vector itself is
    // cleared.
    std::vector<int> closes() const {
        std::vector<int> out;
        for (auto const& p : peers) out.push_back(p->closes.empty() ? 0 : p->closes.front());
        return out;
    }

    logger::testing::line_recorder lines;
    fake_task_view task;
    fake_pool_view pool;
    scripted_context ctx;
    std::unique_ptr<strategy_zel> zel;
    recording_manager manager;
    std::vector<std::unique_ptr<fake_peer>> peers;
};

TEST_F(downloader_media, RefillFromCandidates) {
    struct row {
        char const* what;
        int active;
        int pending;
        int candidates;
        int links;
        int progress;
        int rate;
        int expected;
    };
    // During the burst, with progress below 40 and rate below 2097152, the answer is links less
    // active less pending: 100 - 10 - 5 = 85. Otherwise the target is 80, at most 6 a call: 80 -
    // 72 = 8 gives 6, and 80 - 78 gives 2. Negative room becomes 0. The answer is not cut to the
    // candidates, as 120 against 50 shows, but having no candidate at all gives 0.
    std::vector<row> const rows{
        {"exactly 80 past start-up", 80, 0, 50, 200, 500, 1000000, 0},
        {"exactly 80 in the start-up burst", 80, 0, 50, 200, 39, 1000000, 120},
        {"burst", 10, 5, 50, 100, 39, 1000000, 85},
        {"burst ends at setting 5", 10, 5, 50, 100, 40, 1000000, 6},
        {"burst ends at setting 1", 10, 5, 50, 100, 39, 2097152, 6},
        {"past start-up", 70, 2, 50, 100, 500, 1000000, 6},
        {"pending fill the 80", 70, 8, 50, 100, 500, 1000000, 2},
        {"pending beyond the 80", 70, 12, 50, 100, 500, 1000000, 0},
        {"no candidate", 10, 0, 0, 100, 39, 0, 0},
        {"no room", 70, 2, 50, 72, 39, 0, 0},
        {"pending past the ceiling", 70, 40, 50, 100, 39, 0, 0},
    };
    for (row const& r : rows) {
        pool.peers.clear();
        fill(r.active);
        pool.post_connects = r.pending;
        pool.candidates = r.candidates;
        pool.links = r.links;
        task.progress = r.progress;
        task.download_rate = r.rate;
        EXPECT_EQ(zel->get_add_peer_count_from_tmp(&ctx, &pool, &task), r.expected) << r.what;
    }

    // 81 active: nothing connected, one line naming 81.
    pool.peers.clear();
    fill(81);
    pool.post_connects = 0;
    pool.links = 200;
    pool.candidates = 50;
    pool.ms_candidates = 5;
    // Start-up progress, free links and candidates of both kinds would allow a burst, so the empty
    // call list shows that the active count alone stops both requests.
    task.progress = 39;
    EXPECT_EQ(zel->add_act_peer_from_tmp(&ctx, &pool, &task), 0);
    EXPECT_TRUE(pool.post_connect_calls.empty());
    EXPECT_EQ(lines_with("[downloader]add_peer_from_tmp|no peer add for act peer count limit|peer_count = 81|"), 1);

    // Exactly 80 past start-up: nothing, no line.
    pool.peers.pop_back();
    task.progress = 500;
    EXPECT_EQ(zel->add_act_peer_from_tmp(&ctx, &pool, &task), 0);
    EXPECT_TRUE(pool.post_connect_calls.empty());
    // Still the single line from the 81 case, as the recorder was not cleared.
    EXPECT_EQ(lines_with("add_peer_from_tmp"), 1);

    // 70 active, 2 pending: the missing media servers are asked first, then 6 candidates.
    pool.peers.clear();
    fill(70);
    pool.post_connects = 2;
    EXPECT_EQ(zel->add_act_peer_from_tmp(&ctx, &pool, &task), 0);
    EXPECT_EQ(pool.post_connect_calls, (std::vector<call>{{2, ms_type, 2}, {6, zel_type, 6}}));

    // The refusal must reach the caller as -1 through build_peers too, and must come before the
    // media servers are asked.
    task.add_act_peer = false;
    pool.post_connect_calls.clear();
    EXPECT_EQ(zel->add_act_peer_from_tmp(&ctx, &pool, &task), -1);
    EXPECT_EQ(zel->build_peers(&ctx), -1);
    EXPECT_TRUE(pool.post_connect_calls.empty());
}

TEST_F(downloader_media, DownloadPeerLadder) {
    // Without a raised peak the cap is 112640, which would hold every larger token at 18 and hide
    // the upper rungs.
    raise_download_peak(*this, 700000);
    global_info::get_instance()->set_global_max_down_rate(10485760, true);
    task.download_rate = 3000000;  // fast: no +5
    struct row {
        std::uint32_t token;
        int expected;
    };
    // The ladder works on the bounded token less 30720. Token 61440 leaves 30720, the top of the
    // 15 rung, and 61441 is the first to give 18. The later rungs end at 143360, 225280, 307200,
    // 409600 and 573440 after the same subtraction. Tokens up to 30720 leave nothing and still
    // give 15.
    for (row const r : {row{0, 15}, row{30720, 15}, row{61440, 15}, row{61441, 18}, row{174080, 18},
                        row{174081, 20}, row{256000, 20}, row{256001, 25}, row{337920, 25}, row{337921, 32},
                        row{440320, 32}, row{440321, 38}, row{604160, 38}, row{604161, 43}}) {
        // Each row needs the 5 s cache to run out, otherwise it would read the previous row's
        // count.
        advance_ms(5000);
        task.max_download_token = r.token;
        EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), r.expected) << r.token;
    }

    // A slow task gets 5 more while the need-more rate is below its token; a halted one never.
    task.download_rate = 1000000;
    // The comparison is strict: 2097153 is above the need-more rate of 2097152 and gives 43 + 5 =
    // 48, while an equal token stays at 43.
    for (row const r : {row{2097153, 48}, row{2097152, 43}, row{0, 15}}) {
        advance_ms(5000);
        task.max_download_token = r.token;
        EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), r.expected) << r.token;
    }
    // The global budget bounds the token too.
    advance_ms(5000);
    task.max_download_token = 2097153;
    global_info::get_instance()->set_global_max_down_rate(61440, true);
    // The smaller of the two budgets counts: 61440 - 30720 = 30720 falls on the lowest rung, and
    // the bounded token is no longer above the need-more rate, so the 5 extra are not added
    // either.
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 15);
    global_info::get_instance()->set_global_max_down_rate(10485760, true);
}

TEST_F(downloader_media, LadderCacheAndFarAndFast) {
    global_info::get_instance()->set_global_max_down_rate(10485760, true);
    task.download_rate = 3000000;
    task.max_download_token = 100000;
    lines.clear();
    // 100000 - 30720 = 69280, the max_rate in the line checked below. That is above 30720 and
    // gives 18.
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 18);
    task.max_download_token = 50000;
    advance_ms(4999);
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 18) << "cached for 5 s";
    EXPECT_EQ(lines_with("[downloader]dynamic_max_download_peer_count|max_rate=69280|count=18|"
                         "need_more_download_peer_rate=2097152|task_rate=3000000|ih=0ABC|"), 1);
    EXPECT_EQ(lines_with("dynamic_max_download_peer_count"), 1);

    // Joining compares the downloading peers with the same cached count. The token of 50000 would
    // give 15 if worked out now, so accepting a peer at 17 shows that the cached 18 is used.
    task.download_peer_count = 17;
    EXPECT_TRUE(zel->if_join_new_peer(&ctx));
    task.download_peer_count = 18;
    EXPECT_FALSE(zel->if_join_new_peer(&ctx));

    // Far ahead with peers above the need-more rate: 18 whatever the rates, the cache
    // and its age untouched.
    ctx.approaching = false;
    task.peers_download_rate = 2097153;
    // This completes the 5 s, so the cache is now due. Had the fixed answer of 18 renewed it, the
    // ladder call that follows would return 18 and not 15.
    advance_ms(1);
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 18);
    task.peers_download_rate = 2097152;
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 15) << "not above: the ladder";
    task.max_download_token = 100000;
    ctx.approaching = true;
    advance_ms(4999);
    EXPECT_EQ(zel->get_dynamic_max_download_peer_count(&ctx), 15) << "the ladder's cache";
    // Two lines for five calls: only the two ladder computations log. Neither the cached answers
    // nor the fixed 18 does.
    EXPECT_EQ(lines_with("dynamic_max_download_peer_count"), 2);
}

// choose_peers answers for the ordinary pass: 0 when it ran and succeeded, -1 when it was not due
// or was refused. The media-server pass leaves no trace in the result, so it has to be seen
// through its log line.
TEST_F(downloader_media, PassesArePacedByTheirOwnTimers) {
    pool.ms_candidates = 10;
    advance_ms(10000);
    EXPECT_EQ(zel->choose_peers(&ctx, &pool, &task), 0) << "10 s: the ordinary pass";
    EXPECT_EQ(lines_with("build_super_node|"), 0);
    advance_ms(3000);
    EXPECT_EQ(zel->choose_peers(&ctx, &pool, &task), -1);
    EXPECT_EQ(lines_with("build_super_node|"), 1) << "11 s passed on the way";
    EXPECT_EQ(pool.post_connect_calls, (std::vector<call>{{4, ms_type, 4}}));
    advance_ms(3000);
    EXPECT_EQ(zel->choose_peers(&ctx, &pool, &task), -1);
    advance_ms(4000);
    EXPECT_EQ(zel->choose_peers(&ctx, &pool, &task), 0) << "20 s: the second ordinary pass";
    // The last media-server pass was at 13 s, only 7 s ago. Calling the pass directly does not get
    // round its timer, because build_super_node checks it itself.
    zel->build_super_node(&ctx, &pool, &task);
    EXPECT_EQ(lines_with("build_super_node|"), 1) << "no second media-server pass within 11 s";
    EXPECT_EQ(pool.post_connect_calls.size(), 1u);

    // A task that may not add peers: no media-server pass, the ordinary pass refused.
    task.add_act_peer = false;
    advance_ms(11000);
    EXPECT_EQ(zel->choose_peers(&ctx, &pool, &task), -1);
    EXPECT_EQ(lines_with("build_super_node|"), 1);
}

TEST_F(downloader_media, NormalPassStepsInOrder) {
    fake_peer& p = add_peer(false);
    // Unlike the media-server pass, this one keeps no timer of its own; the 10 s are checked by
    // its caller. It can therefore run three times here without moving the clock.
    EXPECT_EQ(zel->build_normal_peers(&ctx, &pool, &task), 0);
    EXPECT_EQ(p.marks_computed, 1);
    auto const all = lines.lines();
    // Positions in the log, with -1 for not found. Both lines must be present, and the closing of
    // idle peers must come before the search for good ones, so that the search works on what is
    // left.
    int no_action = -1, good = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[i].second.find("close_no_action_peers_connect|no peer closed") != std::string::npos) no_action = i;
        if (all[i].second.find("build_good_download_peer start") != std::string::npos) good = i;
    }
    EXPECT_GE(no_action, 0);
    EXPECT_GT(good, no_action);

    lines.clear();
    task.add_act_peer = false;
    EXPECT_EQ(zel->build_normal_peers(&ctx, &pool, &task), -1);
    EXPECT_EQ(p.marks_computed, 2) << "the steps before the check still run";
    EXPECT_EQ(lines_with("build_good_download_peer"), 0);
    task.add_act_peer = true;
    pool.peers.clear();
    // An empty pool is not a failure: the pass returns 0, while a task that may not add peers
    // returns -1.
    EXPECT_EQ(zel->build_normal_peers(&ctx, &pool, &task), 0);
    EXPECT_EQ(lines_with("build_good_download_peer"), 0) << "no active peer";
}

TEST_F(downloader_media, CloseStatusAsksMediaServers) {
    pool.ms_candidates = 10;
    struct row {
        int connected;
        int peers_rate;
        std::vector<call> asked;
        char const* line;
    };
    // The pass fills up to 4 connected media servers, so 3 connected ask for 1. Peers at 2097152
    // already need no help. A null line means that the close handler must log nothing at all.
    std::vector<row> const rows{
        {0, 1000000, {{4, ms_type, 4}}, "supernode_count=0|post_count=4|add_count=4|"},
        {3, 1000000, {{1, ms_type, 1}}, "supernode_count=3|post_count=1|add_count=1|"},
        {4, 1000000, {}, "supernode_count=4|post_count=0|add_count=0|"},
        {0, 2097152, {}, nullptr},
    };
    for (row const& r : rows) {
        pool.peers.clear();
        pool.post_connect_calls.clear();
        lines.clear();
        for (int i = 0; i < r.connected; ++i) add_peer(true);
        task.peers_download_rate = r.peers_rate;
        media_pass();
        EXPECT_EQ(pool.post_connect_calls, r.asked) << r.connected;
        if (r.line)
            EXPECT_EQ(lines_with(std::string("[downloader]handle_download_close_condition|") + r.line), 1);
        else
            EXPECT_EQ(lines_with("handle_download_close_condition"), 0);
        // The pass logs this in every row, which shows that a missing handler line comes from the
        // decision and not from a pass that was not yet due.
        EXPECT_EQ(lines_with("[downloader]build_super_node|supernode_count="), 1);
    }
    // A sufficient task rate needs no help either.
    pool.peers.clear();
    pool.post_connect_calls.clear();
    task.peers_download_rate = 0;
    task.download_rate = sufficient;
    media_pass();
    EXPECT_TRUE(pool.post_connect_calls.empty());
}

TEST_F(downloader_media, FarawayStatusClosesOrAsks) {
    ctx.status = strategy_context::status_normal;
    pool.ms_candidates = 10;
    struct row {
        char const* what;
        int task_rate;
        int peers_rate;
        std::vector<int> ms_rates;  // media servers, each after an ordinary peer
        std::vector<int> closed;    // close reasons of every peer in list order
        std::vector<call> asked;
    };
    int const c = close_spare_ms_reason;
    // Odd places hold media servers, and the ordinary peers between them must stay at 0. With 9240
    // to spare, 12000 is too much, while 4000 and 3000 together fit; the 1000 server stays because
    // two is the minimum. With 4240 to spare nothing closes, although 4000 would fit, so fitting
    // into the spare rate is not the whole condition.
    std::vector<row> const rows{
        {"peers fast: down to the minimum", 1000000, 3000000, {0, 0, 0}, {0, c, 0, 0, 0, 0}, {}},
        {"spare 9240", sufficient + 9240, 1000000, {12000, 4000, 3000, 1000}, {0, 0, 0, c, 0, c, 0, 0}, {}},
        {"spare 4240", sufficient + 4240, 1000000, {12000, 4000, 3000, 1000}, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"fast task at the minimum", 12000000, 1000000, {0, 0}, {0, 0, 0, 0}, {}},
        {"slow, at the stable maximum", 1000000, 1000000, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"slow, one below it", 1000000, 1000000, {0, 0, 0}, {0, 0, 0, 0, 0, 0}, {{1, ms_type, 1}}},
    };
    for (row const& r : rows) {
        pool.peers.clear();
        peers.clear();
        pool.post_connect_calls.clear();
        for (int rate : r.ms_rates) {
            add_peer(false, 500000);
            add_peer(true, rate);
        }
        task.download_rate = r.task_rate;
        task.peers_download_rate = r.peers_rate;
        media_pass();
        EXPECT_EQ(closes(), r.closed) << r.what;
        EXPECT_EQ(pool.post_connect_calls, r.asked) << r.what;
    }
    EXPECT_EQ(lines_with("[downloader]handle_download_faraway_condition|close_spare_ms|supernode_count=4|"
                         "close_count=2|peers_rate=10495000|ih=0ABC|"),
              1)
        << "the line carries the task rate";
    // Totals over all rows, as the loop does not clear the recorder: two spare closes from the
    // 9240 row and one cut to the minimum from the first row.
    EXPECT_EQ(lines_with("[downloader]close_spare_ms|peer="), 2);
    EXPECT_EQ(lines_with("[downloader]decrease_ms_to_min_threshold|close|peer="), 1);
}

TEST_F(downloader_media, CloseSpareAndPostConnectDirectly) {
    task.download_rate = sufficient + 9240;
    for (int rate : {12000, 4000, 3000, 1000}) add_peer(true, rate);
    // Called directly, close_spare_ms does not have the media-server pass before it, so the count
    // of connected media servers is refreshed by hand.
    zel->refresh_supernode_count(&pool);
    EXPECT_EQ(zel->close_spare_ms(&ctx, &pool, &task), 2);
    // 12000 + 4000 + 3000 + 1000. The two servers just closed are still in the pool and still
    // count towards the sum.
    EXPECT_EQ(strategy_zel::get_super_node_download_rate_sum(&pool), 20000);

    pool.peers.clear();
    peers.clear();
    add_peer(true, 10);
    zel->refresh_supernode_count(&pool);
    task.download_rate = 100000000;
    EXPECT_EQ(zel->close_spare_ms(&ctx, &pool, &task), 0) << "one media server";
    EXPECT_TRUE(peers.front()->closes.empty());

    // post_connect_ms: none connected at start-up asks 4; one past start-up asks up to 2.
    pool.ms_candidates = 10;
    struct row {
        int connected;
        int progress;
        int rate;
        std::vector<call> asked;
    };
    // With none connected at start-up a slow task asks for the full 4, but one at 4194304 asks for
    // just the minimum of 2. Past start-up only what is missing from 2 is asked for.
    for (row const& r : {row{0, 0, 0, {{4, ms_type, 4}}}, row{0, 0, 4194304, {{2, ms_type, 2}}},
                         row{1, 500, 0, {{1, ms_type, 1}}}, row{2, 500, 0, {}}}) {
        pool.peers.clear();
        pool.post_connect_calls.clear();
        for (int i = 0; i < r.connected; ++i) add_peer(true);
        task.progress = r.progress;
        task.download_rate = r.rate;
        EXPECT_EQ(zel->post_connect_ms(&ctx, &pool, &task), 0);
        EXPECT_EQ(pool.post_connect_calls, r.asked) << r.connected << " connected, progress " << r.progress;
        // No refresh was made in this loop, so post_connect_ms recounts by itself. Servers just
        // asked for are not in the count until they are connected.
        EXPECT_EQ(zel->supernode_count(), r.connected);
    }
}

TEST_F(downloader_media, MinimumAboveMaximumStaysBounded) {
    // The minimum becomes 6 and both maxima 1, with 3 connected in between. Plain subtraction
    // would give 3 - 6 to close and 1 - 3 to ask for, so both paths must treat a negative number
    // as nothing to do.
    set_setting(194, 6, 2);
    set_setting(195, 1, 4);
    set_setting(196, 1, 4);
    pool.ms_candidates = 3;
    for (int i = 0; i < 3; ++i) add_peer(true, 1000);
    // Far and fast peers: nothing to close down to a minimum of 6.
    ctx.status = strategy_context::status_normal;
    task.peers_download_rate = 3000000;
    media_pass();
    EXPECT_EQ(closes(), (std::vector<int>{0, 0, 0}));
    // Close and slow: at the unstable maximum of 1 already, nothing asked.
    ctx.status = strategy_context::status_urgent;
    task.peers_download_rate = 0;
    media_pass();
    EXPECT_TRUE(pool.post_connect_calls.empty());
    // The refill asks for the minimum's missing three; the pool starts what it has.
    EXPECT_EQ(zel->post_connect_ms(&ctx, &pool, &task), 0);
    EXPECT_EQ(pool.post_connect_calls, (std::vector<call>{{3, ms_type, 3}}));
}

}  // namespace
}  // namespace libvelmora::downloader::testing

namespace libvelmora::downloader::testing {
namespace {

// A pool whose connections settle after a fixed delay (ordinary 2 s, media servers
// 3 s) and which drops closed peers at the start of the next tick, like the real one.
class settling_pool : public fake_pool_view {
public:
    struct timed_call {
        int second;
        int count;
        // Kept as a plain number so that expected rows stay short: 1 is a media server and 0 an
        // ordinary peer.
        int type;
        bool operator==(timed_call const& o) const {
            return second == o.second && count == o.count && type == o.type;
        }
    };
    // Only the connections that the base pool really started become due, while the record keeps
    // the number asked for. The due time is based on the second set by settle, so settle has to
    // run before the strategy in each tick.
    int post_connect(int count, utility::peer_link_node::peer_type_t type) override {
        int const started = fake_pool_view::post_connect(count, type);
        bool const ms = type == utility::peer_link_node::type_media_server;
        for (int i = 0; i < started; ++i) due.push_back({now + (ms ? 3 : 2), ms});
        timed.push_back({now, count, int(type)});
        return started;
    }
    // The pool's side of a tick at `second`.
    void settle(int second) {
        // Closed peers leave before new ones arrive. A peer closed during tick 33 is therefore
        // still in the pool for the rest of that tick and is recorded as gone at 34.
        now = second;
        for (auto it = peers.begin(); it != peers.end();) {
            auto* p = static_cast<fake_peer*>(*it);
            if (!p->closes.empty()) {
                closed.push_back({second, p->is_media_server() ? 1 : 0, p->closes.front()});
                it = peers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = due.begin(); it != due.end();) {
            if (it->second > second) {
                ++it;
                continue;
            }
            // Peers stay owned after they leave the pool, so a pointer to a closed one remains
            // valid until the test ends.
            owned.push_back(std::make_unique<fake_peer>(100));
            owned.back()->set_media_server(it->media_server);
            owned.back()->properties[peer::property_download_rate] = it->media_server ? 200000 : 3000;
            add(owned.back().get());
            // The connection moves from pending to active and the sum of both stays the same.
            // Without this the refill would count it twice and stop short of 80.
            --post_connects;
            it = due.erase(it);
        }
    }

    struct pending {
        int second;
        bool media_server;
    };
    int now = 0;
    std::vector<pending> due;
    std::vector<timed_call> timed;
    std::vector<timed_call> closed;  // second, media server?, reason
    std::vector<std::unique_ptr<fake_peer>> owned;
};

class downloader_media_run : public scheduler_test {
protected:
    downloader_media_run() : task(100, 16384) {
        task.choose(0, 100);
        task.progress = 500;
        task.download_rate = 1000000;
        pool.candidates = 300;
        // Just enough for the first two minutes: two in each of the ticks 1 to 3 and two more at
        // 66 s. Since candidates are used up, no media server can be asked for after that.
        pool.ms_candidates = 8;
        pool.consume_candidates = true;
        ctx.push_peer_interface(&pool);
        ctx.push_task_interface(&task);
        zel = std::make_unique<strategy_zel>();
    }
    int count_lines(std::string const& what) const {
        int n = 0;
        for (auto const& [module, text] : lines.lines())
            if (text.find(what) != std::string::npos) ++n;
        return n;
    }

    logger::testing::line_recorder lines;
    fake_task_view task;
    settling_pool pool;
    scripted_context ctx;
    std::unique_ptr<strategy_zel> zel;
    recording_manager manager;
};

TEST_F(downloader_media_run, TwentyMinutesOfSwings) {
    using tc = settling_pool::timed_call;
    std::vector<int> media_pass_seconds, normal_pass_seconds, ladder_seconds;
    for (int t = 1; t <= 1200; ++t) {
        advance_ms(1000);
        // The task's swings: close and slow; far with fast peers; close again; a fast
        // task far ahead; then a two-minute cycle of the same.
        int const phase = (t - 1) % 120 + 1;
        bool const far_fast_peers = phase > 30 && phase <= 60;
        bool const fast_task = phase > 90;
        ctx.status = far_fast_peers || fast_task ? strategy_context::status_normal : strategy_context::status_urgent;
        ctx.approaching = !far_fast_peers;
        task.peers_download_rate = far_fast_peers ? 3000000 : 1000000;
        task.download_rate = fast_task ? 12000000 : 1000000;
        // The pool settles first, so the strategy sees the connections and closes due at this
        // second.
        pool.settle(t);
        // The recorder is not cleared during the run. A count that grows across build_peers marks
        // the tick in which that step ran.
        int const media_before = count_lines("[downloader]build_super_node|");
        int const normal_before = count_lines("build_good_download_peer start");
        int const ladder_before = count_lines("dynamic_max_download_peer_count|");
        zel->build_peers(&ctx);
        if (count_lines("[downloader]build_super_node|") > media_before) media_pass_seconds.push_back(t);
        if (count_lines("build_good_download_peer start") > normal_before) normal_pass_seconds.push_back(t);
        if (count_lines("dynamic_max_download_peer_count|") > ladder_before) ladder_seconds.push_back(t);
        // The refill stops at 80 active and pending, but the media-server pass does not keep to
        // that limit: its two servers asked for at 66 s bring the total to 82.
        ASSERT_LE(pool.get_act_peer_count(false), 82) << t;
        if (t == 120) {
            // Computed by hand: three ticks ask two media servers each (none active yet),
            // six candidates a tick until 80 are active or pending, then nothing; the
            // faraway pass at 33 s closes media servers down to 2 (6 active), the refill
            // replaces the four; at 66 s, close again, 2 more media servers are asked (the
            // last candidates), which settle at 69 s for 82 active; the fast task far
            // ahead at 99 s closes the first two as spare (4 active, spare rate 1514240),
            // which leaves 80 active and no room.
            std::vector<tc> expected{{1, 2, 1}, {1, 6, 0}, {2, 2, 1}, {2, 6, 0}, {3, 2, 1}, {3, 6, 0}};
            // Three ticks of 2 + 6 make 24, and nine of 6 bring it to 78, which leaves 2 for tick
            // 13.
            for (int s = 4; s <= 12; ++s) expected.push_back({s, 6, 0});
            expected.push_back({13, 2, 0});
            expected.push_back({34, 4, 0});
            expected.push_back({66, 2, 1});
            EXPECT_EQ(pool.timed, expected);
            std::vector<tc> closed{{34, 1, 20}, {34, 1, 20}, {34, 1, 20}, {34, 1, 20}, {100, 1, 20}, {100, 1, 20}};
            EXPECT_EQ(pool.closed, closed);
        }
    }
    for (int s : media_pass_seconds) EXPECT_EQ(s % 11, 0) << s;
    for (int s : normal_pass_seconds) EXPECT_EQ(s % 10, 0) << s;
    // Whole-number division gives 109 passes, the last at 1199 s. Together with the remainder
    // checks this proves that no due pass was skipped and none ran twice.
    EXPECT_EQ(media_pass_seconds.size(), 1200u / 11);
    EXPECT_EQ(normal_pass_seconds.size(), 1200u / 10);
    for (std::size_t i = 1; i < ladder_seconds.size(); ++i)
        EXPECT_GE(ladder_seconds[i] - ladder_seconds[i - 1], 5) << ladder_seconds[i];
    // Token 2097152 (the global budget), cap 112640 (the code limit, no peak): r 81920.
    EXPECT_EQ(count_lines("dynamic_max_download_peer_count|max_rate=81920|count=18|"), int(ladder_seconds.size()));
    // The equality above would also hold with no ladder line at all, so this makes sure that there
    // was at least one.
    EXPECT_FALSE(ladder_seconds.empty());
}

}  // namespace
}  // namespace libvelmora::downloader::testing
