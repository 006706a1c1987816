// The handshake of a udpt connection (both sessions and the handshake layer) and the
// concrete connection: receive dispatch, send marking and posted requests.
#include "libvelmora/net_io/udpt/udpt_syn.hpp"

#include "libvelmora/net_io/net_io_connection.hpp"
#include "libvelmora/net_io/udpt/udpts.hpp"
#include "libvelmora/net_io/udpt_observer.hpp"
#include "libvelmora/net_io/udpt_packet.hpp"
#include "udpt/udpt_log.hpp"

namespace libvelmora::net_io {

namespace {
// Keeps a SYN's number within 0 to 32766, so the ACK expected for it lies within 1 to 32767.
constexpr int syn_seq_modulo = 32767;

// n + k on the wire's 32-bit sequence field (a peer may send any value).
int seq_plus(int n, int k) { return static_cast<int>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(k)); }

// Uses current() rather than instance(), so a late failure does not create a new set after the old
// one was destroyed.
void notify_fail(std::uint32_t ip, std::uint16_t port) {
    if (udpts* set = udpts::current()) set->on_notify_udpt_fail(ip, port);
}

void connect_finished(std::uint64_t key, int result) {
    if (udpts* set = udpts::current()) set->on_finished_pkt(key, result, nullptr, udpt_irp_connect);
}
}  // namespace

// ---- sessions ---------------------------------------------------------------------

bool udpt_build_session::if_timer_out() {
    const std::int32_t now = udpt_now();
    // A true answer has side effects: it doubles the wait and restarts it, so ask once per check.
    // A wait of 500 fires once more than 500 has passed, then after more than 1000, then 2000.
    if (time_out >= udpt_elapsed(now, last_send_time)) return false;
    time_out *= 2;
    last_send_time = now;
    return true;
}

// cur_packet is set only while handle_msg runs, so outside it no ACK is valid. seq holds the
// number expected from the peer, not the last one sent.
bool udpt_build_session::is_ack_valid() const { return cur_packet != nullptr && cur_packet->seq == seq; }

std::uint64_t udpt_build_session::key() const { return get_ip_port_idx(peer_ip, peer_port); }

// Success is reported here and not when the ACK arrives. udpt_syn::do_run stores the returned
// state and stops running the session once it is established, so the connect completes once.
int udpt_initiative::do_run() {
    if (state < udpt_established && if_timer_out())
        handle_message(time_out_event);
    else if (state == udpt_established)
        connect_finished(key(), 0);
    return state;
}

// Takes ownership of the packet and frees it after handling. Commands other than ACK, a SYN
// included, are dropped without changing the state.
int udpt_initiative::handle_msg(udpt_packet* pkt) {
    cur_packet = pkt;
    if (pkt->cmd == udpt_cmd_ack) handle_message(ack_event);
    cur_packet = nullptr;
    delete pkt;
    return 0;
}

void udpt_initiative::handle_message(int event) {
    if (state == udpt_syn_sent && event == time_out_event) {
        if (is_timer_out_3_times()) {
            state = udpt_failed;
            connect_finished(key(), -1);
        } else {
            send_syn();
        }
    } else if (state == udpt_syn_sent && event == ack_event) {
        if (is_ack_valid()) {
            send_ack();
            state = udpt_established;
        }
    } else if (state == udpt_established && event == ack_event) {
        // A further ACK means the passive side may have missed ours and repeated its own, so it is
        // answered again without checking its number.
        send_ack();
    }
}

// The number comes from the clock, so a retry normally carries a new one and an ACK to an earlier
// SYN no longer matches. With SYN 100, seq becomes 101, the number the passive side answers with.
void udpt_initiative::send_syn() {
    const std::int32_t now = udpt_now();
    const int s = static_cast<int>(static_cast<std::uint32_t>(now) % syn_seq_modulo);
    udpt_packet p(udpt_cmd_syn, peer_port, peer_ip, s);
    seq = s + 1;
    last_send_time = now;
    if (udpt_log::on())
        udpt_log::line(boost::format("|Initiative udpt(send SYN)|ip=%1%|port=%2%|CMD=%3%|seq=%4%|age=%5%|") %
                       udpt_log::ip(peer_ip) % peer_port % "CMD_SYN" % s % p.age);
    // The packet lives on this stack frame, so send must be done with it on return and must not
    // free it.
    if (udpt_ptr != nullptr) udpt_ptr->send(&p);
}

// Needs cur_packet, so it may run only inside handle_msg. Continuing the example, ACK 101 is
// answered with 102.
void udpt_initiative::send_ack() {
    const int s = seq_plus(cur_packet->seq, 1);
    udpt_packet p(udpt_cmd_ack, peer_port, peer_ip, s);
    if (udpt_log::on())
        udpt_log::line(boost::format("|Initiative udpt(send ACK)|ip=%1%|port=%2%|CMD=%3%|seq=%4%|") %
                       udpt_log::ip(peer_ip) % peer_port % "CMD_ACK" % s);
    if (udpt_ptr != nullptr) udpt_ptr->send(&p);
}

int udpt_passive::do_run() {
    // In the listen state a time-out matches no branch of handle_message; it merely doubles the
    // wait, which send_ack sets back to 500.
    if (state < udpt_established && if_timer_out()) handle_message(time_out_event);
    return state;
}

int udpt_passive::handle_msg(udpt_packet* pkt) {
    cur_packet = pkt;
    if (pkt->cmd == udpt_cmd_ack)
        handle_message(ack_event);
    else if (pkt->cmd == udpt_cmd_syn)
        handle_message(syn_event);
    delete pkt;
    cur_packet = nullptr;
    return 0;
}

void udpt_passive::handle_message(int event) {
    if (state == udpt_listen && event == syn_event) {
        send_ack();
        state = udpt_ack_sent;
    } else if (state == udpt_ack_sent && event == time_out_event) {
        if (is_timer_out_3_times()) {
            state = udpt_failed;
            // This only records the address. The connection that owns this session is still
            // running, so udpts deletes it later, in do_clear_fail_udpt.
            notify_fail(peer_ip, peer_port);
        } else {
            send_time_out_ack();
        }
    } else if (state == udpt_ack_sent && event == ack_event) {
        if (is_ack_valid()) state = udpt_established;
    } else if (state == udpt_ack_sent && event == syn_event) {
        // A repeated SYN suggests that our ACK was lost or the peer started over; answering afresh
        // adopts its new number and restarts the time-outs.
        send_ack();
    }
}

void udpt_passive::send_ack() {
    // SYN 100 is raised to 101 in the received packet and sent as the ACK; seq then becomes 102,
    // which the initiator's closing ACK must carry.
    cur_packet->seq = seq_plus(cur_packet->seq, 1);
    const int s = cur_packet->seq;
    udpt_packet p(udpt_cmd_ack, peer_port, peer_ip, s);
    if (udpt_log::on())
        udpt_log::line(boost::format("|Passive udpt(send ACK)|ip=%1%|port=%2%|CMD=%3%|seq=%4%|") %
                       udpt_log::ip(peer_ip) % peer_port % "CMD_ACK" % s);
    if (udpt_ptr != nullptr) udpt_ptr->send(&p);
    seq = seq_plus(s, 1);
    time_out_count = 0;
    time_out = 500;
    last_send_time = udpt_now();
}

// Sends the expected number itself and then expects one more: after 102 goes out, an established
// initiator answers 103, which now matches. A lost closing ACK is recovered this way.
void udpt_passive::send_time_out_ack() {
    udpt_packet p(udpt_cmd_ack, peer_port, peer_ip, seq);
    if (udpt_log::on())
        udpt_log::line(boost::format("|Passive udpt(send timeout ACK)|ip=%1%|port=%2%|CMD=%3%|seq=%4%|") %
                       udpt_log::ip(peer_ip) % peer_port % "CMD_ACK" % seq);
    if (udpt_ptr != nullptr) udpt_ptr->send(&p);
    seq = seq_plus(seq, 1);
}

// ---- handshake layer --------------------------------------------------------------

udpt_syn::udpt_syn(std::uint32_t ip, std::uint16_t port, int state) : udpt_ctrl_msg(ip, port, state) {
    // The initial state picks the side: udpt_syn_sent opens a connection, and any other value
    // makes a passive session that starts in udpt_listen.
    if (state == udpt_syn_sent) {
        session = std::make_unique<udpt_initiative>(ip, port, udpt_syn_sent);
        udpt_mode = udpt_mode_opened;
    } else {
        session = std::make_unique<udpt_passive>(ip, port, udpt_listen);
        udpt_mode = udpt_mode_accepted;
    }
    // Sessions send through this pointer and silently skip sending while it is null.
    session->set_udpt(this);
}

udpt_syn::~udpt_syn() { session.reset(); }

// The session drives the connection until the handshake is done; from then on the control layer
// runs instead. The run that sees the change only stores the new state, so control work starts
// with the next one.
int udpt_syn::do_run() {
    if (udpt_state == udpt_established)
        udpt_ctrl_msg::do_run();
    else if (udpt_state < udpt_established)
        udpt_state = session->do_run();
    return 0;
}

int udpt_syn::handle_msg_syn(udpt_packet* pkt) {
    if (udpt_log::on())
        udpt_log::line(boost::format("|Passive udpt(recv CMD_SYN)|ip=%1%|port=%2%|CMD=%3%|seq=%4%|age=%5%|") %
                       udpt_log::ip(peer_ip) % peer_port % "recv SYN" % pkt->seq % pkt->age);
    return session->handle_msg(pkt);
}

int udpt_syn::handle_msg_ack(udpt_packet* pkt) {
    if (udpt_log::on()) {
        char const* side = udpt_mode == udpt_mode_opened ? "|Initiative udpt(recv ACK)|" : "|Passive udpt(recv ACK)|";
        udpt_log::line(boost::format("%1%ip=%2%|port=%3%|CMD=%4%|seq=%5%|") % side % udpt_log::ip(peer_ip) %
                       peer_port % "CMD_ACK" % pkt->seq);
    }
    // The session frees the packet, so it must not be read after this call; the logging therefore
    // comes first.
    return session->handle_msg(pkt);
}

// ---- the concrete connection ------------------------------------------------------

udpt_rcv::udpt_rcv(std::uint32_t ip, std::uint16_t port, int state, bool scramble) : udpt_syn(ip, port, state) {
    if (scramble) encrypt_mode = 1;
}

// Takes over the packet: the handshake handlers free it through the session, and unknown commands
// are freed here.
int udpt_rcv::on_rcv(udpt_packet* pkt) {
    if (pkt == nullptr) return -1;
    if (udpt_log::on())
        udpt_log::line(boost::format("|recv udpt packet|ip=%1%|port=%2%|cmd=%3%|") % udpt_log::ip(peer_ip) %
                       peer_port % pkt->cmd);
    if (pkt->cmd > udpt_cmd_scrambled) {
        // The peer's header form follows its datagrams: scrambled or not.
        encrypt_mode = pkt->encrypt_mode;
        // Brings the command back to its plain value so that one switch serves both forms.
        pkt->cmd -= udpt_cmd_scrambled;
    }
    switch (pkt->cmd) {
        case udpt_cmd_syn: handle_msg_syn(pkt); break;
        case udpt_cmd_ack: handle_msg_ack(pkt); break;
        case udpt_cmd_ctrl:
        case udpt_cmd_ctrl_ack: handle_ctl_msg(pkt); break;
        case udpt_cmd_mini_req: handle_msg_request(pkt); break;
        case udpt_cmd_minipiece: handle_msg_piece(pkt); break;
        default: delete pkt; break;
    }
    return 0;
}

int udpt_rcv::send(udpt_packet* pkt) {
    if (pkt == nullptr) return -1;
    if (encrypt_mode > 0) {
        // Changes the caller's packet in place. The comparison keeps a packet that is sent again
        // from having the offset added twice.
        if (pkt->cmd < udpt_cmd_scrambled) pkt->cmd += udpt_cmd_scrambled;
        pkt->encrypt_mode = encrypt_mode;
    }
    return udpt_observer::instance()->send(pkt);
}

// Requests and pieces have queues of their own, and other messages to send go out as control
// messages. A kind that is neither receive nor send has no queue, so its packet is freed here.
int udpt_rcv::post_irp(net_io_packet* pkt, int kind) {
    if (pkt == nullptr) return 0;
    if (kind == udpt_irp_receive) return queue_rcv_irp(pkt);
    if (kind == udpt_irp_send) {
        switch (pkt->msg.type) {
            case peer::msg_type::request: return queue_req_irp(pkt);
            case peer::msg_type::piece: return queue_subpiece_irp(pkt);
            default: return queue_ctl_irp(pkt);
        }
    }
    delete pkt;
    return 0;
}

}  // namespace libvelmora::net_io
