// The peer tracker front with a recording worker in its place, on the virtual clock:
// reports and removals merged per info-hash, the login's wait for a NAT type, relogin
// decisions, and the sampling of results into "/vnoV/ptv".
#include "p2p_fixture.hpp"
#include "ptv_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/p2p/peer_tracker_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "support/TempDir.hpp"


namespace ptv_test {

namespace {

// Records what the front hands to the worker.
struct recording_worker : p2p::i_ptvisitor {
    std::vector<std::string>& calls;
    explicit recording_worker(std::vector<std::string>& c) : calls(c) {}
    int initial(p2p::i_ptvisitor_notifier*, p2p::i_ptvisitor_querier*, p2p::local_client_info const& info) override {
        calls.push_back("initial:nat" + std::to_string(info.client.nat_type));
        return 0;
    }
    int report(std::list<p2p::task_info> const& tasks) override {
        for (auto const& t : tasks) calls.push_back("report:" + t.info_hash.substr(0, 1) + std::to_string(t.progress));
        return 0;
    }
    int remove(std::list<std::string> const& hashes) override {
        for (auto const& h : hashes) calls.push_back("remove:" + h.substr(0, 1));
        return 0;
    }
    int do_peer_info_change(p2p::local_client_info const& info, std::uint16_t v, bool f) override {
        calls.push_back("change:nat" + std::to_string(info.client.nat_type) + ":" + std::to_string(v) + ":" +
                        std::to_string(f));
        return 0;
    }
    int set_tracker_addrs(p2p::tracker_list_info_t const&) override { return 0; }
    int destroy() override {
        calls.push_back("destroy");
        return 0;
    }
};

class observed_front : public p2p::peer_tracker_proxy {
public:
    std::vector<std::string> calls;
    std::vector<std::string> take() { return std::exchange(calls, {}); }

protected:
    std::unique_ptr<p2p::i_ptvisitor> make_worker() override { return std::make_unique<recording_worker>(calls); }
};

class PtvFrontTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    settable_detector detector;
    void SetUp() override {
        utility::run_time();
        p2p::set_nat_detector(&detector);
    }
    void TearDown() override { p2p::set_nat_detector(nullptr); }
};

using strings = std::vector<std::string>;

}  // namespace

TEST_F(PtvFrontTest, ReportsAndRemovalsMergePerInfoHash) {
    struct merge_case {
        char const* name;
        std::string requests;  // r: report of 'x' (progress 1, 2, ... by order), d: remove of 'x'
        strings handed;
    };
    const merge_case cases[] = {
        {"report then remove", "rd", {"remove:x"}},
        {"remove then report", "dr", {"report:x2"}},
        {"two reports", "rr", {"report:x2"}},
        {"two removals", "dd", {"remove:x"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        detector.set("1.2.3.4", 5000, 3);
        observed_front front;
        front.init();
        std::uint16_t n = 0;
        for (char r : c.requests) {
            ++n;
            if (r == 'r') front.report(p2p::task_info{ih('x'), n});
            else front.remove(ih('x'));
        }
        front.do_run();  // before login: held
        EXPECT_TRUE(front.take().empty());
        front.login();
        EXPECT_EQ(front.take(), strings{"initial:nat3"});
        front.do_run();
        EXPECT_EQ(front.take(), c.handed);
        front.do_run();
        EXPECT_TRUE(front.take().empty());
    }
}

// With NAT type 0 the login waits until the first call after 25 s; with a type, the
// first call logs in; a second login does nothing. The wait left (what the NAT
// detector's thread sleeps to) ends exactly when a call logs in; none once logged in.
TEST_F(PtvFrontTest, LoginWaitsForANatType) {
    observed_front waiting;
    waiting.init();
    waiting.login();
    EXPECT_EQ(waiting.login_wait_ms(), 25001);
    clock.advance(std::chrono::milliseconds(25000));
    waiting.login();
    EXPECT_FALSE(waiting.logged_in());
    EXPECT_EQ(waiting.login_wait_ms(), 1);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(waiting.login_wait_ms(), 0);
    waiting.login();
    EXPECT_TRUE(waiting.logged_in());
    EXPECT_EQ(waiting.login_wait_ms(), -1);
    EXPECT_EQ(waiting.take(), strings{"initial:nat0"});
    waiting.login();
    EXPECT_TRUE(waiting.take().empty());

    detector.set("1.2.3.4", 5000, 3);
    observed_front typed;
    typed.init();
    EXPECT_EQ(typed.login_wait_ms(), 0) << "a NAT type: the next call logs in";
}

// re_login: denied before login and with the same record, accepted after a change,
// which the next pass hands to the worker with 255 and true.
TEST_F(PtvFrontTest, ReloginDecisions) {
    logger::testing::line_recorder lines;
    detector.set("1.2.3.4", 5000, 3);
    observed_front front;
    front.init();
    EXPECT_EQ(front.relogin(), -1);
    EXPECT_TRUE(lines.has_line(25, "relogin|denied|not init|"));
    front.login();
    EXPECT_EQ(front.relogin(), -1);
    EXPECT_TRUE(lines.has_line(25, "relogin|denied|same nat|"));
    detector.set("1.2.3.4", 5001, 3);
    EXPECT_EQ(front.relogin(), 0);
    EXPECT_TRUE(lines.has_line(25, "relogin|accepted|nat changed|"));
    front.take();
    front.do_run();
    EXPECT_EQ(front.take(), strings{"change:nat3:255:1"});
    EXPECT_EQ(front.client_record().client.public_port, htons(5001));
    EXPECT_EQ(front.relogin(), -1);  // the new record is the held one now
    front.destroy();
    EXPECT_EQ(front.take(), strings{"destroy"});
}

// Logins, logouts and removals are always reported, reports the 1st, 5th, 9th, ...,
// heartbeats never; a reported result reaches the statistics host as "/vnoV/ptv".
TEST_F(PtvFrontTest, ResultSamplingAndTheReport) {
    p2p_test::statistics_host host(clock);
    p2p::peer_tracker_receiver receiver;
    std::string decisions;
    for (std::uint32_t kind : {0u, 1u, 3u, 4u, 2u, 2u, 2u, 2u, 2u, 2u, 2u, 2u, 2u, 0u})
        decisions += receiver.sample(kind) ? '1' : '0';
    EXPECT_EQ(decisions, "1110" "100010001" "1");
    sockaddr_in server{};
    server.sin_addr.s_addr = net_ip("1.2.3.4");
    p2p::report_entry entry;
    entry.kind = p2p::report_entry::login;
    entry.value = static_cast<std::uint32_t>(-1);
    entry.handler_type = 1;
    entry.server_addr = server;
    entry.server_addr.sin_port = 8080;
    receiver.notify_peer_tracker_report(server, entry, 0);
    entry.kind = p2p::report_entry::heartbeat;
    receiver.notify_peer_tracker_report(server, entry, 0);  // never reported
    auto const requests = host.finish(1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string target = support::requestTarget(requests[0]);
    EXPECT_EQ(target.rfind("/vnoV/ptv?rprotocol=1&", 0), 0u) << target;
    // 1.2.3.4 as the word whose low byte is 1; port 8080 (0x1F90) as 0x901F.
    EXPECT_NE(target.find("&value=1%7C0.0.0.0%7C0%7C4294967295%7C1%7C67305985%7C36895"), std::string::npos)
        << target;
}

}  // namespace ptv_test
