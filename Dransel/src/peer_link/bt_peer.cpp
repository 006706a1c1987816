// The BitTorrent peer: its handshake, bitfield and dispatch, its token probe, request
// sending and window steps, the remote's cancel, its keep-alive and per-tick checks.
#include "libvelmora/peer_link/bt_peer.hpp"

#include "libvelmora/global_info/global_info.hpp"
#include "libvelmora/logger/log.hpp"
#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_metadata.hpp"
#include "libvelmora/peer_link/bt_pex.hpp"

#include <arpa/inet.h>

#include <boost/format.hpp>

#include <cstring>

namespace libvelmora::peer {

namespace {

// Seconds between keep-alives (peers drop a link silent for two minutes).
constexpr double keep_alive_interval = 120.0;
// A connected remote silent this long has missed two keep-alives: its link is dead or
// held only to take a slot.
constexpr std::uint32_t silent_link_ms = 2 * 120000;

}  // namespace

bt_peer::bt_peer(peer_mode_type mode, connection_ptr connection_, downloader::downloader_interface_for_peer* task,
                 utility::peer_link_node const& node)
    : peer_common(std::move(connection_), task, node) {
    peer_mode = mode;
    peer_kind = 2;
    extensions.push_back(std::make_unique<bt_metadata>(this));
    extensions.push_back(std::make_unique<bt_pex>(this, task));
}

bt_peer::~bt_peer() = default;

int bt_peer::send_handshake() {
    handshake_sent_time = now32();
    bt_handshake const record(infohash.data(), infohash.size(), global_info::get_instance()->get_global_peer_id(),
                              utility::peer_id::size);
    queue_with_payload(msg_type::handshake, record.data(), bt_handshake::size);
    set_status(st_handshake_sent);
    return 0;
}

int bt_peer::parse_handshake(char const* data, std::size_t len) {
    bt_handshake const record(data ? data : "", data ? len : 0);
    if (!record.is_bt_protocol()) return -1;
    // Our own peer id: the link leads back to this engine (through any of its addresses,
    // loopback included) or the remote echoes it; either way nothing is to be had.
    if (std::memcmp(record.peer_id(), global_info::get_instance()->get_global_peer_id(), utility::peer_id::size) == 0) {
        if (log_on()) log(boost::format("[bt_peer]parse_handshake|own peer id, dropped|peer=%1%|") % get_address());
        close(err_self_connection);
        return -1;
    }
    // BEP 3: a handshake for a torrent this side does not serve ends the link.
    if (!is_own_infohash(record.info_hash())) {
        if (log_on()) log(boost::format("[bt_peer]parse_handshake|other info-hash|peer=%1%|") % get_address());
        close(err_handshake_refused);
        return -1;
    }
    link_node.peer_id = utility::peer_id(record.peer_id(), utility::peer_id::size);
    link_node.set_enable_dht(record.is_enable_dht());
    link_node.set_enable_LTEP(record.is_enable_LTEP());
    set_status(st_handshake_received);
    return 0;
}

// After the bitfield a BitTorrent link sends its DHT port when the remote runs a DHT
// node and, when it speaks the extension protocol, the extended handshake.
int bt_peer::send_bitfield() {
    queue_task_bitfield(true);
    send_dht_port();
    if (link_node.peer_is_enable_LTEP()) send_extended_handshake();
    return 0;
}

int bt_peer::handle_msg(peer_node& msg) {
    if (log_on()) log(boost::format("[bt_peer]recv msg|msg_type=%1%|") % msg.type);
    return dispatch(msg);
}

int bt_peer::handle_other(peer_node& msg) {
    if (msg.type == msg_type::request) return handle_msg_request(msg);
    if (msg.type == msg_type::piece) return handle_msg_piece(msg);
    if (msg.type == msg_type::cancel) return handle_msg_cacncel(msg);
    if (msg.type == msg_type::extended) {
        handle_msg_extended(msg);
        return 0;
    }
    // The DHT port message hands the remote's DHT node to the task.
    if (msg.type == msg_type::port && downloader) downloader->add_dht_node(link_node.public_ip_, msg.port());
    return 0;
}

// ---- download ------------------------------------------------------------------------

int bt_peer::get_token_for_pieces() {
    int granted = 0;
    while (granted < 4 && get_download_token(msg_type::request)) ++granted;
    return granted;
}

int bt_peer::send_req(peer_node& req) {
    if (!get_download_token(req.type)) {
        log_token_refused(req);
        return -1;
    }
    request_sent(req, "send_req|idx=%1%|ofs=%2%|peer=%3%|rate=%4%|rq=%5%|slide_window_start=%6%|reqtype=%7%|");
    send_request_copy(req.type, req.index(), req.begin(), req.length());
    return 0;
}

void bt_peer::on_piece_arrival(peer_node const&) { update_slide_win_time_out(); }

int bt_peer::update_slide_win_time_out() {
    std::uint32_t const t = interval32();
    // An unmeasured interval (all ones) counts as slow.
    req_window.set_time_out(t > 5000 ? 20000 : 15000);
    req_window.set_slide_win(t > 5000 ? 1 : (t > 2000 ? 2 : 3));
    return 0;
}

// ---- upload and upkeep ------------------------------------------------------------------

int bt_peer::handle_msg_cacncel(peer_node const& cancel) {
    std::uint64_t const from = cancel.begin();
    std::uint64_t const to = from + cancel.length();
    for (auto it = resp_queue.begin(); it != resp_queue.end();) {
        std::uint64_t const b = it->begin();
        if (it->index() == cancel.index() && b >= from && b + it->length() <= to)
            it = erase_response(it);
        else
            ++it;
    }
    return 0;
}

int bt_peer::check_send_keepalive() {
    if (keep_alive_timer.elapsed() > keep_alive_interval) {
        queue_msg(msg_type::keep_alive);
        keep_alive_timer.restart();
    }
    return 0;
}

int bt_peer::checked_when_dorun() {
    check_send_keepalive();
    if (download_state >= dl_connected && download_state != dl_closed && now32() - last_recv_time >= silent_link_ms) {
        if (log_on()) log(boost::format("[bt_peer]silent link|peer=%1%|") % get_address());
        close(err_silent_link);
    }
    // A handshake time-out leaves last_error 3: the tick goes on in state 5.
    check_time_out();
    for (auto& extension : extensions) extension->do_run();
    return 0;
}

std::string bt_peer::report_peer_id() const {
    return std::string(link_node.peer_id.data(), utility::peer_id::size);
}

}  // namespace libvelmora::peer
