// The peer tracker front installed the engine's way against two peer tracker stand-ins
// (127.0.0.4 and 127.0.0.5) named by the "deployment" keys, on the virtual clock, with
// a NAT detector of type 3 that the test drives as the real one does: both log this
// client in over UDP with the login bytes the layout gives, heartbeats follow the login
// reply's period, a report and a removal reach each tracker and are dropped on its
// acknowledgement, results go to the statistics host as "/vnoV/ptv"; a redirect moves
// the login, and a relogin after a changed address record logs in at once.
#include "p2p_fixture.hpp"
#include "ptv_fixture.hpp"

#include "support/LineRecorder.hpp"
#include "libvelmora/p2p/task_tracker_proxy.hpp"
#include "libvelmora/utility/clock.hpp"
#include "libvelmora/utility/conversions.hpp"


namespace ptv_test {
namespace {

class PeerTrackerService : public p2p_test::clocked_service_test {
protected:
    ptv_test::settable_detector nat;
    logger::testing::line_recorder lines;

    void SetUp() override {
        p2p_test::clocked_service_test::SetUp();
        utility::run_time();
        nat.set("127.0.0.9", 6000, 3);
        p2p::set_nat_detector(&nat);
        p2p::install_tracker_fronts();
    }
    void start() {
        p2p::init_info info;
        info.peer_id = std::string("-KXC0000000000000042");
        info.kernel_version = "2.0.0.37";
        p2p::start_service(info);
    }
    void run_for_ms(int ms) { drive([] { return false; }, ms / 20); }
    std::size_t lines_with(std::string const& part) {
        std::size_t n = 0;
        for (auto const& [module, text] : lines.lines()) n += text.find(part) != std::string::npos;
        return n;
    }
};

std::string answers() {
    return R"({"7":[{"replies":[{"kind":"login","timeout":90,"period":30}]}],)"
           R"("8":[{"replies":[{"kind":"heartbeat"}]}],)"
           R"("10":[{"replies":[{"kind":"report","count":"all"}]}],)"
           R"("11":[{"replies":[{"kind":"remove","count":"all"}]}]})";
}

}  // namespace

TEST_F(PeerTrackerService, LoginHeartbeatReportAndRemoveAtTwoTrackers) {
    p2p_test::statistics_host host(clock);
    ptv_test::script s;
    s.udp = answers();
    tracker_standin four(s, "127.0.0.4");
    tracker_standin five(s, "127.0.0.5");
    ptv_test::tracker_keys keys("127.0.0.4", four.port(), "127.0.0.5", five.port());
    start();
    std::thread([] { p2p::p2p_service_manager::instance()->peer_tracker_login(); }).join();

    ASSERT_TRUE(drive([&] { return lines_with("|login success|") >= 2; }, 10000)) << four.log() << five.log();
    for (tracker_standin const* t : {&four, &five}) {
        const auto logins = t->of(p2p::ptv::cmd_login);
        ASSERT_EQ(logins.size(), 1u) << t->log();
        command const& l = logins[0];
        EXPECT_EQ(l.transport, "udp");
        EXPECT_EQ(l.verdict, "ok");
        EXPECT_EQ(l.bytes.substr(16, 20), "-KXC0000000000000042");
        EXPECT_EQ(l.bytes.substr(36, 4), std::string("\x7F\0\0\x09", 4));
        EXPECT_EQ(ptv_test::be16(l.bytes, 44), 6000);
        EXPECT_EQ(ptv_test::be16(l.bytes, 48), 6000);
        EXPECT_EQ(l.bytes[50], 3);
        EXPECT_EQ(l.bytes.substr(52, 4), std::string("\x02\0\0\x25", 4));  // "2.0.0.37"
        EXPECT_EQ(l.bytes.substr(56, 2), std::string("\x56\0", 2));     // location 86, little-endian
    }
    // Heartbeats: none within the 30 s period, then one each.
    run_for_ms(29000);
    EXPECT_TRUE(four.of(p2p::ptv::cmd_heartbeat).empty());
    ASSERT_TRUE(drive([&] { return four.of(8).size() == 1 && five.of(8).size() == 1; }, 200));

    const std::string hash = ptv_test::ih('h');
    std::thread([&] { p2p::report(hash, 500); }).join();
    ASSERT_TRUE(drive([&] { return lines_with("|report success|") >= 2; }));
    for (tracker_standin const* t : {&four, &five}) {
        const auto reports = t->of(p2p::ptv::cmd_report);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].verdict, "ok");
        EXPECT_EQ(reports[0].bytes.substr(40), hash + std::string("\x01\xF4\0\0", 4));
    }
    std::thread([&] { p2p::remove(hash); }).join();
    ASSERT_TRUE(drive([&] { return lines_with("|remove success|") >= 2; }));
    run_for_ms(12000);  // acknowledged: nothing goes again
    for (tracker_standin const* t : {&four, &five}) {
        EXPECT_EQ(t->of(p2p::ptv::cmd_report).size(), 1u);
        const auto removes = t->of(p2p::ptv::cmd_remove);
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0].verdict, "ok");
        EXPECT_EQ(removes[0].bytes.substr(40), hash);
    }
    EXPECT_TRUE(lines.has_line(25, "|report success|ip=127.0.0.4|port=" + std::to_string(four.port()) +
                                       "|tid=" + utility::hex2string(hash) + "|"));

    // Sampled results at the host: the first report result, both removal results (a
    // login reply and heartbeats give none).
    auto const requests = host.finish(3);
    ASSERT_EQ(requests.size(), 3u);
    std::string kinds;
    for (auto const& r : requests) {
        const std::string target = support::requestTarget(r);
        EXPECT_EQ(target.rfind("/vnoV/ptv?rprotocol=1&", 0), 0u);
        const auto at = target.find("&value=1%7C127.0.0.9%7C");
        ASSERT_NE(at, std::string::npos) << target;
        kinds += target.substr(at + 23, 1);
    }
    EXPECT_EQ(kinds, "233");
}

// A report and a removal asked before the login wait, at the front and then at the
// worker while no tracker is logged in yet, and reach the tracker once one is.
TEST_F(PeerTrackerService, RequestsBeforeTheLoginReachTheTracker) {
    ptv_test::script s;
    s.udp = answers();
    tracker_standin four(s, "127.0.0.4");
    ptv_test::tracker_keys keys("127.0.0.4", four.port());
    start();
    std::thread([] {
        p2p::report(ih('r'), 7);
        p2p::remove(ih('d'));
    }).join();
    run_for_ms(1000);
    std::thread([] { p2p::p2p_service_manager::instance()->peer_tracker_login(); }).join();
    ASSERT_TRUE(drive([&] { return lines_with("|remove success|") >= 1 && lines_with("|report success|") >= 1; }))
        << four.log();
    ASSERT_EQ(four.of(p2p::ptv::cmd_report).size(), 1u);
    EXPECT_EQ(four.of(p2p::ptv::cmd_report)[0].bytes.substr(40, 22), ih('r') + std::string("\0\x07", 2));
    ASSERT_EQ(four.of(p2p::ptv::cmd_remove).size(), 1u);
    EXPECT_EQ(four.of(p2p::ptv::cmd_remove)[0].bytes.substr(40), ih('d'));
}

TEST_F(PeerTrackerService, RedirectMovesTheLoginAndARecordChangeLogsInAgain) {
    ptv_test::script target_script;
    target_script.udp = answers();
    tracker_standin six(target_script, "127.0.0.6");
    ptv_test::script s;
    s.udp = R"({"7":[{"replies":[{"kind":"redirect","ip":"127.0.0.6","port":)" + std::to_string(six.port()) + "}]}]}";
    tracker_standin four(s, "127.0.0.4");
    ptv_test::tracker_keys keys("127.0.0.4", four.port());
    start();
    std::thread([] { p2p::p2p_service_manager::instance()->peer_tracker_login(); }).join();
    ASSERT_TRUE(drive([&] { return lines_with("|login success|") >= 1; })) << four.log() << six.log();
    EXPECT_EQ(four.of(p2p::ptv::cmd_login).size(), 1u);
    ASSERT_EQ(six.of(p2p::ptv::cmd_login).size(), 1u);

    nat.set("127.0.0.9", 6001, 3);
    std::thread([] { p2p::p2p_service_manager::instance()->peer_tracker_relogin(); }).join();
    ASSERT_TRUE(drive([&] { return six.of(p2p::ptv::cmd_login).size() == 2; }, 500)) << six.log();
    const command again = six.of(p2p::ptv::cmd_login)[1];
    EXPECT_EQ(again.verdict, "ok");
    EXPECT_EQ(ptv_test::be16(again.bytes, 44), 6001);
    EXPECT_EQ(four.of(p2p::ptv::cmd_login).size(), 1u);
}

}  // namespace ptv_test
