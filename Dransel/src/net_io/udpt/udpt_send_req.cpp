// The udpt download side: request intake and cutting, release into the window,
// minipiece intake and reassembly, delivery, the round-trip probe, window sizing and
// cancellation.
#include "libvelmora/net_io/udpt/udpt_send_req.hpp"

#include "libvelmora/logger/config.hpp"
#include "libvelmora/logger/config_names.hpp"
#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpt_minireq.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "udpt_log.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace libvelmora::net_io {

namespace {
constexpr int default_send_minireq_num = 5;
constexpr int slow_subpiece_ms = 10000;
constexpr int window_hint_unit = 13;

// The configured value is looked up on the first call and kept in a function static, so a
// configuration change made after that has no effect until the program restarts.
int send_minireq_num() {
    static const int v = logger::config::lvalue_of(logger::config::Send_MiniReq_Num, default_send_minireq_num);
    return v;
}

// The key has the form get_subpiece_idx gives, with the index in the low 32 bits and the offset in
// the high 32. Content that is absent or too short to decode yields 0. trans_mini_req gives each
// request it queues a full minireq_info, so its packets take the decoding path.
std::uint64_t key_of_request(udpt_packet const* p) {
    if (p->content_data() == nullptr || p->len < minireq_info_size) return 0;
    const minireq_info m = minireq_info::decode(p->content_data());
    return get_subpiece_idx(m.idx, m.offset);
}

// Head of a received minipiece (already in host order in its content).
minipiece_head head_of(udpt_packet const* p) {
    minipiece_head h;
    if (p->content_data() == nullptr || p->len < minipiece_head_size) return h;
    // Plain copies without a byte swap: handle_msg_piece has already rewritten these twelve bytes
    // in host order, and decoding them again would turn them back.
    std::memcpy(&h.idx, p->content_data(), 4);
    std::memcpy(&h.offset, p->content_data() + 4, 4);
    std::memcpy(&h.midx, p->content_data() + 8, 4);
    return h;
}
}  // namespace

udpt_send_req::udpt_send_req(std::uint32_t ip, std::uint16_t port, int state) : udpt_send_piece(ip, port, state) {
    cw_.set_udpt(this);
}

// Both packet queues hold raw pointers that this object owns, so their packets are deleted one by
// one. A request already released was popped from minireq_queue_ when it went into the window and
// is therefore not deleted here.
udpt_send_req::~udpt_send_req() {
    for (udpt_packet* p : minireq_queue_) delete p;
    minireq_queue_.clear();
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    rcvd_subpiece_map_.clear();
    for (udpt_packet* p : rcvd_minipiece_queue_) delete p;
    rcvd_minipiece_queue_.clear();
    finished_subpiece_list_.clear();
    req_time_map_.clear();
}

// Takes over pkt. The send is reported as finished with result 0 as soon as it is accepted, before
// any of its mini requests has gone out; the data comes back later through a separate receive
// packet in handle_rcvd_subpiece.
int udpt_send_req::queue_req_irp(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    // The three values are copied out first because pkt is passed to the completion side or
    // deleted before trans_mini_req needs them.
    const std::uint32_t i = pkt->msg.index();
    const std::uint32_t o = pkt->msg.begin();
    const std::uint32_t n = pkt->msg.length();
    req_time_map_.emplace(get_subpiece_idx(i, o), udpt_now());
    send_req = true;
    if (udpt_log::on())
        udpt_log::line(boost::format("|peer send req|ip=%1%|idx=%2%|offset=%3%|") % udpt_log::ip(peer_ip) % i % o);
    udpts* set = udpts::current();
    if (set != nullptr) {
        set->on_finished_pkt(get_key(), 0, pkt, udpt_irp_send, socket_id);
        set->get_global_meter().add_post_req_num(1);
    } else {
        delete pkt;
    }
    return trans_mini_req(i, o, n);
}

// Returns -1 if the sub-piece already has a cell. try_emplace then leaves that cell as it is, so
// the bytes and the buffer gathered so far survive a repeated request.
int udpt_send_req::insert_subpiece_cell(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    const auto [it, made] = rcvd_subpiece_map_.try_emplace(get_subpiece_idx(index, offset), static_cast<int>(length));
    return made ? 0 : -1;
}

// Opens a cell for the sub-piece and queues one mini request per minipiece, which differ in midx
// and sequence number. A sub-piece that is still open is not cut a second time: the call returns 0
// and queues nothing. The cell has to exist before any answer comes in, since minipiece_fits and
// save_minipiece take the sub-piece length from it.
int udpt_send_req::trans_mini_req(std::uint32_t index, std::uint32_t offset, std::uint32_t length) {
    if (insert_subpiece_cell(index, offset, length) != 0) return 0;
    const std::uint32_t m = get_req_num_by_subpiece_len(length);
    for (std::uint32_t k = 0; k < m; ++k) {
        udpt_packet* p = udpt_packet::produce_packet(udpt_cmd_mini_req, peer_port, peer_ip, static_cast<int>(req_seq_));
        auto* buf = new unsigned char[minireq_info_size];
        minireq_info{index, offset, length, k, 0}.encode(buf);
        p->set_content(buf, minireq_info_size);
        minireq_queue_.push_back(p);
        // Advanced once per packet, so the requests of one sub-piece carry different sequence
        // numbers. An answer is matched to its request by that number in minipiece_fits and
        // del_req_packet.
        utility::atomic_exchange_add(&req_seq_, 1u);
    }
    return 0;
}

// Moves the run of requests at the queue front that share one sub-piece key into the window.
// do_run tests isfull between calls, not between packets, so the whole run is pushed even when the
// window fills up partway through it.
void udpt_send_req::send_minireqs_of_subreq() {
    if (minireq_queue_.empty()) return;
    const std::uint64_t k = key_of_request(minireq_queue_.front());
    // One sub-piece at a time is timed, from its release here to its first minipiece in
    // handle_rcv_minipiece. The sub-piece probed last is not probed again straight away, as a late
    // answer to its earlier requests could end the new measurement too soon.
    if (rtt_probe_idle_ && k != rtt_probe_key_) {
        rtt_probe_idle_ = false;
        rtt_probe_key_ = k;
        rtt_probe_time_ = udpt_now();
    }
    int j = 0;
    while (!minireq_queue_.empty() && key_of_request(minireq_queue_.front()) == k) {
        udpt_packet* p = minireq_queue_.front();
        minireq_queue_.pop_front();
        // The flag is true for the first send_minireq_num() packets of the run and false for the
        // rest. With a value of 5 and a run of 13 requests, j = 0 to 4 pass true and j = 5 to 12
        // pass false.
        cw_.push_packet(p, j < send_minireq_num());
        ++j;
    }
}

// The window is sized to the number of packets the download rate amounts to, with initial_size as
// the lower bound. A rate of 0 gives n = 0 and so the initial size, which lets an idle connection
// still release requests and get a rate to measure.
void udpt_send_req::set_win_size() {
    const std::uint32_t n = get_download_rate() / udpt_statics::packet_bytes;
    cw_.set_size(n > static_cast<std::uint32_t>(udpt_congestion_window::initial_size) ? static_cast<int>(n)
                                                                                       : udpt_congestion_window::initial_size);
}

int udpt_send_req::send_window_hint() const {
    const int size = const_cast<udpt_congestion_window&>(cw_).get_win_size();
    // Rounds up, so a small window still gives a hint of at least 1: size 1 gives 13 / 13 = 1,
    // size 26 gives 38 / 13 = 2 and size 27 gives 39 / 13 = 3.
    return (size + window_hint_unit - 1) / window_hint_unit;
}

// Takes over pkt and only queues it; matching and reassembly happen in handle_rcv_minipiece during
// do_run. A packet without content, or too short for the head, is deleted here, so later code can
// subtract minipiece_head_size from the length without going negative.
int udpt_send_req::handle_msg_piece(udpt_packet* pkt) {
    if (pkt == nullptr) return 0;
    unsigned char* c = pkt->get_content(0);
    if (c == nullptr || pkt->len < minipiece_head_size) {
        delete pkt;
        return 0;
    }
    // The head to host order, in place.
    const minipiece_head h = minipiece_head::decode(c);
    std::memcpy(c, &h.idx, 4);
    std::memcpy(c + 4, &h.offset, 4);
    std::memcpy(c + 8, &h.midx, 4);
    recv_data = true;
    if (udpt_log::on())
        udpt_log::line(boost::format("|receive minipiece packet|ip=%1%|seq=%2%|idx=%3%|offset=%4%|midx=%5%|") %
                       udpt_log::ip(peer_ip) % pkt->seq % h.idx % h.offset % h.midx);
    // The packet becomes visible to the other methods at this point, so the head must be in host
    // order before it, because head_of reads it without decoding.
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    rcvd_minipiece_queue_.push_back(pkt);
    return 0;
}

// Decides whether the packet may go on to retire its request. It takes no lock of its own and
// reads the cell map under the one handle_rcv_minipiece holds. True does not promise that the data
// will be stored: it is also the answer when the cell is gone but a request is still in the
// window.
bool udpt_send_req::minipiece_fits(udpt_packet const* pkt) {
    const minipiece_head h = head_of(pkt);
    // The request the sequence number names must be for this very minipiece.
    udpt_packet const* req = cw_.find(pkt->seq);
    // Without a windowed request the head has nothing to be compared with, but the length check
    // below still applies. Such a packet can pass, and is then discarded when del_req_packet finds
    // nothing to retire.
    if (req != nullptr) {
        const minireq_info m = minireq_info::decode(req->content_data());
        if (m.idx != h.idx || m.offset != h.offset || m.midx != h.midx) return false;
    }
    auto it = rcvd_subpiece_map_.find(get_subpiece_idx(h.idx, h.offset));
    // No cell: the sub-piece is gone, and a request still windowed for it could never
    // be answered usefully. Kept, it would be resent for ever and hold a place in the
    // window (enough of them fill it, and nothing new is released): it is retired
    // and the data dropped.
    if (it == rcvd_subpiece_map_.end()) return req != nullptr;
    const std::int64_t len = it->second.subpiece_len_;
    // Computed in 64 bits because midx is a 32-bit value from the packet and the product could
    // wrap in 32. For a sub-piece of two and a half minipieces, midx 0 and 1 must bring a full
    // minipiece, midx 2 exactly half of one, and midx 3 starts past the end and is refused.
    const std::int64_t start = static_cast<std::int64_t>(h.midx) * minipiece_size;
    if (start >= len) return false;
    const std::int64_t expected = std::min<std::int64_t>(len - start, minipiece_size);
    return pkt->len - minipiece_head_size == expected;
}

// Works off the received packets in order of arrival. The lock is held throughout, and
// alloc_subpiece_buf and save_minipiece take it again, which works because the mutex is recursive.
void udpt_send_req::handle_rcv_minipiece() {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    // With no request in the window there is nothing to match against, so the remaining packets
    // stay queued for a later pass.
    while (!rcvd_minipiece_queue_.empty() && cw_.get_cur_size() != 0) {
        udpt_packet* pkt = rcvd_minipiece_queue_.front();
        rcvd_minipiece_queue_.pop_front();
        const minipiece_head h = head_of(pkt);
        const std::uint64_t k = get_subpiece_idx(h.idx, h.offset);
        // The first minipiece of the probed sub-piece ends the measurement, even if minipiece_fits
        // refuses it afterwards. do_run hands the new rtt to the timeout check in the same pass.
        if (!rtt_probe_idle_ && k == rtt_probe_key_) {
            rtt = udpt_elapsed(udpt_now(), rtt_probe_time_);
            rtt_probe_idle_ = true;
        }
        if (!minipiece_fits(pkt)) {
            // Dropped before its request is retired: the request stays to be sent again.
            delete pkt;
            continue;
        }
        // True for the first answer to a request; a second copy finds the request gone and is
        // dropped. save_minipiece depends on this, as it adds up bytes and keeps no record of
        // which minipieces it already has.
        if (cw_.del_req_packet(pkt->seq)) {
            statics.add_rcv_packet(1);
            if (udpts* set = udpts::current()) set->get_global_meter().add_rcv_packet(1);
            if (udpt_log::on())
                udpt_log::line(boost::format("|receive minipiece packet i|ip=%1%|seq=%2%|idx=%3%|offset=%4%|midx=%5%|rtt=%6%|") %
                               udpt_log::ip(peer_ip) % pkt->seq % h.idx % h.offset % h.midx % rtt);
            if (alloc_subpiece_buf(h.idx, h.offset) == 0)
                save_minipiece(pkt->content_data() + minipiece_head_size, pkt->len - minipiece_head_size, h.idx, h.offset,
                               h.midx);
        } else if (udpt_log::on()) {
            udpt_log::line(boost::format("|rcv minipiece retransfer|ip=%1%|seq=%2%|idx=%3%|offset=%4%|midx=%5%|") %
                           udpt_log::ip(peer_ip) % pkt->seq % h.idx % h.offset % h.midx);
        }
        delete pkt;
    }
}

// The buffer is made when the first minipiece arrives, so a sub-piece that is requested but
// unanswered costs no payload memory. It spans the whole sub-piece and is zero-filled. Returns 0
// if a buffer is there, old or new, and -1 if the cell is gone or memory ran out.
int udpt_send_req::alloc_subpiece_buf(std::uint32_t index, std::uint32_t offset) {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    auto it = rcvd_subpiece_map_.find(get_subpiece_idx(index, offset));
    if (it == rcvd_subpiece_map_.end()) return -1;
    rcvd_subpiece_cell& cell = it->second;
    if (cell.subpiece_buf_ptr_ != nullptr) return 0;
    char* buf = new (std::nothrow) char[static_cast<std::size_t>(cell.subpiece_len_)]();
    if (buf == nullptr) {
        if (udpt_log::on())
            udpt_log::line(boost::format("allocate memory fail|idx=%1%|offset=%2%|haved_subpiece_len_=%3%|") % index %
                           offset % cell.haved_subpiece_len_);
        return -1;
    }
    cell.subpiece_buf_ptr_ = buf;
    return 0;
}

// Copies one minipiece to its place, k * minipiece_size, so the order of arrival does not matter.
// The range and length are checked again here, which keeps the copy inside the buffer whatever the
// caller checked. It must be called once per minipiece, because each call adds to the byte count
// that decides completion.
void udpt_send_req::save_minipiece(unsigned char const* data, int n, std::uint32_t index, std::uint32_t offset,
                                   std::uint32_t k) {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    auto it = rcvd_subpiece_map_.find(get_subpiece_idx(index, offset));
    if (it == rcvd_subpiece_map_.end() || it->second.subpiece_buf_ptr_ == nullptr) return;
    rcvd_subpiece_cell& cell = it->second;
    const std::int64_t len = cell.subpiece_len_;
    const std::int64_t start = static_cast<std::int64_t>(k) * minipiece_size;
    if (start >= len) return;
    const std::int64_t expected = std::min<std::int64_t>(len - start, minipiece_size);
    if (n != expected) return;
    std::memcpy(cell.subpiece_buf_ptr_ + start, data, static_cast<std::size_t>(n));
    cell.haved_subpiece_len_ += n;
    // The count reaches the sub-piece length when the last gap is filled. The key goes on the
    // finished list once, and the cell keeps the buffer until handle_rcvd_subpiece delivers it.
    if (cell.haved_subpiece_len_ == cell.subpiece_len_) {
        if (udpt_log::on())
            udpt_log::line(boost::format("|piece finish|ip=%1%|idx=%2%|offset=%3%|") % udpt_log::ip(peer_ip) % index %
                           offset);
        const std::uint64_t key = it->first;
        if (std::find(finished_subpiece_list_.begin(), finished_subpiece_list_.end(), key) == finished_subpiece_list_.end())
            finished_subpiece_list_.push_back(key);
    }
}

// Pairs finished sub-pieces with waiting receive packets, in the order in which they were
// completed rather than requested. It stops when either side runs out; a finished sub-piece
// without a receive stays in its cell for a later pass.
void udpt_send_req::handle_rcvd_subpiece() {
    while (!finished_subpiece_list_.empty() && !rcv_irp_queue.empty()) {
        const std::uint64_t k = finished_subpiece_list_.front();
        const auto index = static_cast<std::uint32_t>(k & 0xffffffffu);
        const auto offset = static_cast<std::uint32_t>(k >> 32);
        std::unique_lock<std::recursive_mutex> lock(req_mutex_);
        auto it = rcvd_subpiece_map_.find(k);
        if (it == rcvd_subpiece_map_.end()) {
            // Cancelled after it finished: no receive is used for it.
            finished_subpiece_list_.pop_front();
            continue;
        }
        // The iterator is used below with the lock released, so the cell must not be erased by
        // anything else until the lock is taken again.
        lock.unlock();
        net_io_packet* node = rcv_irp_queue.front();
        rcv_irp_queue.pop_front();
        node->msg.type = peer::msg_type::piece;
        node->msg.set_index(index);
        node->msg.set_begin(offset);
        node->msg.set_length(static_cast<std::uint32_t>(it->second.subpiece_len_));
        node->msg.attach_payload(it->second.subpiece_buf_ptr_, it->second.subpiece_len_);
        // The message has the buffer now. The cell must let go of it before it is erased, so that
        // the payload has a single holder.
        it->second.subpiece_buf_ptr_ = nullptr;
        node->msg.send_window = send_window_hint();
        node->length = static_cast<std::uint64_t>(node->msg.payload_len);
        // Slow sub-piece diagnostic: the request times seen so far are forgotten, up to
        // a sub-piece that took more than 10 s to come in whole.
        const std::int32_t now = udpt_now();
        for (auto t = req_time_map_.begin(); t != req_time_map_.end();) {
            if (t->first == k && udpt_elapsed(now, t->second) > slow_subpiece_ms) {
                const int bytes = get_transfer_bytes(index, offset);
                const int q = bytes / minipiece_size;
                // Counts minipieces, with a partial last one as one more while q is below 13.
                // Twelve full ones and a remainder give 12 + 1 = 13 and stop the loop; thirteen
                // full ones stop it too, while fourteen give 14 and the entry is erased.
                if (q + ((bytes % minipiece_size != 0 && q < 13) ? 1 : 0) == 13) break;
            }
            t = req_time_map_.erase(t);
        }
        // The cell is erased after the diagnostic because get_transfer_bytes looks it up and would
        // return -1 without it. Cell and list entry go under one lock, so the key is not left on
        // the list after its cell.
        lock.lock();
        rcvd_subpiece_map_.erase(it);
        finished_subpiece_list_.pop_front();
        lock.unlock();
        if (udpts* set = udpts::current())
            set->on_finished_pkt(get_key(), 0, node, udpt_irp_receive, socket_id);
        else
            delete node;
        if (udpt_log::on())
            udpt_log::line(boost::format("|return sub_piece to up_layer|peer ip=%1%|idx=%2%|offset=%3%|") %
                           udpt_log::ip(peer_ip) % index % offset);
    }
}

// Counts the data bytes of minipieces that have arrived but are not processed yet, without their
// heads. Repeated copies in the queue are counted each time.
int udpt_send_req::get_subpiece_rcv_bytes(std::uint32_t index, std::uint32_t offset) {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    int total = 0;
    for (udpt_packet const* p : rcvd_minipiece_queue_) {
        const minipiece_head h = head_of(p);
        if (h.idx == index && h.offset == offset) total += p->len - minipiece_head_size;
    }
    return total;
}

// Adds the bytes already saved in the cell to those still waiting in the receive queue. Returns -1
// if the sub-piece has no cell, which a caller must tell apart from 0 bytes.
int udpt_send_req::get_transfer_bytes(std::uint32_t index, std::uint32_t offset) {
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    auto it = rcvd_subpiece_map_.find(get_subpiece_idx(index, offset));
    if (it == rcvd_subpiece_map_.end()) return -1;
    const int total = it->second.haved_subpiece_len_ + get_subpiece_rcv_bytes(index, offset);
    if (udpt_log::on())
        udpt_log::line(boost::format("|rcv minipiece bytes|idx=%1%|offset=%2%|bytes=%3%|") % index % offset % total);
    return total;
}

// Removes the sub-piece from each stage it may have reached: window, unreleased requests, request
// times, cell, finished list and received packets. A minipiece that arrives afterwards finds
// neither request nor cell and is dropped. The length matters to the window alone; the other
// stages go by the key.
int udpt_send_req::cancel_irp(int index, int offset, int length) {
    const auto i = static_cast<std::uint32_t>(index);
    const auto o = static_cast<std::uint32_t>(offset);
    const std::uint64_t k = get_subpiece_idx(i, o);
    cw_.clear_subpiece_req(i, o, static_cast<std::uint32_t>(length));
    if (udpt_log::on())
        udpt_log::line(boost::format("|peer cancel req|ip=%1%|idx=%2%|offset=%3%|non req num=%4%|cw size=%5%|") %
                       udpt_log::ip(peer_ip) % i % o % minireq_queue_.size() % cw_.get_cur_size());
    // The queue is rebuilt without the cancelled requests. The others keep their order, which
    // send_minireqs_of_subreq needs to find the requests of one sub-piece side by side.
    std::deque<udpt_packet*> kept;
    for (udpt_packet* p : minireq_queue_) {
        if (key_of_request(p) == k) {
            if (udpt_log::on())
                udpt_log::line(boost::format("|cancel mini_req|idx=%1%|offset=%2%|midx=%3%|") % i % o %
                               minireq_info::decode(p->content_data()).midx);
            delete p;
        } else {
            kept.push_back(p);
        }
    }
    minireq_queue_.swap(kept);
    req_time_map_.erase(k);
    std::lock_guard<std::recursive_mutex> lock(req_mutex_);
    // With the cell gone, a new request for the same sub-piece is cut afresh; otherwise
    // insert_subpiece_cell would treat it as a repeat and nothing would be queued.
    rcvd_subpiece_map_.erase(k);
    // A finished, undelivered sub-piece leaves the finished list with its cell: left
    // there, a request for the same sub-piece before the next delivery would find the
    // key and hand up the new cell's partial (or absent) buffer as a whole piece.
    finished_subpiece_list_.remove(k);
    std::deque<udpt_packet*> rest;
    for (udpt_packet* p : rcvd_minipiece_queue_) {
        const minipiece_head h = head_of(p);
        if (get_subpiece_idx(h.idx, h.offset) == k) {
            if (udpt_log::on())
                udpt_log::line(boost::format("|cancel req|idx=%1%|ofs=%2%|midx=%3%|") % h.idx % h.offset % h.midx);
            delete p;
        } else {
            rest.push_back(p);
        }
    }
    rcvd_minipiece_queue_.swap(rest);
    return 0;
}

// One pass of the download side, in a fixed order. Requests are released first, so room that this
// pass frees in the window is used by the next one.
int udpt_send_req::do_run() {
    udpt_send_piece::do_run();
    while (!cw_.isfull() && !minireq_queue_.empty()) send_minireqs_of_subreq();
    if (quality_timer_.elapsed() > 5.0) {
        statics.calc_download_factor();
        set_win_size();
        quality_timer_.restart();
    }
    // Intake comes before delivery, so a sub-piece completed now can be handed up in this pass. It
    // also comes before the timeout steps, so requests whose answers were waiting in the queue are
    // retired rather than resent.
    handle_rcv_minipiece();
    handle_rcvd_subpiece();
    cw_.if_schedule_time_out(rtt);
    cw_.force_resend_timeout_req();
    return 0;
}

}  // namespace libvelmora::net_io
