// The control channel of a udpt connection: one message in flight with resends, the
// receive window and history, delivery through posted receives and the handshake
// message (rules in udpt_ctrl_msg.hpp).
#include "libvelmora/net_io/udpt/udpt_ctrl_msg.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "udpt/udpt_log.hpp"

#include <algorithm>
#include <cstring>

namespace libvelmora::net_io {

namespace {
// Copies the packet's content into the message's payload (the message's earlier
// payload, if any, is freed).
void move_content(udpt_packet* from, peer::peer_node& to) {
    unsigned char const* c = from->content_data();
    const int n = from->len;
    if (c == nullptr || n <= 0) {
        to.free_payload();
        return;
    }
    // The content is copied because the callers delete the packet right after this returns.
    char* buf = new char[static_cast<std::size_t>(n)];
    std::memcpy(buf, c, static_cast<std::size_t>(n));
    to.attach_payload(buf, n);
}

// Ends the life of pkt for this connection: it passes to the connection set with its result, or is
// deleted when there is no set. Callers must not touch it afterwards.
void report(udpt& u, int result, net_io_packet* pkt, int kind, std::uint32_t sock, bool with_sock) {
    udpts* set = udpts::current();
    if (set == nullptr) {
        delete pkt;
        return;
    }
    if (with_sock)
        set->on_finished_pkt(u.get_key(), result, pkt, kind, sock);
    else
        set->on_finished_pkt(u.get_key(), result, pkt, kind);
}
}  // namespace

// Messages still queued or in flight are freed without a completion. Posted receives are left to
// the base class, whose destructor deletes them.
udpt_ctrl_msg::~udpt_ctrl_msg() {
    for (net_io_packet* p : ctl_irp_queue) delete p;
    ctl_irp_queue.clear();
    for (auto& [seq, e] : ctl_map) delete e.node;
    ctl_map.clear();
    for (udpt_packet* p : rcvd_ctl_queue) delete p;
    rcvd_ctl_queue.clear();
}

// The order lets a message queued by the upper layer enter ctl_map before the map is examined in
// the same pass. Control work comes before the data layers' own do_run.
int udpt_ctrl_msg::do_run() {
    if_can_send_ctl();
    handle_map_cell();
    handle_ctl_pkt();
    if_drop_session();
    return udpt_send_req::do_run();
}

int udpt_ctrl_msg::queue_ctl_irp(net_io_packet* pkt) {
    if (pkt == nullptr) return 0;
    // More than a receiver accepts, or than one datagram holds: refused at once.
    if (pkt->msg.payload_len > udpt_max_content || pkt->msg.payload_len < 0) {
        if (udpt_log::on())
            udpt_log::line(boost::format("|ctl msg too long|ip=%1%|port=%2%|len=%3%|") % udpt_log::ip(peer_ip) %
                           peer_port % pkt->msg.payload_len);
        report(*this, -1, pkt, udpt_irp_send, socket_id, true);
        return 0;
    }
    ctl_irp_queue.push_back(pkt);
    return 0;
}

// Admits a message only while ctl_map is empty, so the next one waits until the previous has been
// acknowledged or given up and its entry removed.
int udpt_ctrl_msg::if_can_send_ctl() {
    if (!ctl_map.empty() || ctl_irp_queue.empty()) return 0;
    net_io_packet* pkt = ctl_irp_queue.front();
    ctl_irp_queue.pop_front();
    // Wraps before use, so the numbers sent run from 0 to ctl_seq_modulo - 1, the range
    // handle_rcv_ctl_msg accepts.
    next_ctl_seq %= ctl_seq_modulo;
    element_ e;
    e.node = pkt;
    ctl_map.emplace(next_ctl_seq, e);
    ++next_ctl_seq;
    return 0;
}

// Drives the timer of the entry in flight and completes finished ones. An entry that turns to
// ctl_failed here is reported on the next pass, because its state was tested before the timer
// event.
int udpt_ctrl_msg::handle_map_cell() {
    const std::int32_t now = udpt_now();
    for (auto it = ctl_map.begin(); it != ctl_map.end();) {
        element_& e = it->second;
        if (e.ctl_state == ctl_waiting || e.ctl_state == ctl_sent) {
            if (e.interval < udpt_elapsed(now, e.send_time)) handle_ctl_msg(ctl_timer_event, it);
            ++it;
        } else if (e.ctl_state == ctl_acked || e.ctl_state == ctl_failed) {
            net_io_packet* node = e.node;
            const int result = e.ctl_state == ctl_acked ? 0 : -1;
            // The entry is erased before the report, so ctl_map no longer points at a node that
            // has been handed over.
            it = ctl_map.erase(it);
            report(*this, result, node, udpt_irp_send, socket_id, true);
        } else {
            ++it;
        }
    }
    return 0;
}

// State machine of one message: waiting to sent on the timer, then sent to acked on an ack or to
// failed once the sends are used up. It never erases the entry, so the iterator in handle_map_cell
// stays valid.
int udpt_ctrl_msg::handle_ctl_msg(int event, std::map<int, element_>::iterator pos) {
    element_& e = pos->second;
    switch (e.ctl_state) {
        case ctl_waiting:
            if (event == ctl_timer_event) send_ctl(pos);
            break;
        case ctl_sent:
            if (event == ctl_timer_event) {
                // After the last permitted send one more full interval passes before the message
                // counts as failed, which leaves that send time to be acknowledged.
                if (e.send_count < ctl_max_sends)
                    send_ctl(pos);
                else
                    e.ctl_state = ctl_failed;
            } else if (event == ctl_ack_event) {
                e.ctl_state = ctl_acked;
            }
            break;
        // An ack that arrives after the entry is already acked or failed changes nothing.
        default: break;
    }
    return 0;
}

int udpt_ctrl_msg::send_ctl(std::map<int, element_>::iterator pos) {
    element_& e = pos->second;
    udpt_packet p(udpt_cmd_ctrl, peer_port, peer_ip, pos->first);
    if (udpt_log::on())
        udpt_log::line(boost::format("|send ctl msg|ip=%1%|port=%2%|ctl cmd=%3%|APP CMD=%4%|") %
                       udpt_log::ip(peer_ip) % peer_port % udpt_cmd_ctrl % e.node->msg.type);
    // The message's payload is lent to the packet for the send and taken back after.
    p.set_content(reinterpret_cast<unsigned char*>(e.node->msg.payload), e.node->msg.payload_len);
    // The result is not examined: a failed send still counts towards ctl_max_sends and is repeated
    // by the timer.
    send(&p);
    p.get_content(1);
    e.send_time = udpt_now();
    e.ctl_state = ctl_sent;
    ++e.send_count;
    return 0;
}

// Takes ownership of pkt. Any command other than udpt_cmd_ctrl is handled as an ack, matched by
// sequence number; one with no entry in ctl_map is simply deleted.
int udpt_ctrl_msg::handle_ctl_msg(udpt_packet* pkt) {
    if (pkt == nullptr) return 0;
    if (udpt_log::on())
        udpt_log::line(boost::format("|recv ctl msg|ip=%1%|port=%2%|ctl cmd=%3%|") % udpt_log::ip(pkt->ip) %
                       pkt->port % pkt->cmd);
    if (pkt->cmd == udpt_cmd_ctrl) return handle_rcv_ctl_msg(pkt);
    auto it = ctl_map.find(pkt->seq);
    if (it != ctl_map.end()) handle_ctl_msg(ctl_ack_event, it);
    delete pkt;
    return 0;
}

int udpt_ctrl_msg::handle_rcv_ctl_msg(udpt_packet* pkt) {
    // Copied now because pkt may be deleted before the ack that needs the number is built.
    const int s = pkt->seq;
    if (udpt_log::on())
        udpt_log::line(boost::format("recv seq(1)|ip=%1%|port=%2%|seq=%3%|") % udpt_log::ip(peer_ip) % peer_port % s);
    // A number the sender never uses, or anything but 0 before the first message:
    // dropped without an ack.
    if (s < 0 || s >= ctl_seq_modulo || (s != 0 && rcvd_ctl_seqs.empty())) {
        delete pkt;
        return 0;
    }
    const bool known = std::find(rcvd_ctl_seqs.begin(), rcvd_ctl_seqs.end(), s) != rcvd_ctl_seqs.end();
    if (udpt_log::on())
        udpt_log::line(boost::format("recv seq(2)|ip=%1%|port=%2%|seq=%3%|") % udpt_log::ip(peer_ip) % peer_port % s);
    if (!known) {
        if (if_drop_ctl(s) != 0) {
            // Outside the window: not acknowledged, so the sender cannot take it for
            // delivered; it resends and reports the failure.
            if (udpt_log::on())
                udpt_log::line(boost::format("drop ctl outside window|ip=%1%|port=%2%|seq=%3%|last=%4%|") %
                               udpt_log::ip(peer_ip) % peer_port % s % last_rcvd_ctl_seq);
            delete pkt;
            return 0;
        }
        rcvd_ctl_queue.push_back(pkt);
        // The history is bounded: the oldest number leaves before the new one is added, so it
        // holds at most ctl_history entries.
        if (rcvd_ctl_seqs.size() >= static_cast<std::size_t>(ctl_history)) rcvd_ctl_seqs.erase(rcvd_ctl_seqs.begin());
        rcvd_ctl_seqs.push_back(s);
    } else {
        // Received before: acknowledged again (the first ack may have been lost) and
        // never delivered twice.
        if (udpt_log::on())
            udpt_log::line(boost::format("recv same ctl|ip=%1%|port=%2%|") % udpt_log::ip(peer_ip) % peer_port);
        delete pkt;
    }
    send_ctl_ack(s);
    return 0;
}

void udpt_ctrl_msg::send_ctl_ack(int s) {
    udpt_packet ack(udpt_cmd_ctrl_ack, peer_port, peer_ip, s);
    if (udpt_log::on())
        udpt_log::line(boost::format("send ctl ack|ip=%1%|port=%2%|ctl cmd=%3%|") % udpt_log::ip(peer_ip) % peer_port %
                       udpt_cmd_ctrl_ack);
    send(&ack);
}

// Returns 0 and advances last_rcvd_ctl_seq when s is acceptable, or -1 with nothing changed. The
// first message only sets the starting point.
int udpt_ctrl_msg::if_drop_ctl(int s) {
    if (last_rcvd_ctl_seq == -1) {
        last_rcvd_ctl_seq = s;
        return 0;
    }
    const int last = last_rcvd_ctl_seq;
    // Forward distance on the number circle. With last at ctl_seq_modulo - 1, s = 0 gives 1 and
    // can pass; s = last - 1 gives ctl_seq_modulo - 1, so an older number looks far ahead.
    const int d = s < last ? ctl_seq_modulo - last + s : s - last;
    if (d > 0 && d < ctl_window) {
        last_rcvd_ctl_seq = s;
        return 0;
    }
    return -1;
}

// Delivers at most one message per pass, and only when a posted receive is there to carry it;
// otherwise the message stays queued.
int udpt_ctrl_msg::handle_ctl_pkt() {
    if (if_rcv_handshake_data() == -1) return 0;
    // Nothing reaches the upper layer before the peer's handshake.
    if (!handshake_rcvd) return 0;
    if (rcvd_ctl_queue.empty() || rcv_irp_queue.empty()) return 0;
    udpt_packet* pkt = rcvd_ctl_queue.front();
    rcvd_ctl_queue.pop_front();
    net_io_packet* node = rcv_irp_queue.front();
    rcv_irp_queue.pop_front();
    move_content(pkt, node->msg);
    node->msg.type = peer::msg_type::none;
    delete pkt;
    report(*this, 0, node, udpt_irp_receive, socket_id, true);
    return 0;
}

// Returns -1 when the pass must end here, either because the handshake was just delivered or
// because it still waits for a posted receive. A return of 0 lets handle_ctl_pkt go on.
int udpt_ctrl_msg::if_rcv_handshake_data() {
    if (handshake_rcvd || rcvd_ctl_queue.empty()) return 0;
    udpt_packet* pkt = rcvd_ctl_queue.front();
    // Too short for a handshake: it is discarded, and the next message received is tried in its
    // place.
    if (pkt->len < handshake_min_len) {
        rcvd_ctl_queue.pop_front();
        delete pkt;
        return 0;
    }
    net_io_packet* node = nullptr;
    int kind = udpt_irp_accept;
    if (udpt_mode == udpt_mode_opened) {
        // The upper layer expects the handshake as its first message: it waits for a
        // posted receive.
        if (rcv_irp_queue.empty()) return -1;
        node = rcv_irp_queue.front();
        rcv_irp_queue.pop_front();
        kind = udpt_irp_receive;
    } else {
        // A connection that was not opened from this side has no receive to use, so a new node
        // announces it as an accept, reported without a socket id.
        node = new net_io_packet;
    }
    rcvd_ctl_queue.pop_front();
    move_content(pkt, node->msg);
    node->msg.type = peer::msg_type::handshake;
    handshake_rcvd = true;
    delete pkt;
    report(*this, 0, node, kind, socket_id, kind == udpt_irp_receive);
    return -1;
}

// Applies only to accepted connections whose peer has sent no handshake within the time-out
// counted from start_time.
int udpt_ctrl_msg::if_drop_session() {
    if (udpt_mode == udpt_mode_accepted && !handshake_rcvd && if_time_out()) {
        if (udpts* set = udpts::current()) set->on_notify_udpt_fail(peer_ip, peer_port);
    }
    return 0;
}

}  // namespace libvelmora::net_io
