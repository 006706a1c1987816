// The socket manager's locking with the set's own thread running: links are opened,
// fed and released from the test thread (the peers' worker) while the udpts thread
// runs passes, completes their connects and frees their handles.
#include "libvelmora/net_io/udpt/net_io_udpt_transmit.hpp"

#include "udpt_link_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace udpt_test {
namespace {

TEST(udpt_thread, WorkerSendsAndReleasesWhileTheUdptsThreadCompletes) {
    socket_bench b;
    ASSERT_TRUE(b.set->initial_udpts());
    std::vector<boost::shared_ptr<net_io_connection_handler>> links;
    for (int i = 0; i < 8; ++i) {
        auto t = interface_create_udpt_transmit();
        // Nothing answers at these addresses: each connect fails after its retries.
        ASSERT_EQ(t->build_connection(connect_packet(addr("10.0.2.1", static_cast<std::uint16_t>(9000 + i)))), 0);
        links.push_back(t);
    }
    bool all_failed = false;
    for (int step = 0; step < 2000 && !all_failed; ++step) {
        b.clock.advance(std::chrono::milliseconds(20));
        all_failed = true;
        for (std::size_t i = 0; i < links.size(); ++i) {
            auto& t = links[i];
            // Links released early lose their connection before it can fail.
            if (i % 2 == 1 && t->status() != -1) all_failed = false;
            t->send_pkt(have(static_cast<std::uint32_t>(step)));
            std::list<net_io_packet*> got;
            t->recv_pkt(got);
            for (auto* p : got) delete p;
            if (step == 50 && i % 2 == 0) t->release();
        }
        std::this_thread::yield();
    }
    EXPECT_TRUE(all_failed);
    for (auto& t : links) t->release();

    // Stop the thread: it sleeps on the virtual clock, so keep the clock moving.
    std::atomic<bool> stopped{false};
    std::thread ticker([&] {
        while (!stopped.load()) {
            b.clock.advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    udpts::destroy();
    stopped = true;
    ticker.join();
}

// The stop ends the thread's pause after a pass at once: the set is destroyed with the
// clock standing still.
TEST(udpt_thread, StopEndsThePauseAtOnce) {
    socket_bench b;
    ASSERT_TRUE(b.set->initial_udpts());
    b.clock.waitForSleepers(1);  // the pause after its first pass
    auto done = std::async(std::launch::async, [] { udpts::destroy(); });
    bool const at_once = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        b.clock.advance(std::chrono::milliseconds(20));
    EXPECT_TRUE(at_once) << "the stop waited for the clock";
}

}  // namespace
}  // namespace udpt_test
