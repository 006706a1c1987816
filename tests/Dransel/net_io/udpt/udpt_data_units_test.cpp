// The reliable transport's meters, buckets, limit adaptation and congestion window, on
// the virtual clock: the mini request codec, the rate calculations, the mini token
// bucket, the total-limit rules, the share-out, the report line, and the window's
// time-out, ageing, per-request and cancel rules.
#include "libvelmora/net_io/udpt/udpt_congestion_window.hpp"
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"

#include "udpt_wire.hpp"
#include "udpt_peer.hpp"

#include <gtest/gtest.h>

using libvelmora::net_io::udpt_peer;

namespace udpt_test {
namespace data_units {

std::string hex(unsigned char const* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(udpt_minireq, GoldenBytesCheckWordAndCounts) {
    unsigned char out[minireq_info_size];
    minireq_info{7, 16384, 16384, 12, 0}.encode(out);
    EXPECT_EQ(hex(out, minireq_info_size), "070000000040000000400000" "0c000000e47f");
    EXPECT_EQ(minireq_info::check_mini_req(out), 0);
    out[3] ^= 1;
    EXPECT_NE(minireq_info::check_mini_req(out), 0);
    struct row {
        std::uint32_t len, count;
    };
    for (row r : {row{16384, 13}, row{1350, 1}, row{1351, 2}, row{0, 0}, row{1, 1}})
        EXPECT_EQ(get_req_num_by_subpiece_len(r.len), r.count) << r.len;
    EXPECT_EQ(get_subpiece_idx(7, 16384), (std::uint64_t{16384} << 32) | 7);
}

// A meter on the virtual clock.
struct clocked : ::testing::Test {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

using udpt_statics_calc = clocked;

TEST_F(udpt_statics_calc, UploadRatesLossAndTheIdlePeriod) {
    udpt_statics s;
    s.add_send_packet(10);
    s.add_loss_packet(2);
    advance(5000);
    s.calc_upload_factor();
    EXPECT_EQ(s.get_loss_rate(), 200u);
    EXPECT_EQ(s.get_upload_rate(), 2800u);
    EXPECT_EQ(s.get_valid_upload_rate(), 2240u);
    EXPECT_EQ(s.get_max_valid_upload_rate(), 2240u);
    // Idle 5 s: the rates and averages read 0, the period's start stays.
    advance(5000);
    s.calc_upload_factor();
    EXPECT_EQ(s.get_upload_rate(), 0u);
    EXPECT_EQ(s.get_avg_valid_upload_rate(), 0u);
    EXPECT_EQ(s.get_max_valid_upload_rate(), 2240u);
    // 10 more over the next 5 s: measured over the 10 s since the last busy one.
    s.add_send_packet(10);
    advance(5000);
    s.calc_upload_factor();
    EXPECT_EQ(s.get_upload_rate(), 1400u);
    EXPECT_EQ(s.get_loss_rate(), 0u);
    EXPECT_EQ(s.get_avg_valid_upload_rate(), (2240u + 1400u) / 2);
    // More losses reported than sends in a period: no valid traffic, no wrap.
    s.add_send_packet(1);
    s.add_loss_packet(3);
    advance(1000);
    s.calc_upload_factor();
    EXPECT_EQ(s.get_valid_upload_rate(), 0u);
}

TEST_F(udpt_statics_calc, DownloadAndRequestCounters) {
    udpt_statics s;
    s.add_rcv_packet(20);
    advance(2000);
    s.calc_download_factor();
    EXPECT_EQ(s.get_download_rate(), 14000u);
    advance(2000);
    s.calc_download_factor();  // an empty period counts
    EXPECT_EQ(s.get_download_rate(), 0u);
    EXPECT_EQ(s.get_avg_download_rate(), 7000u);
    s.add_init_connect(3);
    s.add_succ_init_connect(2);
    s.add_send_mini_req(5);
    s.calc_reqeust_factor();
    EXPECT_EQ(s.get_init_connect_rate(), 3u);
    EXPECT_EQ(s.get_succ_connect_rate(), 2u);
    EXPECT_EQ(s.send_mini_req_delta, 5u);
    s.calc_reqeust_factor();
    EXPECT_EQ(s.get_init_connect_rate(), 0u);
}

using udpt_mini_bucket = clocked;

TEST_F(udpt_mini_bucket, DepthIsAHundredMillisecondsWithAFloor) {
    libvelmora::utility::mini_token_bucket b;
    EXPECT_EQ(b.get_bucket_depth(), 104857600u);
    b.set_token_generate_rate(40000);
    EXPECT_EQ(b.get_bucket_depth(), 28672u);
    advance(10000);
    b.generate();
    EXPECT_EQ(b.get_count(), 28672u);
    b.set_token_generate_rate(1000000);
    EXPECT_EQ(b.get_bucket_depth(), 100000u);
    // 40 tokens per ms at 40000 B/s.
    libvelmora::utility::mini_token_bucket c;
    c.set_token_generate_rate(40000);
    advance(100);
    c.generate();
    EXPECT_EQ(c.get_count(), 4000u);
}

TEST(udpts_limit, TotalLimitFloorAndEqualStep) {
    udpt_bench b;
    b.set->set_total_upload_rate_limit(30000);
    EXPECT_EQ(b.set->get_total_upload_rate_limit(), 40000u + 5120u);  // 40000 equals the old limit
    b.set->set_total_upload_rate_limit(b.set->get_total_upload_rate_limit());
    EXPECT_EQ(b.set->get_total_upload_rate_limit(), 45120u + 5120u);
    EXPECT_EQ(b.set->get_last_add_rate(), 5120u);
    b.set->set_total_upload_rate_limit(100000);
    EXPECT_EQ(b.set->get_last_add_rate(), 100000u - 50240u);
    EXPECT_EQ(b.set->get_global_limit_rate_adp().get_bucket_depth(), 28672u);
}

// Runs one limit adaptation with the given state; the new limit.
std::uint32_t adapt(udpt_bench& b, std::uint32_t limit, std::uint32_t last_add, std::uint32_t last_valid,
                    std::uint32_t valid) {
    b.set->assess_local_rate_limit();  // starts its timer on first use
    udpt_peer::set_rate_state(*b.set, last_valid, 0);
    b.set->set_total_upload_rate_limit(limit);
    udpt_peer::set_rate_state(*b.set, last_valid, last_add);
    b.set->get_global_meter().valid_upload_rate = valid;
    b.advance_to(b.now() + 5000);
    b.set->assess_local_rate_limit();
    return b.set->get_total_upload_rate_limit();
}

TEST(udpts_limit, AdaptationExamples) {
    udpt_bench b;
    // Rise capped at 30 %.
    EXPECT_EQ(adapt(b, 100000, 5120, 50000, 60000), 130000u);
    EXPECT_EQ(b.set->get_last_add_rate(), 30000u);
    // Nothing valid after a small change: the override lowers by 30 %.
    EXPECT_EQ(adapt(b, 100000, 3000, 0, 0), 70000u);
    // Nothing valid after a decrease (stored wrapped): also lowered.
    EXPECT_EQ(adapt(b, 100000, static_cast<std::uint32_t>(-30000), 0, 0), 70000u);
    // Nothing valid after a large rise: v is 0, so the equal-limit step applies.
    EXPECT_EQ(adapt(b, 100000, 40000, 0, 0), 105120u);
    // Minutes into a transfer the limit nears the 32-bit range: a rise past it, and the
    // equal-limit step at its top, hold it there instead of wrapping it to a small
    // value (which throttled a running link to the floor).
    constexpr std::uint32_t top = 0xFFFFFFFFu;
    EXPECT_EQ(adapt(b, 4000000000u, 5120, 3000000000u, 3500000000u), top);
    EXPECT_EQ(adapt(b, top, 5120, 50000, 60000), top);
    EXPECT_EQ(b.set->get_last_add_rate(), 5120u);
}

TEST(udpts_limit, IdleTransportClimbsByTheStep) {
    udpt_bench b;
    b.set->assess_local_rate_limit();
    std::uint32_t expect = 40000;
    for (int i = 0; i < 3; ++i) {
        b.advance_to(b.now() + 5000);
        b.set->assess_local_rate_limit();
        expect += 5120;
        EXPECT_EQ(b.set->get_total_upload_rate_limit(), expect);
    }
}

TEST(udpts_limit, ShareOutAndOrderByMarks) {
    udpt_bench b;
    auto* x = b.connect(A);
    auto* y = b.connect(A2);
    auto* z = b.connect(P);
    ASSERT_TRUE(x && y && z);
    x->get_statics().upload_rate = 10 * 1400;
    y->get_statics().upload_rate = 30 * 1400;
    y->get_statics().loss_rate = 100;  // 27 valid per second
    y->get_statics().upload_rate = 30 * 1400;
    EXPECT_EQ(y->get_valid_sent_packet(), 27);
    y->get_statics().loss_rate = 0;
    EXPECT_EQ(x->get_valid_sent_packet(), 10);
    const rate_functor share(40, 100000);
    share(x);
    share(y);
    share(z);
    EXPECT_EQ(x->get_upload_rate_limit(), 40000u);  // 37500, raised to the floor
    EXPECT_EQ(y->get_upload_rate_limit(), 112500u);
    EXPECT_EQ(z->get_upload_rate_limit(), 40000u);  // share 0: the floor
    z->set_upload_rate_limit(10000);
    EXPECT_EQ(z->get_upload_rate_limit(), 40000u);
    // A total limit past 2^31 (reached on a long transfer) is shared out whole; a share
    // past the 32-bit range is held at its top.
    const rate_functor big(10, 3000000000u);
    big(x);
    EXPECT_EQ(x->get_upload_rate_limit(), 0xFFFFFFFFu);
    const rate_functor half(20, 2400000000u);
    half(x);
    EXPECT_EQ(x->get_upload_rate_limit(), 1800000000u);
    // The assessment orders by marks, highest first, ties kept in order.
    z->get_statics().loss_rate = 500;
    b.set->assess_quality();
    b.advance_to(b.now() + 5000);
    b.set->assess_quality();
    ASSERT_EQ(b.set->connections().size(), 3u);
    EXPECT_EQ(b.set->connections().front(), z);
    EXPECT_EQ(*std::next(b.set->connections().begin()), x);
}

// The report is a line of the udpt log: none when the first call starts its period, one
// once the period has passed.
TEST(udpts_limit, PerfReportInKibPerSecond) {
    udpt_bench b;
    libvelmora::logger::testing::line_recorder log;
    b.set->report_quality();
    b.set->get_global_meter().upload_rate = 2047;
    b.set->get_global_meter().download_rate = 4096;
    b.set->get_global_meter().add_init_connect(2);
    b.advance_to(b.now() + 5001);
    b.set->report_quality();
    std::vector<std::string> reports;
    for (auto const& [module, text] : log.lines())
        if (module == 1 && text.rfind("|udpt_perf|", 0) == 0) reports.push_back(text);
    EXPECT_EQ(reports, std::vector<std::string>{
                           "|udpt_perf|upload=1|download=4|valid_upload=0|init_connect_rate=2|succ_connect_rate=0|"});
}

// A window whose sends go to an address where nothing answers (only recorded).
struct window_bench {
    udpt_bench b;
    udpt_rcv* owner = b.connect(X);
    udpt_congestion_window w;
    window_bench() { w.set_udpt(owner); }
    udpt_packet* req(int seq, std::uint32_t idx, std::uint32_t offset, std::uint32_t midx, std::uint32_t len = 16384) {
        auto* p = udpt_packet::produce_packet(udpt_cmd_mini_req, X.port, X.ip, seq);
        auto* buf = new unsigned char[minireq_info_size];
        minireq_info{idx, offset, len, midx, 0}.encode(buf);
        p->set_content(buf, minireq_info_size);
        return p;
    }
    std::vector<int> sent_seqs() const {
        std::vector<int> out;
        for (auto const& d : b.sent(X, udpt_cmd_mini_req)) out.push_back(d.seq);
        return out;
    }
    void advance(int ms) { b.advance_to(b.now() + ms); }
};

TEST(udpt_window, TimeOutFollowsTheRoundTrip) {
    EXPECT_EQ(udpt_congestion_window::time_out_for(0), 600);
    EXPECT_EQ(udpt_congestion_window::time_out_for(350), 700);
    EXPECT_EQ(udpt_congestion_window::time_out_for(400), 800);
    EXPECT_EQ(udpt_congestion_window::time_out_for(5000), 800);
}

TEST(udpt_window, LoneSubPieceResentWholeAfterTheTimeOut) {
    window_bench t;
    for (int k = 0; k < 13; ++k) t.w.push_packet(t.req(k, 1, 0, static_cast<std::uint32_t>(k)), k < 5);
    EXPECT_EQ(t.sent_seqs().size(), 5u);
    EXPECT_TRUE(t.w.isfull());
    t.advance(600);
    t.w.if_schedule_time_out(0);
    EXPECT_EQ(t.sent_seqs().size(), 5u);
    t.advance(1);
    t.w.if_schedule_time_out(0);
    t.w.force_resend_timeout_req();
    EXPECT_EQ(t.sent_seqs().size(), 18u);  // all 13 at once, the unsent ones too
    t.advance(601);
    t.w.if_schedule_time_out(0);
    t.w.force_resend_timeout_req();  // nothing older than 1000 ms
    EXPECT_EQ(t.sent_seqs().size(), 31u);
    EXPECT_EQ(t.b.set->get_global_meter().send_timeout_req, 26u);
    EXPECT_EQ(t.b.set->get_global_meter().send_mini_req, 5u);
}

TEST(udpt_window, TimeOutResendsOnlyTheLeadingRun) {
    window_bench t;
    t.w.push_packet(t.req(0, 1, 0, 0), true);
    t.w.push_packet(t.req(1, 1, 0, 1), true);
    t.w.push_packet(t.req(2, 2, 0, 0), true);
    t.advance(601);
    t.w.if_schedule_time_out(0);
    EXPECT_EQ(t.sent_seqs(), (std::vector<int>{0, 1, 2, 0, 1}));
}

TEST(udpt_window, AgeingMovesAnOvertakenFrontRequest) {
    window_bench t;
    for (int k = 0; k < 13; ++k) t.w.push_packet(t.req(100 + k, 1, 0, static_cast<std::uint32_t>(k)), false);
    const std::int32_t before = udpt_peer::last_event_time(t.w);
    EXPECT_TRUE(t.w.del_req_packet(106));  // 6 ahead of 100: no ageing
    EXPECT_TRUE(t.sent_seqs().empty());
    EXPECT_EQ(udpt_peer::sequences(t.w).front(), 100);
    t.advance(5);
    EXPECT_TRUE(t.w.del_req_packet(107));  // 7 ahead: 100 resent and moved to the back
    EXPECT_EQ(t.sent_seqs(), std::vector<int>{100});
    EXPECT_EQ(udpt_peer::sequences(t.w).front(), 101);
    EXPECT_EQ(udpt_peer::sequences(t.w).back(), 100);
    EXPECT_EQ(t.w.find(100)->age, 1);
    EXPECT_NE(udpt_peer::last_event_time(t.w), before);
    // An answer not held retires nothing but still ages.
    EXPECT_FALSE(t.w.del_req_packet(5000));
    EXPECT_EQ(t.w.find(101)->age, 1);
    EXPECT_EQ(t.b.set->get_global_meter().send_age_req, 2u);
}

TEST(udpt_window, AgeMarksAlternate) {
    window_bench t;
    t.w.push_packet(t.req(100, 1, 0, 0), false);
    t.w.handle_aging_pkt(107);  // 0 -> 1, resent
    EXPECT_EQ(t.w.find(100)->age, 1);
    EXPECT_EQ(t.sent_seqs().size(), 1u);
    t.w.handle_aging_pkt(108);  // 1 -> 2, only marked
    EXPECT_EQ(t.w.find(100)->age, 2);
    EXPECT_EQ(t.sent_seqs().size(), 1u);
    t.w.handle_aging_pkt(109);  // 2 -> 1, resent
    EXPECT_EQ(t.w.find(100)->age, 1);
    EXPECT_EQ(t.sent_seqs().size(), 2u);
}

TEST(udpt_window, PerRequestRuleAfterASecond) {
    window_bench t;
    t.w.set_size(30);
    t.w.push_packet(t.req(0, 1, 0, 0), false);
    // The window-wide rule is kept away by answers for other requests.
    t.advance(500);
    t.w.push_packet(t.req(1, 2, 0, 0), true);
    t.w.del_req_packet(1);
    t.advance(500);
    t.w.force_resend_timeout_req();
    EXPECT_EQ(t.sent_seqs(), std::vector<int>{1});
    t.advance(1);
    t.w.force_resend_timeout_req();
    EXPECT_EQ(t.sent_seqs(), (std::vector<int>{1, 0}));
}

TEST(udpt_window, CancelRemovesExactlyItsRequests) {
    window_bench t;
    t.w.set_size(100);
    for (int k = 0; k < 3; ++k) t.w.push_packet(t.req(k, 1, 0, static_cast<std::uint32_t>(k)), false);
    for (int k = 0; k < 3; ++k) t.w.push_packet(t.req(10 + k, 1, 16384, static_cast<std::uint32_t>(k)), false);
    t.w.push_packet(t.req(20, 1, 0, 0, 8192), false);  // same index and offset, other length
    t.w.handle_aging_pkt(60);  // request 0 aged to the back
    const std::int32_t clock = udpt_peer::last_event_time(t.w);
    t.advance(50);
    t.w.clear_subpiece_req(1, 0, 16384);
    EXPECT_EQ(udpt_peer::sequences(t.w), (std::vector<int>{10, 11, 12, 20}));
    EXPECT_EQ(udpt_peer::last_event_time(t.w), clock);
}

}  // namespace data_units
}  // namespace udpt_test
