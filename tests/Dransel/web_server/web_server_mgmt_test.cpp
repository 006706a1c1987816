// The reply map of the local web server, driven by hand without a server: filing by
// handler id, replacement, abandoned waits, and the clean-up of a stop.
#include "libvelmora/web_server/web_server_mgmt.hpp"

#include "libvelmora/msg_pipe/message_pipe.hpp"

#include <gtest/gtest.h>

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
