// The connection set's quality assessment: transport-wide rates, the adaptation of the
// total upload limit, its share-out among the connections, their ordering by marks,
// and the "udpt_perf" report.
#include "libvelmora/net_io/udpt/udpt_send_piece.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "udpt_log.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace libvelmora::net_io {

namespace {
constexpr double assess_period_s = udpts::assess_period_s;
constexpr std::uint32_t equal_limit_step = 5120;
// 2^32: a computed limit at or above it does not fit the 32-bit limit.
constexpr float max_limit = 4294967296.0f;

// True (and the timer restarted by the caller) once 5 s have passed; the timer
// starts at its first use.
bool due(std::unique_ptr<utility::timer>& t) {
    if (!t) {
        t = std::make_unique<utility::timer>();
        return false;
    }
    return t->elapsed() >= assess_period_s;
}

// A float truncated to a signed 32-bit integer; out of range gives the most negative
// value, as the processor's conversion does.
std::int32_t to_int32(float v) {
    if (!(v > static_cast<float>(std::numeric_limits<std::int32_t>::min()) &&
          v < static_cast<float>(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
}  // namespace

void rate_functor::operator()(udpt* u) const {
    if (total_valid_sent == 0) return;
    auto* side = dynamic_cast<udpt_send_piece*>(u);
    if (side == nullptr) return;
    const float share = static_cast<float>(side->get_valid_sent_packet()) / static_cast<float>(total_valid_sent);
    const double limit = static_cast<double>(share) * 1.5 * static_cast<double>(total_rate_limit);
    side->set_upload_rate_limit(limit >= max_limit ? std::numeric_limits<std::uint32_t>::max()
                                                   : static_cast<std::uint32_t>(static_cast<std::int64_t>(limit)));
}

void udpts::assess_total_quality() {
    if (due(total_timer)) {
        global_meter.calc_download_factor();
        global_meter.calc_upload_factor();
        total_timer->restart();
    }
    assess_local_rate_limit();
    assess_quality();
}

void udpts::assess_local_rate_limit() {
    if (!due(limit_timer)) return;
    limit_timer->restart();
    now_valid_rate = global_meter.get_valid_upload_rate();
    // A fall of the valid rate wraps to a very large rise: the rule as the transport
    // has always had it (the limit then climbs by its 30 % cap).
    const float d = static_cast<float>(now_valid_rate - last_valid_rate) / static_cast<float>(last_add_rate_);
    const float e = static_cast<float>(now_valid_rate) / static_cast<float>(rate_limit);
    float v = d * 30.0f * e;
    const std::uint32_t gap = rate_limit - now_valid_rate;
    const bool far_off = (gap / rate_limit) * 100 > 30;
    const bool small_change = std::abs(static_cast<std::int64_t>(to_int32(static_cast<float>(last_add_rate_)))) / 5 < 1000 ||
                              to_int32(static_cast<float>(last_add_rate_)) == std::numeric_limits<std::int32_t>::min();
    if (far_off && small_change) v = static_cast<float>(gap >> 1) / static_cast<float>(rate_limit) * -100.0f;
    if (v > 30.0f) v = 30.0f;
    if (v < -30.0f) v = -30.0f;
    last_divi = d;
    // The limit rises at nearly every assessment and passes the 32-bit range after
    // some minutes of transfer: held at the top instead of wrapping to a small value.
    const float next = static_cast<float>(rate_limit) * (100.0f + v) / 100.0f;
    set_total_upload_rate_limit(next >= max_limit ? std::numeric_limits<std::uint32_t>::max()
                                                  : static_cast<std::uint32_t>(static_cast<std::int64_t>(next)));
    last_valid_rate = now_valid_rate;
}

void udpts::set_total_upload_rate_limit(std::uint32_t r) {
    if (r < initial_rate_limit) r = initial_rate_limit;
    if (udpt_log::on())
        udpt_log::line(boost::format("|calculate upload speed|last_add_rate_:%1%,rate_limit:%2%,last_valid_rate:%3%,now_"
                                     "valid_rate:%4%,this time ratelimit:%5%,divi:%6%|") %
                       last_add_rate_ % rate_limit % last_valid_rate % now_valid_rate % r % last_divi);
    last_add_rate_ = r - rate_limit;
    rate_limit = r;
    if (last_add_rate_ == 0) {
        last_add_rate_ = equal_limit_step;
        // At the top of the range the step would wrap the limit: it stays there.
        if (rate_limit <= std::numeric_limits<std::uint32_t>::max() - equal_limit_step) rate_limit += equal_limit_step;
    }
    rate_adp.set_token_generate_rate(rate_limit);
}

void udpts::assess_quality() {
    if (!due(share_timer)) return;
    share_timer->restart();
    udpt_list.sort([](udpt* a, udpt* b) {
        auto* x = dynamic_cast<udpt_send_piece*>(a);
        auto* y = dynamic_cast<udpt_send_piece*>(b);
        return (x != nullptr ? x->marks() : 0) > (y != nullptr ? y->marks() : 0);
    });
    int total = 0;
    for (udpt* u : udpt_list)
        if (auto* side = dynamic_cast<udpt_send_piece*>(u)) total += side->get_valid_sent_packet();
    const rate_functor share(total, rate_limit);
    for (udpt* u : udpt_list) share(u);
}

void udpts::report_quality() {
    if (!tr) {
        tr = std::make_unique<utility::timer>();
        return;
    }
    if (!(tr->elapsed() > assess_period_s)) return;
    global_meter.calc_reqeust_factor();
    send_req_udpt = 0;
    recv_data_udpt = 0;
    for (udpt* u : udpt_list) {
        if (u->is_send_req()) ++send_req_udpt;
        if (u->is_recv_data()) ++recv_data_udpt;
    }
    if (udpt_log::on())
        udpt_log::line(boost::format("|udpt_perf|upload=%1%|download=%2%|valid_upload=%3%|init_connect_rate=%4%|"
                                     "succ_connect_rate=%5%|") %
                       (global_meter.get_upload_rate() / 1024) % (global_meter.get_download_rate() / 1024) %
                       (global_meter.get_valid_upload_rate() / 1024) % global_meter.get_init_connect_rate() %
                       global_meter.get_succ_connect_rate());
    tr->restart();
}

}  // namespace libvelmora::net_io
