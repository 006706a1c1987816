// The NAT session manager on the real network I/O, inside a network namespace of the
// test's own: a session towards the engine's own shared UDP port hears its own Hello
// and ACK come back through the socket, the datagram header check and the routing to
// observer 2048, and succeeds with that port's endpoint. Meanwhile a "relay" thread
// delivers connect requests and a "scheduler" thread closes their sessions, while the
// reactor delivers datagrams: the queues and the table lock keep them apart (the
// ThreadSanitizer run covers this test). Time is a virtual clock moved in 1 ms steps
// only while a wait for an event goes on.
#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/net_io/net_io_service.hpp"
#include "libvelmora/p2p_nat_service/nat_sessions.hpp"
#include "libvelmora/p2p_nat_service/nat_traversal_statistics.hpp"
#include "libvelmora/utility/clock.hpp"

#include "base/Clock.hpp"
#include "nat_fixture.hpp"
#include "support/NetNamespaceChild.hpp"
#include "support/TempDir.hpp"
#include "traversal_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace net_io = libvelmora::net_io;
namespace p2p = libvelmora::p2p;
namespace utility = libvelmora::utility;
using namespace std::chrono_literals;
using traversal_test::peer;
using traversal_test::recording_sink;

namespace {

// The real send and receive; only the engine's identity and the relay are fixed.
class loop_manager : public p2p::nat_session_manager {
public:
    loop_manager(p2p::nat_traversal_statistics* stats, p2p::nataddr own) : p2p::nat_session_manager(stats), own_(own) {}
    ~loop_manager() override { terminate(); }
    utility::peer_id own_peer_id() override { return peer(0xC3); }
    p2p::nataddr own_nataddr() override { return own_; }

protected:
    std::int64_t relay_request(utility::peer_id const& remote, p2p::nataddr const& own, std::string const& infohash,
                               p2p::nataddr const&) override {
        return p2p::make_connect_request(remote, peer(0xC3), own, infohash, 1).sn();
    }

private:
    p2p::nataddr own_;
};

}  // namespace

TEST(TraversalNetworkIo, SessionToOwnPortSucceedsWhileOtherThreadsQueueAndClose) {
    if (!support::inNetNamespaceChild())
        return support::runCurrentTestInNetNamespace(support::kLoopbackAndDummySetup);
    nat_test::fill_narrow_table();
    support::TempHome home;
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    auto* info = libvelmora::global_info::get_instance();
    info->set_local_ip(0x7F000001);
    info->update_net_type(1);
    ASSERT_EQ(net_io::start_service(), 0);
    auto const port = static_cast<std::uint16_t>(net_io::get_listen_port(0));
    {
        p2p::nat_traversal_statistics stats;
        // Own record: type 1 (so the active side says Hello), public endpoint = the port.
        p2p::nataddr const own(nat_test::ep("127.0.0.1", port), nat_test::ep("127.0.0.1", port), 1);
        loop_manager m(&stats, own);
        ASSERT_NE(m.attached_subject(), nullptr) << "observer 2048 registered";
        recording_sink sink(own);
        ASSERT_TRUE(m.connect(peer(0xC3), "", &sink));

        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        std::thread relay([&] {
            // Requests from other peers, each making a passive session that sends its
            // Hello to the discard port of 127.0.0.2.
            for (std::uint32_t i = 0; i < 200 && !stop; ++i) {
                p2p::proxy_message pm;
                pm.local_peer_id(peer(0x40, i)).remote_peer_id(peer(0xC3)).mode(1).sn(5000 + i);
                pm.nat_addr(p2p::nataddr(nat_test::ep("127.0.0.2", 9), nat_test::ep("127.0.0.2", 9), 1));
                m.on_req_connecting(pm);
                ++delivered;
                std::this_thread::yield();
            }
        });
        std::thread scheduler([&] {
            for (std::uint32_t i = 0; i < 200 && !stop; ++i) {
                while (delivered.load() <= static_cast<int>(i) && !stop) std::this_thread::yield();
                m.close(peer(0x40, i));
            }
        });
        bool const told = nat_test::until([&] {
            m.do_run();
            if (sink.avails + sink.fails > 0) return true;
            clock.advance(1ms);
            return false;
        });
        stop = told;
        relay.join();
        scheduler.join();
        ASSERT_TRUE(told) << "no outcome";
        EXPECT_EQ(sink.avails, 1);
        EXPECT_EQ(traversal_test::endpoint_text(sink.avail_addr), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(m.find_session(peer(0xC3)), nullptr);
        // What the scheduler closed is gone; what it had not reached yet runs on.
        m.do_run();
        EXPECT_LE(m.session_count(), 200u);
        EXPECT_EQ(stats.snapshot().a.successes, 1);
    }
    nat_test::stop_moving_clock(clock, [] { net_io::stop_service(); });
}
