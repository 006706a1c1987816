// `bt_peer`: a connected BitTorrent peer (BEP 3). Its own parts: the 68-byte handshake
// and its checks (protocol string, info-hash, a link to this engine itself), the
// bitfield exchange (none while the task does not know its pieces), received have
// messages and the message dispatch by link state, the DHT port message (sent only to
// a remote that set the DHT bit; a received one hands the node to the task), and its download differences: a token probe of up to 4 request
// tokens, a request goes out only with its token, a window of 1 to 3 from the measured
// interval; on the upload side a piece costs 16401 upload tokens and the remote may
// cancel its queued requests; a keep-alive every 120 s whatever the traffic. It never
// sends have messages. The rest is peer_common's.
//
// Threads: the scheduler thread only (see peer_common.hpp).
#pragma once

#include "libvelmora/peer/handshake.hpp"
#include "libvelmora/peer_link/bt_peer_plugin.hpp"
#include "libvelmora/peer_link/peer_common.hpp"

#include <cstddef>
#include <list>
#include <memory>

namespace libvelmora::peer {

class bt_peer : public peer_common {
public:
    // Attaches the extensions: bt_metadata, then bt_pex.
    bt_peer(peer_mode_type mode, connection_ptr connection, downloader::downloader_interface_for_peer* task,
            utility::peer_link_node const& node);
    ~bt_peer() override;

    bool is_media_server() override { return false; }
    bool is_velmora_peer() override { return link_node.peer_id.is_zel_peer(); }

    int send_handshake() override;
    using peer_common::handle_msg;
    int handle_msg(peer_node& msg) override;

    // 0 accepted; -1 refused: not the BitTorrent protocol (left open), this engine
    // itself (closed, 25) or another task's info-hash (closed, 23).
    int parse_handshake(char const* data, std::size_t len) override;
    int send_bitfield() override;

    // Up to 4 request tokens, stopping at the first refusal.
    int get_token_for_pieces() override;
    int update_slide_win_time_out() override;

    // Removes every queued request of the remote's piece whose range lies inside the
    // cancelled range. 0.
    int handle_msg_cacncel(peer_node const& cancel);
    // A keep-alive once 120 s passed since the last one, whatever the traffic. 0.
    int check_send_keepalive();
    // Keep-alive, the handshake time-out (which leaves the tick running), then each
    // extension's tick. 0.
    int checked_when_dorun() override;

    // ---- extension protocol (BEP 10) and the DHT port (BEP 5) ------------------------
    // Queues the extended handshake {"m": {...}} each extension filled in, with "reqq"
    // the response queue's size.
    void send_extended_handshake();
    // The remote's extended handshake: -1 (nothing changed) when it does not decode to a
    // dictionary; else each extension reads it and those answering false leave. 0.
    int on_extended_handshake(peer_node const& msg);
    // A type-20 message: -1 for a payload under 2 bytes (id included) or when an
    // extension took it; 0 for the extended handshake or when none took it.
    int handle_msg_extended(peer_node const& msg);
    // Queues a type-20 message with extension id `id` and a copy of the data.
    void send_extended(std::uint8_t id, char const* data, int len);
    // Queues our DHT port message, once per link, to a remote whose handshake set the
    // DHT bit; nothing to others.
    void send_dht_port();
    std::list<std::unique_ptr<bt_peer_plugin>> const& get_extensions() const { return extensions; }
    downloader::downloader_interface_for_peer* get_task() const { return downloader; }

protected:
    char const* tag() const override { return "[bt_peer]"; }
    int handle_other(peer_node& msg) override;
    bool handshake_length_ok(std::size_t len) const override { return len == bt_handshake::size; }
    // Only with a request token; then at once.
    int send_req(peer_node& req) override;
    void on_piece_arrival(peer_node const& piece) override;
    std::uint32_t upload_token_size() const override { return request_token + 17; }
    bool answers_overrun() const override { return true; }
    int report_kind() override { return 3; }
    // The 20 bytes as received.
    std::string report_peer_id() const override;

private:
    // The DHT port message is still to be sent.
    bool dht_port_pending = true;
    // The extensions in handshake order.
    std::list<std::unique_ptr<bt_peer_plugin>> extensions;
};

}  // namespace libvelmora::peer
