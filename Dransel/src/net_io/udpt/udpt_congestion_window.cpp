// The udpt congestion window: pushing, retiring with ageing, the window-wide time-out,
// the per-request 1000 ms rule and clearing a cancelled sub-piece.
#include "libvelmora/net_io/udpt/udpt_congestion_window.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/net_io/udpt/udpt.hpp"
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "udpt_log.hpp"

#include <algorithm>

namespace libvelmora::net_io {

namespace {
// Keeps the requests still waiting for an answer and decides when to send them again. The window
// owns the packets in cw_list_: they enter through push_packet and are deleted when retired,
// cleared or left over at destruction. Repeats come from three rules: a sequence number far ahead
// of the front, silence since last_event_time_, and the age of a single request. The first two
// share last_event_time_, so progress or an ageing resend also postpones the window-wide time-out.
constexpr int default_rtt_max = 800;
constexpr int default_rtt_min = 600;

int rtt_max_ms() {
    static const int v = logger::config::lvalue_of(logger::config::rtt_max, default_rtt_max);
    return v;
}
int rtt_min_ms() {
    static const int v = logger::config::lvalue_of(logger::config::rtt_min, default_rtt_min);
    return v;
}

// A packet without content, or shorter than an encoded request, yields an empty record instead of
// a read past its end.
minireq_info info_of(udpt_packet const* p) {
    if (p->content_data() == nullptr || p->len < minireq_info_size) return {};
    return minireq_info::decode(p->content_data());
}

udpt_statics* global_meter() {
    udpts* set = udpts::current();
    return set != nullptr ? &set->get_global_meter() : nullptr;
}
}  // namespace

udpt_congestion_window::~udpt_congestion_window() {
    for (udpt_packet* p : cw_list_) delete p;
    cw_list_.clear();
}

void udpt_congestion_window::transmit(udpt_packet* pkt) {
    // A refused send is not noticed: the packet stays and the rules send it again.
    if (udpt_ptr_ != nullptr) udpt_ptr_->send(pkt);
}

// Twice the rtt, raised to the minimum and then capped by the maximum. With the defaults an rtt of
// 250 gives 600, 350 gives 700 and 500 gives 800.
int udpt_congestion_window::time_out_for(int rtt) {
    return std::min(rtt_max_ms(), std::max(2 * rtt, rtt_min_ms()));
}

void udpt_congestion_window::push_packet(udpt_packet* pkt, bool send) {
    if (pkt == nullptr) return;
    const std::int32_t now = udpt_now();
    if (send) {
        transmit(pkt);
        if (udpt_log::on())
            udpt_log::line(boost::format("|send five reqs|des ip=%1%|aging flag=%2%|request_seq=%3%|") %
                           udpt_log::ip(pkt->ip) % pkt->age % pkt->seq);
        if (udpt_statics* g = global_meter()) g->add_send_mini_req(1);
    }
    // Stamped even when send is false, so the per-request resend rule counts from the push in both
    // cases.
    pkt->last_send_time = now;
    cw_list_.push_back(pkt);
    // Zero marks a clock not yet started. Later pushes leave it alone, so steady pushing cannot
    // put off the time-out.
    if (last_event_time_ == 0) last_event_time_ = now;
}

bool udpt_congestion_window::del_req_packet(int s) {
    auto it = std::find_if(cw_list_.begin(), cw_list_.end(), [s](udpt_packet* p) { return p->is_self_req(s); });
    const bool found = it != cw_list_.end();
    if (found) {
        delete *it;
        cw_list_.erase(it);
        last_event_time_ = udpt_now();
    }
    // Runs even when s was not in the window, and after the removal, so it judges the front that
    // is left.
    handle_aging_pkt(s);
    return found;
}

// The age goes 0, 1, 2, 1, 2 and so on. Since handle_aging_pkt sends only on reaching 1, a front
// request is repeated on every second trigger.
void udpt_congestion_window::change_aging_status(udpt_packet* pkt) {
    if (pkt->age == 0 || pkt->age == 2)
        pkt->age = 1;
    else if (pkt->age == 1)
        pkt->age = 2;
}

int udpt_congestion_window::handle_aging_pkt(int s) {
    if (cw_list_.empty()) return 0;
    udpt_packet* front = cw_list_.front();
    // Sequence numbers wrap in 32 bits as the peer numbers them.
    const std::int32_t ahead =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(s) - static_cast<std::uint32_t>(front->seq));
    // With cw_size_ 10 and a front numbered 100, s = 105 changes nothing and s = 106 ages the
    // front.
    if (ahead <= cw_size_ / 2) return 0;
    change_aging_status(front);
    if (front->age != 1) return 0;
    const std::int32_t now = udpt_now();
    transmit(front);
    front->last_send_time = now;
    if (udpt_statics* g = global_meter()) g->add_send_age_req(1);
    if (udpt_log::on())
        udpt_log::line(boost::format("|send aging req|ip=%1%|age=%2%|seq=%3%|seq=%4%|cw_list_size=%5%|cw_size=%6%|") %
                       udpt_log::ip(front->ip) % front->age % front->seq % s % cw_list_.size() % cw_size_);
    last_event_time_ = now;
    // The repeated request goes to the back, so the next call judges a different front and
    // cw_list_ is not strictly in sequence order.
    std::rotate(cw_list_.begin(), cw_list_.begin() + 1, cw_list_.end());
    return 0;
}

void udpt_congestion_window::if_schedule_time_out(int rtt) {
    if (cw_list_.empty()) return;
    const std::int32_t now = udpt_now();
    const int t = time_out_for(rtt);
    const std::int32_t since = udpt_elapsed(now, last_event_time_);
    if (since <= t) return;
    // Only the leading run of requests for the front's sub-piece is repeated; the loop stops at
    // the first packet with another idx or offset.
    const minireq_info lead = info_of(cw_list_.front());
    for (udpt_packet* p : cw_list_) {
        const minireq_info m = info_of(p);
        if (m.idx != lead.idx || m.offset != lead.offset) break;
        transmit(p);
        p->last_send_time = udpt_now();
        if (udpt_statics* g = global_meter()) g->add_send_timeout_req(1);
        if (udpt_log::on())
            udpt_log::line(boost::format("|send timeout req|ip=%1%|age=%2%|seq=%3%|idx=%4%|offset=%5%|midx=%6%|time "
                                         "interval=%7%|rtt=%8%|") %
                           udpt_log::ip(p->ip) % p->age % p->seq % m.idx % m.offset % m.midx % since % rtt);
    }
    last_event_time_ = now;
}

// Looks at each request's own last_send_time and leaves last_event_time_ untouched, so these
// repeats do not delay the window-wide time-out.
void udpt_congestion_window::force_resend_timeout_req() {
    const std::int32_t now = udpt_now();
    for (udpt_packet* p : cw_list_) {
        if (udpt_elapsed(now, p->last_send_time) > request_resend_ms) {
            transmit(p);
            p->last_send_time = now;
        }
    }
}

void udpt_congestion_window::clear_subpiece_req(std::uint32_t idx, std::uint32_t offset, std::uint32_t len) {
    // Compacts in place: survivors move down to keep in their old order and matches are deleted on
    // the way. The erase at the end drops only leftover pointer slots, not live packets.
    auto keep = cw_list_.begin();
    for (auto it = cw_list_.begin(); it != cw_list_.end(); ++it) {
        udpt_packet* p = *it;
        const minireq_info m = info_of(p);
        if (m.idx == idx && m.offset == offset && m.subpiece_len == len) {
            if (udpt_log::on())
                udpt_log::line(boost::format("|clear_subpiece_minireq|ip=%1%|age=%2%|seq=%3%|idx=%4%|offset=%5%|midx=%6%|") %
                               udpt_log::ip(p->ip) % p->age % p->seq % m.idx % m.offset % m.midx);
            delete p;
        } else {
            *keep++ = p;
        }
    }
    cw_list_.erase(keep, cw_list_.end());
}

udpt_packet const* udpt_congestion_window::find(int s) const {
    for (udpt_packet const* p : cw_list_)
        if (p->is_self_req(s)) return p;
    return nullptr;
}

}  // namespace libvelmora::net_io
