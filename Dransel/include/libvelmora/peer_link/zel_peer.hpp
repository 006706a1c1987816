// `zel_peer`: a connected peer of the own peer protocol, also used for media servers
// (the link record's super-node flag). Its own parts: the 88-byte handshake and its
// checks, the bitfield exchange, have messages both ways and the message dispatch by
// link state, and its download differences: media servers get whole pieces' worth of
// tokens and their contiguous requests merged into one, a fast source gets sub-pieces
// without tokens while the task's download starts, the window follows the transport's
// hint; on the upload side a piece costs 16397 upload tokens and uploads to a media
// server are counted apart; a keep-alive after `keep_alive_time_out` quiet seconds.
// The rest is peer_common's.
//
// Threads: the scheduler thread only (see peer_common.hpp).
#pragma once

#include "libvelmora/peer_link/peer_common.hpp"

#include <cstddef>

namespace libvelmora::peer {

class zel_peer : public peer_common {
public:
    zel_peer(peer_mode_type mode, connection_ptr connection, downloader::downloader_interface_for_peer* task,
             utility::peer_link_node const& node);

    int broadcast_have(std::uint32_t piece) override;
    bool is_media_server() override { return link_node.peer_is_super_node(); }
    bool is_velmora_peer() override { return true; }
    int get_kernel_info(peer_kernel_info& info) override;

    int send_handshake() override;
    using peer_common::handle_msg;
    int handle_msg(peer_node& msg) override;

    // 0 accepted (the remote's rates and peer id taken over), -1 refused (closed, 23).
    int parse_handshake(char const* data, std::size_t len) override;
    int send_bitfield() override;

    // A pending merged request to a media server (one per pass): command, piece and the
    // byte range [begin, end); all ones while empty.
    struct merge_state {
        int cmd = 0;
        std::uint32_t index = 0xFFFFFFFFu;
        std::uint32_t begin = 0xFFFFFFFFu;
        std::uint32_t end = 0xFFFFFFFFu;
        bool empty() const { return begin == 0xFFFFFFFFu; }
    };

    // 4 request tokens, or a whole piece's for a media server fed whole pieces (-1 while
    // one of its requests is outstanding or no token came); a media server's window
    // becomes the probe size.
    int get_token_for_pieces() override;
    // 3 sub-pieces without tokens. 0.
    int allocate_subpiece_to_peer_without_token();
    int update_slide_win_time_out() override;
    // Sends one request: with a token, or without one in the pass that allocated it
    // without tokens, or to a media server whether a token came or not.
    int send_req(merge_state& m, peer_node& req);
    // To a peer at once; to a media server merged with the pending range when contiguous.
    void merge_and_send_req(merge_state& m, peer_node const& req);
    // One request of type `cmd` for [begin, end) of piece `index`.
    void send_merge_req(int cmd, std::uint32_t index, std::uint32_t begin, std::uint32_t end);
    int get_udpt_send_window() const { return udpt_send_window; }

    // A keep-alive when `keep_alive_time_out` seconds passed since the last one and the
    // link carries nothing either way now. 0.
    int if_send_keep_alive();
    // Keep-alive, then the handshake time-out, whose -1 ends the tick.
    int checked_when_dorun() override;

protected:
    char const* tag() const override { return "[peer]"; }
    bool is_any_media_server() override { return is_media_server() || req_window.is_hidden_ms(); }
    std::uint32_t remote_download_rate() const override { return link_node.value2 * 8192u; }
    int handle_other(peer_node& msg) override;
    int send_req(peer_node& req) override { return send_req(pass_merge, req); }
    void begin_request_pass() override { pass_merge = merge_state{}; }
    void end_request_pass() override;
    bool late_check_applies() override { return !is_media_server(); }
    void on_piece_arrival(peer_node const& piece) override;
    void on_tokens_probed(int f) override { alloc_without_token = false; }
    void on_no_tokens_probed() override;
    std::uint32_t upload_token_size() const override { return request_token + 13; }
    std::int32_t upload_flux_kind() override { return is_media_server() ? 1 : 2; }
    int report_kind() override { return is_media_server() ? 1 : 2; }
    // 40 upper-case hex digits.
    std::string report_peer_id() const override;

private:
    // Requests allocated without tokens go out without tokens in the same pass only.
    bool alloc_without_token = false;
    // The reliable-UDP transport's send-window hint from the last piece.
    int udpt_send_window = 1;
    merge_state pass_merge;
};

}  // namespace libvelmora::peer
