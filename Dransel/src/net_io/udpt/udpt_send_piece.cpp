// The udpt upload side: mini request intake, serving minipieces under both token
// buckets, block requests to the upper layer, held blocks and their eviction.
#include "libvelmora/net_io/udpt/udpt_send_piece.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "udpt_log.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::net_io {

namespace {
// Answers the peer's mini requests from blocks held in subpieces. A request that passes the checks
// goes to rcvd_minireq_queue if its block is held; otherwise its block is noted in waiting_subreqs
// and the packet dropped. do_run sends from that queue while both token buckets allow, then asks
// the upper layer for one missing block through a posted receive. When the block arrives in
// queue_subpiece_irp it is stored and the requests for it are generated afresh. transacted_seqs
// remembers what was sent and when, which separates quick duplicates from real losses.
constexpr int default_lose_minireq_interval = 200;
constexpr int default_request_timeout = 25281;

int lose_minireq_interval() {
    static const int v = logger::config::lvalue_of(logger::config::lose_MiniReq_interval, default_lose_minireq_interval);
    return v;
}
int request_timeout_ms() {
    static const int v = logger::config::lvalue_of(logger::config::request_timeout, default_request_timeout);
    return v;
}

minireq_info info_of(udpt_packet const* p) {
    if (p->content_data() == nullptr || p->len < minireq_info_size) return {};
    return minireq_info::decode(p->content_data());
}

// Builds a request as if the peer had sent it, so generated and received requests are served by
// the same code. The encoded buffer passes to the packet.
udpt_packet* make_minireq(std::uint16_t port, std::uint32_t ip, int seq, minireq_info info) {
    udpt_packet* p = udpt_packet::produce_packet(udpt_cmd_mini_req, port, ip, seq);
    auto* buf = new unsigned char[minireq_info_size];
    info.encode(buf);
    p->set_content(buf, minireq_info_size);
    return p;
}
}  // namespace

// A new connection starts at the lowest permitted rate until set_upload_rate_limit raises it.
udpt_send_piece::udpt_send_piece(std::uint32_t ip, std::uint16_t port, int state) : udpt(ip, port, state) {
    upload_bucket.set_token_generate_rate(min_upload_rate_limit);
}

udpt_send_piece::~udpt_send_piece() {
    for (udpt_packet* p : rcvd_minireq_queue) delete p;
    rcvd_minireq_queue.clear();
    transacted_seqs.clear();
    free_subpieces();
    waiting_subreqs.clear();
}

// The blocks' bytes are owned through raw pointers in subpieces, so they must be released before
// the map is cleared.
void udpt_send_piece::free_subpieces() {
    for (auto& [key, s] : subpieces) delete[] s.data;
    subpieces.clear();
}

void udpt_send_piece::set_upload_rate_limit(std::uint32_t limit) {
    if (limit < min_upload_rate_limit) limit = min_upload_rate_limit;
    upload_bucket.set_token_generate_rate(limit);
    // Stores the limit by adding the difference to the old value. Raising it by 30 adds 30;
    // lowering it by 30 adds 4294967266, which wraps in 32 bits to the same effect.
    utility::atomic_exchange_add(&upload_rate_limit, limit - utility::atomic_exchange_add(&upload_rate_limit, 0u));
}

// Packets per second less the lost share, with loss in thousandths: 200 packets and a loss of 50
// give 190. Zero or negative results become 0.
int udpt_send_piece::get_valid_sent_packet() const {
    const std::int64_t per_second = statics.get_upload_rate() / udpt_statics::packet_bytes;
    const std::int64_t loss = statics.get_loss_rate();
    const double v = static_cast<double>(per_second * (1000 - loss)) / 1000.0;
    return v > 0 ? static_cast<int>(v) : 0;
}

// A score with 0.7 weight on the loss rate and a flat 300 when any held block has mark 1. A loss
// of 100 with a marked block gives 370.
int udpt_send_piece::marks() const {
    const bool marked = std::any_of(subpieces.begin(), subpieces.end(), [](auto const& e) { return e.second.mark == 1; });
    return static_cast<int>(statics.get_loss_rate() * 0.7 + (marked ? 0.3 * 1000.0 : 0.0));
}

// Completes with result 0 and gives node away; it must not be used after this call.
void udpt_send_piece::complete(net_io_packet* node, int kind) {
    if (udpts* set = udpts::current())
        set->on_finished_pkt(get_key(), 0, node, kind, socket_id);
    else
        delete node;
}

int udpt_send_piece::handle_msg_request(udpt_packet* pkt) {
    if (pkt == nullptr) return 0;
    unsigned char const* c = pkt->content_data();
    if (c == nullptr || pkt->len != minireq_info_size || minireq_info::check_mini_req(c) != 0) {
        delete pkt;
        return 0;
    }
    const minireq_info m = minireq_info::decode(c);
    // The peer's numbers decide what is read from a held block: a sub-piece of no
    // bytes or above the largest block, or an index past its sub-piece, is dropped.
    if (m.subpiece_len == 0 || m.subpiece_len > max_subpiece_len || m.midx >= get_req_num_by_subpiece_len(m.subpiece_len)) {
        delete pkt;
        return 0;
    }
    if (udpt_log::on())
        udpt_log::line(boost::format("|receive mini request|ip=%1%|idx=%2%|offset=%3%|midx=%4%|") %
                       udpt_log::ip(peer_ip) % m.idx % m.offset % m.midx);
    // Each of these three steps returns 0 when it has consumed pkt and -1 to pass it on.
    // if_drop_pkt must come first: it removes repeats that are too recent, so those left for
    // req_msg_have_send count as losses.
    if (if_drop_pkt(pkt) == 0) return 0;
    if (req_msg_have_send(pkt) == 0) return 0;
    if (req_msg_un_send(pkt) == 0) return 0;
    if (subpieces.count(get_subpiece_idx(m.idx, m.offset)) != 0) {
        rcvd_minireq_queue.push_back(pkt);
        return 0;
    }
    return if_waiting_subpiece(pkt);
}

int udpt_send_piece::if_drop_pkt(udpt_packet* pkt) {
    auto it = transacted_seqs.find(pkt->seq);
    if (it == transacted_seqs.end()) return -1;
    const std::int32_t diff = udpt_elapsed(udpt_now(), it->second);
    // With the default of 200, a repeat 150 ms after the send is dropped, while one at 200 ms goes
    // on to be sent again.
    if (diff >= lose_minireq_interval()) return -1;
    if (udpt_log::on())
        udpt_log::line(boost::format("|drop packet because time dif less interval|ip=%1%|seq=%2%|diff=%3%|") %
                       udpt_log::ip(peer_ip) % pkt->seq % diff);
    delete pkt;
    return 0;
}

int udpt_send_piece::req_msg_have_send(udpt_packet* pkt) {
    auto it = transacted_seqs.find(pkt->seq);
    if (it == transacted_seqs.end()) return -1;
    if (udpt_log::on()) {
        const minireq_info m = info_of(pkt);
        udpt_log::line(boost::format("|retransmit minipiece packet|ip=%1%|seq=%2%|idx=%3%|offset=%4%|midx=%5%|") %
                       udpt_log::ip(peer_ip) % pkt->seq % m.idx % m.offset % m.midx);
    }
    // Forgetting the send lets a further repeat be caught by req_msg_un_send while this one waits.
    // record_transacted_pkt enters the number again once it has gone out.
    transacted_seqs.erase(it);
    // Repeats go to the front, ahead of first-time requests.
    rcvd_minireq_queue.push_front(pkt);
    statics.add_loss_packet(1);
    if (udpts* set = udpts::current()) set->get_global_meter().add_loss_packet(1);
    return 0;
}

// A request already waiting under the same number makes this one redundant, so it is deleted and
// the queued one serves both.
int udpt_send_piece::req_msg_un_send(udpt_packet* pkt) {
    const int s = pkt->seq;
    if (std::none_of(rcvd_minireq_queue.begin(), rcvd_minireq_queue.end(), [s](udpt_packet* q) { return q->seq == s; }))
        return -1;
    delete pkt;
    return 0;
}

// Keeps one record per block however many of its requests arrive. Returns -1 although pkt is
// consumed; the caller must not use it again.
int udpt_send_piece::if_waiting_subpiece(udpt_packet* pkt) {
    const minireq_info m = info_of(pkt);
    const bool known = std::any_of(waiting_subreqs.begin(), waiting_subreqs.end(),
                                   [&](subreq const& r) { return r.index == m.idx && r.offset == m.offset; });
    if (!known) {
        subreq r;
        r.index = m.idx;
        r.offset = m.offset;
        r.length = m.subpiece_len;
        // The number of the block's first request: sequence 1005 with midx 5 gives 1000. Unsigned
        // arithmetic keeps this defined when the numbers wrap.
        r.base_seq = static_cast<int>(static_cast<std::uint32_t>(pkt->seq) - m.midx);
        waiting_subreqs.push_back(r);
    }
    delete pkt;
    return -1;
}

int udpt_send_piece::do_run() {
    // Statistics, the size limit and the record of past sends are refreshed only when more than
    // five seconds have passed.
    if (stat_timer.elapsed() > 5.0) {
        statics.calc_upload_factor();
        set_sended_piece_queue_size();
        clean_tranacted_seq();
        stat_timer.restart();
    }
    udpts* set = udpts::current();
    utility::flux_bucket* global = set != nullptr ? &set->get_global_limit_rate_adp() : nullptr;
    while (!rcvd_minireq_queue.empty()) {
        if (debug_timer.elapsed() > 1.0) {
            if (udpt_log::on())
                udpt_log::line(boost::format("|dump DEBUG_INFO timer|ip=%1%|rcvd queue length=%2%|waiting subpiece list "
                                             "length=%3%|") %
                               udpt_log::ip(peer_ip) % rcvd_minireq_queue.size() % waiting_subreqs.size());
            debug_timer.restart();
        }
        if (global != nullptr && global->get_token(tokens_per_minipiece) == 0) break;
        // A minipiece needs tokens from both buckets. The shared ones were taken first, so they
        // are returned when this connection's own bucket refuses.
        if (upload_bucket.get_token(tokens_per_minipiece) == 0) {
            if (global != nullptr) global->give_back_token(tokens_per_minipiece);
            break;
        }
        // Nothing was sent, so both buckets get their tokens back. The loop ends and the remaining
        // requests wait for the next call.
        if (trans_minipiece(rcvd_minireq_queue.front()) != 0) {
            if (global != nullptr) global->give_back_token(tokens_per_minipiece);
            upload_bucket.give_back_token(tokens_per_minipiece);
            break;
        }
    }
    // Stale records go before the next block is chosen, so a block whose request expired is
    // registered anew only when the peer asks again.
    forget_stale_subreqs();
    require_uplayer_to_post_subpiece();
    return 0;
}

int udpt_send_piece::trans_minipiece(udpt_packet* req) {
    const minireq_info m = info_of(req);
    auto held = subpieces.find(get_subpiece_idx(m.idx, m.offset));
    // Computed in 64 bits, so a large midx cannot overflow before it is compared with the block's
    // length.
    const std::int64_t start = static_cast<std::int64_t>(m.midx) * minipiece_size;
    // An evicted block, or an index past the block actually held: no minipiece.
    if (held == subpieces.end() || start >= held->second.length) {
        delete req;
        rcvd_minireq_queue.pop_front();
        return -1;
    }
    // The last minipiece may be short: in a block of two and a half minipieces, midx 2 yields the
    // half and midx 3 was dropped above.
    const int n = static_cast<int>(std::min<std::int64_t>(held->second.length - start, minipiece_size));
    udpt_packet piece(udpt_cmd_minipiece, peer_port, peer_ip, req->seq);
    auto* buf = new unsigned char[static_cast<std::size_t>(n) + minipiece_head_size];
    minipiece_head{m.idx, m.offset, m.midx}.encode(buf);
    std::memcpy(buf + minipiece_head_size, held->second.data + start, static_cast<std::size_t>(n));
    piece.set_content(buf, n + minipiece_head_size);
    const int result = send(&piece);
    if (udpt_log::on())
        udpt_log::line(boost::format("|send minipiece|ip=%1%|idx=%2%|offset=%3%|midx=%4%|") % udpt_log::ip(peer_ip) %
                       m.idx % m.offset % m.midx);
    // On -1 the request stays at the front of the queue and is tried again on a later pass.
    if (result != -1) {
        // The number is copied because req is deleted before the send is recorded.
        const int s = req->seq;
        rcvd_minireq_queue.pop_front();
        delete req;
        record_transacted_pkt(s);
    }
    return result;
}

void udpt_send_piece::record_transacted_pkt(int s) {
    const std::int32_t now = udpt_now();
    auto it = transacted_seqs.find(s);
    if (it != transacted_seqs.end()) {
        it->second = now;
    } else {
        // At the limit, the entry sent longest ago makes room. The signed time difference keeps
        // the comparison right when the clock wraps.
        if (static_cast<int>(transacted_seqs.size()) >= sended_piece_queue_size && !transacted_seqs.empty()) {
            auto oldest = transacted_seqs.begin();
            for (auto e = transacted_seqs.begin(); e != transacted_seqs.end(); ++e)
                if (udpt_elapsed(e->second, oldest->second) < 0) oldest = e;
            transacted_seqs.erase(oldest);
        }
        transacted_seqs.emplace(s, now);
    }
    // Repeated sends are counted too, both here and in the global meter.
    statics.add_send_packet(1);
    if (udpts* set = udpts::current()) set->get_global_meter().add_send_packet(1);
}

// Takes the send time of the entry halfway through the map and erases those sent earlier. Times
// 10, 20, 30 and 40 in map order give 30, so the first two go. With fewer than two entries nothing
// happens.
void udpt_send_piece::clean_tranacted_seq() {
    const std::size_t n = transacted_seqs.size() / 2;
    if (n == 0) return;
    const std::int32_t t = std::next(transacted_seqs.begin(), static_cast<std::ptrdiff_t>(n))->second;
    for (auto it = transacted_seqs.begin(); it != transacted_seqs.end();) {
        if (udpt_elapsed(it->second, t) < 0)
            it = transacted_seqs.erase(it);
        else
            ++it;
    }
}

void udpt_send_piece::set_sended_piece_queue_size() {
    // Four times the valid upload rate, counted in packets. A result of 65 or more is used as it
    // is; 64 or less falls back to min_sended_piece_queue_size.
    const std::uint32_t q = (statics.get_valid_upload_rate() * 4u) / udpt_statics::packet_bytes;
    sended_piece_queue_size = q >= 65 ? static_cast<int>(q) : min_sended_piece_queue_size;
}

// Evicts at most one block per call, the one stored longest ago, and only when the held bytes
// exceed sended_piece_queue_size minipieces. It runs before a new block is added, so the newcomer
// is not a candidate.
void udpt_send_piece::if_remove_subpiece() {
    std::int64_t total = 0;
    for (auto const& [key, s] : subpieces) total += s.length;
    if (total <= static_cast<std::int64_t>(sended_piece_queue_size) * minipiece_size || subpieces.empty()) return;
    auto oldest = subpieces.begin();
    for (auto it = subpieces.begin(); it != subpieces.end(); ++it)
        if (udpt_elapsed(it->second.time, oldest->second.time) < 0) oldest = it;
    delete[] oldest->second.data;
    subpieces.erase(oldest);
}

// Takes over the payload of a new block. A block already held, or one without bytes, is not
// stored, yet the packet still completes with 0.
int udpt_send_piece::queue_subpiece_irp(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    peer::peer_node& node = pkt->msg;
    const std::uint32_t index = node.index();
    const std::uint32_t begin = node.begin();
    if (udpt_log::on())
        udpt_log::line(boost::format("|peer post subpiece|ip=%1%|idx=%2%|offset=%3%|") % udpt_log::ip(peer_ip) % index %
                       begin);
    const std::uint64_t key = get_subpiece_idx(index, begin);
    if (subpieces.count(key) == 0 && node.payload != nullptr && node.payload_len > 0) {
        if_remove_subpiece();
        subpiece_info info;
        info.data = node.payload;
        info.length = node.payload_len;
        info.time = udpt_now();
        info.mark = node.mark;
        // The bytes now belong to subpieces. Without clearing the pointer, the node would still
        // refer to them when it is completed and later freed.
        node.payload = nullptr;
        node.payload_len = 0;
        subpieces.emplace(key, info);
        move_out_waiting_minireq(index, begin, static_cast<std::uint32_t>(info.length));
    }
    complete(pkt, udpt_irp_send);
    return 0;
}

void udpt_send_piece::move_out_waiting_minireq(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
    // A block nobody waits for is only stored: nothing to generate.
    auto it = std::find_if(waiting_subreqs.begin(), waiting_subreqs.end(),
                           [&](subreq const& r) { return r.index == index && r.offset == offset; });
    if (it == waiting_subreqs.end()) return;
    // Uses the length of the block delivered, not the one the peer asked for, and reads base_seq
    // before the record is erased.
    yield_subpiece_minireq(index, offset, length, it->base_seq);
    waiting_subreqs.erase(it);
}

// Queues one request per minipiece of the block, numbered on from base: three minipieces from 1000
// give 1000, 1001 and 1002. Numbers already in the queue are skipped, so no minipiece is queued
// twice.
void udpt_send_piece::yield_subpiece_minireq(std::uint32_t index, std::uint32_t offset, std::uint32_t length, int base) {
    const std::uint32_t count = get_req_num_by_subpiece_len(length);
    for (std::uint32_t i = 0; i < count; ++i) {
        const int s = static_cast<int>(static_cast<std::uint32_t>(base) + i);
        if (std::any_of(rcvd_minireq_queue.begin(), rcvd_minireq_queue.end(), [s](udpt_packet* q) { return q->seq == s; }))
            continue;
        rcvd_minireq_queue.push_back(make_minireq(peer_port, peer_ip, s, minireq_info{index, offset, length, i, 0}));
    }
}

// Only records already posted to the upper layer expire, by default after more than 25281 ms;
// those not yet posted stay.
void udpt_send_piece::forget_stale_subreqs() {
    const std::int32_t now = udpt_now();
    waiting_subreqs.remove_if(
        [&](subreq const& r) { return r.posted && udpt_elapsed(now, r.posted_time) > request_timeout_ms(); });
}

// Asks for at most one block per call. Without a posted receive the record stays unposted and is
// tried again later.
void udpt_send_piece::require_uplayer_to_post_subpiece() {
    auto it = std::find_if(waiting_subreqs.begin(), waiting_subreqs.end(), [](subreq const& r) { return r.if_can_post(); });
    if (it == waiting_subreqs.end()) return;
    // The completion may bring the block back at once: the record is looked up again.
    const std::uint32_t index = it->index;
    const std::uint32_t offset = it->offset;
    if (!post_subpiece_req(index, offset, it->length)) return;
    it = std::find_if(waiting_subreqs.begin(), waiting_subreqs.end(),
                      [&](subreq const& r) { return r.index == index && r.offset == offset; });
    if (it == waiting_subreqs.end()) return;
    it->posted = true;
    it->posted_time = udpt_now();
}

// Uses up one posted receive: the node is filled in as a request message and completed as a
// receive, which is how the upper layer learns which block is wanted.
bool udpt_send_piece::post_subpiece_req(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
    if (rcv_irp_queue.empty()) return false;
    net_io_packet* node = rcv_irp_queue.front();
    rcv_irp_queue.pop_front();
    node->msg.type = peer::msg_type::request;
    node->msg.set_index(index);
    node->msg.set_begin(offset);
    node->msg.set_length(length);
    complete(node, udpt_irp_receive);
    return true;
}

}  // namespace libvelmora::net_io
