// The reply map of the local web server, driven by hand without a server: filing by
// handler id, replacement, abandoned waits, the clean-up of a stop, and a handler's
// wait for its reply, which the filing pass or the stop ends (not the clock).
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace libvelmora::web_server;
namespace msg_pipe = libvelmora::msg_pipe;

// Counts live replies, so a test can see that the map deleted what it dropped.
struct counted_resp : msg_pipe::resp_msg {
    static inline int live = 0;
    explicit counted_resp(std::uint32_t id, int status = 0) {
        handler_id = id;
        this->status = status;
        ++live;
    }
    ~counted_resp() override { --live; }
};

class WebServerMgmt : public ::testing::Test {
protected:
    void SetUp() override { web_server_mgmt::instance()->release(); }
    void TearDown() override {
        web_server_mgmt::instance()->release();
        EXPECT_EQ(counted_resp::live, 0);
    }
    static void queue(std::uint32_t id, int status = 0) {
        msg_pipe::message_pipe::instance()->recv_resp(new counted_resp(id, status));
    }
    // A handler's wait for its reply, on a thread of its own.
    static std::future<std::unique_ptr<msg_pipe::resp_msg>> wait_async(std::uint32_t id,
                                                                       platform::Clock::duration limit) {
        auto const deadline = platform::clock().now() + limit;
        return std::async(std::launch::async, [id, deadline] {
            return std::unique_ptr<msg_pipe::resp_msg>(web_server_mgmt::instance()->wait_resp(id, deadline));
        });
    }
};

TEST_F(WebServerMgmt, RepliesQueuedWhileStoppedAreFiledByIdAndHandedOutOnce) {
    auto* mgmt = web_server_mgmt::instance();
    queue(1, 0);
    queue(2, 0);
    queue(1, 7);      // a second reply for the same id replaces the first
    mgmt->do_run();
    EXPECT_EQ(counted_resp::live, 2);
    std::unique_ptr<msg_pipe::resp_msg> one(mgmt->get_resp(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->status, 7);
    EXPECT_EQ(mgmt->get_resp(1), nullptr);
    std::unique_ptr<msg_pipe::resp_msg> two(mgmt->get_resp(2));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(mgmt->get_resp(3), nullptr);
}

TEST_F(WebServerMgmt, AbandonedWaitDropsItsReplyBeforeOrAfterFiling) {
    auto* mgmt = web_server_mgmt::instance();
    mgmt->abandon_resp(10);       // gave up before the reply came
    queue(10);
    queue(11);
    mgmt->do_run();
    EXPECT_EQ(mgmt->get_resp(10), nullptr);
    EXPECT_EQ(counted_resp::live, 1);
    mgmt->abandon_resp(11);       // gave up while its reply sat filed
    EXPECT_EQ(counted_resp::live, 0);
    queue(10);                    // the mark is used up: a later reply is filed again
    mgmt->do_run();
    std::unique_ptr<msg_pipe::resp_msg> again(mgmt->get_resp(10));
    EXPECT_NE(again, nullptr);
}

// The process clock never moves here: only the filing pass can end the wait.
TEST_F(WebServerMgmt, WaitingHandlerTakesItsReplyFromTheFilingPass) {
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    auto* mgmt = web_server_mgmt::instance();
    web_server_mgmt::stop_.store(false);
    auto waiter = wait_async(30, std::chrono::seconds(60));
    queue(31);        // another handler's reply: this one keeps waiting
    mgmt->do_run();
    queue(30);
    mgmt->do_run();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto const reply = waiter.get();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->handler_id, 30u);
    std::unique_ptr<msg_pipe::resp_msg> other(mgmt->get_resp(31));
    EXPECT_NE(other, nullptr);
}

TEST_F(WebServerMgmt, StopOrDeadlineEndsAWaitWithoutReply) {
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    auto* mgmt = web_server_mgmt::instance();
    web_server_mgmt::stop_.store(false);
    auto stopped = wait_async(40, std::chrono::seconds(60));
    mgmt->release();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), nullptr);

    web_server_mgmt::stop_.store(false);
    auto timed_out = wait_async(41, std::chrono::milliseconds(100));
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(timed_out.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(timed_out.get(), nullptr);
}

// A handler's pause between tries (a stalled stream, a body still on its way) ends
// at once on the server's stop, with the process clock standing still; a pause while
// the server runs lasts its time.
TEST_F(WebServerMgmt, StopEndsAHandlerPauseAtOnce) {
    platform::VirtualClock clock;
    platform::ScopedClock installed(clock);
    auto* mgmt = web_server_mgmt::instance();
    web_server_mgmt::stop_.store(false);
    auto timed = std::async(std::launch::async, [mgmt] { return mgmt->pause(std::chrono::milliseconds(10)); });
    clock.waitForSleepers(1);
    clock.advance(std::chrono::milliseconds(10));
    ASSERT_EQ(timed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(timed.get());

    auto paused = std::async(std::launch::async, [mgmt] { return mgmt->pause(std::chrono::hours(1)); });
    clock.waitForSleepers(1);
    mgmt->release();
    ASSERT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(paused.get());
    EXPECT_FALSE(mgmt->pause(std::chrono::hours(1))) << "a pause after the stop does not wait";
}

TEST_F(WebServerMgmt, StopDeletesFiledRepliesAndSetsStopFlag) {
    auto* mgmt = web_server_mgmt::instance();
    queue(20);
    queue(21);
    mgmt->do_run();
    EXPECT_EQ(counted_resp::live, 2);
    mgmt->release();
    EXPECT_TRUE(web_server_mgmt::stop_.load());
    EXPECT_EQ(counted_resp::live, 0);
    EXPECT_EQ(mgmt->port(), 0);
}

}  // namespace
