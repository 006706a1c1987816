// The request window: counts, the window floor, the interval average and the silence
// test, on the virtual clock.
#include "libvelmora/peer_link/req_mgmt.hpp"

#include "peer_test_support.hpp"

namespace libvelmora::peer::testing {
namespace {

using req_mgmt_test = peer_test;

// A new window has size 1 with nothing queued or in flight, so the allocation is 1 - 0 = 1. The
// time-out stays false because it needs a request in flight.
TEST_F(req_mgmt_test, FreshWindowTakesOneRequestAndNeverTimesOut) {
    req_mgmt w;
    EXPECT_EQ(w.get_req(), 0);
    EXPECT_EQ(w.get_alloc_req(), 1);
    EXPECT_TRUE(w.is_req_sendable());
    EXPECT_FALSE(w.is_time_out());
    EXPECT_EQ(w.get_last_sub_piece_time(), req_mgmt::unset);
    EXPECT_TRUE(w.is_tokened());
}

TEST_F(req_mgmt_test, WindowHasFloorOfOneAndAllocationNeverGoesNegative) {
    struct row {
        int window, queued, sent, decrease, window_after, alloc_after;
    };
    // Allocation is the window less queued and sent requests, floored at 0: row 4, 1, 1 leaves 4 -
    // 2 = 2, while row 2, 3, 0 would give -1 and reads 0. In the first row, taking 1 from a window
    // of 1 still leaves 1.
    for (row r : {row{1, 0, 0, 1, 1, 1}, row{3, 0, 0, 1, 2, 2}, row{3, 2, 1, 0, 3, 0}, row{2, 3, 0, 0, 2, 0},
                  row{4, 1, 1, 0, 4, 2}}) {
        req_mgmt w;
        w.set_slide_win(r.window);
        // Sent requests are added here too, because send_req moves a request from queued to in
        // flight and leaves the get_req total unchanged.
        w.add_req(r.queued + r.sent);
        for (int i = 0; i < r.sent; ++i) w.send_req();
        w.decrease_slide_win(r.decrease);
        EXPECT_EQ(w.get_slide_win(), r.window_after) << r.window << "/" << r.queued << "/" << r.sent;
        EXPECT_EQ(w.get_alloc_req(), r.alloc_after) << r.window << "/" << r.queued << "/" << r.sent;
        EXPECT_EQ(w.get_req(), r.queued + r.sent);
    }
}

TEST_F(req_mgmt_test, IntervalAverageTakesRawSampleThenHalfWeights) {
    req_mgmt w;
    w.add_req(2);
    peer_node a = message(6), b = message(6);
    w.send_req(a);
    EXPECT_EQ(a.req_state, 1);
    EXPECT_EQ(a.send_time, static_cast<std::uint32_t>(utility::run_time()));
    advance_ms(4000);
    w.rcv_piece();
    EXPECT_EQ(w.get_last_sub_piece_time(), 4000u);
    w.send_req(b);  // the window was empty: the interval base starts again here
    advance_ms(1000);
    w.rcv_piece();
    // The first sample, 4000, was stored as it came; the second is blended in equally: (4000 +
    // 1000) / 2 = 2500.
    EXPECT_EQ(w.get_last_sub_piece_time(), 2500u);
}

// With no request sent there is no start time to measure from, so the answer yields no interval
// sample, yet it still sets the base for the next one.
TEST_F(req_mgmt_test, AnswerWithoutCheckStartLeavesAverageUnsetButStampsTimes) {
    req_mgmt w;
    advance_ms(123);
    auto const now = static_cast<std::uint64_t>(utility::run_time());
    EXPECT_EQ(w.rcv_piece(), now);
    EXPECT_EQ(w.get_last_sub_piece_time(), req_mgmt::unset);
    EXPECT_EQ(w.get_check_start_time(), now);
    EXPECT_EQ(w.get_last_rcv_time(), now);
}

TEST_F(req_mgmt_test, ReturnOfQueuedOrSentRequestMovesOnlyItsCount) {
    req_mgmt w;
    w.set_slide_win(4);
    w.add_req(3);
    peer_node sent = message(6), queued = message(6);
    w.send_req(sent);
    advance_ms(700);
    // This node was never sent, so the queued count drops from 2 to 1 and the one in flight stays,
    // giving a total of 2.
    w.return_req(queued);
    EXPECT_EQ(w.get_req(), 2);
    EXPECT_EQ(w.get_send_req(), 1);
    w.return_req(sent);
    EXPECT_EQ(w.get_send_req(), 0);
    // Returning a sent request also moves the interval base to the current time, 700 ms after the
    // send.
    EXPECT_EQ(w.get_check_start_time(), static_cast<std::uint64_t>(utility::run_time()));
    w.return_req(sent);  // in-flight count stays at its floor
    EXPECT_EQ(w.get_send_req(), 0);
    EXPECT_EQ(w.get_req(), 1);
}

TEST_F(req_mgmt_test, SilenceTestNeedsRequestsInFlight) {
    req_mgmt w;
    w.set_time_out(1000);
    w.add_req(1);
    advance_ms(5000);
    EXPECT_FALSE(w.is_time_out());  // nothing sent yet
    peer_node r = message(6);
    // Sending into an empty window restarts the silence clock, so the 5000 ms already passed do
    // not count.
    w.send_req(r);
    advance_ms(1000);
    EXPECT_FALSE(w.is_time_out());  // exactly the time-out is not over it
    advance_ms(1);
    EXPECT_TRUE(w.is_time_out());
    w.rcv_piece();
    advance_ms(60000);
    EXPECT_FALSE(w.is_time_out());  // nothing in flight, whatever the time
}

TEST_F(req_mgmt_test, ResetKeepsFlagAndLifeTotal) {
    req_mgmt w;
    w.set_slide_win(5);
    w.add_req(2);
    w.send_req();
    w.set_time_out(3000);
    w.set_last_sub_piece_time(7000);
    w.set_delay_timeout_flag(true);
    w.add_total_req_count(9);
    w.reset();
    EXPECT_EQ(w.get_req(), 0);
    EXPECT_EQ(w.get_slide_win(), 1);
    EXPECT_EQ(w.get_time_out(), req_mgmt::unset);
    EXPECT_EQ(w.get_last_sub_piece_time(), req_mgmt::unset);
    EXPECT_TRUE(w.get_delay_timeout_flag());
    // The total is 9, not 11: the two requests from add_req do not feed it.
    EXPECT_EQ(w.get_total_req_count(), 9u);
}

}  // namespace
}  // namespace libvelmora::peer::testing
