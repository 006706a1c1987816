// The detector on its own thread behind the peer-network service, with the servers
// named in the settings (stand-ins on 127.0.0.2 and 127.0.0.3, in a network namespace
// of the test's own): the NAT facts the rest of the engine reads follow its record
// while the service runs and are "unknown" after; readers on eight threads always see
// a whole record while new cycles replace it. With nothing to do the thread sleeps.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p/p2p_service_manager.hpp"
#include "libvelmora/p2p_nat_facts/nat_facts.hpp"
#include "libvelmora/p2p_nat_service/nat_analysis.hpp"
#include "libvelmora/p2p_nat_service/nat_detector.hpp"
#include "libvelmora/utility/nat_type.hpp"

#include "base/Clock.hpp"
#include "nat_fixture.hpp"
#include "nat_service_peer.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/PythonStandIn.hpp"
#include "support/TempDir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;
namespace net_io = libvelmora::net_io;
using namespace std::chrono_literals;
using nat_test::until;

TEST(NatDetectorThread, FactsFollowTheRecordAndReadersSeeWholeRecords) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    support::TempHome home;
    std::filesystem::create_directories(home.path() + "/Documents");
    std::ofstream(home.path() + "/Documents/kxkernel.ini")
        << "[deployment]\nnat_server_1=127.0.0.2\nnat_server_2=127.0.0.3\n[participation]\nenable_upnp=0\n";
    support::PythonStandIn servers("nat_detector_standin.py");
    servers.start({"--server", "127.0.0.2", "--server", "127.0.0.3", "--open", "same"});

    nat_test::fill_narrow_table();
    auto* info = libvelmora::global_info::get_instance();
    info->set_local_ip(0x7F000001);
    info->update_net_type(1);
    ASSERT_EQ(net_io::start_service(), 0);
    auto const port = static_cast<std::uint16_t>(net_io::get_listen_port(0));
    p2p::nat_analysis::finalize();
    p2p::nat_detector_thread detector;
    p2p::set_nat_detector(&detector);
    net_io::set_nat_detector_routines(p2p::nat_reply_routines());
    EXPECT_EQ(p2p::get_nat_type(), 0) << "no source before the service starts";

    p2p::init_info start;
    start.local_ip = inet_addr("127.0.0.1");
    start.udp_port = port;
    p2p::p2p_service_manager::instance()->start(start);
    ASSERT_TRUE(until([] { return p2p::get_nat_type() == utility::nt_public; })) << servers.log();
    EXPECT_EQ(p2p::get_nat_public_address(), inet_addr("127.0.0.1"));
    EXPECT_EQ(detector.get_nat_public_port(), htons(port));

    // Readers: a record is a cycle's result: type 3 (or, for a cycle whose answers
    // came too late on a loaded machine, type 0), both with the local address and
    // port as public address; a torn one would mix it with another record.
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                p2p::nataddr const r = detector.nat_addr();
                bool const whole = (r.type() == utility::nt_public || r.type() == utility::nt_undetected) &&
                                   r.public_addr().sin_addr.s_addr == inet_addr("127.0.0.1") &&
                                   r.public_addr().sin_port == htons(port) && r.local().sin_port == htons(port);
                torn += whole ? 0 : 1;
                int const type = p2p::get_nat_type();
                torn += type == utility::nt_public || type == utility::nt_undetected ? 0 : 1;
                ++reads;
            }
        });
    // New cycles (a network change and back), each replacing the record when it ends.
    int cycle = 0;
    for (; cycle < 4; ++cycle) {
        std::size_t const replies = servers.log().size();  // bytes logged so far
        detector.set_net_status(3);
        detector.set_net_status(1);
        // New requests come after the new cycle reset the analysis.
        // (A failure stops and joins the readers first.)
        if (!until([&] { return servers.log().size() > replies && detector.is_finished_detector(); })) break;
    }
    stop = true;
    for (auto& t : readers) t.join();
    ASSERT_EQ(cycle, 4) << "cycle " << cycle << " did not end";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);

    p2p::p2p_service_manager::current()->stop();
    EXPECT_EQ(p2p::get_nat_type(), 0) << "the source goes with the service";
    EXPECT_EQ(p2p::get_nat_public_address(), 0u);
    p2p::set_nat_detector(nullptr);
    net_io::set_nat_detector_routines({});
    net_io::stop_service();
}

// With no detector server set a cycle fails at its resolution and waits 30 s. On a
// virtual clock: the thread sleeps through that wait (the clock moving on within it
// brings no pass) and runs once it is over; with the network down and no task it sleeps
// without an end; a network change wakes it at once, the clock standing still.
TEST(NatDetectorThread, SleepsWhileItHasNothingToDo) {
    support::TempHome home;  // no servers in its settings
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    auto* info = libvelmora::global_info::get_instance();
    info->update_net_type(1);
    p2p::nat_analysis::finalize();
    p2p::nat_detector_thread detector;
    detector.start_thread();
    auto asleep_after = [&](std::uint64_t passes) {
        return until([&] { return p2p::nat_service_peer::sleeps(detector) == passes && clock.sleepers() == 1; });
    };
    // Each step moves the clock on and lets a woken thread go back to sleep.
    auto step = [&](std::chrono::milliseconds ms) {
        clock.advance(ms);
        return until([&] { return clock.sleepers() == 1; });
    };
    ASSERT_TRUE(asleep_after(1));  // the cycle: its resolution task, one period on
    ASSERT_TRUE(step(100ms));      // the resolution fails: the 30 s wait
    ASSERT_TRUE(asleep_after(2));
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(step(1000ms));
    EXPECT_EQ(p2p::nat_service_peer::sleeps(detector), 2u) << "a pass within the wait";

    detector.set_net_status(3);  // the network goes down: woken, the wait goes on
    ASSERT_TRUE(asleep_after(3));
    ASSERT_TRUE(step(1001ms));   // the wait is over
    ASSERT_TRUE(asleep_after(4));
    ASSERT_TRUE(step(100ms));    // the wait task ends; no new cycle while the network is down
    ASSERT_TRUE(asleep_after(5));
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(step(1000ms));
    EXPECT_EQ(p2p::nat_service_peer::sleeps(detector), 5u) << "a pass with nothing to do";

    detector.set_net_status(1);  // up again: a new cycle at once
    ASSERT_TRUE(asleep_after(6));
    detector.stop_thread();      // the stop ends the pause, the clock standing still
}
